// The PulseAudio side against the test session's own server (null sink "vexo_test_sink", null
// source "vexo_test_mic"): listing, the choice of sources, record streams, and a dead server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "vexo/src/media/linux_audio.h"

namespace vexo::media {
namespace {

// Exercises source listing, source choice and record streams against a live PulseAudio server,
// whose state is changed through pactl to provoke the failures. The stream tests follow one order:
// resolve the sources, open their streams, uncork them, then drain repeatedly, with timestamps
// counted from a reference instant. A failed ASSERT in this helper returns from the helper only,
// so the calling test carries on with the failure recorded.
void pactl(const std::string& args) { ASSERT_EQ(std::system(("pactl " + args).c_str()), 0) << args; }

TEST(PulseSources, ListsTheServersSourcesAndChoosesMonitorThenMicrophone) {
    auto list = list_audio_sources();
    ASSERT_TRUE(list.ok()) << list.error().chain();
    EXPECT_EQ(list->default_sink_name, "vexo_test_sink");
    EXPECT_EQ(list->default_source_name, "vexo_test_mic");
    auto chosen = resolve_audio_sources(true, true, std::nullopt);
    ASSERT_TRUE(chosen.ok()) << chosen.error().chain();
    // Stops here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(chosen->size(), 2u);
    EXPECT_EQ((*chosen)[0].name, "vexo_test_sink.monitor");
    EXPECT_EQ((*chosen)[0].monitor_of_sink_name, "vexo_test_sink");
    EXPECT_EQ((*chosen)[1].name, "vexo_test_mic");
    // The server must be a local socket, written either as a bare path or with the unix: prefix.
    EXPECT_EQ((*chosen)[1].server.rfind("/", 0) == 0 || (*chosen)[1].server.rfind("unix:", 0) == 0, true)
        << (*chosen)[1].server;

    auto devices = list_audio_devices();
    ASSERT_TRUE(devices.ok());
    // Only the microphone counts as a device, although the server also has the sink's monitor as a
    // source.
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, "pulse:vexo_test_mic");
    EXPECT_TRUE(microphone_unavailable_error("pulse:vexo_test_mic").ok());
    EXPECT_EQ(microphone_unavailable_error("pulse:vexo_test_sink.monitor").error().message, kMicrophoneUnavailable);
    // With no device chosen there is no particular one to find missing.
    EXPECT_TRUE(microphone_unavailable_error(std::nullopt).ok());

    // Muting comes last because a muted source can no longer be chosen; the microphone and the
    // system audio each fail with their own text.
    pactl("set-source-mute vexo_test_mic 1");
    EXPECT_EQ(resolve_audio_sources(false, true, "pulse:vexo_test_mic").error().message, kNoMicrophone);
    pactl("set-source-mute vexo_test_sink.monitor 1");
    EXPECT_EQ(resolve_audio_sources(true, false, std::nullopt).error().message, kAudioUnavailable);
}

TEST(PulseSources, DeadOrRemoteServersGiveTheAudioText) {
    // Copied into a string because setenv may invalidate the pointer from getenv. The variable has
    // to be set when this test starts.
    const std::string real = std::getenv("PULSE_SERVER");
    for (const char* server : {"unix:/nonexistent/pulse/native", "tcp:127.0.0.1:4713", "unix:"}) {
        setenv("PULSE_SERVER", server, 1);
        auto list = list_audio_sources();
        ASSERT_FALSE(list.ok()) << server;
        EXPECT_EQ(list.error().message, kAudioUnavailable) << server;
    }
    // Unset: the socket in XDG_RUNTIME_DIR, which the test session does not use.
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(list_audio_sources().error().message, kAudioUnavailable);
    // The environment belongs to the whole process, so the real address is put back for later
    // tests; the listing that follows also shows that earlier failures do not stick.
    setenv("PULSE_SERVER", real.c_str(), 1);
    EXPECT_TRUE(list_audio_sources().ok());
}

TEST(PulseStreams, DeliverTimedChunksThatJoinUp) {
    auto sources = resolve_audio_sources(true, true, std::nullopt);
    ASSERT_TRUE(sources.ok());
    auto capture = open_pulse_record_stream(*sources);
    ASSERT_TRUE(capture.ok()) << capture.error().chain();
    ASSERT_TRUE(uncork_pulse_streams(*capture).ok());
    const Instant reference = std::chrono::steady_clock::now();
    // Both are indexed by source: the bytes received so far, and the time at which the next chunk
    // should start.
    std::vector<std::uint64_t> bytes(2, 0), next(2, 0);
    bool joined = true;  // within the 20 ms the encoder's audiorate absorbs
    const PushAudioChunk push = [&](std::size_t source, std::vector<std::uint8_t> chunk, std::uint64_t pts,
                                    std::uint64_t duration) -> MediaResult<void> {
        // A source's first chunk has no predecessor to join. The tolerance is added on either side
        // rather than subtracted, since unsigned times would wrap below zero. With 100 ms
        // expected, a chunk at 125 ms is a gap (125 > 120), while one at 85 ms passes (105 is not
        // below 100).
        if (bytes[source] && (pts > next[source] + 20000000 || pts + 20000000 < next[source])) {
            joined = false;
        }
        bytes[source] += chunk.size();
        next[source] = pts + duration;
        return {};
    };
    while (std::chrono::steady_clock::now() - reference < std::chrono::milliseconds(600)) {
        auto drained = drain_audio_streams(*capture, reference, DrainMode::recording, 0, push);
        ASSERT_TRUE(drained.ok()) << drained.error().chain();
    }
    EXPECT_TRUE(joined);
    for (std::size_t i = 0; i < 2; ++i) {
        // At least a third of a second reached each stream, in whole sample frames, near real time.
        EXPECT_GT(bytes[i], kAudioBytesPerSecond / 3) << i;
        EXPECT_EQ(bytes[i] % kAudioFrameBytes, 0u);
        // The loop ran for about 600 ms, so timestamps beyond 700 ms would be running ahead of the
        // clock.
        EXPECT_LT(next[i], 700'000'000u);
    }
    // Finishing at a fixed end: nothing is pushed past it and each stream completes there.
    const std::uint64_t end = audio_bytes_to_ns(0) + std::chrono::duration_cast<Nanos>(
                                                         std::chrono::steady_clock::now() - reference).count();
    // The pass limit keeps a stream that never reaches the end from hanging the test; the checks
    // below then fail instead.
    for (int pass = 0; pass < 200; ++pass) {
        if (capture->expected_next(0) >= end && capture->expected_next(1) >= end) break;
        ASSERT_TRUE(drain_audio_streams(*capture, reference, DrainMode::finishing, end, push).ok());
    }
    // What was pushed may not go beyond the end, while the stream's own position must land on it
    // exactly.
    EXPECT_LE(next[0], end);
    EXPECT_EQ(capture->expected_next(0), end);
}

TEST(PulseStreams, SuspendedSourceStopsTheRecording) {
    auto sources = resolve_audio_sources(false, true, std::nullopt);
    ASSERT_TRUE(sources.ok());
    auto capture = open_pulse_record_stream(*sources);
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(uncork_pulse_streams(*capture).ok());
    // Suspended only after the stream is running, so the error has to come from draining and not
    // from opening.
    pactl("suspend-source vexo_test_mic 1");
    // Starts out as a success, which lets the loop run until the first error or the three-second
    // limit.
    MediaResult<void> state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (state.ok() && std::chrono::steady_clock::now() < until)
        state = drain_audio_streams(*capture, until, DrainMode::preroll, 0, nullptr);
    ASSERT_FALSE(state.ok());
    // Only the start of the message is compared, which leaves room for details after the fixed
    // text.
    EXPECT_EQ(state.error().message.rfind(kAudioStopped, 0), 0u) << state.error().message;
}

}  // namespace
}  // namespace vexo::media
