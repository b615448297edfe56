/*
 * Builds viewer windows and passes their close requests to the page inside. The thread body looks
 * for a window with the request's label and creates one only when there is none. The "viewer-"
 * start of a label is what the event handler goes by, so a window labelled otherwise closes
 * without its page being asked.
 */
#include "vexo/src/capture/viewer_window.h"

#include "framework/base/log.h"

namespace vexo::capture {
namespace {
constexpr const char* kTarget = "vexo_lib::commands";
}

fw::WindowOptions viewer_window_options(const ViewerWindowRequest& request) {
    fw::WindowOptions options;
    options.label = request.label;
    options.url = "index.html?window=viewer&id=" + request.item_id.to_string();
    options.title = request.title;
    options.width = request.width;
    options.height = request.height;
    options.resizable = true;
    options.decorations = true;
    return options;
}

void on_viewer_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event) {
    if (event.kind != fw::WindowEventKind::close_requested || !label.starts_with("viewer-")) return;
    // A page that cannot be told keeps nothing open: the window closes as asked.
    if (!app.emit_to(label, kViewerCloseRequested, "null")) return;
    // Reached only after the event was emitted: the window is held open solely when its page has
    // been told and can finish the close.
    event.prevent_close();
}

void open_viewer_window_thread(const fw::App& app, const ViewerWindowRequest& request) {
    const std::string id = request.item_id.to_string();
    // An exception that leaves a thread body ends the process, so both handlers turn it into a log
    // line.
    try {
        if (auto existing = app.window(request.label)) {
            (void)existing->show();
            (void)existing->focus();
            return;
        }
        auto window = app.create_window(viewer_window_options(request));
        if (window.ok()) log::info(kTarget, "[viewer] window opened asset_id={}", id);
        else log::error(kTarget, "[viewer] window creation failed asset_id={}: {}", id, window.error());
    } catch (const std::exception& e) {
        log::error(kTarget, "[viewer] window creation failed asset_id={}: {}", id, e.what());
    } catch (...) {
        log::error(kTarget, "[viewer] window creation failed asset_id={}: unknown error", id);
    }
}

}  // namespace vexo::capture
