// RecordingState: the running recording session (one phase changed by one logged transition) and
// the recordings being saved; one managed value that setup registers and the recording flow fills.
//
// Lock order: the capture lock (CaptureState's capture_mutex) before recording_mutex, and
// recording_mutex before the OCR request slots' mutex and the protocol store's asset_lock when
// they are held together; save_jobs_mutex alone. No lock is held while an event
// is emitted: what a change sends is taken under the lock and sent from the main thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "vexo/records/library_side.h"
#include "vexo/records/recording.h"
#include "vexo/records/uuid.h"

namespace vexo {

// What the recording flow keeps of a session beyond its public view (capture/recording_flow.h);
// reached only under the recording lock.
struct RecordingDetail;

// Where a recording session stands. A session starts in `starting` (countdown, first section)
// and moves recording -> pausing -> paused -> resuming -> recording until it is finalised.
enum class RecordingPhase { starting, recording, pausing, paused, resuming, finalizing };
std::string_view recording_phase_name(RecordingPhase phase);

// The running recording as other flows read it; the recording flow owns and fills it.
struct RecordingSession {
    records::Uuid id;
    RecordingPhase phase = RecordingPhase::starting;  // changed only by move_recording_to
    double accumulated_seconds = 0;  // recorded before the last resume
    std::optional<std::chrono::steady_clock::time_point> running_since;  // set while a section runs
    // Two points whose sum is the region's top-left corner in logical desktop pixels.
    double region_origin_x = 0, region_origin_y = 0, region_offset_x = 0, region_offset_y = 0;
    double scale = 1;  // physical pixels per logical pixel
    bool highlights_clicks = false;
    std::shared_ptr<RecordingDetail> detail;  // set by the recording flow for the session's life
};

// The moves a session may make: starting -> recording -> pausing -> paused -> resuming ->
// recording (or back to paused when the new section fails), and recording or paused ->
// finalizing. Ending a session in any phase is no move: the session is taken.
bool recording_move_allowed(RecordingPhase from, RecordingPhase to);
// The one transition of a session's phase, logged; a move the table does not allow is refused
// and logged, and the phase stays.
bool move_recording_to(RecordingSession& session, RecordingPhase next);
// Recording or paused, with no switch between the two under way.
inline bool recording_settled(const RecordingSession& session) {
    return session.phase == RecordingPhase::recording || session.phase == RecordingPhase::paused;
}

// Seconds recorded so far: the accumulated sections plus the running one on the monotonic clock.
double recording_elapsed(const RecordingSession& session);
records::RecordingState recording_state_of(const RecordingSession& session);
// Recording shortcuts act while a recording runs or is paused (or switches between the two), never
// while it starts or is finalised.
bool recording_shortcuts_wanted(const std::optional<RecordingSession>& session);

struct RecordingState {
    std::mutex recording_mutex;
    std::optional<RecordingSession> recording;  // guarded by recording_mutex

    std::mutex save_jobs_mutex;
    std::map<std::string, records::RecordingSaveJob> recording_save_jobs;  // guarded by save_jobs_mutex

    // The countdown made while an overlay in Record mode is up, so that Start only hands it its
    // session: loading (its page not yet listening), listening, taken by a session. Main thread only.
    enum class CountdownAhead { none, loading, listening, taken };
    CountdownAhead countdown_ahead = CountdownAhead::none;
};

// The managed RecordingState (present after setup).
RecordingState& recording_state(const fw::App& app);

}  // namespace vexo
