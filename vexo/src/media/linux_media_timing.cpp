/*
 * Turns arrival times into frame slots and decides from them which frames of a recording are kept.
 * RecorderPacer holds the time and copy state of one pending frame: on_frame and on_gap hand back
 * the pending frame's push before moving last_ on, and finish closes the last one. CapturePacer
 * works ahead of a queue: offer proposes a frame, and accepted must follow when the queue took it.
 */
#include "vexo/src/media/linux_media_timing.h"

namespace vexo::media {

MonotonicClock system_monotonic_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

std::uint64_t elapsed_ns(Instant from, Instant to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<Nanos>(to - from).count());
}

std::uint64_t frame_period_ns(std::uint32_t fps) { return fps < 2 ? 1'000'000'000ULL : 1'000'000'000ULL / fps; }

std::uint64_t frame_slot(std::uint64_t t_ns, std::uint64_t period_ns) {
    using u128 = unsigned __int128;
    // Half a period is added so that the division rounds to the nearest slot: at 33,333,333 ns, a
    // time of 16,666,666 is slot 0 and 16,666,667 is slot 1.
    return static_cast<std::uint64_t>((static_cast<u128>(t_ns) + period_ns / 2) / period_ns);
}

RecorderPacer::Decision RecorderPacer::on_frame(std::uint64_t e_ns) {
    if (!has_pending_) {
        has_pending_ = true;  // L stays 0: the clock started with this frame
        return {Outcome::first, std::nullopt};
    }
    const std::uint64_t slot_l = frame_slot(last_, period_), slot_e = frame_slot(e_ns, period_);
    if (pending_is_copy_ && slot_e <= slot_l) {
        // The copy only stood in for a frame that had not come; after a stall the screen's new
        // picture must not be lost to it (a source that sends frames only on change may send no other).
        pending_is_copy_ = false;
        return {Outcome::took_copy_place, std::nullopt};
    }
    if (e_ns <= last_) return {Outcome::dropped, std::nullopt};
    if (slot_l < slot_e) {
        Push push{last_, e_ns - last_};
        last_ = e_ns;
        pending_is_copy_ = false;
        return {Outcome::replaced, push};
    }
    return {Outcome::dropped, std::nullopt};
}

std::optional<RecorderPacer::Push> RecorderPacer::on_gap(std::uint64_t e_ns) {
    if (!has_pending_ || e_ns <= last_ || frame_slot(e_ns, period_) < frame_slot(last_, period_) + 2)
        return std::nullopt;
    Push push{last_, e_ns - last_};
    last_ = e_ns;
    pending_is_copy_ = true;
    return push;
}

RecorderPacer::Push RecorderPacer::finish(std::uint64_t e_ns) const {
    std::uint64_t d = e_ns > last_ ? e_ns - last_ : 1;
    return {last_, d};
}

bool CapturePacer::offer(std::uint64_t since_start_ns, bool early) {
    if (!warmed_up_) {
        ++warmup_seen_;
        if (warmup_seen_ < kWarmupFrames || since_start_ns < kWarmupNs || early) return false;
        warmed_up_ = true;
    }
    if (!first_forwarded_) return true;
    // Times count from the first accepted frame, not from the capture's start.
    const std::uint64_t elapsed = since_start_ns > *first_forwarded_ ? since_start_ns - *first_forwarded_ : 0;
    if (elapsed > last_slot_time_ && slot(elapsed) > slot(last_slot_time_)) {
        last_slot_time_ = elapsed;
        return true;
    }
    return false;
}

void CapturePacer::accepted(std::uint64_t since_start_ns) {
    // Until this is set, offer keeps answering true after the warm-up, so a first frame the queue
    // refused does not start the pacing.
    if (!first_forwarded_) first_forwarded_ = since_start_ns;
}

}  // namespace vexo::media
