// Timing rules of a recording (frame pacing, capture warm-up, audio chunk arithmetic) and the pure
// checks around it, driven with explicit times instead of sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vexo/src/media/linux_audio.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_timing.h"
#include "vexo/src/media/video_export_failure.h"

namespace vexo::media {
namespace {

// Checks the pure arithmetic that decides which video frames are kept, how audio chunks are
// trimmed, and which regions, displays, servers and sources are accepted. Time enters as plain
// nanosecond arguments, so a loop over `t` plays a whole recording instantly and gives the same
// answer on each run. The pacers are stateful: later answers depend on the frames already given,
// so the order of calls within a test matters. The remaining checks mostly feed literal inputs to
// free functions and compare the value or the exact error text. Results are tested with `ok()`
// before an error or value is read wherever a wrong outcome would make that read invalid.
constexpr std::uint64_t kMs = 1'000'000;

// A slot is centred on its multiple of the period, so the change from slot 0 to slot 1 falls at
// half a period: 16,666,666 ns is still 0 and one nanosecond more is 1. A rate of 0 gives the
// period of 1 fps instead of dividing by zero.
TEST(RecorderPacing, PeriodAndSlots) {
    EXPECT_EQ(frame_period_ns(30), 33'333'333u);
    EXPECT_EQ(frame_period_ns(1), 1'000'000'000u);
    EXPECT_EQ(frame_period_ns(0), 1'000'000'000u);
    EXPECT_EQ(frame_slot(16'666'666, 33'333'333), 0u);
    EXPECT_EQ(frame_slot(16'666'667, 33'333'333), 1u);
    // Rounding by adding half a period first would wrap here, because the time is already the
    // largest 64-bit value.
    EXPECT_EQ(frame_slot(~0ULL, 1'000'000'000), 18'446'744'074u);  // no overflow on 64 bits
}

// A frame can be pushed once its successor is known, since its duration is the distance between
// the two. With slots changing near 16.7, 50 and 83.3 ms, the frame at 10 ms shares slot 0 and is
// dropped, while 20 ms opens slot 1 and pushes the frame of 0 ms with a duration of 20.
TEST(RecorderPacing, TenMillisecondArrivalsKeepOneFramePerSlot) {
    RecorderPacer pacer(30);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pushed;  // (pts, duration) in ms
    for (std::uint64_t t = 0; t <= 200; t += 10) {
        auto d = pacer.on_frame(t * kMs);
        if (d.push) pushed.emplace_back(d.push->pts / kMs, d.push->duration / kMs);
    }
    // Frames accepted at 0, 20, 50, 90, 120, 150 and 190 ms: each push is the previous one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{
        {0, 20}, {20, 30}, {50, 40}, {90, 30}, {120, 30}, {150, 40}};
    EXPECT_EQ(pushed, expected);
    // The last accepted frame has no successor yet, so it stays pending and is missing from the
    // pushed list.
    EXPECT_EQ(pacer.pending_time(), 190 * kMs);
}

TEST(RecorderPacing, SameSlotAndSameTimeAreDropped) {
    RecorderPacer pacer(30);
    pacer.on_frame(0);
    EXPECT_EQ(pacer.on_frame(0).outcome, RecorderPacer::Outcome::dropped);
    EXPECT_EQ(pacer.on_frame(10 * kMs).outcome, RecorderPacer::Outcome::dropped);
    // 20 ms rounds to slot 1, so this frame takes the pending place. The same time offered again
    // is then in an occupied slot and is dropped.
    EXPECT_EQ(pacer.on_frame(20 * kMs).outcome, RecorderPacer::Outcome::replaced);
    EXPECT_EQ(pacer.on_frame(20 * kMs).outcome, RecorderPacer::Outcome::dropped);
}

// A gap repeats the pending picture when the time-out has reached a new slot: the old copy is
// pushed and the pending time moves to the time-out. At 75 ms the slot is still 2, as it was at 50
// ms, so nothing is pushed; the same happens at 175 ms in slot 5.
TEST(RecorderPacing, StillScreenIsFilledOncePerNewSlotAndFinishLastsAtLeast1ns) {
    RecorderPacer pacer(30);
    pacer.on_frame(0);
    std::vector<std::uint64_t> fills;
    for (std::uint64_t t = 25; t <= 200; t += 25)
        if (auto f = pacer.on_gap(t * kMs)) fills.push_back(f->pts / kMs);
    // Time-outs at 25, 50, ... ms: slots 1, 2, 3, ... begin at 16.7, 50, 83.3, ... ms.
    EXPECT_EQ(fills, (std::vector<std::uint64_t>{0, 25, 50, 100, 125, 150}));
    // Finishing at the pending frame's own time would give a duration of zero, which is raised to
    // 1 ns. Seven nanoseconds later the true distance is used.
    EXPECT_EQ(pacer.finish(pacer.pending_time()).duration, 1u);
    EXPECT_EQ(pacer.finish(pacer.pending_time() + 7).duration, 7u);
    EXPECT_EQ(RecorderPacer(30).on_gap(100 * kMs), std::nullopt);  // no pending frame, nothing to fill
}

// Plays a steady source and counts what passes. `offer` asks and `accepted` reports that the frame
// was really forwarded, so the pacer measures its spacing from the latter. `until_ns` is included,
// and the interval must not be zero or the loop never ends.
int forwarded_at_rate(std::uint64_t interval_ns, std::uint64_t until_ns) {
    CapturePacer pacer;
    int forwarded = 0;
    for (std::uint64_t t = 0; t <= until_ns; t += interval_ns)
        if (pacer.offer(t, false)) {
            pacer.accepted(t);
            ++forwarded;
        }
    return forwarded;
}

// At 20 fps the frames from 150 to 1150 ms pass, both ends included: 1000 / 50 + 1 = 21. At 60 fps
// 60 frames fall after the warm-up and every second one makes 30, which is why the count has a
// tolerance of one.
TEST(CapturePacing, WarmupThenAtMostThirtyPerSecond) {
    // 60 fps over 1.15 s: warm-up ends at 150 ms, then one second at about 30 fps.
    EXPECT_NEAR(forwarded_at_rate(16'666'667, 1'150 * kMs), 31, 1);
    // 20 fps: every frame after the warm-up is forwarded.
    EXPECT_EQ(forwarded_at_rate(50 * kMs, 1'150 * kMs), 21);

    // Times count from zero and not from the first offer: 230 ms passes although the pacer saw its
    // first frame 30 ms earlier. The first two are refused although 150 ms is long past, so the
    // warm-up also has a frame count.
    CapturePacer pacer;
    EXPECT_FALSE(pacer.offer(200 * kMs, false));  // first and second frames never pass
    EXPECT_FALSE(pacer.offer(210 * kMs, false));
    EXPECT_FALSE(pacer.offer(220 * kMs, true));   // early by its timestamp
    EXPECT_TRUE(pacer.offer(230 * kMs, false));
}

// The numbers follow from 48,000 frames a second at 8 bytes a frame: 3840 bytes are 480 frames, or
// 10 ms.
TEST(AudioTiming, ChunkArithmetic) {
    EXPECT_EQ(audio_bytes_to_ns(3840), 10'000'000u);
    // 5 ms before the reference: 240 frames (1920 bytes) go, the rest starts at 0 for 5 ms.
    TrimmedChunk trimmed = trim_before_reference(-5'000'000, 3840);
    EXPECT_EQ(trimmed.removed_bytes, 1920u);
    EXPECT_EQ(trimmed.start_ns, 0u);
    EXPECT_EQ(audio_bytes_to_ns(3840 - trimmed.removed_bytes), 5'000'000u);
    // A chunk lying wholly before the reference loses all its bytes, and the removal is capped at
    // the chunk's size.
    EXPECT_EQ(trim_before_reference(-1'000'000'000'000, 3840).removed_bytes, 3840u);
    EXPECT_EQ(trim_before_reference(7, 3840).start_ns, 7u);
    // Finishing 3 ms after a chunk's start keeps 144 frames.
    EXPECT_EQ(finishing_allowed_bytes(1'003'000'000, 1'000'000'000), 1152u);
    // A stop time earlier than the chunk's start allows nothing; an unsigned difference would
    // otherwise wrap to a huge amount.
    EXPECT_EQ(finishing_allowed_bytes(5, 9), 0u);
    // Capture time: 3840 unread bytes before the write index and 4 ms source latency.
    EXPECT_EQ(static_cast<std::int64_t>(position_capture_time(100'000'000, 0, 3840, 0, 4000)), 86'000'000);
}

// The limit is inclusive in both directions, and one nanosecond more is an error. Without an
// expected time, as for a first chunk, there is nothing to compare and the chunk passes.
TEST(AudioTiming, ContinuityAllowsExactly100ms) {
    const std::uint64_t expected = 500'000'000;
    EXPECT_TRUE(check_audio_continuity(std::nullopt, 0).ok());
    EXPECT_TRUE(check_audio_continuity(expected, expected + 100'000'000).ok());
    EXPECT_TRUE(check_audio_continuity(expected, expected - 100'000'000).ok());
    auto late = check_audio_continuity(expected, expected + 100'000'001);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, std::string(kAudioStopped) + " [native timestamp discontinuity]");
}

TEST(RecordingRegion, ValidationTable) {
    // A row holds either a region or an error text, and the absence of `region` selects the error
    // branch below. Sizes are scaled, rounded and then lowered to an even number: 101 x 1.5 =
    // 151.5 becomes 152, while 10 x 1.5 = 15 becomes 14. A region may touch the display's edge
    // (1820 + 100 = 1920) but not pass it by one pixel.
    struct Case {
        SelectionRect s;
        std::uint32_t dw, dh;
        double scale;
        std::optional<PixelRegion> region;
        const char* error;
    } cases[] = {
        {{0, 0, 3, 3}, 100, 100, 1.0, PixelRegion{0, 0, 2, 2}, nullptr},
        {{0, 0, 100, 100}, 1000, 1000, 1.5, PixelRegion{0, 0, 150, 150}, nullptr},
        {{0, 0, 101, 10}, 1000, 1000, 1.5, PixelRegion{0, 0, 152, 14}, nullptr},
        {{10, 20, 100, 50}, 1000, 1000, 0.5, PixelRegion{5, 10, 100, 50}, nullptr},  // size uses scale 1
        {{1820, 0, 100, 10}, 1920, 1080, 1.0, PixelRegion{1820, 0, 100, 10}, nullptr},
        {{1821, 0, 100, 10}, 1920, 1080, 1.0, std::nullopt, "The recording region no longer fits the selected display."},
        {{-1, 0, 10, 10}, 100, 100, 1.0, std::nullopt, "The Linux recording region is invalid."},
        {{0, 0, 0, 10}, 100, 100, 1.0, std::nullopt, "The Linux recording region is invalid."},
        {{0, 0, 10, 10}, 100, 100, 0.0, std::nullopt, "The Linux recording region is invalid."},
        {{0, 0, NAN, 10}, 100, 100, 1.0, std::nullopt, "The Linux recording region is invalid."},
        {{0, 0, 5e9, 10}, 100, 100, 1.0, std::nullopt, "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        auto r = validate_recording_region(c.s, c.dw, c.dh, c.scale);
        if (c.region) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(*r, *c.region);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

// The display is in device pixels and the stream reports logical ones, so 3840 x 2160 at scale 2
// is compared as 1920 x 1080. A width of 1922 is two off and is refused. A position or size that
// the stream does not report is left out of the comparison.
TEST(ScreencastDisplay, MatchesWithinOneLogicalPixel) {
    const ScreenshotDisplay hidpi{2.0, 0, 0, 3840, 2160};
    EXPECT_TRUE(check_screencast_display(hidpi, IntPair{0, 0}, IntPair{1920, 1080}).ok());
    EXPECT_TRUE(check_screencast_display(hidpi, std::nullopt, std::nullopt).ok());
    EXPECT_EQ(check_screencast_display(hidpi, std::nullopt, IntPair{1922, 1080}).error().message,
              "The ScreenCast display does not match the screenshot. Select the same display and try again.");
    EXPECT_FALSE(check_screencast_display(hidpi, IntPair{3, 0}, IntPair{1920, 1080}).ok());
    // The scale is checked even when the stream reports nothing to compare it with.
    EXPECT_EQ(check_screencast_display({NAN, 0, 0, 10, 10}, std::nullopt, std::nullopt).error().message,
              "The selected display has an invalid scale.");
}

TEST(PulseServerAddress, OnlyLocalSocketPaths) {
    for (const char* ok : {"unix:/run/user/1000/pulse/native", "/tmp/pulse-socket"})
        EXPECT_TRUE(check_local_pulse_server(ok).ok()) << ok;
    // Each entry breaks one rule: no path, another transport, a bare host name, a plain or
    // non-breaking space within the path, or a path that is not absolute.
    for (const char* bad : {"unix:", "", "tcp:127.0.0.1:4713", "localhost", "unix:/tmp/a b", "/tmp/a\u00a0b",
                            "unix:relative/path"})
        EXPECT_FALSE(check_local_pulse_server(bad).ok()) << bad;
}

TEST(AudioSourceChoice, Table) {
    // A source with a `monitor` records what that output plays; one without it is an input.
    auto source = [](std::string name, std::optional<std::string> monitor, bool mute) {
        return AudioSourceInfo{name, name + " description", "/srv", std::move(monitor), 1, mute};
    };
    AudioSourceList list{{source("out.monitor", "out", false), source("mic", std::nullopt, false),
                          source("quiet", std::nullopt, true)},
                         "out", "mic"};
    // The table keeps pointers to both lists, so they have to outlive the loop.
    AudioSourceList muted_monitor = list;
    muted_monitor.sources[0].mute = true;
    // An empty `error` means success, and `names` then gives the expected order, system sound
    // before microphone. A muted input and a monitor chosen as microphone fail with different
    // texts. With both switches off, an unknown id does no harm because it is not looked up.
    struct Case {
        const AudioSourceList* list;
        bool system, mic;
        std::optional<std::string> id;
        std::vector<std::string> names;
        std::string_view error;
    } cases[] = {
        {&list, true, false, std::nullopt, {"out.monitor"}, {}},
        {&muted_monitor, true, false, std::nullopt, {}, kAudioUnavailable},
        {&list, false, true, std::nullopt, {"mic"}, {}},
        {&list, true, true, std::nullopt, {"out.monitor", "mic"}, {}},
        {&list, false, true, "pulse:quiet", {}, kNoMicrophone},
        {&list, false, true, "pulse:out.monitor", {}, kMicrophoneUnavailable},
        {&list, false, true, "alsa:mic", {}, kMicrophoneUnavailable},
        {&list, false, false, "pulse:none", {}, {}},
    };
    for (const Case& c : cases) {
        auto r = choose_audio_sources(*c.list, c.system, c.mic, c.id);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            std::vector<std::string> names;
            for (auto& s : *r) names.push_back(s.name);
            EXPECT_EQ(names, c.names);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
    auto devices = input_devices(list);
    ASSERT_EQ(devices.size(), 2u);  // monitors never listed, muted inputs are
    EXPECT_EQ(devices[0].id, "pulse:mic");
    EXPECT_EQ(devices[1].name, "quiet description");
}

// The code comes from the first I/O error met while following the causes inward, so EPIPE is found
// beneath two wrappers. A chain without one gives `unknown`, and the message text stays out of the
// recorded line.
TEST(ExportFailureCodes, StageAndFirstIoKindInTheChain) {
    MediaError full_disk = media_error("Could not render", io_error(ENOSPC));
    EXPECT_EQ(record_video_export_failure(ExportStage::render, full_disk), "VIDEO_EXPORT_FAILED:render:io_storage_full");
    EXPECT_EQ(record_video_export_failure(ExportStage::source, media_error("video decoding failed: x (y)")),
              "VIDEO_EXPORT_FAILED:source:unknown");
    EXPECT_EQ(video_export_failure_code(media_error("a", media_error("b", io_error(EPIPE)))), "io_other");
    EXPECT_EQ(video_export_failure_code(io_error(IoKind::unexpected_eof, "failed to fill whole buffer")),
              "io_unexpected_eof");
}

// The queue holds two frames, and a third is turned away at once instead of blocking the sender.
// Closing does not discard: both queued frames still arrive before the receiver sees `closed`.
TEST(FrameQueue, DropsWhenFullAndClosesWithTheSender) {
    auto [sender, receiver] = make_frame_queue();
    EXPECT_EQ(sender.try_send(Frame(4)), FrameQueue::SendResult::accepted);
    EXPECT_EQ(sender.try_send(Frame(4)), FrameQueue::SendResult::accepted);
    EXPECT_EQ(sender.try_send(Frame(4)), FrameQueue::SendResult::full);
    sender.reset();
    EXPECT_EQ(receiver.receive(std::chrono::milliseconds(1)).status, FrameQueue::RecvStatus::frame);
    EXPECT_EQ(receiver.receive(std::chrono::milliseconds(1)).status, FrameQueue::RecvStatus::frame);
    EXPECT_EQ(receiver.receive(std::chrono::milliseconds(1)).status, FrameQueue::RecvStatus::closed);
}

}  // namespace
}  // namespace vexo::media
