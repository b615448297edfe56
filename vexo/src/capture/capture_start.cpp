/*
 * Holds the rules for moving the capture start's phase and applies them atomically. A phase is
 * read as two independent flags, requested and starting; an event sets or clears one of them, and
 * an event that would change nothing is refused. move_capture_start hands this pure rule to
 * core::move_atomic, and the name functions supply the words of its log lines.
 */
#include "vexo/src/capture/capture_start.h"

#include "framework/base/log.h"
#include "vexo/src/util/atomic_move.h"

namespace vexo::capture_start {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";
using P = CaptureStartPhase;
using E = CaptureStartEvent;

}  // namespace

std::string_view capture_start_phase_name(CaptureStartPhase phase) {
    switch (phase) {
        case P::idle: return "idle";
        case P::requested: return "requested";
        case P::starting: return "starting";
        case P::requested_starting: return "requested_starting";
    }
    // A value outside the enumerators, possible through a cast, takes the name of idle instead of
    // running off the end.
    return "idle";
}

std::string_view capture_start_event_name(CaptureStartEvent event) {
    switch (event) {
        case E::request: return "request";
        case E::thread_ended: return "thread_ended";
        case E::begin: return "begin";
        case E::end: return "end";
    }
    return "request";
}

// Splits the phase into its two flags, changes the one the event owns and joins them again. From
// idle, request gives requested, begin then gives requested_starting, thread_ended gives starting
// and end gives idle.
std::optional<CaptureStartPhase> capture_start_after(CaptureStartPhase phase, CaptureStartEvent event) {
    const bool requested = phase == P::requested || phase == P::requested_starting;
    const bool starting = phase == P::starting || phase == P::requested_starting;
    auto of = [](bool r, bool s) { return r ? (s ? P::requested_starting : P::requested) : (s ? P::starting : P::idle); };
    switch (event) {
        case E::request: return requested ? std::nullopt : std::optional(of(true, starting));
        case E::thread_ended: return requested ? std::optional(of(false, starting)) : std::nullopt;
        case E::begin: return starting ? std::nullopt : std::optional(of(requested, true));
        case E::end: return starting ? std::optional(of(requested, false)) : std::nullopt;
    }
    return std::nullopt;
}

bool move_capture_start(std::atomic<CaptureStartPhase>& phase, CaptureStartEvent event) {
    return core::move_atomic(
        phase, event, capture_start_after,
        [event](P from, P to) {
            log::debug(kTarget, "[capture] start {} -> {} on {}", capture_start_phase_name(from), capture_start_phase_name(to),
                       capture_start_event_name(event));
        },
        [event](P at) {
            log::debug(kTarget, "[capture] start {} refuses {}", capture_start_phase_name(at), capture_start_event_name(event));
        });
}

}  // namespace vexo::capture_start
