// The desktop session as the capture flow sees it: Wayland or X11, the compositor's focused
// monitor (Hyprland), and the overlay's scale and logical rectangle for a frozen image of a given
// pixel size. Free functions that read the environment afresh at every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexo::platform {

struct HyprlandMonitor {
    std::string name;
    double width = 0, height = 0, scale = 1, x = 0, y = 0;
};

// x, y, width, height in device pixels with the monitor's scale factor.
struct MonitorCandidate {
    double x = 0, y = 0, width = 0, height = 0, scale = 1;
};

// x, y, width, height in logical pixels; scale ≥ 1.
struct OverlayGeometry {
    double scale = 1, x = 0, y = 0, width = 0, height = 0;
    bool operator==(const OverlayGeometry&) const = default;
};

// WAYLAND_DISPLAY or WAYLAND_SOCKET non-empty, or XDG_SESSION_TYPE "wayland" in any ASCII case.
bool is_wayland_session();

// The focused monitor as `hyprctl monitors -j` describes it; none outside Hyprland or on any
// trouble (hyprctl is killed after 2 s).
std::optional<HyprlandMonitor> hyprland_focused_monitor();
// The parsing half, for hyprctl's output text.
std::optional<HyprlandMonitor> parse_hyprland_monitors(std::string_view json_text);

// The overlay geometry of a pixel_width × pixel_height image matched against `candidates`.
OverlayGeometry choose_overlay_geometry(long long pixel_width, long long pixel_height,
                                        const std::vector<MonitorCandidate>& candidates);

}  // namespace vexo::platform
