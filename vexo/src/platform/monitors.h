// The toolkit's monitors as the capture flow needs them: the list (for overlay geometry) and the
// monitor a window is on (where completion toasts open). Main thread only. The framework's monitor
// description replaces MonitorInfo once its window API offers monitors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace vexo::platform {

struct MonitorInfo {
    std::string name;
    double x = 0, y = 0, width = 0, height = 0;  // device pixels
    double scale = 1;
    bool operator==(const MonitorInfo&) const = default;
};

std::vector<MonitorInfo> toolkit_monitors();
// The monitor the window `label` is on; none when it has no window or monitor.
std::optional<MonitorInfo> window_monitor(const fw::App& app, std::string_view label);

}  // namespace vexo::platform
