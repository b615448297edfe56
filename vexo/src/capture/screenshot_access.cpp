/*
 * Sends one request to the Screenshot portal for the library window and answers only whether it
 * succeeded. The caller and its focus are checked first, then the capture-start phase is claimed,
 * and a live session is ruled out before the portal is asked. Each return after the claim comes
 * after the matching `end` event, so the phase is held just for the span of the request.
 */
#include "vexo/src/capture/screenshot_access.h"

#include <mutex>

#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/portal_screenshot.h"
#include "vexo/src/capture/capture_context.h"

namespace vexo::screenshot_access {

Result<void, std::string> authorize_screenshot(const CaptureContext& ctx, std::string_view caller) {
    if (caller != caller_window::kLibrary) return err(std::string(caller_window::kUnavailable));
    auto window = ctx.app.window(caller);
    // A missing window becomes an error result, so the test below answers no window, a failed
    // query and no focus with one sentence.
    auto focused = window ? window->is_focused() : Result<bool, std::string>(err(std::string()));
    if (!focused.ok() || !focused.value())
        return err(std::string("Focus the Vexo Library before requesting screenshot access."));

    CaptureState& state = ctx.state;
    using capture_start::CaptureStartEvent;
    if (!capture_start::move_capture_start(state.capture_start, CaptureStartEvent::begin))
        return err(std::string(capture::kAlreadyStarting));
    // The flag is copied out so that the mutex is free again before the portal wait, which can be
    // long.
    bool active;
    {
        std::lock_guard lock(state.capture_mutex);
        active = state.capture_session.has_value();
    }
    if (active) {
        (void)capture_start::move_capture_start(state.capture_start, CaptureStartEvent::end);
        return err(std::string("A capture session is already active."));
    }
    bool timed_out = false;
    auto uri = platform::request_portal_screenshot(platform::portal_time_limit(), &timed_out);
    (void)capture_start::move_capture_start(state.capture_start, CaptureStartEvent::end);
    // A URI that comes with the timeout flag set still counts as a failure. The timeout text is
    // chosen first because the result may then hold no error to read.
    if (uri.ok() && !timed_out) return {};
    const std::string reason = timed_out ? std::string("Screenshot authorization timed out.")
                                         : platform::screenshot_denied_error(std::move(uri).error()).text;
    return err("Screenshot authorization failed: " + reason);
}

namespace {

void authorize(commands::Call& call) { call.answer(authorize_screenshot(capture_context(call.app()), call.label())); }

constexpr commands::Command kTable[] = {
    {"authorize_screenshot", commands::CommandKind::async, authorize},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::screenshot_access
