// The shell's pure rules and the parts of start-up that need no window: provider settings and the
// credential journal as start-up checks them, the screenshot-OCR switch, what setup gives the areas
// below, the error log's lines and its one-banner-per-message rule, the capture start's claim, the
// opener's reaping and the start-up sweep.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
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
#include "vexo/src/settings/error_log.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/shell/state.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo {
namespace {

using records::OcrProviderError;
using test::TempDir;
using test::write_file;

// Debug lines on, before any test logs (the first use of the logger fixes its filter).
const bool kLogging = log::init("debug", "never");

TEST(ProviderSettings, BaseAddressesAreNormalisedOrRefused) {
    struct Case {
        std::string text;
        std::optional<std::string> normalised;
    };
    const Case cases[] = {
        {"https://ocr.example/api/", "https://ocr.example/api"},
        {"https://ocr.example/v1///", "https://ocr.example/v1"},
        {"http://ocr.example", "http://ocr.example"},
        {"https://ocr.example:8443/", "https://ocr.example:8443"},
        {" https://ocr.example", std::nullopt},
        {"https://ocr.example\xE3\x80\x80", std::nullopt},  // ideographic space
        {"https://ocr.example/v1?x=1", std::nullopt},
        {"https://ocr.example/v1?", std::nullopt},
        {"https://ocr.example/#", std::nullopt},
        {"https://user@ocr.example", std::nullopt},
        {"https://:pass@ocr.example", std::nullopt},
        {"ftp://ocr.example", std::nullopt},
        {"https://", std::nullopt},
        {"ocr.example/v1", std::nullopt},
        {"", std::nullopt},
        {"https://ocr.example/" + std::string(2049 - 20, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(recognition::normalize_provider_base_url(c.text), c.normalised) << c.text;
    std::string longest = "https://ocr.example/" + std::string(2048 - 20, 'a');
    EXPECT_EQ(recognition::normalize_provider_base_url(longest), longest);
}

TEST(ProviderSettings, ProfileTextsAreTrimmedWithinTheirByteLimit) {
    EXPECT_EQ(recognition::normalize_profile_text(std::string(80, 'n'), 80), std::string(80, 'n'));
    EXPECT_EQ(recognition::normalize_profile_text(std::string(81, 'n'), 80), std::nullopt);
    EXPECT_EQ(recognition::normalize_profile_text("\xE3\x80\x80 Mine \t", 80), "Mine");
    EXPECT_EQ(recognition::normalize_profile_text(" \xC2\xA0 ", 80), std::nullopt);
    EXPECT_EQ(recognition::normalize_profile_text("a\x01" "b", 80), std::nullopt);
    EXPECT_EQ(recognition::normalize_profile_text("a\xC2\x85" "b", 80), std::nullopt);  // C1 control
    EXPECT_TRUE(recognition::validate_profile_id(std::string(128, 'a')));
    EXPECT_FALSE(recognition::validate_profile_id(std::string(129, 'a')));
    EXPECT_FALSE(recognition::validate_profile_id("a_b"));
}

records::OcrProviderProfileMetadata profile(std::string id) {
    records::OcrProviderProfileMetadata p;
    p.id = std::move(id);
    p.name = "Mine";
    p.base_url = "https://ocr.example/v1";
    p.model = "m";
    return p;
}

TEST(ProviderSettings, StoredSettingsAreCheckedInOrder) {
    using Settings = records::PersistedOcrProviderSettings;
    auto with = [](auto change) {
        Settings s;
        s.profiles = {profile("a"), profile("b")};
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        Settings settings;
        std::optional<OcrProviderError> failure;
    };
    const Case cases[] = {
        {"valid", with([](Settings&) {}), std::nullopt},
        {"active profile", with([](Settings& s) { s.active_engine.profile_id = "b"; }), std::nullopt},
        {"schema 2", with([](Settings& s) { s.schema_version = 2; }), OcrProviderError::SettingsNotSaved},
        {"duplicate id", with([](Settings& s) { s.profiles[1].id = "a"; }), OcrProviderError::SettingsNotSaved},
        {"revision 0", with([](Settings& s) { s.profiles[0].revision = 0; }), OcrProviderError::SettingsNotSaved},
        {"bad id", with([](Settings& s) { s.profiles[0].id = "a b"; }), OcrProviderError::InvalidRequest},
        {"blank name", with([](Settings& s) { s.profiles[0].name = " "; }), OcrProviderError::InvalidRequest},
        {"query in base", with([](Settings& s) { s.profiles[0].base_url += "?q"; }), OcrProviderError::InvalidRequest},
        {"base not normalised", with([](Settings& s) { s.profiles[0].base_url += "/"; }), OcrProviderError::SettingsNotSaved},
        {"bad credential id", with([](Settings& s) { s.profiles[0].credential_id = "x:y"; }), OcrProviderError::InvalidRequest},
        {"missing active", with([](Settings& s) { s.active_engine.profile_id = "c"; }), OcrProviderError::SettingsNotSaved},
    };
    for (const auto& c : cases) {
        auto checked = recognition::validate_provider_settings(c.settings);
        if (c.failure) {
            ASSERT_FALSE(checked.ok()) << c.what;
            EXPECT_EQ(checked.error(), *c.failure) << c.what;
        } else {
            EXPECT_TRUE(checked.ok()) << c.what;
        }
    }
}

TEST(CredentialJournal, OnlyCanonicalIdsAndDistinctReplacementsPass) {
    const std::string p = "0b6f3c7e-1d2a-4c5b-8e9f-0a1b2c3d4e5f", a = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9",
                      b = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
    auto replace = [&](std::string profile, std::optional<std::string> old_id, std::string new_id, std::uint32_t schema = 1) {
        return records::CredentialJournal{schema, records::CredentialReplace{profile, old_id, new_id}};
    };
    auto del = [&](std::string profile, std::string id) {
        return records::CredentialJournal{1, records::CredentialDelete{profile, id}};
    };
    EXPECT_TRUE(recognition::check_credential_journal(replace(p, a, b)).ok());
    EXPECT_TRUE(recognition::check_credential_journal(replace(p, std::nullopt, b)).ok());
    EXPECT_TRUE(recognition::check_credential_journal(del(p, a)).ok());
    const records::CredentialJournal refused[] = {
        replace(p, a, a),
        replace(p, a, b, 2),
        del(p, "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9"),
        del(p, "{" + a + "}"),
        del(p, "1f2e3d4c5b6a49788695a4b3c2d1e0f9"),
        del("profile-1", a),
    };
    for (const auto& j : refused) EXPECT_FALSE(recognition::check_credential_journal(j).ok());
}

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

TEST(ErrorLog, LinesCannotBeForgedAndCarryTheRecoveryMarker) {
    using error_log::RecoveryAction;
    struct Case {
        std::string message;
        std::optional<RecoveryAction> recovery;
        std::string line;
    };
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
    std::lock_guard lock(app.impl()->events_mutex);
    std::vector<std::string> out;
    for (const auto& line : app.impl()->event_log)
        if (line.find("\"event\":\"error\"") != std::string::npos) out.push_back(line);
    return out;
}

TEST(ErrorLog, OneBannerPerMessageUnlessItOffersScreenshotAccess) {
    TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    test::LibraryApp app(dir.path);
    using error_log::RecoveryAction;
    error_log::record_error(app.app(), "Access needed.", RecoveryAction::authorize_screenshot);
    error_log::record_error(app.app(), "Access needed.", RecoveryAction::authorize_screenshot);
    error_log::record_error(app.app(), "Mic gone.", RecoveryAction::open_settings);
    error_log::record_error(app.app(), "Mic gone.", RecoveryAction::open_microphone_settings);
    auto events = error_events(app.app());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].find(R"("payload":{"message":"Access needed.","recovery":"authorizeScreenshot"})"), std::string::npos);
    EXPECT_NE(events[2].find(R"("payload":{"message":"Mic gone.","recovery":"openSettings"})"), std::string::npos);
    auto log = test::read_file(dir.path / "data" / "vexo" / "logs" / "errors.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
    EXPECT_TRUE(log.ends_with(" Mic gone. [openMicrophoneSettings]\n")) << log;
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(dir.path / "data" / "vexo" / "logs" / "errors.log").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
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

// Zombie children of this process.
int zombie_children() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
        std::string stat = test::read_file(std::string("/proc/") + e->d_name + "/stat");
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
    for (int i = 0; i < 100 && test::read_file(dir.path / "opened").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::read_file(dir.path / "opened"), "https://example.test/page?a=1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(zombie_children(), 0);

    ::setenv("PATH", dir.path.string().c_str(), 1);
    std::filesystem::remove(opener);
    auto missing = preferences::open_with_system("/tmp");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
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
