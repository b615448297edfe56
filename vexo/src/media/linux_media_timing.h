// Frame pacing arithmetic of a recording: the recorder's one-frame-per-slot rule on the shared
// clock, the capture source's 30-frames-per-second warm-up and pacing, and an injectable monotonic
// clock so these timing rules are tested without sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vexo::media {

using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;
// The monotonic clock the recorder, the capture loop and the audio streams read.
using MonotonicClock = std::function<Instant()>;
MonotonicClock system_monotonic_clock();

// Non-negative nanoseconds from `from` to `to` (0 when the clock reads earlier than `from`).
std::uint64_t elapsed_ns(Instant from, Instant to);

// 1e9 / fps with integer division; fps below 2 gives one second.
std::uint64_t frame_period_ns(std::uint32_t fps);
// Index of the frame interval nearest to t: floor((t + P/2) / P), on 128-bit values.
std::uint64_t frame_slot(std::uint64_t t_ns, std::uint64_t period_ns);

// The recorder's pending frame: at most one frame is encoded per frame slot; each frame's PTS is its
// arrival time and it lasts until the next accepted frame. While no frame comes, copies of the
// pending frame keep the video track in pace with the audio.
class RecorderPacer {
public:
    explicit RecorderPacer(std::uint32_t fps) : period_(frame_period_ns(fps)) {}

    struct Push {
        std::uint64_t pts, duration;
    };
    enum class Outcome {
        first,        // the clock started with this frame: it is pending at 0
        dropped,      // same slot as the pending frame (or no later than it)
        replaced,     // the pending frame is pushed first; this one is pending now
        took_copy_place,  // it arrived in the slot of a copy: it replaces the pending picture, L kept
    };
    struct Decision {
        Outcome outcome;
        std::optional<Push> push;  // the pending frame to push before the new one takes its place
    };

    // A frame arrived at E (time since the clock start).
    Decision on_frame(std::uint64_t e_ns);
    // No frame for a while. Only once a whole frame slot has passed since the pending frame without a
    // frame (slot(E) >= slot(L) + 2) is a copy of it pushed (PTS L, duration E - L); the pending
    // frame then stands for time E. Filling as soon as a new slot begins would move L into the slot
    // where the next frame of a 30 fps source lands, and that frame would be dropped as "same slot",
    // every time: the picture would freeze.
    std::optional<Push> on_gap(std::uint64_t e_ns);
    // The last push at the end: PTS L, duration max(E - L, 1 ns).
    Push finish(std::uint64_t e_ns) const;

    bool has_pending() const { return has_pending_; }
    std::uint64_t pending_time() const { return last_; }
    std::uint64_t period() const { return period_; }

private:
    std::uint64_t period_;
    bool has_pending_ = false;
    bool pending_is_copy_ = false;
    std::uint64_t last_ = 0;
};

// The capture source's warm-up and 30 fps pacing by arrival time.
class CapturePacer {
public:
    static constexpr std::uint64_t kWarmupNs = 150'000'000;
    static constexpr std::uint32_t kWarmupFrames = 3;

    // A frame arrived `since_start` after the capture started; `early` when its buffer's
    // presentation time is below 150 ms. Answers whether it is forwarded.
    bool offer(std::uint64_t since_start_ns, bool early);
    // The frame offered last was accepted by the queue (the first one sets the pacing origin).
    void accepted(std::uint64_t since_start_ns);
    bool forwarded_any() const { return first_forwarded_.has_value(); }

    static std::uint64_t slot(std::uint64_t d_ns) { return (d_ns + 16'666'666) / 33'333'333; }

private:
    std::uint32_t warmup_seen_ = 0;
    bool warmed_up_ = false;
    std::optional<std::uint64_t> first_forwarded_;
    std::uint64_t last_slot_time_ = 0;
};

}  // namespace vexo::media
