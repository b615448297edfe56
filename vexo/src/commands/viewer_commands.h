// The viewer's command: open_asset opens any library item in its own "viewer-<id>" window, or
// shows and focuses the one already open.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vexo/src/page/commands.h"
#include "vexo/records/library.h"

namespace vexo::viewer_commands {

struct ViewerSize {
    double width = 0, height = 0;
    bool operator==(const ViewerSize&) const = default;
};

// 640 logical pixels high; as wide as the picture's aspect makes it (the aspect kept within
// 0.4 … 2.6), within 360 … 1200; 960 when the pixel size is unknown.
ViewerSize viewer_window_size(std::int64_t pixel_width, std::int64_t pixel_height);
// The item's title, else its file name, then " — Vexo".
std::string viewer_window_title(const records::CaptureAsset& item);

std::span<const commands::Command> table();

}  // namespace vexo::viewer_commands
