/*
 * Lookups on the shared CaptureState; those that read the session hold capture_mutex while they
 * do.
 */
#include "vexo/src/capture/capture_state.h"

#include "framework/base/panic.h"

namespace vexo {

std::optional<ActiveCapture> active_capture(CaptureState& state) {
    std::lock_guard lock(state.capture_mutex);
    if (!state.capture_session) return std::nullopt;
    // Copied while the lock is held; the session may end right after, so the answer is a snapshot.
    return ActiveCapture{state.capture_session->capture_id, state.capture_session->overlay_labels};
}

bool capture_window_is_active(CaptureState& state, std::string_view label, const records::Uuid& capture_id) {
    std::lock_guard lock(state.capture_mutex);
    const auto& session = state.capture_session;
    return session && session->capture_id == capture_id && session->lists(label);
}

bool scroll_capture_active(const CaptureState& state) {
    // An empty std::function throws when called, so an unset hook counts as no scrolling capture.
    return state.scroll_capture_active && state.scroll_capture_active();
}

CaptureState& capture_state(const fw::App& app) {
    CaptureState* state = app.state<CaptureState>();
    if (!state) panic("CaptureState is used before setup built it");
    return *state;
}

}  // namespace vexo
