// Data safety under real faults: a process killed at the rename of library.json, failing fsync,
// a full disk and a read-only file system. Each must leave library.json byte-identical or fully
// updated, no partial file under a final name, memory equal to disk, and the library readable.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "framework/base/log.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

// Looks only at the folder itself, not below it, so a call on the library root says nothing about
// temporaries in Assets.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".tmp")) out.push_back(e.path().filename().string());
    return out;
}

// Builds the JSON array of ids that the batch commands take. The opening bracket already counts as
// one character, so a comma goes in only once something follows it; an empty library gives [].
std::string all_ids(LibraryApp& app) {
    std::string out = "[";
    for (const auto& a : app.items()) out += (out.size() > 1 ? "," : "") + quoted(a.id);
    return out + "]";
}

// Runs inside the child process that the fault tests start under strace.
TEST(FaultChild, FavouriteEverything) {
    const char* base = std::getenv("VEXO_FAULT_BASE");
    // An ordinary run of the whole test binary has no VEXO_FAULT_BASE and skips here; run_child
    // sets it to the folder its fixture has prepared.
    if (!base) GTEST_SKIP() << "runs only as the child of a fault test";
    log::init_from_env();
    LibraryApp app(base);
    // getenv answers null for an unset variable, and a string_view must not be built from null,
    // hence the empty fallback.
    if (std::string_view(std::getenv("VEXO_FAULT_ACTION") ?: "") == "add") {
        // Counts every entry in Assets, so a leftover temporary copy would show up as well as a
        // finished file.
        auto count = [&] { return std::distance(fs::directory_iterator(app.assets()), fs::directory_iterator()); };
        auto files = count();
        auto items = app.items();
        write_file(fs::path(base) / "new.png", kPng);
        // The core function is called directly instead of through app.call, so the test holds the
        // library mutex itself until it returns.
        std::lock_guard lock(app.library().mutex);
        auto added = core::add_asset_from_file(*app.library().handle.library, fs::path(base) / "new.png",
                                               core::AssetKind::Image, "png", std::nullopt, 1, 1, std::nullopt, std::nullopt);
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error().message(), std::getenv("VEXO_FAULT_EXPECT_FAILURE"));
        EXPECT_EQ(count(), files) << "the copied file went again";
        EXPECT_EQ(app.library().handle.library->items, items);
        return;
    }
    auto answer = app.call("batch_set_favorite", "{\"ids\":" + all_ids(app) + ",\"favorite\":true}");
    // With an expected message set, the change must be refused with exactly that text, and the
    // items in memory must not show the favourite that never reached the disk.
    if (std::getenv("VEXO_FAULT_EXPECT_FAILURE")) {
        EXPECT_FALSE(answer->ok());
        EXPECT_EQ(answer->body, std::getenv("VEXO_FAULT_EXPECT_FAILURE"));
        for (const auto& a : app.items()) EXPECT_FALSE(a.is_favorite) << "memory kept the old state";
    }
    // Holds for both outcomes: after a refusal both sides show the old state, after a success both
    // show the new one.
    app.expect_index_matches_memory();
    EXPECT_TRUE(leftovers(app.root()).empty());
}

// Prepares a library of three items and keeps the bytes of its index for comparison. The
// LibraryApp is local to SetUp and is destroyed at its end, so this process no longer has the
// library open when the child opens the same folder.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryApp app(dir.path);
        for (int i = 0; i < 3; ++i) app.add(kPng);
        root = app.root();
        before = read_file(root / "library.json");
    }

    // The child test under strace with the given fault; answers its exit status.
    int run_child(const std::string& inject, const char* expect_failure = nullptr, const char* action = nullptr,
                  const fs::path& log = {}) {
        // The link is resolved before the fork, because once strace has been executed
        // /proc/self/exe would name strace and not this test binary.
        std::string self = fs::read_symlink("/proc/self/exe");
        pid_t pid = fork();
        if (pid == 0) {
            // The variables are set after the fork, so they exist only in the child and cannot
            // reach the parent or a later run_child.
            setenv("VEXO_FAULT_BASE", dir.path.c_str(), 1);
            if (expect_failure) setenv("VEXO_FAULT_EXPECT_FAILURE", expect_failure, 1);
            if (action) setenv("VEXO_FAULT_ACTION", action, 1);
            int null = ::open("/dev/null", O_WRONLY);
            // Hides the child's own test report on standard output. Standard error stays connected
            // unless a log file is asked for, so failures written there remain visible.
            dup2(null, 1);
            if (!log.empty()) {
                setenv("VEXO_LOG", "warn", 1);
                setenv("VEXO_LOG_STYLE", "never", 1);
                dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            }
            // With -f the fault also reaches threads and processes started by the test binary. The
            // trace itself goes to /dev/null, as strace would otherwise write it to standard error
            // and mix it into the log file.
            execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", inject.c_str(), self.c_str(),
                   "--gtest_filter=FaultChild.*", static_cast<char*>(nullptr));
            // Reached only if strace could not be executed. _exit avoids running the exit handlers
            // and flushing the buffers copied from the parent; 127 fails the callers' checks for a
            // signal or for exit status 0.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // This is the raw wait status, so callers must take it apart with WIFSIGNALED, WIFEXITED
        // and WEXITSTATUS.
        return status;
    }

    // The index is the old bytes or the complete new state, and the library opens.
    void expect_old_or_fully_updated() {
        // The bytes are read before the library is opened, so they are what the child left behind.
        std::string now = read_file(root / "library.json");
        auto lib = core::open_library_root(root, false);
        ASSERT_TRUE(lib.ok()) << lib.error().message();
        if (now == before) return;
        auto old = records::deserialize_capture_asset_list(before).value();
        ASSERT_EQ(lib.value().items.size(), old.size());
        // If the index changed at all, each item must equal its old record with only the favourite
        // set. With three items, an index where two are favourites fails here, as does any other
        // altered field.
        for (std::size_t i = 0; i < old.size(); ++i) {
            old[i].is_favorite = true;
            EXPECT_EQ(lib.value().items[i], old[i]);
        }
    }

    TempDir dir;
    fs::path root;
    std::string before;
};

TEST_F(Faults, KilledAtTheRenameOfTheIndex) {
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    // All three rename calls are named, since which one the C library's rename() uses depends on
    // the platform.
    int status = run_child("inject=rename,renameat,renameat2:signal=KILL");
    // strace ends itself with the signal that ended the program it ran, so the kill is visible in
    // the status of our direct child. A normal exit would mean that the fault never struck.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed: " << status;
    expect_old_or_fully_updated();
    for (const auto& e : fs::directory_iterator(root)) {
        std::string name = e.path().filename().string();
        // Any other plain file in the root would be one that the interrupted write had put under a
        // final name.
        EXPECT_TRUE(name.ends_with(".tmp") || name == "library.json" || name == ".vexo-library.json" || name == ".vexo-library.lock" ||
                    fs::is_directory(e.path())) << name;
    }
    EXPECT_EQ(leftovers(root).size(), 1u) << "the kill came before the rename, after the temporary file";
    // The next start sweeps the temporary file, opens the library, and its next write succeeds.
    LibraryApp app(dir.path);
    EXPECT_EQ(app.library().handle.availability, core::LibraryAvailability::Ready);
    EXPECT_EQ(leftovers(root), std::vector<std::string>{});
    app.ok("batch_set_favorite", "{\"ids\":" + all_ids(app) + ",\"favorite\":true}");
    app.expect_index_matches_memory();
}

// Opening the library removes exactly the files of the write helper's temporary form from the
// library's own folders, and nothing that merely looks like one.
TEST_F(Faults, OpeningTheLibrarySweepsTemporariesOfExactlyTheWritersForm) {
    struct Case {
        fs::path path;
        bool swept;
    };
    // The form is a leading dot, a known purpose, a hyphen, six ASCII letters or digits and .tmp
    // at the very end. Each near miss breaks one part of it, such as K3p_Zq with its underscore,
    // and must survive.
    const Case cases[] = {
        {root / ".library-write-K3p9Zq.tmp", true},
        {root / ".library-location-000000.tmp", true},
        {root / "Assets" / ".import-abcDEF.tmp", true},
        {root / "Assets" / ".restore-zzzzzz.tmp", true},
        {root / "Assets" / ".rename-A1B2C3.tmp", true},
        {root / "Annotations" / ".library-write-qwerty.tmp", true},
        {root / "VideoProjects" / ".video-project-Ab12Cd.tmp", true},
        {root / ".library-write-K3p9Z.tmp", false},     // five characters
        {root / ".library-write-K3p9Zq.tmp~", false},
        {root / "library-write-K3p9Zq.tmp", false},
        {root / ".library-write-K3p_Zq.tmp", false},
        {root / "Assets" / ".other-abcdef.tmp", false},  // not a purpose of ours
        {root / "Assets" / "photo.png", false},
    };
    fs::create_directories(root / "VideoProjects");
    for (const Case& c : cases) write_file(c.path, "x");
    fs::create_directories(root / "Assets" / ".import-dirdir.tmp");  // a folder is never swept
    // Both "dirdir" and "linkin" have the right six characters, so only the type of the entry can
    // save the folder and the link from the sweep.
    fs::create_symlink(root / "library.json", root / ".library-write-linkin.tmp");
    LibraryApp app(dir.path);
    EXPECT_EQ(app.library().handle.availability, core::LibraryAvailability::Ready);
    // This runs after the library has been opened, which is the step that does the sweeping.
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.swept) << c.path;
    EXPECT_TRUE(fs::is_directory(root / "Assets" / ".import-dirdir.tmp"));
    // is_symlink looks at the link itself, whereas exists would follow it to library.json.
    EXPECT_TRUE(fs::is_symlink(root / ".library-write-linkin.tmp"));
    EXPECT_EQ(read_file(root / "library.json"), before);
}

TEST_F(Faults, FailingFsyncLeavesTheIndexAsItWas) {
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    // Without a when= clause every fsync fails, so the write stops at the first one, that of the
    // temporary file, and never gets as far as the rename.
    int status = run_child("inject=fsync:error=EIO", "io error: Input/output error");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
    EXPECT_EQ(read_file(root / "library.json"), before);
    EXPECT_TRUE(leftovers(root).empty());
}

TEST_F(Faults, AnAddWhoseIndexWriteFailsTakesItsFileAway) {
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    // Only the index goes through rename(); the asset itself is installed with an exclusive rename.
    int status = run_child("inject=rename:error=EIO", "io error: Input/output error", "add");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
    // The child has checked its Assets folder and its memory; what remains for the parent is that
    // the index on disk was not touched.
    EXPECT_EQ(read_file(root / "library.json"), before);
}

TEST_F(Faults, AFailedFolderSyncAfterTheRenameIsOnlyAWarning) {
    if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
    fs::path log = dir.path / "child.log";
    // The second fsync of the write is the folder's.
    int status = run_child("inject=fsync:error=EIO:when=2", nullptr, nullptr, log);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
    // When no failure is expected the child compares memory with disk but does not check the
    // answer, so the parent reads the file to see that the change really arrived.
    auto items = records::deserialize_capture_asset_list(read_file(root / "library.json"));
    ASSERT_TRUE(items.ok());
    for (const auto& a : items.value()) EXPECT_TRUE(a.is_favorite) << "the write counts as done";
    EXPECT_NE(read_file(log).find("atomic write committed but its directory could not be synced: io error: "
                                  "Input/output error"), std::string::npos) << read_file(log);
}

// A small tmpfs of our own; skipped where mounting is not permitted.
struct SmallDisk {
    TempDir dir;
    bool mounted = false;
    SmallDisk() { mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0; }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file
        // open on it.
        if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
    }
};

TEST(FaultsOnASmallDisk, AFullDiskRefusesTheChangeAndKeepsEverything) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    LibraryApp app(disk.dir.path);
    for (int i = 0; i < 3; ++i) app.add(kPng);
    fs::path root = app.root();
    std::string before = read_file(root / "library.json");

    fs::path filler = disk.dir.path / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    off_t offset = 0;
    // Fills the disk with ever smaller pieces. 4 MiB cannot fit beside the library's files, so the
    // loop goes on to 2 MiB, 1 MiB and so on, repeating each size until it fails. At the end not
    // even 4096 bytes can be allocated.
    for (off_t chunk = 1 << 22; chunk >= 4096; chunk /= 2)
        while (::fallocate(fd, 0, offset, chunk) == 0) offset += chunk;
    ::close(fd);

    EXPECT_EQ(app.refused("batch_set_favorite", "{\"ids\":" + all_ids(app) + ",\"favorite\":true}"),
              "io error: No space left on device");
    EXPECT_EQ(read_file(root / "library.json"), before);
    EXPECT_TRUE(leftovers(root).empty());
    for (const auto& a : app.items()) EXPECT_FALSE(a.is_favorite);
    app.expect_index_matches_memory();

    // An import on the full disk leaves no item and no file behind.
    std::size_t assets = std::distance(fs::directory_iterator(app.assets()), fs::directory_iterator());
    {
        std::lock_guard lock(app.library().mutex);
        // library.json serves as the source because it already exists; no new source file could be
        // written to the full disk.
        auto added = core::add_asset_from_file(*app.library().handle.library, root / "library.json", core::AssetKind::Image,
                                               "png", std::nullopt, 1, 1, std::nullopt, std::nullopt);
        EXPECT_FALSE(added.ok());
    }
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(app.assets()), fs::directory_iterator())), assets);
    EXPECT_EQ(app.items().size(), 3u);

    // The same change must now succeed in the same app, which shows that the refusals left no
    // lasting state behind.
    fs::remove(filler);
    app.ok("batch_set_favorite", "{\"ids\":" + all_ids(app) + ",\"favorite\":true}");
    app.expect_index_matches_memory();
}

TEST(FaultsOnASmallDisk, AReadOnlyFileSystemRefusesTheChange) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    LibraryApp app(disk.dir.path);
    auto item = app.add(kPng);
    fs::path root = app.root();
    std::string before = read_file(root / "library.json");
    // Linux refuses this remount while a file on the mount is open for writing, so the assertion
    // also needs the library to hold none open that way between calls.
    ASSERT_EQ(::mount(nullptr, disk.dir.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    std::string answer = app.refused("move_to_trash", "{\"id\":" + quoted(item.id) + "}");
    EXPECT_EQ(answer, "io error: Read-only file system");
    EXPECT_FALSE(app.items().front().trashed_at);
    EXPECT_EQ(read_file(root / "library.json"), before);
    // Reading must go on working while writes are refused.
    EXPECT_EQ(app.ok("get_asset_availability", "{\"id\":" + quoted(item.id) + "}"), R"({"status":"ready"})");

    // A remount without MS_RDONLY makes the file system writable again, for the retry and for the
    // clean-up.
    ASSERT_EQ(::mount(nullptr, disk.dir.path.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    app.ok("move_to_trash", "{\"id\":" + quoted(item.id) + "}");
    app.expect_index_matches_memory();
}

TEST(LibraryConcurrency, ParallelEditsEqualASerialRun) {
    TempDir dir;
    LibraryApp app(dir.path);
    // Four kinds of edit are handed out by i % 4, which gives nine items to each kind.
    constexpr int kItems = 36;
    std::vector<core::CaptureAsset> items;
    for (int i = 0; i < kItems; ++i) items.push_back(app.add(kPng));

    std::vector<std::thread> threads;
    // The threads only count their failures in an atomic; the assertion is made after the join.
    std::atomic<int> failures{0};
    for (int i = 0; i < kItems; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            std::string id = quoted(items[i].id);
            std::shared_ptr<Answer> a;
            switch (i % 4) {
                case 0: a = app.call("batch_set_favorite", "{\"ids\":[" + id + "],\"favorite\":true}"); break;
                case 1: a = app.call("edit_asset_tag", "{\"id\":" + id + ",\"edit\":{\"kind\":\"add\",\"tag\":\"t" + std::to_string(i) + "\"}}"); break;
                case 2: a = app.call("move_to_trash", "{\"id\":" + id + "}"); break;
                default: a = app.call("edit_asset_tags", "{\"ids\":[" + id + "],\"tag\":\"shared\",\"action\":\"add\",\"showingTrash\":false}"); break;
            }
            if (!a->ok()) ++failures;
            // Puts a read between the other threads' writes.
            if (!app.call("list_assets", R"({"query":"","showingTrash":false})")->ok()) ++failures;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);

    auto after = app.items();
    ASSERT_EQ(after.size(), std::size_t(kItems));
    // Each thread edits its own item, so the result does not depend on the order of the threads,
    // and a lost update shows as an item without its edit. Item 5, for example, has 5 % 4 = 1 and
    // must end with the single tag t5.
    for (int i = 0; i < kItems; ++i) {
        core::CaptureAsset expected = items[i];
        const core::CaptureAsset& got = after[i];
        switch (i % 4) {
            case 0: expected.is_favorite = true; break;
            case 1: expected.tags = {"t" + std::to_string(i)}; break;
            case 2:
                ASSERT_TRUE(got.trashed_at);
                // The time of trashing cannot be known beforehand, so it is checked for presence
                // and then taken over, as is the revision. All other fields must still match the
                // original.
                expected.trashed_at = got.trashed_at;
                expected.ocr_revision = got.ocr_revision;
                break;
            default: expected.tags = {"shared"}; break;
        }
        EXPECT_EQ(got, expected) << i;
    }
    app.expect_index_matches_memory();
}

}  // namespace
}  // namespace vexo::test
