// The viewer's command: open_asset opens any library item in its own "viewer-<id>" window, or
// shows and focuses the one already open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vexo/src/page/commands.h"
#include "vexo/records/library.h"

namespace vexo::viewer_commands {

struct ViewerSize {
    double width = 0, height = 0;
    bool operator==(const ViewerSize&) const = default;
};

// The smallest side a viewer opens with, and the room its page keeps around the picture: for an
// image its margins, for a video the editor's header, the stage's margins and the timeline with
// its playback row below.
inline constexpr double kViewerMinSize = 360;
inline constexpr ViewerSize kViewerStagePadding{48, 96};
inline constexpr ViewerSize kVideoStagePadding{24, 312};
ViewerSize viewer_stage_padding(records::AssetKind kind);

// The desktop's scale on the monitor a viewer opens on: the toolkit's scale and the page zoom of the
// text resolution (device pixels per page pixel: their product).
struct ViewerScale {
    double toolkit = 1, zoom = 1;
};

// 640 page pixels high; as wide as the picture's aspect makes it (the aspect kept within
// 0.4 … 2.6), within 360 … 1200; 960 when the pixel size is unknown. A picture that fits that
// window at 100 % (one device pixel per picture pixel) gets a window of its own size plus the
// page's padding for its kind, at least 360 each way. The answer is in the toolkit's units (page
// pixels times the page zoom), kept within the work area when one is known.
ViewerSize viewer_window_size(std::int64_t pixel_width, std::int64_t pixel_height,
                              std::optional<ViewerSize> work_area = std::nullopt,
                              records::AssetKind kind = records::AssetKind::Image, ViewerScale scale = {});
// The item's title, else its file name, then " — Vexo".
std::string viewer_window_title(const records::CaptureAsset& item);

std::span<const commands::Command> table();

}  // namespace vexo::viewer_commands
