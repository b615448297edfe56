// Stand-in until the scrolling-capture flow exists: no session is ever started, so the slot of
// AppState stays empty.
#include "vexo/src/scroll/scroll_session.h"

#include "vexo/src/shell/state.h"

namespace vexo::scroll {

std::shared_ptr<ScrollCaptureSession> scroll_capture_active(AppState& state) {
    std::lock_guard lock(state.scroll_capture_mutex);
    return state.scroll_capture;
}

Result<void, std::string> cancel_scroll_session(ScrollCaptureSession& session) {
    if (session.closed.exchange(true)) return err(std::string(kNoLongerActive));
    return {};
}

Result<void, std::string> finish_scroll_session(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                                                bool allow_partial, bool pin_on_top) {
    (void)app;
    (void)allow_partial;
    (void)pin_on_top;
    if (!session || session->closed) return err(std::string(kNoLongerActive));
    return err(std::string("No scrolling content has been captured yet."));
}

}  // namespace vexo::scroll
