// The scrolling-capture session as the rest of the program reaches it: the active session in the
// scroll area's ScrollState, its control and status records, cancelling it and finishing it.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/scroll/scroll_stitcher.h"

typedef struct _GtkWidget GtkWidget;

namespace vexo {

struct ScrollFinishRequest {
    std::shared_ptr<std::promise<Result<void, std::string>>> reply;
    core::ScrollTime requested_at;
    bool allow_partial = false;
    bool pin_on_top = false;
};

struct ScrollCaptureSession {
    // The control lock: cancelled, saving, finish_requested and the pending request.
    std::mutex mutex;
    bool cancelled = false;
    bool saving = false;
    bool finish_requested = false;
    std::optional<ScrollFinishRequest> pending_finish;

    std::atomic<bool> closed{false};                  // the teardown has begun
    std::atomic<bool> teardown_done{false};
    std::atomic<bool> region_window_created{false};  // "scroll-capture-region"
    std::atomic<bool> panel_window_created{false};   // "scroll-capture"
    GtkWidget* region_frame = nullptr;                // main thread only

    records::Uuid session_id;
    std::shared_ptr<core::ScrollStatusCell> status = std::make_shared<core::ScrollStatusCell>();
    std::vector<std::string> window_labels;
    // Logical desktop units; fixed at the start.
    double display_x = 0, display_y = 0, display_width = 0, display_height = 0;
    double selection_x = 0, selection_y = 0, selection_width = 0, selection_height = 0;  // desktop
    double panel_width = 0, panel_height = 0;
    double display_scale = 1;
};

// The one scrolling-capture session; a managed value that setup registers. The capture operation
// lock (CaptureState) comes before scroll_capture_mutex, which comes before the capture lock.
struct ScrollState {
    std::mutex scroll_capture_mutex;
    std::shared_ptr<ScrollCaptureSession> scroll_capture;  // guarded by scroll_capture_mutex
};

// The managed ScrollState (present after setup).
ScrollState& scroll_state(const fw::App& app);

}  // namespace vexo

namespace vexo::scroll {

inline constexpr std::string_view kNoLongerActive = "This scrolling capture is no longer active.";
inline constexpr std::string_view kAlreadySaving = "Scrolling capture is already saving.";
inline constexpr std::string_view kAlreadyFinishing = "Scrolling capture is already finishing.";
inline constexpr std::string_view kPinPartial = "Save the captured area first, then pin it from the completion preview.";

// The active session, or none (a session whose windows are all gone after its teardown is
// cleared first).
std::shared_ptr<ScrollCaptureSession> scroll_capture_active(ScrollState& state);
// The active session when it has this id.
std::shared_ptr<ScrollCaptureSession> scroll_session_by_id(ScrollState& state, const records::Uuid& id);
// Ends the session without saving; the caller holds the session's control lock.
Result<void, std::string> cancel_scroll_session(ScrollCaptureSession& session);
// Files a Done request with the worker and waits for its one reply; blocking.
Result<void, std::string> finish_scroll_session(const std::shared_ptr<ScrollCaptureSession>& session, bool allow_partial,
                                                bool pin_on_top);
// A window of the program was destroyed (main thread): a capture window cancels its capture.
void on_scroll_window_destroyed(const fw::App& app, const std::string& label);
// Every other event of a program window (main thread); only test builds act on it.
void on_scroll_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event);

}  // namespace vexo::scroll
