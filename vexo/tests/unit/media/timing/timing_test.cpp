// Timing rules of a recording (frame pacing, capture warm-up, audio chunk arithmetic) and the pure
// checks around it, driven with explicit times instead of sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vexo/src/media/linux_audio.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_timing.h"
#include "vexo/src/media/recorder_machine.h"
#include "vexo/src/media/video_export_failure.h"

namespace vexo::media {
namespace {

// Checks the media timing code at its boundary values, mostly by feeding literal times and inputs
// to one function or small state object and comparing exact results. The pacing tests go from bare
// slot arithmetic, through a pacer that holds one pending frame, up to the recorder machine, which
// replay drives with a scripted clock. A push describes the previous picture, since its duration
// is known only when a successor, a gap fill or the finish arrives. The later tests cover capture
// pacing, audio chunks, region and source validation, failure codes and the frame queue. Each test
// builds its own objects, so no state passes between tests.
constexpr std::uint64_t kMs = 1'000'000;

TEST(RecorderPacing, PeriodAndSlots) {
    // The division truncates: 1'000'000'000 / 30 gives 33'333'333 ns. A rate of 0 is treated as 1
    // fps, which also avoids dividing by zero.
    EXPECT_EQ(frame_period_ns(30), 33'333'333u);
    EXPECT_EQ(frame_period_ns(1), 1'000'000'000u);
    EXPECT_EQ(frame_period_ns(0), 1'000'000'000u);
    // Slots round to the nearest multiple of the period, so slot 1 starts half a period in:
    // 16'666'666 ns is still slot 0 and 16'666'667 ns is slot 1. Adding half a period to the time
    // before dividing would wrap for the largest 64-bit value below, which must round up to
    // 18'446'744'074.
    EXPECT_EQ(frame_slot(16'666'666, 33'333'333), 0u);
    EXPECT_EQ(frame_slot(16'666'667, 33'333'333), 1u);
    EXPECT_EQ(frame_slot(~0ULL, 1'000'000'000), 18'446'744'074u);  // no overflow on 64 bits
}

TEST(RecorderPacing, TenMillisecondArrivalsKeepOneFramePerSlot) {
    RecorderPacer pacer(30);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pushed;  // (pts, duration) in ms
    for (std::uint64_t t = 0; t <= 200; t += 10) {
        // A push comes out only when a frame lands in a later slot than the pending one. With
        // slots of 33.3 ms, 10 ms is slot 0, 20 to 40 ms is slot 1 and 50 ms already rounds to
        // slot 2, so the frame at 20 ms is pushed at 50 ms with a duration of 30 ms.
        auto d = pacer.on_frame(t * kMs);
        if (d.push) pushed.emplace_back(d.push->pts / kMs, d.push->duration / kMs);
    }
    // Frames accepted at 0, 20, 50, 90, 120, 150 and 190 ms: each push is the previous one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{
        {0, 20}, {20, 30}, {50, 40}, {90, 30}, {120, 30}, {150, 40}};
    EXPECT_EQ(pushed, expected);
    // The frame accepted at 190 ms has no successor yet, so it stays pending and is missing from
    // the pushes. The one at 200 ms falls in the same slot 6 and is dropped.
    EXPECT_EQ(pacer.pending_time(), 190 * kMs);
}

TEST(RecorderPacing, SameSlotAndSameTimeAreDropped) {
    RecorderPacer pacer(30);
    // The first frame becomes pending, which is what the next calls are measured against.
    pacer.on_frame(0);
    EXPECT_EQ(pacer.on_frame(0).outcome, RecorderPacer::Outcome::dropped);
    EXPECT_EQ(pacer.on_frame(10 * kMs).outcome, RecorderPacer::Outcome::dropped);
    // 20 ms rounds to slot 1, so this frame takes over as the pending one. The repeat at 20 ms
    // then meets its own slot and is dropped.
    EXPECT_EQ(pacer.on_frame(20 * kMs).outcome, RecorderPacer::Outcome::replaced);
    EXPECT_EQ(pacer.on_frame(20 * kMs).outcome, RecorderPacer::Outcome::dropped);
}

TEST(RecorderPacing, FinishLastsAtLeast1ns) {
    RecorderPacer pacer(30);
    pacer.on_frame(0);
    // Finishing at the pending frame's own time would give a duration of 0, so it is raised to 1
    // ns. The second call still sees the frame at 0, so finish leaves the pending frame in place.
    EXPECT_EQ(pacer.finish(0).duration, 1u);
    EXPECT_EQ(pacer.finish(7).duration, 7u);
    EXPECT_EQ(RecorderPacer(30).on_gap(100 * kMs), std::nullopt);  // no pending frame, nothing to fill
}

// The recorder loop's states and pushes, fed with frames and receive time-outs in the order a
// capture source and the 25 ms receive wait (plus the audio pump) really interleave them.
struct LoopEvent {
    double at_ms;
    int frame;  // the picture's number, or -1 for a receive time-out
};
// One push as the tests compare it: the picture number read back from the frame's bytes, and times
// converted from nanoseconds to fractional milliseconds.
struct Pushed {
    int frame;
    double pts_ms, duration_ms;
    bool operator==(const Pushed&) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Pushed. It makes a failed size check print readable pushes.
void PrintTo(const Pushed& p, std::ostream* os) { *os << "{" << p.frame << " @" << p.pts_ms << " +" << p.duration_ms << "}"; }

// Runs one recording from the held first picture to the finish and returns the pushes in order.
// Picture 0 is the held frame, so events number their pictures from 1. The checks inside are
// EXPECT ones because ASSERT macros do not compile in a function that returns a value.
std::vector<Pushed> replay(bool with_audio, const std::vector<LoopEvent>& events, double end_ms) {
    const Instant base = std::chrono::steady_clock::now();
    double now_ms = 0;
    // The clock captures now_ms by reference, so setting now_ms before a call is what moves the
    // machine's time. Rounding keeps a value such as 33.3 ms from losing a nanosecond to floating
    // point.
    RecorderMachine machine(30, with_audio, [&] { return base + Nanos(std::llround(now_ms * 1e6)); });
    std::vector<Pushed> pushed;
    auto keep = [&](std::optional<VideoPush> p) {
        // Calls that yield no push are skipped. The first byte of the frame carries the picture
        // number, which shows whether a push holds a new picture or a copy.
        if (p) pushed.push_back({p->frame.at(0), p->pts_ns / 1e6, p->duration_ns / 1e6});
    };
    EXPECT_EQ(machine.phase(), RecorderPhase::waiting_for_first_frame);
    // The frame is held while the clock still reads 0 and recording starts at that same time, so
    // picture 0 gets timestamp 0. Only with audio does holding it move the machine to the preroll
    // phase.
    machine.hold_first_frame(Frame{0});
    EXPECT_EQ(machine.phase(), with_audio ? RecorderPhase::preroll : RecorderPhase::waiting_for_first_frame);
    machine.start_recording();
    EXPECT_EQ(machine.phase(), RecorderPhase::recording);
    for (const LoopEvent& e : events) {
        now_ms = e.at_ms;
        if (e.frame < 0) keep(machine.on_timeout(true));
        else keep(machine.on_frame(Frame{static_cast<std::uint8_t>(e.frame)}, true));
    }
    now_ms = end_ms;
    // Finishing flushes the pending picture, whose duration runs to end_ms: in the steady case
    // picture 5 at 166.5 ms lasts 13.5 ms up to 180 ms.
    keep(machine.finish());
    EXPECT_EQ(machine.phase(), RecorderPhase::finishing);
    return pushed;
}

TEST(RecorderLoop, FramesAndTimeoutsAsTheyArrive) {
    // A 30 fps source: a frame every 33.3 ms, and the 25 ms receive wait (27 ms with the audio
    // pump) running out between two frames. Every frame must reach the file.
    std::vector<LoopEvent> steady;
    // Each time-out comes 6.3 ms before its frame, at 27, 60.3, 93.6 ms and so on. These round to
    // the slot right after the pending frame's, which is not yet a gap. A copy made there would
    // occupy the slot of the real frame about to arrive.
    for (int k = 1; k <= 5; ++k) steady.insert(steady.end(), {{33.3 * k - 6.3, -1}, {33.3 * k, k}});
    struct Case {
        const char* name;
        bool audio;
        std::vector<LoopEvent> events;
        double end_ms;
        // In the still-screen case picture 0 is in slot 0, 27 ms is slot 1 and 54 ms is slot 2, so
        // the first copy appears at 54 ms. From slot 2 the next one waits for slot 4, reached at
        // 135 ms, hence the 81 ms duration. In the burst case picture 1 arrives at 60 ms but keeps
        // the copy's time of 54 ms.
        std::vector<Pushed> expected;
    } cases[] = {
        {"30 fps with audio keeps replacing the pending frame", true, steady, 180,
         {{0, 0, 33.3}, {1, 33.3, 33.3}, {2, 66.6, 33.3}, {3, 99.9, 33.3}, {4, 133.2, 33.3}, {5, 166.5, 13.5}}},
        {"30 fps without audio", false, steady, 180,
         {{0, 0, 33.3}, {1, 33.3, 33.3}, {2, 66.6, 33.3}, {3, 99.9, 33.3}, {4, 133.2, 33.3}, {5, 166.5, 13.5}}},
        // Nothing new for 200 ms: a copy once a whole slot has passed without a frame (so about
        // every other slot), each standing for its time-out.
        {"still screen with audio is filled", true,
         {{27, -1}, {54, -1}, {81, -1}, {108, -1}, {135, -1}, {162, -1}, {189, -1}}, 200,
         {{0, 0, 54}, {0, 54, 81}, {0, 135, 54}, {0, 189, 11}}},
        {"still screen without audio is not", false, {{27, -1}, {54, -1}, {81, -1}, {108, -1}}, 120, {{0, 0, 120}}},
        // After a stall the first new picture takes the place of the copy in its slot; the next
        // one in the same slot is dropped as usual.
        {"burst after a stall", true, {{27, -1}, {54, -1}, {60, 1}, {62, 2}, {95, 3}}, 130,
         {{0, 0, 54}, {1, 54, 41}, {3, 95, 35}}},
        // Two frames in one slot: the first stays; a frame at the pending frame's own time too.
        {"same slot", true, {{10, 1}, {20, 2}, {20, 3}, {40, 4}, {60, 5}}, 80, {{0, 0, 20}, {2, 20, 40}, {5, 60, 20}}},
    };
    for (const Case& c : cases) {
        const std::vector<Pushed> got = replay(c.audio, c.events, c.end_ms);
        // The size must match before the loop, which indexes the expected pushes by position in
        // the actual ones.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name << ": " << ::testing::PrintToString(got);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, c.expected[i].frame) << c.name << " push " << i;
            // Times pass through nanoseconds and floating point, so they are compared within 0.01
            // ms instead of exactly.
            EXPECT_NEAR(got[i].pts_ms, c.expected[i].pts_ms, 0.01) << c.name << " push " << i;
            EXPECT_NEAR(got[i].duration_ms, c.expected[i].duration_ms, 0.01) << c.name << " push " << i;
        }
    }
}

TEST(RecorderLoop, NoFrameBeforeTheEndFinishesWithoutAPush) {
    RecorderMachine machine(30, true);
    // With no picture held there is nothing to flush, yet the machine still reaches the finishing
    // phase, and its clock never gets a start.
    EXPECT_EQ(machine.finish(), std::nullopt);
    EXPECT_EQ(machine.phase(), RecorderPhase::finishing);
    EXPECT_EQ(machine.clock_start(), std::nullopt);
}

// Counts the frames a source with a fixed interval gets through, including one that falls exactly
// on until_ns.
int forwarded_at_rate(std::uint64_t interval_ns, std::uint64_t until_ns) {
    CapturePacer pacer;
    int forwarded = 0;
    for (std::uint64_t t = 0; t <= until_ns; t += interval_ns)
        if (pacer.offer(t, false)) {
            // offer only asks whether the frame may pass; accepted reports that it was really
            // forwarded, which is what the pacing of later frames builds on.
            pacer.accepted(t);
            ++forwarded;
        }
    return forwarded;
}

TEST(CapturePacing, WarmupThenAtMostThirtyPerSecond) {
    // 60 fps over 1.15 s: warm-up ends at 150 ms, then one second at about 30 fps.
    EXPECT_NEAR(forwarded_at_rate(16'666'667, 1'150 * kMs), 31, 1);
    // 20 fps: every frame after the warm-up is forwarded.
    EXPECT_EQ(forwarded_at_rate(50 * kMs, 1'150 * kMs), 21);

    CapturePacer pacer;
    // Passing at 230 ms, just 30 ms after the first offer, shows that the warm-up runs from time
    // zero and not from the first frame.
    EXPECT_FALSE(pacer.offer(200 * kMs, false));  // first and second frames never pass
    EXPECT_FALSE(pacer.offer(210 * kMs, false));
    EXPECT_FALSE(pacer.offer(220 * kMs, true));   // early by its timestamp
    EXPECT_TRUE(pacer.offer(230 * kMs, false));
}

TEST(AudioTiming, ChunkArithmetic) {
    // 3840 bytes are 480 frames of 8 bytes, or 10 ms at 48 kHz, so 1 ms is 384 bytes.
    EXPECT_EQ(audio_bytes_to_ns(3840), 10'000'000u);
    // 5 ms before the reference: 240 frames (1920 bytes) go, the rest starts at 0 for 5 ms.
    TrimmedChunk trimmed = trim_before_reference(-5'000'000, 3840);
    EXPECT_EQ(trimmed.removed_bytes, 1920u);
    EXPECT_EQ(trimmed.start_ns, 0u);
    EXPECT_EQ(audio_bytes_to_ns(3840 - trimmed.removed_bytes), 5'000'000u);
    // A chunk that ends before the reference is removed whole, and the count is capped at the
    // chunk's size. A chunk that starts after it keeps its start time.
    EXPECT_EQ(trim_before_reference(-1'000'000'000'000, 3840).removed_bytes, 3840u);
    EXPECT_EQ(trim_before_reference(7, 3840).start_ns, 7u);
    // Finishing 3 ms after a chunk's start keeps 144 frames.
    EXPECT_EQ(finishing_allowed_bytes(1'003'000'000, 1'000'000'000), 1152u);
    // A finish time before the chunk's start allows no bytes; a plain unsigned subtraction would
    // wrap to a huge amount.
    EXPECT_EQ(finishing_allowed_bytes(5, 9), 0u);
    // Capture time: 3840 unread bytes before the write index and 4 ms source latency.
    EXPECT_EQ(static_cast<std::int64_t>(position_capture_time(100'000'000, 0, 3840, 0, 4000)), 86'000'000);
}

TEST(AudioTiming, ContinuityAllowsExactly100ms) {
    const std::uint64_t expected = 500'000'000;
    // Without an expected time there is nothing to compare with, so a first chunk passes.
    // Otherwise the limit applies both ways and is inclusive, and one nanosecond more fails.
    EXPECT_TRUE(check_audio_continuity(std::nullopt, 0).ok());
    EXPECT_TRUE(check_audio_continuity(expected, expected + 100'000'000).ok());
    EXPECT_TRUE(check_audio_continuity(expected, expected - 100'000'000).ok());
    auto late = check_audio_continuity(expected, expected + 100'000'001);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, std::string(kAudioStopped) + " [native timestamp discontinuity]");
}

TEST(RecordingRegion, ValidationTable) {
    // Sizes are scaled, rounded and then lowered to an even number: 101 at scale 1.5 is 151.5,
    // which becomes 152, while 10 becomes 15 and then 14. The right edge may touch the display's
    // edge, as 1820 + 100 = 1920 does, but 1821 is one pixel too far.
    struct Case {
        SelectionRect s;
        std::uint32_t dw, dh;
        double scale;
        std::optional<PixelRegion> region;
        // Null on the rows that expect a region; the loop reads it only when region is empty.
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

TEST(ScreencastDisplay, MatchesWithinOneLogicalPixel) {
    // At scale 2 the 3840 by 2160 pixels are 1920 by 1080 logical ones, the unit in which the
    // stream's position and size are compared. A missing position or size is not checked, but an
    // invalid scale fails even when both are missing.
    const ScreenshotDisplay hidpi{2.0, 0, 0, 3840, 2160};
    EXPECT_TRUE(check_screencast_display(hidpi, IntPair{0, 0}, IntPair{1920, 1080}).ok());
    EXPECT_TRUE(check_screencast_display(hidpi, std::nullopt, std::nullopt).ok());
    EXPECT_EQ(check_screencast_display(hidpi, std::nullopt, IntPair{1922, 1080}).error().message,
              "The ScreenCast display does not match the screenshot. Select the same display and try again.");
    EXPECT_FALSE(check_screencast_display(hidpi, IntPair{3, 0}, IntPair{1920, 1080}).ok());
    EXPECT_EQ(check_screencast_display({NAN, 0, 0, 10, 10}, std::nullopt, std::nullopt).error().message,
              "The selected display has an invalid scale.");
}

TEST(PulseServerAddress, OnlyLocalSocketPaths) {
    // The unix: prefix is optional, but the path must be absolute.
    for (const char* ok : {"unix:/run/user/1000/pulse/native", "/tmp/pulse-socket"})
        EXPECT_TRUE(check_local_pulse_server(ok).ok()) << ok;
    // TCP is refused even on the loopback address, and a no-break space in the path is refused
    // like a plain one.
    for (const char* bad : {"unix:", "", "tcp:127.0.0.1:4713", "localhost", "unix:/tmp/a b", "/tmp/a\u00a0b",
                            "unix:relative/path"})
        EXPECT_FALSE(check_local_pulse_server(bad).ok()) << bad;
}

TEST(AudioSourceChoice, Table) {
    auto source = [](std::string name, std::optional<std::string> monitor, bool mute) {
        return AudioSourceInfo{name, name + " description", "/srv", std::move(monitor), 1, mute};
    };
    // The last two values name the default output and input. System sound is taken from the source
    // that monitors "out", and the microphone falls back to "mic" when no id is given.
    AudioSourceList list{{source("out.monitor", "out", false), source("mic", std::nullopt, false),
                          source("quiet", std::nullopt, true)},
                         "out", "mic"};
    AudioSourceList muted_monitor = list;
    muted_monitor.sources[0].mute = true;
    struct Case {
        const AudioSourceList* list;
        bool system, mic;
        std::optional<std::string> id;
        std::vector<std::string> names;
        // Empty means the choice must succeed. The last row succeeds despite its unknown id,
        // because the id is not looked at when the microphone is off.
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
    // A muted input is offered in the list even though choosing it fails with kNoMicrophone above.
    ASSERT_EQ(devices.size(), 2u);  // monitors never listed, muted inputs are
    EXPECT_EQ(devices[0].id, "pulse:mic");
    EXPECT_EQ(devices[1].name, "quiet description");
}

TEST(ExportFailureCodes, StageAndFirstIoKindInTheChain) {
    MediaError full_disk = media_error("Could not render", io_error(ENOSPC));
    // The stage forms the middle part of the code and the I/O error wrapped in the message forms
    // the last. An error with no I/O cause ends in unknown.
    EXPECT_EQ(record_video_export_failure(ExportStage::render, full_disk), "VIDEO_EXPORT_FAILED:render:io_storage_full");
    EXPECT_EQ(record_video_export_failure(ExportStage::source, media_error("video decoding failed: x (y)")),
              "VIDEO_EXPORT_FAILED:source:unknown");
    // The search goes through both wrappers to reach EPIPE, a kind without a name of its own here.
    EXPECT_EQ(video_export_failure_code(media_error("a", media_error("b", io_error(EPIPE)))), "io_other");
    EXPECT_EQ(video_export_failure_code(io_error(IoKind::unexpected_eof, "failed to fill whole buffer")),
              "io_unexpected_eof");
}

TEST(FrameQueue, DropsWhenFullAndClosesWithTheSender) {
    auto [sender, receiver] = make_frame_queue();
    EXPECT_EQ(sender.try_send(Frame(4)), FrameQueue::SendResult::accepted);
    EXPECT_EQ(sender.try_send(Frame(4)), FrameQueue::SendResult::accepted);
    // The queue holds two frames, and a third is refused at once instead of waiting for room.
    EXPECT_EQ(sender.try_send(Frame(4)), FrameQueue::SendResult::full);
    // Closing the sender does not discard what is queued: both frames are still received, and
    // closed is reported once the queue is empty.
    sender.reset();
    EXPECT_EQ(receiver.receive(std::chrono::milliseconds(1)).status, FrameQueue::RecvStatus::frame);
    EXPECT_EQ(receiver.receive(std::chrono::milliseconds(1)).status, FrameQueue::RecvStatus::frame);
    EXPECT_EQ(receiver.receive(std::chrono::milliseconds(1)).status, FrameQueue::RecvStatus::closed);
}

}  // namespace
}  // namespace vexo::media
