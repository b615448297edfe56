// The states of one recording section's loop and every move between them, apart from its I/O: the
// loop (linux_media_recorder) receives frames, drives the audio and the pipeline, and asks this
// machine what to push and when. Times are read from an injectable monotonic clock, so the
// interleaving of frames and receive time-outs can be replayed exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_timing.h"

namespace vexo::media {

enum class RecorderPhase {
    waiting_for_first_frame,  // the pipeline is paused, no clock yet
    preroll,                  // with audio: the first frame is held while the record streams start
    recording,                // the clock Z runs; frames are paced, gaps filled
    finishing,                // no more frames: the pending one is the last
};
std::string_view phase_name(RecorderPhase phase);

struct VideoPush {
    Frame frame;
    std::uint64_t pts_ns, duration_ns;
};

class RecorderMachine {
public:
    RecorderMachine(std::uint32_t fps, bool with_audio, MonotonicClock clock = system_monotonic_clock());

    RecorderPhase phase() const { return phase_; }
    // Z, the instant the pipeline was set playing; present from the recording phase on.
    std::optional<Instant> clock_start() const { return z_; }
    std::uint64_t period_ns() const { return pacer_.period(); }

    // Waiting: the first frame is held; with audio the machine moves to the pre-roll.
    void hold_first_frame(Frame frame);
    // Pre-roll: a newer frame replaces the one held, so recording starts from the newest picture.
    void freshen(Frame frame);
    // The pipeline is playing: Z := now, and the held frame becomes the pending frame at 0.
    void start_recording();
    // Recording: a frame arrived; `room` tells whether the video appsrc can take one more frame
    // (without room the frame is dropped: the loop never waits for the encoder while recording).
    std::optional<VideoPush> on_frame(Frame frame, bool room);
    // Recording: no frame came within the receive wait. With audio, a copy of the pending frame once
    // a whole frame slot has passed without a frame; without audio nothing.
    std::optional<VideoPush> on_timeout(bool room);
    // Moves to finishing. The pending frame with its last duration, max(E - L, 1 ns); none when the
    // clock never started.
    std::optional<VideoPush> finish();

private:
    void move_to(RecorderPhase next, std::string_view why);
    std::uint64_t since_z() const;

    MonotonicClock clock_;
    bool with_audio_;
    RecorderPhase phase_ = RecorderPhase::waiting_for_first_frame;
    std::optional<Instant> z_;
    RecorderPacer pacer_;
    Frame pending_;
};

}  // namespace vexo::media
