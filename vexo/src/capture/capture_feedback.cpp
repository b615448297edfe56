/*
 * Forwards each call to the ShellPort held in the app's state, looked up anew every time, so a
 * port registered later is picked up by the next call. Without one, the functions returning void
 * drop the call quietly.
 */
#include "vexo/src/capture/capture_feedback.h"

#include "vexo/src/page/shell_port.h"

namespace vexo::capture {
namespace {

const ShellPort* port_of(const fw::App& app) { return app.state<ShellPort>(); }

}  // namespace

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>& monitor) {
    if (auto* port = port_of(app)) port->show_toast(title, symbol, monitor);
}

void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& monitor) {
    if (auto* port = port_of(app)) port->show_completion_preview(preview, monitor);
}

Result<void, std::string> show_library_window(const fw::App& app, std::string_view reason) {
    auto* port = port_of(app);
    // Unlike the others, this one has a result, so the caller learns that no window came up.
    if (!port) return err(std::string("the library window is unavailable"));
    return port->show_library_window(reason);
}

void report_capture_failure(const fw::App& app, std::string message) {
    // With no port the message is lost here, neither logged nor returned.
    if (auto* port = port_of(app)) port->report_capture_failure(std::move(message));
}

void set_tray_recording_items(const fw::App& app, bool recording) {
    if (auto* port = port_of(app)) port->set_tray_recording_items(recording);
}

}  // namespace vexo::capture
