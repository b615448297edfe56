/*
 * Decides which phase follows an event and applies the outcome to the capture's status. The
 * decision is a pure function of phase and event, while move_scroll_phase does the logging and
 * writes the phase, message and partial-save offer together. Events that carry a standing have
 * their phase worked out afresh from it, so the capture can go back from reconnecting to
 * capturing.
 */
#include "vexo/src/scroll/scroll_phase.h"

#include "framework/base/log.h"
#include "vexo/src/scroll/scroll_stitcher.h"

namespace vexo::core {
namespace {

using P = ScrollPhase;
using K = ScrollPhaseEvent::Kind;

// Frames are coming, or may come again.
bool standing(P p) { return p == P::starting || p == P::capturing || p == P::reconnecting || p == P::limit; }

// The order matters: a reached limit wins even while connected, and a lost connection counts as
// reconnecting only once there are frames to reconnect to.
P standing_phase(const ScrollStanding& s) {
    return s.limit_reached ? P::limit : s.connected ? P::capturing : s.any_frames ? P::reconnecting : P::starting;
}

}  // namespace

std::string_view scroll_phase_name(ScrollPhase phase) {
    switch (phase) {
        case P::starting: return "starting";
        case P::capturing: return "capturing";
        case P::reconnecting: return "reconnecting";
        case P::limit: return "limit";
        case P::finishing: return "finishing";
        case P::saving: return "saving";
        case P::failed: return "failed";
    }
    return "starting";
}

std::string_view scroll_phase_event_name(ScrollPhaseEvent::Kind kind) {
    switch (kind) {
        case K::picture: return "picture";
        case K::done: return "done";
        case K::answered: return "answered";
        case K::stopped: return "stopped";
        case K::nothing: return "nothing";
        case K::saving: return "saving";
        case K::save_failed: return "save_failed";
    }
    return "picture";
}

std::optional<ScrollPhase> scroll_phase_after(ScrollPhase phase, const ScrollPhaseEvent& event) {
    switch (event.kind) {
        // A pending Done owns the phase until it is answered.
        case K::picture: return standing(phase) ? std::optional(standing_phase(event.standing)) : std::nullopt;
        // Failed takes Done too, so a failed save can be tried again: failed, finishing, saving. A
        // second Done while one is pending is refused.
        case K::done: return standing(phase) || phase == P::failed ? std::optional(P::finishing) : std::nullopt;
        case K::answered: return phase == P::finishing ? std::optional(standing_phase(event.standing)) : std::nullopt;
        // Also while Done waits for a still picture: the grabber can stop under it.
        case K::stopped: return phase != P::saving ? std::optional(P::failed) : std::nullopt;
        // Failed is accepted here and for saving because the grabber may stop while Done is
        // pending, which moves finishing to failed before the outcome arrives.
        case K::nothing: return phase == P::finishing || phase == P::failed ? std::optional(P::failed) : std::nullopt;
        case K::saving: return phase == P::finishing || phase == P::failed ? std::optional(P::saving) : std::nullopt;
        case K::save_failed: return phase == P::saving ? std::optional(P::failed) : std::nullopt;
    }
    return std::nullopt;
}

bool move_scroll_phase(ScrollCaptureStatus& s, const ScrollPhaseEvent& event) {
    const auto next = scroll_phase_after(s.phase, event);
    // Leaves before any field is written.
    if (!next) {
        log::debug(kScrollLogTarget, "[scroll] phase {} refuses {}", scroll_phase_name(s.phase),
                   scroll_phase_event_name(event.kind));
        return false;
    }
    // Only the log line depends on a change of phase; an event that keeps the phase still
    // refreshes the message and offer below.
    if (*next != s.phase)
        log::debug(kScrollLogTarget, "[scroll] phase {} -> {} on {}", scroll_phase_name(s.phase), scroll_phase_name(*next),
                   scroll_phase_event_name(event.kind));
    s.phase = *next;
    const ScrollStanding& st = event.standing;
    switch (event.kind) {
        case K::picture:
        case K::answered:
            // A lost connection outranks left-out rows. When neither applies, the old message is
            // cleared.
            s.message = !st.connected       ? st.stop_message
                        : st.left_out > 0 ? std::optional(kScrollLeftOutMessage)
                                          : std::nullopt;
            // While connected below the limit, 12 left-out rows bring the offer and its message;
            // once they settle to 0, both go away.
            s.can_save_partial = st.any_frames && (st.limit_reached || !st.connected || st.left_out > 0);
            break;
        case K::stopped:
            s.message = kScrollStoppedMessage;
            s.can_save_partial = event.can_save_partial;
            break;
        // The save offer keeps its earlier value here, unlike in the other failing events.
        case K::nothing: s.message = kScrollStoppedMessage; break;
        case K::save_failed:
            s.message = kScrollSaveFailed;
            s.can_save_partial = event.can_save_partial;
            break;
        // Message and offer stay as they were while Done is pending or saving.
        case K::done:
        case K::saving: break;
    }
    return true;
}

}  // namespace vexo::core
