// The scrolling-capture session as the rest of the program reaches it: the active session of
// AppState, its window flags, cancelling it and finishing it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo {
struct AppState;

struct ScrollCaptureSession {
    std::mutex mutex;  // guards the session's inner state
    std::atomic<bool> closed{false};
    std::atomic<bool> region_window_created{false};  // "scroll-capture-region"
    std::atomic<bool> panel_window_created{false};   // "scroll-capture"
};

}  // namespace vexo

namespace vexo::scroll {

inline constexpr std::string_view kNoLongerActive = "This scrolling capture is no longer active.";

// The active session, or none (a session whose clean-up is due is cleared first).
std::shared_ptr<ScrollCaptureSession> scroll_capture_active(AppState& state);
// Ends the session without saving; the caller holds the session's lock.
Result<void, std::string> cancel_scroll_session(ScrollCaptureSession& session);
// Saves the stitched image and closes the two windows; blocking.
Result<void, std::string> finish_scroll_session(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                                                bool allow_partial, bool pin_on_top);

}  // namespace vexo::scroll
