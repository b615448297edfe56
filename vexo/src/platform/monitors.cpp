#include "vexo/src/platform/monitors.h"

#include <algorithm>

#include "framework/screen.h"

namespace vexo::platform {

std::vector<MonitorInfo> desktop_monitors(const fw::App& app) {
    auto list = fw::monitors(app);
    return list.ok() ? std::move(list).value() : std::vector<MonitorInfo>{};
}

std::optional<MonitorInfo> monitor_at_device_point(const std::vector<MonitorInfo>& monitors, double x, double y) {
    for (const auto& m : monitors) {
        const double s = std::max(m.scale_factor, 1.0);
        const fw::Rect device{m.geometry.x * s, m.geometry.y * s, m.geometry.width * s, m.geometry.height * s};
        if (device.contains({x, y})) return m;
    }
    return std::nullopt;
}

std::optional<double> device_scale_at(const fw::App& app, double x, double y) {
    auto monitor = monitor_at_device_point(desktop_monitors(app), x, y);
    if (!monitor) return std::nullopt;
    return fw::device_scale(*monitor, fw::page_zoom(app).value_or(1.0));
}

std::optional<MonitorInfo> window_monitor(const fw::App& app, std::string_view label) {
    auto window = app.window(label);
    if (!window) return std::nullopt;
    auto monitor = window->monitor();
    if (!monitor.ok()) return std::nullopt;
    return std::move(monitor).value();
}

}  // namespace vexo::platform
