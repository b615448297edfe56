// The viewer window: one library item (picture or video) in a window of its own, labelled
// "viewer-<id>". `open_asset` decides the label, title and size; this thread body builds it.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "vexo/records/uuid.h"

namespace vexo::capture {

struct ViewerWindowRequest {
    std::string label;
    std::string title;
    records::Uuid item_id;
    double width = 0, height = 0;  // logical inner size
};

// What the window is built from (label, "index.html?window=viewer&id=<id>", title, size, resizable
// and decorated, no minimum size).
fw::WindowOptions viewer_window_options(const ViewerWindowRequest& request);

// The event a viewer's page receives for the window's own close request (title bar, window
// manager): its close guard saves the edit first and then destroys the window itself.
inline constexpr std::string_view kViewerCloseRequested = "viewer-close-requested";

// Turns the close request of a "viewer-" window into kViewerCloseRequested for its page.
void on_viewer_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event);

// Body of the thread "vexo-open-viewer": shows and focuses a viewer that appeared meanwhile (its
// failures ignored), else builds the window; the outcome is only logged.
void open_viewer_window_thread(const fw::App& app, const ViewerWindowRequest& request);

}  // namespace vexo::capture
