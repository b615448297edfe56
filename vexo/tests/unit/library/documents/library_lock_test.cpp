// One library, one process: a second process that opens a library another holds leaves it alone
// (no index write, no sweep, no file taken back), and a sweep never takes a temporary whose
// maker still runs.
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "vexo/src/library/library_lock.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"

namespace vexo::testing {
namespace {

// Runs `child` in a process of its own and answers its exit status (0 when every check held).
template <typename F>
int in_another_process(F&& child) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

fs::path live_temporary(const fs::path& folder, std::string_view prefix) {
    const std::string named = core::prefix_with_pid(prefix);
    auto made = core::create_temporary(folder, {named, ".tmp"});
    if (!made.ok()) throw std::runtime_error("temporary");
    return made.value().path;
}

TEST(LibraryLock, ASecondProcessLeavesAHeldLibraryAlone) {
    TempLibrary t;
    const auto item = t.add(core::AssetKind::Image, "\x89PNG\r\n\x1a\n", "png");
    const fs::path root = t.default_root;
    // This process is in the middle of writes: temporaries in the library and the configuration
    // folder, and an import whose file is in place before its index entry.
    const fs::path temporaries[] = {live_temporary(root, ".library-write-"),
                                    live_temporary(t.lib().assets, ".import-"),
                                    live_temporary(t.config, core::kPreferenceTemporary)};
    const fs::path pending = t.lib().assets / ("20260101-120000-" + records::random_uuid().to_string() + ".png");
    fs::copy_file(t.lib().assets / item.filename, pending);
    const std::string index = read_file(t.lib().index), record = read_file(t.config / "library-location.json");

    const int status = in_another_process([&] {
        auto handle = core::load_library_handle(t.config, t.default_root);
        if (!handle.ok()) return 1;
        if (handle.value().library || handle.value().availability != core::LibraryAvailability::Unavailable) return 2;
        if (!handle.value().in_use_elsewhere) return 3;
        // Reconnecting says why, in the user's words, and changes nothing either.
        auto again = core::reconnect_library(handle.value());
        if (again.ok() || again.error().message() != "Vexo is already using this library in another session") return 4;
        // A start's sweep of the configuration folder keeps what a running process is writing.
        core::sweep_temporaries(t.config, core::kConfigTemporaryPrefixes);
        return 0;
    });
    EXPECT_EQ(status, 0);
    for (const fs::path& temporary : temporaries) EXPECT_TRUE(fs::exists(temporary)) << temporary;
    EXPECT_TRUE(fs::exists(pending));
    EXPECT_EQ(read_file(t.lib().index), index);
    EXPECT_EQ(read_file(t.config / "library-location.json"), record);
    EXPECT_FALSE(fs::exists(root / core::kSetAsideFolderName));

    // This process opens its library again as often as it likes.
    auto reopened = core::load_library_handle(t.config, t.default_root);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened.value().availability, core::LibraryAvailability::Ready);
}

TEST(LibraryLock, TheLockEndsWithItsProcessAndAFirstStartIsMadeByOne) {
    const fs::path base = make_temp_dir();
    const fs::path config = base / "config", root = base / "data" / "vexo";
    fs::create_directories(config);
    // A first start in another process makes the library and ends: the lock goes with it.
    EXPECT_EQ(in_another_process([&] {
                  auto handle = core::load_library_handle(config, root);
                  return handle.ok() && handle.value().availability == core::LibraryAvailability::Ready ? 0 : 1;
              }),
              0);
    auto handle = core::load_library_handle(config, root);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(handle.value().availability, core::LibraryAvailability::Ready);
    EXPECT_FALSE(handle.value().in_use_elsewhere);

    // While this process holds a default library of another configuration, a first start of that
    // configuration in another process writes neither the library nor a location record.
    const fs::path other_config = base / "other-config";
    fs::create_directories(other_config);
    const std::string index = read_file(root / "library.json"), marker = read_file(root / core::kMarkerName);
    EXPECT_EQ(in_another_process([&] {
                  auto second = core::load_library_handle(other_config, root);
                  return second.ok() && second.value().in_use_elsewhere && !second.value().library ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(fs::exists(other_config / "library-location.json"));
    EXPECT_EQ(read_file(root / "library.json"), index);
    EXPECT_EQ(read_file(root / core::kMarkerName), marker);
    std::error_code ec;
    fs::remove_all(base, ec);
}

TEST(LibraryLock, TemporariesGoOnlyWhenTheirMakerHasEnded) {
    const fs::path folder = make_temp_dir();
    const pid_t ended = [] {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }();
    const std::string running = std::to_string(::getppid()), gone = std::to_string(ended);
    struct Case {
        std::string name;
        bool swept;
    };
    const Case cases[] = {
        {".preference-" + gone + "-AbC123.tmp", true},
        {".preference-AbC123.tmp", true},  // an older version's form: its maker is unknown
        {".preference-" + std::to_string(::getpid()) + "-AbC123.tmp", true},  // this process, at its start
        {".preference-" + running + "-AbC123.tmp", false},
        {".shortcuts-" + running + "-zzzzzz.tmp", false},
        {".preference-" + gone + "-AbC12.tmp", false},  // five characters
        {".preference--AbC123.tmp", false},
        {".preference-12x-AbC123.tmp", false},
        {".other-" + gone + "-AbC123.tmp", false},
    };
    for (const Case& c : cases) write_file(folder / c.name, "x");
    core::sweep_temporaries(folder, core::kConfigTemporaryPrefixes);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.swept) << c.name;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace vexo::testing
