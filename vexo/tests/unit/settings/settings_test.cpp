// The error log's lines and its one-banner-per-message rule, and the opener's reaping.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexo/src/settings/error_log.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo {
namespace {

using test::TempDir;
using test::write_file;

TEST(ErrorLog, LinesCannotBeForgedAndCarryTheRecoveryMarker) {
    using error_log::RecoveryAction;
    struct Case {
        std::string message;
        std::optional<RecoveryAction> recovery;
        std::string line;
    };
    // Escaping goes by character and not by byte: C2 85 is the control character U+0085 and is
    // escaped, while C3 A9 is an accented letter and passes through unchanged.
    const Case cases[] = {
        {"Plain.", std::nullopt, "T Plain.\n"},
        {"Two\nlines\r\x1b\x7f", std::nullopt, "T Two\\u000alines\\u000d\\u001b\\u007f\n"},
        {"tab\tkept", std::nullopt, "T tab\tkept\n"},
        {"c1 \xC2\x85 and \xC3\xA9", std::nullopt, "T c1 \\u0085 and \xC3\xA9\n"},
        {"x", RecoveryAction::open_settings, "T x [openSettings]\n"},
        {"x", RecoveryAction::quit_vexo, "T x [quitVexo]\n"},
        {"x", RecoveryAction::open_input_monitoring_settings, "T x [openInputMonitoringSettings]\n"},
        {"x", RecoveryAction::open_microphone_settings, "T x [openMicrophoneSettings]\n"},
        {"x", RecoveryAction::authorize_screenshot, "T x [authorizeScreenshot]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_log::log_line("T", c.message, c.recovery), c.line);
}

// The "error" events sent so far, as their JSON lines.
std::vector<std::string> error_events(const fw::App& app) {
    // The log is copied under its mutex, so the caller can examine the result after the lock is
    // released.
    std::lock_guard lock(app.impl()->events_mutex);
    std::vector<std::string> out;
    for (const auto& line : app.impl()->event_log)
        if (line.find("\"event\":\"error\"") != std::string::npos) out.push_back(line);
    return out;
}

TEST(ErrorLog, OneBannerPerMessageUnlessItOffersScreenshotAccess) {
    TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    // XDG_DATA_HOME is set first so that the log is written under the temporary directory, where
    // it is read back below.
    test::LibraryApp app(dir.path);
    using error_log::RecoveryAction;
    // Four records give three events and four log lines. The repeated screenshot message is sent
    // both times; the second "Mic gone." is held back although its recovery differs, so the
    // message alone decides.
    error_log::record_error(app.app(), "Access needed.", RecoveryAction::authorize_screenshot);
    error_log::record_error(app.app(), "Access needed.", RecoveryAction::authorize_screenshot);
    error_log::record_error(app.app(), "Mic gone.", RecoveryAction::open_settings);
    error_log::record_error(app.app(), "Mic gone.", RecoveryAction::open_microphone_settings);
    auto events = error_events(app.app());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].find(R"("payload":{"message":"Access needed.","recovery":"authorizeScreenshot"})"), std::string::npos);
    // The recovery is that of the first "Mic gone." record, the one that was sent.
    EXPECT_NE(events[2].find(R"("payload":{"message":"Mic gone.","recovery":"openSettings"})"), std::string::npos);
    auto log = test::read_file(dir.path / "data" / "vexo" / "logs" / "errors.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
    // The record that raised no banner is still logged, with its own recovery marker.
    EXPECT_TRUE(log.ends_with(" Mic gone. [openMicrophoneSettings]\n")) << log;
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(dir.path / "data" / "vexo" / "logs" / "errors.log").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// Zombie children of this process.
int zombie_children() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
        std::string stat = test::read_file(std::string("/proc/") + e->d_name + "/stat");
        // The command name stands in brackets and may itself contain spaces or a closing bracket,
        // so the last one is searched for. In "42 (a) b) Z 7" the text two characters past it is
        // "Z 7", the state and the parent's id. Entries with no such bracket are skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            ++count;
    }
    ::closedir(proc);
    return count;
}

TEST(Opener, StartsXdgOpenAndReapsIt) {
    TempDir dir;
    auto opener = dir.path / "xdg-open";
    write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
    ASSERT_TRUE(preferences::open_with_system("https://example.test/page?a=1").ok());
    // The script runs as a separate process, so its output is polled for, for about 2 seconds at
    // most (100 * 20 ms).
    for (int i = 0; i < 100 && test::read_file(dir.path / "opened").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::read_file(dir.path / "opened"), "https://example.test/page?a=1");
    // The file is written before the script exits, so the child needs a moment more to end and be
    // reaped before zombies are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(zombie_children(), 0);

    ::setenv("PATH", dir.path.string().c_str(), 1);
    // PATH now holds only the temporary directory, so with the script removed no xdg-open
    // installed on the system can be found.
    std::filesystem::remove(opener);
    auto missing = preferences::open_with_system("/tmp");
    ::setenv("PATH", old_path.c_str(), 1);
    // PATH is put back before this check because a failed ASSERT leaves the test at once, and
    // later tests would inherit the cut-down PATH.
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace vexo
