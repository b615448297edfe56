// Where the scrolling capture's control panel stands: beside the selection when the capture
// starts, and where a drag may move it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vexo/src/capture/capture_session.h"

namespace vexo::scroll {

inline constexpr std::string_view kPanelCannotMove = "The scrolling capture panel cannot be moved to that position.";

// The control panel's place: beside the selection, on the display, clear of the selection.
struct ScrollPanelPlacement {
    double x = 0, y = 0, width = 0, height = 0;
    bool compact = false;
};
std::optional<ScrollPanelPlacement> place_scroll_panel(double dx, double dy, double dw, double dh,
                                                       const capture::SelectionRect& selection);

// Where a drag may put the panel: the session's fixed geometry (logical desktop units) and scale.
struct ScrollPanelBounds {
    double display_x = 0, display_y = 0, display_width = 0, display_height = 0;
    double region_x = 0, region_y = 0, region_width = 0, region_height = 0;
    double panel_width = 0, panel_height = 0;
    double scale = 1;
};
struct PanelPoint {
    double x = 0, y = 0;
    bool operator==(const PanelPoint&) const = default;
};
// The present candidate nearest to `requested`; the earlier one on equal distance.
std::optional<PanelPoint> nearest_panel_position(std::span<const std::optional<PanelPoint>> candidates,
                                                 PanelPoint requested);
// The physical top-left corner nearest to the requested one (physical pixels) that keeps the panel
// on its display and 10 units clear of the selection; none when there is no such place.
std::optional<std::pair<std::int32_t, std::int32_t>> scroll_panel_move(const ScrollPanelBounds& bounds, double x,
                                                                      double y);

}  // namespace vexo::scroll
