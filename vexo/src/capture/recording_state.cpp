/*
 * Holds the rules of a recording session: which phase may follow which, how its length is counted
 * and how it is presented to the page. A phase change goes through move_recording_to, which asks
 * recording_move_allowed first and leaves the session untouched on a refusal. These functions take
 * no lock themselves, so callers that pass the shared session must hold recording_mutex.
 */
#include "vexo/src/capture/recording_state.h"

#include "framework/base/log.h"
#include "framework/base/panic.h"

namespace vexo {

// With 12.5 s accumulated and a section running for 3 s this gives 15.5. While running_since is
// empty the figure stands still, and a start point in the future adds nothing.
double recording_elapsed(const RecordingSession& session) {
    double elapsed = session.accumulated_seconds;
    if (session.running_since) {
        auto now = std::chrono::steady_clock::now();
        if (now > *session.running_since)
            elapsed += std::chrono::duration<double>(now - *session.running_since).count();
    }
    return elapsed;
}

std::string_view recording_phase_name(RecordingPhase phase) {
    switch (phase) {
        case RecordingPhase::starting: return "starting";
        case RecordingPhase::recording: return "recording";
        case RecordingPhase::pausing: return "pausing";
        case RecordingPhase::paused: return "paused";
        case RecordingPhase::resuming: return "resuming";
        case RecordingPhase::finalizing: return "finalizing";
    }
    return "starting";
}

// The switching phases cannot be skipped: recording to paused is refused and must pass through
// pausing. Finalizing is reached from recording or paused, not in the middle of a switch, and
// nothing follows it.
bool recording_move_allowed(RecordingPhase from, RecordingPhase to) {
    using P = RecordingPhase;
    switch (from) {
        case P::starting: return to == P::recording;
        case P::recording: return to == P::pausing || to == P::finalizing;
        case P::pausing: return to == P::paused;
        case P::paused: return to == P::resuming || to == P::finalizing;
        case P::resuming: return to == P::recording || to == P::paused;
        case P::finalizing: return false;
    }
    return false;
}

// Callers must check the result, since a refusal is logged but not thrown.
bool move_recording_to(RecordingSession& session, RecordingPhase next) {
    if (!recording_move_allowed(session.phase, next)) {
        log::warn("vexo_lib::recording", "recording {}: refused move {} -> {}", session.id.to_string(),
                  recording_phase_name(session.phase), recording_phase_name(next));
        return false;
    }
    log::debug("vexo_lib::recording", "recording {}: {} -> {}", session.id.to_string(), recording_phase_name(session.phase),
               recording_phase_name(next));
    session.phase = next;
    return true;
}

// The page's five flags: a resume is paused and switching until its section runs.
records::RecordingState recording_state_of(const RecordingSession& session) {
    using P = RecordingPhase;
    const P p = session.phase;
    return records::RecordingState{p == P::starting, p == P::recording, p == P::paused || p == P::resuming,
                                   p == P::pausing || p == P::resuming, p == P::finalizing, recording_elapsed(session)};
}

bool recording_shortcuts_wanted(const std::optional<RecordingSession>& s) {
    return s && s->phase != RecordingPhase::starting && s->phase != RecordingPhase::finalizing;
}

RecordingState& recording_state(const fw::App& app) {
    RecordingState* state = app.state<RecordingState>();
    // Using the state before setup is a programming error, so it panics rather than handing back a
    // null reference.
    if (!state) panic("RecordingState is used before setup built it");
    return *state;
}

}  // namespace vexo
