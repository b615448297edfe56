// The viewer window: one library item (picture or video) in a window of its own, labelled
// "viewer-<id>". `open_asset` decides the label, title and size; this thread body builds it.
#pragma once

#include <string>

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

// Body of the thread "vexo-open-viewer": shows and focuses a viewer that appeared meanwhile (its
// failures ignored), else builds the window; the outcome is only logged.
void open_viewer_window_thread(const fw::App& app, const ViewerWindowRequest& request);

}  // namespace vexo::capture
