#include "vexo/src/platform/monitors.h"

#include "framework/screen.h"

namespace vexo::platform {

std::vector<MonitorInfo> desktop_monitors(const fw::App& app) {
    auto list = fw::monitors(app);
    return list.ok() ? std::move(list).value() : std::vector<MonitorInfo>{};
}

std::optional<MonitorInfo> window_monitor(const fw::App& app, std::string_view label) {
    auto window = app.window(label);
    if (!window) return std::nullopt;
    auto monitor = window->monitor();
    if (!monitor.ok()) return std::nullopt;
    return std::move(monitor).value();
}

}  // namespace vexo::platform
