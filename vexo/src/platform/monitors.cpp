#include "vexo/src/platform/monitors.h"

#include <gtk/gtk.h>

#include "vexo/src/platform/window_helpers.h"

namespace vexo::platform {
namespace {

MonitorInfo describe(GdkMonitor* monitor) {
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {model ? model : "", double(r.x) * scale, double(r.y) * scale, double(r.width) * scale,
            double(r.height) * scale, double(scale)};
}

}  // namespace

std::vector<MonitorInfo> toolkit_monitors() {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) list.push_back(describe(m));
    return list;
}

std::optional<MonitorInfo> window_monitor(const fw::App& app, std::string_view label) {
    auto window = gtk_window_of(app, label);
    if (!window.ok()) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window));
    if (!gdk) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor) return std::nullopt;
    return describe(monitor);
}

}  // namespace vexo::platform
