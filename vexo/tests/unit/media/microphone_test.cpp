// The microphone level meter: its level scale, a check against the session's null microphone that
// reports silence and ends when the generation moves on, and the overlay's two microphone commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vexo/src/media/microphone.h"
#include "vexo/src/commands/microphone_commands.h"

namespace vexo::media {
namespace {

// Checks the level meter from its arithmetic up to the commands that stream it. A check runs until
// the capture session closes or the shared generation counter moves on, so the tests end each
// successful check from inside its own send callback or from a second thread. The running flag and
// the generation are shared by every test in the process, which is why each check must leave the
// flag cleared. The command tests need a live PulseAudio server with its null devices.
TEST(MicrophoneLevel, DecibelScale) {
    EXPECT_EQ(microphone_level(0.0f), 0.0f);
    EXPECT_EQ(microphone_level(0.001f), 0.0f);
    EXPECT_FLOAT_EQ(microphone_level(1.0f), 1.0f);
    // The scale spans 60 dB: 0.01 is -40 dBFS, so (60 - 40) / 60 gives 1/3, while 0.001 is -60
    // dBFS and lands exactly on 0.
    EXPECT_NEAR(microphone_level(0.01f), 1.0f / 3.0f, 1e-4);
    EXPECT_EQ(microphone_level(4.0f), 1.0f);
    const float samples[] = {0.25f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity()};
    // The peak is taken over absolute values, so -0.5 wins over 0.25, and the NaN and the infinity
    // must not count.
    EXPECT_EQ(sample_peak(samples, 4), 0.5f);
}

TEST(MicrophoneCheck, ReportsSilenceAndEndsQuietlyWhenTheGenerationMoves) {
    // Set by hand because the task is called directly here; the check after the run then proves
    // that the task itself clears it.
    microphone_check_running() = true;
    MicrophoneCheck check;
    check.generation = microphone_check_generation().load();
    int messages = 0;
    check.send = [&](const LevelMessage& m) -> MediaResult<void> {
        EXPECT_EQ(m.level, 0.0f);
        EXPECT_FALSE(m.device.empty());
        // Moving the generation during the third message must stop the task before a fourth.
        if (++messages == 3) microphone_check_generation().fetch_add(1);
        return {};
    };
    auto result = run_audio_level_task(check);
    EXPECT_TRUE(result.ok()) << result.error().chain();
    EXPECT_EQ(messages, 3);
    EXPECT_FALSE(microphone_check_running());

    // The callback advanced the counter, so the old number would mark this second run as already
    // stopped.
    check.generation = microphone_check_generation().load();
    // A sink's monitor is a real source on the server, yet it is refused as a microphone.
    check.device_id = "pulse:vexo_test_sink.monitor";
    EXPECT_EQ(run_audio_level_task(check).error().message, kMicrophoneUnavailable);
}

}  // namespace
}  // namespace vexo::media

// The two overlay commands over a hand-set capture session, against the test sound server.
namespace vexo::microphone_commands {
namespace {

using namespace std::chrono_literals;

struct MicrophoneCommands : ::testing::Test {
    CaptureState state;
    std::unique_ptr<fw::Runtime> runtime = std::move(fw::Runtime::start()).value();
    records::Uuid capture_id = records::random_uuid();

    void open_capture() {
        capture::CaptureSession session;
        session.capture_id = capture_id;
        session.overlay_labels = {"overlay", "toast"};
        state.capture_session = std::move(session);
    }
    // Takes the mutex because a check may be using the session at this moment, either on another
    // thread or further up this call stack.
    void end_capture() {
        std::lock_guard lock(state.capture_mutex);
        state.capture_session.reset();
    }
    Result<void, std::string> check(std::string_view label, std::optional<std::string> device,
                                    std::function<void(std::string)> send = [](std::string) {}) {
        return run_microphone_check(state, *runtime, label, std::move(device), std::move(send));
    }
};

TEST_F(MicrophoneCommands, RefuseOutsideTheActiveCaptureSession) {
    EXPECT_EQ(check("overlay", std::nullopt).error(), kNoCaptureSession);
    EXPECT_EQ(list_microphone_devices(state, *runtime, "overlay").error(), kDevicesOnlyInCapture);
    open_capture();
    EXPECT_EQ(check("library", std::nullopt).error(), kChecksOnlyInCapture);
    // Labels must match whole: "overlay-2" merely starts with an allowed one.
    EXPECT_EQ(check("overlay-2", std::nullopt).error(), kChecksOnlyInCapture);
    EXPECT_EQ(list_microphone_devices(state, *runtime, "library").error(), kDevicesOnlyInCapture);
    // A refused check must not leave the flag set, or later checks would be turned away as already
    // running.
    EXPECT_FALSE(media::microphone_check_running());
}

TEST_F(MicrophoneCommands, ListsInputsOnlyWithTheirDescriptions) {
    open_capture();
    auto listed = list_microphone_devices(state, *runtime, "toast");
    ASSERT_TRUE(listed.ok()) << listed.error();
    // The sink's monitor is missing from the list, and the name shown is the source's description,
    // not its PulseAudio name.
    EXPECT_EQ(listed.value(), R"([{"id":"pulse:vexo_test_mic","name":"Null Input"}])");
}

TEST_F(MicrophoneCommands, OneCheckAtATimeEndedByTheSessionOrTheGeneration) {
    open_capture();
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> messages;
    auto collect = [&](std::string json) {
        std::lock_guard lock(m);
        messages.push_back(std::move(json));
        cv.notify_all();
    };
    // Empty until the thread stores the outcome, and read only after the join.
    std::optional<Result<void, std::string>> first;
    std::thread running([&] { first = check("overlay", "pulse:vexo_test_mic", collect); });
    {
        std::unique_lock lock(m);
        // The first message proves that the check is under way; without this wait the second call
        // could get in first.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !messages.empty(); }));
    }
    // The limit holds across windows: another label asking for the default device is refused too.
    EXPECT_EQ(check("toast", std::nullopt).error(), kCheckAlreadyRunning);
    end_capture();  // the capture closed: the running check answers null
    running.join();
    ASSERT_TRUE(first->ok()) << first->error();
    EXPECT_EQ(messages.front(), R"({"device":"Null Input","level":0.0})");
    EXPECT_FALSE(media::microphone_check_running());

    // A stop (the generation moves on) ends the next one the same way.
    open_capture();
    std::size_t seen = 0;
    auto stop_after_two = [&](std::string) {
        // This check runs on the test's own thread, so the counter needs no lock, and the call
        // returns once the second message has moved the generation.
        if (++seen == 2) media::microphone_check_generation().fetch_add(1);
    };
    EXPECT_TRUE(check("overlay", std::nullopt, stop_after_two).ok());
    EXPECT_EQ(seen, 2u);
}

TEST_F(MicrophoneCommands, MeasuresTheChosenInput) {
    // The sink's monitor (a 440 Hz tone at half scale, about -6 dBFS) remapped into a second
    // microphone: the level reads about 0.9 and the message names the device.
    FILE* p = popen("pactl load-module module-remap-source master=vexo_test_sink.monitor source_name=vexo_tone "
                    "source_properties=device.description=Tone",
                    "r");
    // pactl prints the index of the module it loaded, which is needed to unload it again.
    char id[32] = {};
    ASSERT_TRUE(p && fgets(id, sizeof id, p));
    pclose(p);
    open_capture();
    std::vector<std::string> messages;
    auto result = check("overlay", "pulse:vexo_tone", [&](std::string json) {
        messages.push_back(std::move(json));
        // Closing the session during the fifth message fixes the count at exactly five.
        if (messages.size() == 5) end_capture();
    });
    // Unloaded ahead of the assertions, so that a failing one cannot leave the extra source on the
    // server.
    std::system(("pactl unload-module " + std::string(id)).c_str());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(messages.size(), 5u);
    // The 8 skips the characters of "level": including quotes and colon, and stod stops at the
    // closing brace.
    auto level = [](const std::string& json) { return std::stod(json.substr(json.find("\"level\":") + 8)); };
    // On the 60 dB scale a tolerance of 0.05 is 3 dB either way.
    EXPECT_NEAR(level(messages.back()), 0.9, 0.05) << messages.back();
    EXPECT_EQ(messages.back().rfind(R"({"device":"Tone","level":)", 0), 0u) << messages.back();
    // The fifth message ended the session, so a new one is needed to get past the session check
    // and reach the error for the source that has just been removed.
    open_capture();
    EXPECT_EQ(check("overlay", "pulse:vexo_tone").error(), std::string(media::kMicrophoneUnavailable));
}

}  // namespace
}  // namespace vexo::microphone_commands
