/*
 * Hands out the current capture session and settles requests to finish or cancel it. A finish
 * request is filed in the session under its control lock together with a promise, and the caller
 * then blocks until that promise is answered or dropped. Cancelling answers a request still
 * waiting, so its caller does not hang.
 */
#include "vexo/src/scroll/scroll_session.h"

#include "framework/base/panic.h"

namespace vexo {

ScrollState& scroll_state(const fw::App& app) {
    // Looked up on each call; a missing state is a programming error, so it panics rather than
    // returning null.
    ScrollState* state = app.state<ScrollState>();
    if (!state) panic("ScrollState is used before setup built it");
    return *state;
}

}  // namespace vexo

namespace vexo::scroll {

std::shared_ptr<ScrollCaptureSession> scroll_capture_active(ScrollState& state) {
    std::lock_guard lock(state.scroll_capture_mutex);
    // Returns a counted reference, so the session outlives the lock even if the state drops it.
    return state.scroll_capture;
}

std::shared_ptr<ScrollCaptureSession> scroll_session_by_id(ScrollState& state, const records::Uuid& id) {
    auto session = scroll_capture_active(state);
    if (!session || !(session->session_id == id)) return nullptr;
    return session;
}

Result<void, std::string> cancel_scroll_session(ScrollCaptureSession& session) {
    if (session.saving) return err(std::string(kAlreadySaving));
    if (session.closed) return err(std::string(kNoLongerActive));
    session.cancelled = true;
    // The waiting caller gets its reply here, and the request is removed because a promise can be
    // answered only once.
    if (session.pending_finish) {
        session.pending_finish->reply->set_value(err(std::string(kNoLongerActive)));
        session.pending_finish.reset();
    }
    return {};
}

Result<void, std::string> finish_scroll_session(const std::shared_ptr<ScrollCaptureSession>& session, bool allow_partial,
                                                bool pin_on_top) {
    if (!session || session->closed) return err(std::string(kNoLongerActive));
    auto reply = std::make_shared<std::promise<Result<void, std::string>>>();
    auto answer = reply->get_future();
    {
        // Held only while the request is checked and filed. The wait below happens without it,
        // since cancelling needs the same lock.
        std::lock_guard lock(session->mutex);
        if (session->cancelled) return err(std::string(kNoLongerActive));
        if (session->saving || session->finish_requested) return err(std::string(kAlreadyFinishing));
        if (allow_partial && pin_on_top) return err(std::string(kPinPartial));
        if (session->pending_finish) session->pending_finish->reply->set_value(err(std::string(kNoLongerActive)));
        session->pending_finish = ScrollFinishRequest{reply, core::scroll_time_now(), allow_partial, pin_on_top};
        // Makes a second finish call fail with "already finishing" instead of replacing this
        // request.
        session->finish_requested = true;
    }
    session->status->update([](core::ScrollCaptureStatus& s) {
        (void)core::move_scroll_phase(s, {core::ScrollPhaseEvent::Kind::done});
    });
    // If the last holder drops the promise unanswered, get throws future_error, which counts as a
    // capture that has ended.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return err(std::string(kNoLongerActive));
    }
}

}  // namespace vexo::scroll
