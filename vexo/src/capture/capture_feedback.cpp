#include "vexo/src/capture/capture_feedback.h"

#include "vexo/src/capture/capture_state.h"

namespace vexo::capture {
namespace {

const CaptureShellHooks* shell_hooks(const fw::App& app) {
    const CaptureState* state = app.state<CaptureState>();
    return state ? &state->shell : nullptr;
}

}  // namespace

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>& monitor) {
    if (auto* hooks = shell_hooks(app); hooks && hooks->show_toast) hooks->show_toast(app, title, symbol, monitor);
}

void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& monitor) {
    if (auto* hooks = shell_hooks(app); hooks && hooks->show_completion_preview)
        hooks->show_completion_preview(app, preview, monitor);
}

Result<void, std::string> show_library_window(const fw::App& app, std::string_view reason) {
    auto* hooks = shell_hooks(app);
    if (!hooks || !hooks->show_library_window) return err(std::string("the library window is unavailable"));
    return hooks->show_library_window(app, reason);
}

void report_capture_failure(const fw::App& app, std::string message) {
    if (auto* hooks = shell_hooks(app); hooks && hooks->report_capture_failure)
        hooks->report_capture_failure(app, std::move(message));
}

void set_tray_recording_items(const fw::App& app, bool recording) {
    if (auto* hooks = shell_hooks(app); hooks && hooks->set_tray_recording_items)
        hooks->set_tray_recording_items(app, recording);
}

}  // namespace vexo::capture
