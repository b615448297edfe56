#include "vexo/src/capture/recording_state.h"

#include "framework/base/log.h"
#include "framework/base/panic.h"

namespace vexo {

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

void move_recording_to(RecordingSession& session, RecordingPhase next) {
    log::debug("vexo_lib::recording", "recording {}: {} -> {}", session.id.to_string(), recording_phase_name(session.phase),
               recording_phase_name(next));
    session.phase = next;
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
    if (!state) panic("RecordingState is used before setup built it");
    return *state;
}

}  // namespace vexo
