// What the capture session flow and the recording flow offer the shell: the body of the thread
// "vexo-capture-start" and the pause, resume and stop of a running recording. The shell decides
// whether a request may run (shell/capture_control.h); these do the work.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"

namespace vexo::capture_start {

enum class CaptureMode { screenshot, record, ocr };
std::string_view capture_mode_name(CaptureMode mode);  // "screenshot", "record", "ocr"

// Owns the claim on CaptureState's capture_start_pending: clears it when dropped, so the flag is
// released however the capture-start thread ends, and also when the thread never starts.
class CaptureStartGuard {
public:
    explicit CaptureStartGuard(std::atomic<bool>& pending) : pending_(&pending) {}
    CaptureStartGuard(CaptureStartGuard&& other) noexcept : pending_(other.pending_) { other.pending_ = nullptr; }
    CaptureStartGuard& operator=(CaptureStartGuard&&) = delete;
    CaptureStartGuard(const CaptureStartGuard&) = delete;
    ~CaptureStartGuard() {
        if (pending_) pending_->store(false);
    }

private:
    std::atomic<bool>* pending_;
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
