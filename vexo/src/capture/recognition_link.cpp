/*
 * Gives recognition its access to the open capture session: one function lends a view of it under
 * the capture lock, one hides its overlays before a link opens, and one ends or restores the
 * capture afterwards. The dismissal returned by the second is the input of the third and carries
 * the caller, the capture's id and the overlays hidden. Both refuse with kQrCanceled unless that
 * same capture is still open and lists the caller.
 */
#include "vexo/src/capture/recognition_link.h"

#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/recognition/qr_controller.h"
#include "vexo/src/recognition/qr_link_open.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::capture {
namespace {

using Fail = Err<std::string>;
using recognition::LinkDismissal;

Result<LinkDismissal, std::string> dismiss_capture_for_link(const fw::App& app, const std::string& caller,
                                                            const records::Uuid& capture_id) {
    CaptureState& captures = capture_state(app);
    std::lock_guard transition(captures.capture_operation_mutex);
    std::lock_guard lock(captures.capture_mutex);
    const auto& session = captures.capture_session;
    if (!session || session->capture_id != capture_id || !session->lists(caller))
        return Fail{std::string(recognition::kQrCanceled)};
    LinkDismissal d{caller, {}, capture_id};
    for (const auto& label : session->overlay_labels) {
        const auto window = app.window(label);
        if (!window) continue;
        const auto visible = window->is_visible();
        // An overlay that was not visible is left out of `hidden`, so a link that fails to open
        // does not bring it up.
        if (!visible || !*visible) continue;
        // One failed hide undoes the step: if A and B are hidden and C fails, A and B are shown
        // again and the caller gets the focus.
        if (!window->hide()) {
            for (const auto& shown : d.hidden)
                if (const auto w = app.window(shown)) (void)w->show();
            if (const auto w = app.window(caller)) (void)w->focus();
            return Fail{std::string(recognition::kQrOpenFailed)};
        }
        d.hidden.push_back(label);
    }
    restore_after_session(app, *session);
    return d;
}

Result<void, std::string> finish_capture_after_link(const fw::App& app, const LinkDismissal& d, bool success) {
    const std::string& caller = d.caller;
    RecognitionState& state = recognition_state(app);
    const CaptureContext ctx = capture_context(app);
    CaptureState& captures = ctx.state;
    std::unique_lock transition(captures.capture_operation_mutex);
    std::unique_lock lock(captures.capture_mutex);
    auto& session = captures.capture_session;
    if (!session || session->capture_id != d.capture_id || !session->lists(caller))
        return Fail{std::string(recognition::kQrCanceled)};
    if (success) {
        CaptureSession ended = std::move(*session);
        session.reset();
        // The session is already out of the state here, so capture_mutex is dropped before the
        // release and the window calls; the operation lock stays held to the end.
        lock.unlock();
        release_capture_session(ctx, ended);
        for (const auto& label : ended.overlay_labels) {
            state.qr->finish_qr_request(label);
            if (label != caller)
                if (const auto w = app.window(label)) (void)w->close();
        }
        return {};
    }
    for (const auto& label : session->hidden_windows)
        if (const auto w = app.window(label)) (void)w->hide();
    for (const auto& label : d.hidden)
        if (session->lists(label))
            if (const auto w = app.window(label)) (void)w->show();
    if (const auto w = app.window(caller)) (void)w->focus();
    return {};
}

}  // namespace

recognition::CaptureLink recognition_link(CaptureState& state) {
    recognition::CaptureLink link;
    link.with_open_capture = [&state](const std::function<void(const recognition::OpenCapture*)>& body) {
        std::lock_guard lock(state.capture_mutex);
        if (!state.capture_session) return body(nullptr);
        const CaptureSession& s = *state.capture_session;
        const recognition::OpenCapture open{s.capture_id, s.frozen, s.source_application, s.overlay_labels};
        // `open` is a local: the pointer is good only until `body` returns, and `body` runs with
        // capture_mutex held.
        body(&open);
    };
    link.dismiss_for_link = dismiss_capture_for_link;
    link.finish_after_link = finish_capture_after_link;
    return link;
}

}  // namespace vexo::capture
