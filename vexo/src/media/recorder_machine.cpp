/*
 * Holds the latest accepted frame back in pending_ and pushes it when a following frame, a gap or
 * the end lets the pacer give its time and duration. The caller holds a first frame, may freshen
 * it, then starts the clock; on_frame and on_timeout come after that, and finish closes the
 * sequence. The times handed to the pacer count from z_.
 */
#include "vexo/src/media/recorder_machine.h"

#include "framework/base/log.h"
#include "vexo/src/media/linux_media.h"

namespace vexo::media {

std::string_view phase_name(RecorderPhase phase) {
    switch (phase) {
        case RecorderPhase::waiting_for_first_frame: return "waiting for the first frame";
        case RecorderPhase::preroll: return "audio pre-roll";
        case RecorderPhase::recording: return "recording";
        case RecorderPhase::finishing: return "finishing";
    }
    return "?";
}

RecorderMachine::RecorderMachine(std::uint32_t fps, bool with_audio, MonotonicClock clock)
    : clock_(std::move(clock)), with_audio_(with_audio), pacer_(fps) {}

void RecorderMachine::move_to(RecorderPhase next, std::string_view why) {
    log::debug(kMediaLogTarget, "recorder: {} -> {} ({}{})", phase_name(phase_), phase_name(next), why,
               z_ ? fmt::format(", {} ms since the clock start", since_z() / 1'000'000) : std::string());
    phase_ = next;
}

std::uint64_t RecorderMachine::since_z() const { return z_ ? elapsed_ns(*z_, clock_()) : 0; }

void RecorderMachine::hold_first_frame(Frame frame) {
    pending_ = std::move(frame);
    if (with_audio_) move_to(RecorderPhase::preroll, "first frame; starting the record streams");
}

void RecorderMachine::freshen(Frame frame) { pending_ = std::move(frame); }

void RecorderMachine::start_recording() {
    // Set before move_to, whose log line counts from it. The pacer then gets exactly 0 for the
    // held frame, not a second clock reading.
    z_ = clock_();
    pacer_.on_frame(0);
    move_to(RecorderPhase::recording, with_audio_ ? "every record stream delivered" : "first frame");
}

std::optional<VideoPush> RecorderMachine::on_frame(Frame frame, bool room) {
    // The pacer is not told of a frame refused here, so pending_ and its timing stay untouched.
    if (!room) return std::nullopt;
    const RecorderPacer::Decision d = pacer_.on_frame(since_z());
    switch (d.outcome) {
        case RecorderPacer::Outcome::first:
        case RecorderPacer::Outcome::took_copy_place: pending_ = std::move(frame); return std::nullopt;
        case RecorderPacer::Outcome::dropped: return std::nullopt;
        case RecorderPacer::Outcome::replaced: break;
    }
    // The old pending frame leaves with the pacer's timing, and the new one takes its slot.
    VideoPush push{std::exchange(pending_, std::move(frame)), d.push->pts, d.push->duration};
    return push;
}

std::optional<VideoPush> RecorderMachine::on_timeout(bool room) {
    if (!with_audio_ || !room) return std::nullopt;
    auto fill = pacer_.on_gap(since_z());
    if (!fill) return std::nullopt;
    // A copy, because pending_ is still needed for the next push.
    return VideoPush{Frame(pending_), fill->pts, fill->duration};
}

std::optional<VideoPush> RecorderMachine::finish() {
    const char* why = z_ ? "the frames ended" : "the frames ended before the first one";
    move_to(RecorderPhase::finishing, why);
    // A frame held in the pre-roll is not pushed: without z_ it has no time.
    if (!z_) return std::nullopt;
    const RecorderPacer::Push last = pacer_.finish(since_z());
    return VideoPush{std::move(pending_), last.pts, last.duration};
}

}  // namespace vexo::media
