// The parts of start-up that need no window: the screenshot-OCR switch and the provider settings
// read from their files, what setup gives the areas below, the capture start's claim and the
// start-up sweep.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>
#include <thread>

#include "vexo/src/capture/capture_state.h"
#include "vexo/src/page/shell_port.h"
#include "framework/base/log.h"
#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/shell/capture_control.h"
#include "vexo/src/shell/leftovers.h"
#include "vexo/src/shell/state.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo {
namespace {

using test::TempDir;
using test::write_file;

// Debug lines on, before any test logs (the first use of the logger fixes its filter).
const bool kLogging = log::init("debug", "never");

TEST(AppStateParts, ScreenshotOcrSwitchAndProviderSettingsFromTheirFiles) {
    TempDir dir;
    AppPaths paths{dir.path / "config" / "io.quorin.vexo", dir.path / "data"};
    std::filesystem::create_directories(paths.config_folder);
    struct Case {
        std::optional<std::string> switch_file;
        bool enabled;
    };
    const Case switches[] = {{std::nullopt, false}, {" true\n", true}, {"false", false}, {"1", false},
                             {"\"true\"", false}, {"true x", false}, {"", false}};
    for (const auto& c : switches) {
        auto file = paths.config_folder / "screenshot-ocr.json";
        std::filesystem::remove(file);
        if (c.switch_file) write_file(file, *c.switch_file);
        auto parts = load_app_state(paths);
        ASSERT_TRUE(parts.ok()) << parts.error();
        EXPECT_EQ(parts.value().screenshot_ocr.enabled, c.enabled) << c.switch_file.value_or("(absent)");
    }

    auto providers = paths.config_folder / "ocr-providers.json";
    auto settings_of = [&]() {
        auto parts = load_app_state(paths);
        EXPECT_TRUE(parts.ok());
        return parts.value().ocr_settings->settings;
    };
    auto absent = settings_of();
    ASSERT_TRUE(absent.has_value()) << "no file: the defaults";
    EXPECT_EQ(*absent, records::PersistedOcrProviderSettings{});
    write_file(providers, R"({"schemaVersion":2,"activeEngine":{"kind":"local"},"profiles":[]})");
    EXPECT_FALSE(settings_of().has_value()) << "schema 2: unavailable";
    write_file(providers, R"({"schemaVersion":1,"activeEngine":{"kind":"local"},"profiles":[],"extra":1})");
    EXPECT_FALSE(settings_of().has_value()) << "unknown key: unavailable";
    write_file(providers, R"({"schemaVersion":1,"activeEngine":{"kind":"profile","profileId":"x"},"profiles":[]})");
    EXPECT_FALSE(settings_of().has_value()) << "missing active profile: unavailable";
    write_file(providers, R"({"schemaVersion":1,"activeEngine":{"kind":"local"},"profiles":[{"id":"a","revision":3,"name":"Mine","provider":"openAi","protocol":"openAiChatCompletions","baseUrl":"https://ocr.example/v1","model":"m"}]})");
    auto loaded = settings_of();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->profiles.size(), 1u);
    EXPECT_EQ(loaded->profiles[0].revision, 3u);
    EXPECT_FALSE(loaded->profiles[0].credential_id.has_value());
}

// The areas below the shell reach its windows only through the port (each of its members is set,
// or the port does not compile) and the scroll area through its hook; either missing would
// silently drop a toast, a library window or a tray update.
TEST(AppStateParts, SetupGivesTheAreasBelowThePortAndTheScrollHook) {
    TempDir dir;
    test::LibraryApp app(dir.path);
    EXPECT_TRUE(capture_state(app.app()).scroll_capture_active);
    EXPECT_NE(app.app().state<ShellPort>(), nullptr);
}

// (That a start releases the flag when its thread ends is shown by the black-box launches, which
// start one capture after another.)
TEST(CaptureStart, ARunningStartCoversLaterRequestsAndAScrollingCaptureTakesPrecedence) {
    TempDir dir;
    test::LibraryApp app(dir.path);
    ScrollState& state = app.scroll();
    using capture_start::CaptureMode;
    testing::internal::CaptureStderr();
    using capture_start::CaptureStartPhase;
    app.capture().capture_start = CaptureStartPhase::requested;
    capture_control::start_capture_from(app.app(), "shortcut", CaptureMode::screenshot);
    EXPECT_EQ(app.capture().capture_start, CaptureStartPhase::requested) << "the pending start keeps its claim";
    app.capture().capture_start = CaptureStartPhase::idle;
    for (bool closed : {false, true}) {
        auto session = std::make_shared<ScrollCaptureSession>();
        session->closed = closed;
        {
            std::lock_guard lock(state.scroll_capture_mutex);
            state.scroll_capture = session;
        }
        capture_control::start_capture_from(app.app(), "portal-shortcut", CaptureMode::screenshot);
        EXPECT_EQ(app.capture().capture_start, CaptureStartPhase::idle);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[shortcut] capture start coalesced with pending request"), std::string::npos) << out;
    EXPECT_EQ(out.find("[portal-shortcut]"), std::string::npos) << "a scrolling capture starts nothing: " << out;
}

// The media area's temporaries in TMPDIR go at start only when their maker has ended: a second
// program of the same user, in another session, keeps its export or save under way.
TEST(StartSweep, MediaTemporariesGoOnlyWhenTheirMakerEnded) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path tmp = dir.path / "tmp";
    fs::create_directories(tmp);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string ended = std::to_string(child), live = std::to_string(::getppid());
    const std::string uuid = "0b9e4c1a-5f3d-4e2b-9a8c-7d6e5f4a3b21";
    const struct {
        std::string name;
        bool folder;
        bool goes;
    } cases[] = {
        {"vexo-export-source-" + ended + "-a1B2c3.mp4", false, true},
        {"vexo-export-" + ended + "-" + uuid + ".mp4", false, true},
        {"vexo-video-export-" + ended + "-Zx81Qa", true, true},  // with what it holds
        {"vexo-export-source-" + live + "-a1B2c3.mp4", false, false},  // another run's export goes on
        {"vexo-export-" + live + "-" + uuid + ".mp4", false, false},
        {"vexo-video-export-" + live + "-Zx81Qa", true, false},
        {"vexo-recording-merged-" + ended + "-" + uuid + ".mp4", false, true},
        {"vexo-recording-merged-" + live + "-" + uuid + ".mp4", false, false},
        {"vexo-recording-merged-" + ended + "-" + uuid.substr(0, 8) + ".mp4", false, false},
        {"vexo-export-source-" + ended + "-a1B2.mp4", false, false},  // not the form
        {"vexo-export-source-" + ended + "-a1B2c!.mp4", false, false},
        {"vexo-export-" + ended + "-notes.mp4", false, false},
        {"vexo-video-export-" + ended + "-abc", true, false},
        {"vexo-video-export-" + ended + "-Qa81Zx", false, false},  // a folder's form, but a file
        {"vexo-export-source-a1B2c3.mp4", false, false},  // no maker named: not ours to judge
        {"other.mp4", false, false},
    };
    for (const auto& c : cases) {
        if (!c.folder) {
            write_file(tmp / c.name, "x");
            continue;
        }
        fs::create_directories(tmp / c.name);
        write_file(tmp / c.name / "export.mp4", "x");
    }
    // Links of a leftover's form are never followed nor removed.
    write_file(dir.path / "precious.mp4", "keep");
    fs::create_directories(dir.path / "target");
    write_file(dir.path / "target" / "export.mp4", "keep");
    const std::vector<std::string> links = {"vexo-export-source-" + ended + "-LINK00.mp4",
                                            "vexo-video-export-" + ended + "-Link00"};
    fs::create_symlink(dir.path / "precious.mp4", tmp / links[0]);
    fs::create_directory_symlink(dir.path / "target", tmp / links[1]);

    // The whole start-up sweep, on folders of the test's own.
    const std::pair<const char*, fs::path> env[] = {
        {"TMPDIR", tmp}, {"XDG_CONFIG_HOME", dir.path / "config"}, {"XDG_DATA_HOME", dir.path / "data"}};
    std::vector<std::optional<std::string>> saved;
    for (const auto& [name, value] : env) {
        const char* old = std::getenv(name);
        saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    leftovers::sweep_at_start({dir.path / "config" / "vexo", dir.path / "data"});
    for (std::size_t i = 0; i < saved.size(); ++i)
        saved[i] ? ::setenv(env[i].first, saved[i]->c_str(), 1) : ::unsetenv(env[i].first);

    std::vector<std::string> left, want = links;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    for (const auto& c : cases)
        if (!c.goes) want.push_back(c.name);
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    EXPECT_EQ(test::read_file(dir.path / "precious.mp4"), "keep");
    EXPECT_EQ(test::read_file(dir.path / "target" / "export.mp4"), "keep");
    EXPECT_TRUE(fs::exists(tmp / ("vexo-video-export-" + live + "-Zx81Qa") / "export.mp4"));
}

}  // namespace
}  // namespace vexo
