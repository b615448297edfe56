// The desktop's monitors as the capture flow needs them: the list (for the overlay geometry) and
// the monitor a window is on (where completion toasts open), in the framework's description.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/window.h"

namespace vexo::platform {

using MonitorInfo = fw::Monitor;

// Every monitor; empty when the list cannot be read.
std::vector<MonitorInfo> desktop_monitors(const fw::App& app);
// The monitor holding a point in the X server's device pixels (its geometry times its scale).
std::optional<MonitorInfo> monitor_at_device_point(const std::vector<MonitorInfo>& monitors, double x, double y);
// Device pixels per page pixel on the monitor holding that device point; none without a monitor.
std::optional<double> device_scale_at(const fw::App& app, double x, double y);
// The monitor the window `label` is on; none when it has no window or monitor.
std::optional<MonitorInfo> window_monitor(const fw::App& app, std::string_view label);

}  // namespace vexo::platform
