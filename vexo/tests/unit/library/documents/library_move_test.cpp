#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "fixture.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/library_move.h"
#include "vexo/src/commands/location_commands.h"
#include "vexo/src/serving/protocol_store.h"

namespace vexo::testing {
namespace {

using core::MoveStep;

// Every file under a folder with its content, for byte-identical comparisons.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
    return out;
}

location_commands::LocationContext context(TempLibrary& t, std::mutex& lock, int* events = nullptr,
                                           core::MoveObserver observe = {}) {
    return {*t.state, lock, [events] { if (events) ++*events; }, [] { return Result<void, std::string>{}; },
            std::move(observe)};
}

void add_items(TempLibrary& t) {
    t.add(core::AssetKind::Image, "png-one", "png");
    auto readonly = t.add(core::AssetKind::Gif, "gif-two", "gif");
    ::chmod((t.lib().assets / readonly.filename).c_str(), 0444);
    write_file(t.lib().video_projects / "x.json", "{}");
    write_file(t.lib().thumbnails / "t.jpg", "thumb");
}

TEST(LibraryMove, MovesVerifiedCopyAndLeavesTheSourceUnchanged) {
    TempLibrary t;
    add_items(t);
    const auto before = snapshot(t.default_root);
    const auto mtime = fs::last_write_time(t.lib().assets / t.lib().items[1].filename);
    std::mutex lock;
    int events = 0;
    auto ctx = context(t, lock, &events);
    const fs::path dest = t.base / "elsewhere" / "Vexo Library";
    auto moved = location_commands::move_library(ctx, dest, false);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(events, 2);
    EXPECT_EQ(t.state->handle.root, dest);
    EXPECT_EQ(t.state->handle.availability, core::LibraryAvailability::Ready);
    EXPECT_EQ(snapshot(t.default_root), before);
    // Thumbnails start empty; files keep their times and (read-only) permission bits.
    EXPECT_TRUE(fs::is_empty(dest / "Thumbnails"));
    const fs::path gif = dest / "Assets" / t.lib().items[1].filename;
    EXPECT_EQ(fs::last_write_time(gif), mtime);
    EXPECT_EQ(fs::status(gif).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The source is an older copy now: locating it is refused.
    auto marker = core::read_library_marker(t.default_root);
    EXPECT_NE(marker.value().generation, t.state->handle.generation);
}

// The cache is emptied once the moved library is installed, never while the library lock is held
// (the cache's own lock comes first), and a refused move keeps it.
// Files are copied and hashed several at a time through the runner the program gives the move;
// the copy is still byte for byte the source, with the source's times.
TEST(LibraryMove, CopiesAndHashesSeveralFilesAtOnceThroughTheGivenRunner) {
    TempLibrary t;
    for (int i = 0; i < 40; ++i) t.add(core::AssetKind::Image, std::string(1000 + i * 37, char('a' + i % 26)), "png");
    std::atomic<std::size_t> widest{0}, runs{0};
    core::ParallelRunner runner = [&](std::size_t threads, const std::function<void()>& work) {
        ++runs;
        widest = std::max(widest.load(), threads);
        std::vector<std::thread> others;
        for (std::size_t i = 1; i < threads; ++i) others.emplace_back(work);
        work();
        for (auto& o : others) o.join();
    };
    const auto& h = t.state->handle;
    const fs::path dest = t.base / "elsewhere" / "Vexo Library";
    auto moved = core::run_library_move(h.root, h.library_id, h.generation, dest, false, {}, {}, runner);
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_GT(widest.load(), 1u);
    EXPECT_GE(runs.load(), 3u) << "the copy and both verifications";
    auto source = snapshot(h.root / "Assets"), copy = snapshot(dest / "Assets");
    EXPECT_EQ(copy, source);
    for (const auto& [name, bytes] : source)
        EXPECT_EQ(fs::last_write_time(dest / "Assets" / name), fs::last_write_time(h.root / "Assets" / name));
}

TEST(LibraryMove, InstalledMoveEmptiesTheThumbnailCacheOutsideTheLibraryLock) {
    TempLibrary t;
    add_items(t);
    std::mutex lock;
    protocol::ProtocolStore store;
    auto cache_one = [&] {
        std::lock_guard guard(store.thumbnails_mutex);
        store.thumbnails.store(protocol::thumbnail_key(t.lib().items[0].id), protocol::Bytes(16));
    };
    cache_one();
    int clears = 0;
    auto ctx = context(t, lock);
    ctx.clear_thumbnails = [&] {
        ++clears;
        EXPECT_TRUE(t.state->mutex.try_lock()) << "library lock held while clearing";
        t.state->mutex.unlock();
        protocol::clear_thumbnail_cache(store);
    };
    EXPECT_FALSE(location_commands::move_library(ctx, t.default_root / "inside", false).ok());
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(store.thumbnails.size(), 1u);
    ASSERT_TRUE(location_commands::move_library(ctx, t.base / "moved" / "Vexo Library", false).ok());
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(store.thumbnails.size(), 0u);
    // Restoring the default location moves again, and clears again.
    cache_one();
    auto restored = location_commands::restore_default_library(ctx);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(clears, 2);
    EXPECT_EQ(store.thumbnails.size(), 0u);
}

TEST(LibraryMove, RefusesDestinationsThatCannotHoldTheLibrary) {
    TempLibrary t;
    add_items(t);
    const fs::path src = t.default_root;
    auto move = [&](const fs::path& d, bool allow) {
        return core::run_library_move(src, t.state->handle.library_id, t.state->handle.generation, d, allow);
    };
    for (const fs::path& d : {src, src / "inner", src.parent_path()})
        EXPECT_EQ(move(d, true).error().message(), "the selected destination cannot contain the Vexo library") << d;
    fs::create_directories(t.base / "file-parent");
    write_file(t.base / "file-parent" / "Vexo Library", "x");
    EXPECT_EQ(move(t.base / "file-parent" / "Vexo Library", true).error().kind, core::LibraryLocationError::Kind::InvalidDestination);
    // Another library's folder, and an existing folder without allow-existing.
    TempLibrary other;
    EXPECT_EQ(move(other.default_root, true).error().message(), "the selected library has a different identity");
    EXPECT_EQ(move(other.default_root, false).error().message(), "the selected destination cannot contain the Vexo library");
    // A sub-folder inside Assets: not a library; nothing is left beside the destination.
    fs::create_directories(src / "Assets" / "nested");
    EXPECT_EQ(move(t.base / "dest" / "Vexo Library", false).error().message(), "the selected folder is not a Vexo library");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.base / "dest"), fs::directory_iterator()), 0);
}

TEST(LibraryMove, RestoringTheDefaultReplacesTheOlderCopyAndKeepsTheErrorLog) {
    TempLibrary t;
    add_items(t);
    fs::create_directories(t.default_root / "logs");
    write_file(t.default_root / "logs" / "errors.log", "earlier error\n");
    std::mutex lock;
    auto ctx = context(t, lock);
    ASSERT_TRUE(location_commands::move_library(ctx, t.base / "away" / "Vexo Library", false).ok());
    t.add(core::AssetKind::Image, "added later", "png");
    auto restored = location_commands::restore_default_library(ctx);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(t.state->handle.root, t.default_root);
    EXPECT_EQ(read_file(t.default_root / "logs" / "errors.log"), "earlier error\n");
    EXPECT_EQ(t.lib().items.size(), 3u);
    for (const auto& e : fs::directory_iterator(t.default_root.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".backup"), std::string::npos) << e.path();
}

TEST(LibraryMove, AnOlderCopyWithAnEditIsRefusedAndLeftAsItWas) {
    TempLibrary t;
    add_items(t);
    std::mutex lock;
    auto ctx = context(t, lock);
    ASSERT_TRUE(location_commands::move_library(ctx, t.base / "away" / "Vexo Library", false).ok());
    ASSERT_TRUE(core::remove_asset_records(t.lib(), t.lib().items[0].id).ok());
    const auto old_copy = snapshot(t.default_root);
    EXPECT_EQ(location_commands::restore_default_library(ctx).error(),
              "the selected destination cannot contain the Vexo library");
    EXPECT_EQ(snapshot(t.default_root), old_copy);
    EXPECT_EQ(t.state->handle.availability, core::LibraryAvailability::Ready);
}

TEST(LibraryMove, TooSmallFilesystemFailsAndLeavesNoStaging) {
    TempLibrary t;
    t.add(core::AssetKind::Image, std::string(3 << 20, 'p'), "png");
    const fs::path mnt = t.base / "small";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::mutex lock;
    auto ctx = context(t, lock);
    auto moved = location_commands::move_library(ctx, mnt / "Vexo Library", false);
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), records::IoError::from_errno(ENOSPC).message);
    EXPECT_TRUE(fs::is_empty(mnt));
    EXPECT_EQ(t.state->handle.availability, core::LibraryAvailability::Ready);
    ::umount(mnt.c_str());
}

// The process is killed (SIGKILL) at one step of a move; a fresh start-up must then open exactly
// the library the location record names, with the marker's generation, and the source unchanged.
enum class Crash { copying, backup_renamed, switched, before_location_write, after_location_write };

void crash_during_move(TempLibrary& t, const fs::path& dest, bool existing, Crash at) {
    const core::LibraryHandle h = [&] { std::lock_guard l(t.state->mutex); return t.state->handle; }();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto die_at = [at](MoveStep s) {
            if ((at == Crash::copying && s == MoveStep::copying) ||
                (at == Crash::backup_renamed && s == MoveStep::backup_renamed) ||
                (at == Crash::switched && s == MoveStep::switched))
                ::raise(SIGKILL);
        };
        auto moved = core::run_library_move(h.root, h.library_id, h.generation, dest, existing, die_at,
                                            h.location_record.parent_path() / core::kMoveJournalName);
        if (!moved.ok()) ::_exit(2);
        if (at == Crash::before_location_write) ::raise(SIGKILL);
        // The location written, the backup not yet removed.
        if (!core::write_library_location(h.location_record, moved.value().root, h.library_id, moved.value().generation).ok())
            ::_exit(3);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

// Hidden entries of a folder (the move's staging, backup and rollback folders are hidden).
std::vector<std::string> hidden_entries(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    return out;
}

// ... and the disk then holds what the location names and nothing else of the move: no staging,
// backup or rollback folder, no unsaved full copy at the destination, a replaced older copy back
// in its place.
TEST(LibraryMove, KilledAtAnyStepRestartsOnExactlyOneCurrentLibrary) {
    for (bool existing : {false, true}) {
        for (Crash at : {Crash::copying, Crash::backup_renamed, Crash::switched, Crash::before_location_write,
                         Crash::after_location_write}) {
            if (at == Crash::backup_renamed && !existing) continue;
            TempLibrary t;
            add_items(t);
            fs::path dest = t.base / "away" / "Vexo Library";
            std::mutex lock;
            if (existing) {
                // An older copy at the destination: move there, come back, add an item.
                auto ctx = context(t, lock);
                ASSERT_TRUE(location_commands::move_library(ctx, dest, false).ok());
                ASSERT_TRUE(location_commands::restore_default_library(ctx).ok());
                t.add(core::AssetKind::Image, "newer", "png");
            }
            const auto source = snapshot(t.default_root);
            const std::optional<core::Uuid> older =
                existing ? std::optional(core::read_library_marker(dest).value().generation) : std::nullopt;
            crash_during_move(t, dest, existing, at);
            auto restarted = core::load_library_handle(t.config, t.default_root);
            ASSERT_TRUE(restarted.ok()) << restarted.error().message();
            const auto& h = restarted.value();
            SCOPED_TRACE(::testing::Message() << "existing " << existing << " step " << static_cast<int>(at));
            EXPECT_EQ(h.availability, core::LibraryAvailability::Ready);
            auto location = core::parse_library_location(read_file(t.config / "library-location.json"));
            ASSERT_TRUE(location.ok());
            EXPECT_EQ(core::read_library_marker(h.root).value().generation, location.value().generation);
            EXPECT_EQ(h.generation, location.value().generation);
            const bool switched = at == Crash::after_location_write;
            EXPECT_EQ(h.root, switched ? dest : t.default_root);
            EXPECT_EQ(h.library->items.size(), existing ? 3u : 2u);
            EXPECT_EQ(snapshot(t.default_root), source);

            EXPECT_EQ(hidden_entries(dest.parent_path()), std::vector<std::string>{});
            EXPECT_EQ(hidden_entries(t.default_root.parent_path()), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(t.config / core::kMoveJournalName));
            if (!switched && !existing) EXPECT_FALSE(fs::exists(dest)) << "an unsaved copy stayed";
            if (!switched && existing) EXPECT_EQ(core::read_library_marker(dest).value().generation, *older);
        }
    }
}

// Hidden move folders without a journal (left by a crash of an earlier version) are swept before
// the next move beside them and at start-up beside the library; a folder of that form without
// this library's marker, or with files but no marker, is never touched.
TEST(LibraryMove, HiddenLeftoversOfThisLibraryAreSweptAndNothingElse) {
    TempLibrary t;
    add_items(t);
    const core::Uuid id = t.state->handle.library_id, old_generation = records::random_uuid();
    const fs::path away = t.base / "away";
    const std::string hex = "0123456789abcdef0123456789abcdef";
    auto make_copy = [&](const fs::path& folder, std::optional<core::Uuid> library) {
        fs::create_directories(folder / "Assets");
        write_file(folder / "Assets" / "big.png", "payload");
        if (library) ASSERT_TRUE(core::write_library_marker(folder, *library, old_generation).ok());
    };
    struct Case {
        fs::path folder;
        std::optional<core::Uuid> marker;
        bool swept;
    };
    const Case cases[] = {
        {away / (".Vexo Library." + hex + ".staging"), id, true},
        {away / (".Vexo Library." + hex + ".backup"), id, true},
        {t.default_root.parent_path() / (".vexo." + hex + ".rollback"), id, true},
        {away / (".Other." + hex + ".staging"), records::random_uuid(), false},  // another library's
        {away / (".Mine." + hex + ".staging"), std::nullopt, false},             // no marker, has files
        {away / ".Vexo Library.not-hex.staging", id, false},                      // not the move's form
    };
    for (const Case& c : cases) make_copy(c.folder, c.marker);
    fs::create_directories(away / (".Empty." + hex + ".staging") / "Assets");  // killed before its marker
    // Killed while its marker was written: the marker's temporary is all it holds; a file beside one
    // of another name keeps the folder.
    fs::create_directories(away / (".Marking." + hex + ".staging") / "Assets");
    write_file(away / (".Marking." + hex + ".staging") / ".library-location-Ab12Cd.tmp", "{\"schemaVer");
    fs::create_directories(away / (".Kept." + hex + ".staging") / "Assets");
    write_file(away / (".Kept." + hex + ".staging") / ".library-location-Ab12Cd.tmp", "{");
    write_file(away / (".Kept." + hex + ".staging") / "Assets" / ".library-location-Ab12Cd.tmp", "{");

    std::mutex lock;
    auto ctx = context(t, lock);
    ASSERT_TRUE(location_commands::move_library(ctx, away / "Vexo Library", false).ok());
    EXPECT_FALSE(fs::exists(away / (".Empty." + hex + ".staging")));
    EXPECT_FALSE(fs::exists(away / (".Marking." + hex + ".staging")));
    EXPECT_TRUE(fs::exists(away / (".Kept." + hex + ".staging")));
    auto restarted = core::load_library_handle(t.config, t.default_root);
    ASSERT_TRUE(restarted.ok());
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.folder), !c.swept) << c.folder;
    EXPECT_TRUE(fs::exists(away / "Vexo Library" / "library.json"));
}

}  // namespace
}  // namespace vexo::testing
