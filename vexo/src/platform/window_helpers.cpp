/*
 * Builds, shows and hides the floating windows, looking each one up by its label on every call
 * instead of keeping a handle. A window starts hidden from floating_window_options and is shown
 * later through show_capture_window, which moves the GTK work to the main thread. Showing and
 * hiding both end with a display sync, so the request has been processed before the caller goes
 * on.
 */
#include "vexo/src/platform/window_helpers.h"

#include "framework/base/log.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/platform/session.h"

namespace vexo::platform {
namespace {
constexpr std::string_view kTarget = "vexo_lib::commands";
}

fw::WindowOptions floating_window_options(std::string label, std::string url) {
    fw::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.title = "vexo";
    options.visible = false;
    options.transparent = true;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.resizable = false;
    return options;
}

Result<void, std::string> show_window_unfocused(const fw::App& app, std::string_view label) {
    auto window = app.window(label);
    if (!window) return {};
    GtkWindow* gtk = TRY(window->gtk_window());
    // Set before the window is shown, because the hint matters at the moment of mapping.
    gtk_window_set_focus_on_map(gtk, FALSE);
    gtk_widget_show_all(GTK_WIDGET(gtk));
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(gtk)));
    return {};
}

void show_capture_window(const fw::App& app, std::string_view label) {
    // The label is copied into a string because the view's characters belong to the caller and the
    // work runs on another thread. A label without a window counts as shown, so nothing is logged
    // for it.
    auto shown = call_on_gtk_main_thread<std::string, bool>(
        app, std::string(label), [app](std::string l) -> Result<bool, std::string> {
            TRY(show_window_unfocused(app, l));
            return true;
        });
    if (!shown.ok()) log::warn(kTarget, "Could not show capture feedback: {}", shown.error());
}

Result<void, std::string> hide_capture_windows(const fw::App& app, std::string_view label) {
    // Refused rather than forwarded: GTK calls belong to the main thread, and the caller needs the
    // answer before it goes on.
    if (!app.on_main_thread()) return err(std::string("Capture windows must be hidden on the GTK main thread."));
    auto found = app.window(label);
    if (!found) return err(std::string("Could not access the capture window."));
    auto window = found->gtk_window();
    if (!window.ok()) return err(std::string("Could not access the capture window."));
    gtk_widget_hide(GTK_WIDGET(*window));
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(*window)));
    // Either flag still set means the window could end up in the picture, so this is reported as a
    // failure.
    if (gtk_widget_is_visible(GTK_WIDGET(*window)) || gtk_widget_get_mapped(GTK_WIDGET(*window)))
        return err(std::string("The capture window is still visible."));
    return {};
}

void make_capture_window_fullscreen(const fw::App& app, std::string_view label, CaptureWindowKind) {
    if (!is_wayland_session()) return;
    auto window = app.window(label);
    if (!window) return;
    // The framework hands the request to the GUI loop; this never waits for it.
    if (auto full = window->set_fullscreen(true); !full.ok())
        log::warn(kTarget, "Could not make the capture window full-screen: {}", full.error());
}

}  // namespace vexo::platform
