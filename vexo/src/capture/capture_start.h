// What the capture session flow and the recording flow offer the shell: the capture start's phase,
// the body of the thread "vexo-capture-start" and the pause, resume and stop of a running
// recording. The shell decides whether a request may run (shell/capture_control.h); these do the work.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"

namespace vexo::capture_start {

enum class CaptureMode { screenshot, record, ocr };
std::string_view capture_mode_name(CaptureMode mode);  // "screenshot", "record", "ocr"

// Where a capture's start stands: whether a "vexo-capture-start" thread was asked for (a trigger's
// requests while it runs are one), and whether a start's flow, or a request for screenshot access,
// holds the start (a second one is refused). Each moves alone, so there are four phases. It moves
// only through move_capture_start, one atomic step that logs each move and refuses what the phase
// does not take.
enum class CaptureStartPhase {
    idle,
    requested,           // a start thread was asked for; nothing holds the start
    starting,            // the start is held; no start thread was asked for
    requested_starting,  // both
};
enum class CaptureStartEvent {
    request,       // a trigger asks for a start thread
    thread_ended,  // that thread ended, or was never made
    begin,         // a start's flow or an access request takes the start
    end,           // and lets it go
};
std::string_view capture_start_phase_name(CaptureStartPhase phase);
std::string_view capture_start_event_name(CaptureStartEvent event);

// The phase the event leads to, or none when this phase does not take it.
std::optional<CaptureStartPhase> capture_start_after(CaptureStartPhase phase, CaptureStartEvent event);

// Moves the phase by the event, as one atomic step against the other threads; answers whether the
// event was taken.
bool move_capture_start(std::atomic<CaptureStartPhase>& phase, CaptureStartEvent event);

// Owns a requested start thread's claim: ends it when dropped, however the thread ends, and also
// when the thread never starts.
class CaptureStartGuard {
public:
    explicit CaptureStartGuard(std::atomic<CaptureStartPhase>& phase) : phase_(&phase) {}
    CaptureStartGuard(CaptureStartGuard&& other) noexcept : phase_(other.phase_) { other.phase_ = nullptr; }
    CaptureStartGuard& operator=(CaptureStartGuard&&) = delete;
    CaptureStartGuard(const CaptureStartGuard&) = delete;
    ~CaptureStartGuard() {
        if (phase_) (void)move_capture_start(*phase_, CaptureStartEvent::thread_ended);
    }

private:
    std::atomic<CaptureStartPhase>* phase_;
};

// The body of the thread "vexo-capture-start": starts a capture session in `mode` for `source`;
// when it fails before its overlay opens it logs "[{source}] capture start returned: {error}" and
// has report_capture_failure run on the main thread. The guard is dropped when it ends.
void run_capture_start_thread(const fw::App& app, CaptureMode mode, const std::string& source,
                              CaptureStartGuard guard);

// A window was destroyed: an overlay of the capture session leaves it (the session ends with its
// last overlay, its requests and frozen image released and the hidden windows back), and a
// completion waiting for its overlays moves on.
void on_capture_window_destroyed(const fw::App& app, const std::string& label);
// A window was shown whole after its page drew: the overlay's frozen picture replaces its cover.
void on_capture_window_drawn(const fw::App& app, const std::string& label);

enum class RecordingAction { toggle_pause, stop };

// Toggle pause resumes the recording `session_id` when `is_paused`, else pauses it; stop stops it
// and saves it. Blocking; answers the failure's sentence.
Result<void, std::string> handle_recording_action(const fw::App& app, const records::Uuid& session_id,
                                                  bool is_paused, RecordingAction action);

// Sizes the recording control panel to width × height × scale physical pixels within its monitor,
// places it beside the recorded region (or keeps it where it is) and shows it on the first call;
// answers the usable width of the monitor in the page's pixels. The caller has checked the window,
// the numbers and the session.
Result<double, std::string> place_recording_controls(const fw::App& app, double width, double height,
                                                     double content_scale, bool preserve_position);

}  // namespace vexo::capture_start
