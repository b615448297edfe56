#include "framework/screen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/app_internal.h"
#include "framework/base/log.h"

// After our own headers: Xlib's macros (None, Status, Bool) would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace vexo::fw {

using detail::AppImpl;

namespace {

constexpr std::string_view kTarget = "vexo_fw::screen";

Rect to_rect(const GdkRectangle& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

double overlap(const Rect& a, const Rect& b) {
    double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || bottom <= y) return std::nullopt;
    return Rect{x, y, right - x, bottom - y};
}

std::vector<Monitor> gdk_monitors(GdkDisplay* display) {
    std::vector<Monitor> out;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        const char* model = gdk_monitor_get_model(monitor);
        out.push_back({model ? model : "", to_rect(geometry), to_rect(work), double(gdk_monitor_get_scale_factor(monitor)),
                       bool(gdk_monitor_is_primary(monitor))});
    }
    return out;
}

// Up to `count` 32-bit values of a root-window property.
std::vector<long> root_cardinals(Display* dpy, ::Window root, const char* name, long count) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy, root, XInternAtom(dpy, name, False), 0, count, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32) {
        auto* values = reinterpret_cast<long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

// The window manager's work area of the current desktop, in physical pixels.
std::optional<Rect> x11_work_area(Display* dpy, ::Window root) {
    auto desktop = root_cardinals(dpy, root, "_NET_CURRENT_DESKTOP", 1);
    long index = desktop.empty() ? 0 : desktop[0];
    auto areas = root_cardinals(dpy, root, "_NET_WORKAREA", 4 * (index + 1));
    if (areas.size() < std::size_t(4 * (index + 1))) return std::nullopt;
    const long* a = areas.data() + 4 * index;
    return Rect{double(a[0]), double(a[1]), double(a[2]), double(a[3])};
}

// RandR 1.5 monitors. The toolkit lists only monitors that own an output; a monitor configured
// over part of an output (a wide screen split in two) is as real to the user.
std::optional<std::vector<Monitor>> x11_monitors(GdkDisplay* display) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor)) return std::nullopt;
    if (major < 1 || (major == 1 && minor < 5)) return std::nullopt;
    ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
    int count = 0;
    gdk_x11_display_error_trap_push(display);
    XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &count);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!info || count <= 0) {
        if (info) XRRFreeMonitors(info);
        return std::nullopt;
    }
    // X11 scales every monitor alike: physical pixels over the toolkit's window scale.
    double scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    auto logical = [scale](Rect r) { return Rect{r.x / scale, r.y / scale, r.width / scale, r.height / scale}; };
    auto work_area = x11_work_area(dpy, root);
    std::vector<Monitor> out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = info[i];
        char* name = XGetAtomName(dpy, m.name);
        Rect geometry{double(m.x), double(m.y), double(m.width), double(m.height)};
        // _NET_WORKAREA is one rectangle for the whole desktop, which cannot describe the panels of
        // several monitors: it is trusted on the primary monitor only, where the panels live.
        Rect work = geometry;
        if (m.primary && work_area)
            if (auto cut = intersection(geometry, *work_area)) work = *cut;
        out.push_back({name ? name : "", logical(geometry), logical(work), scale, bool(m.primary)});
        if (name) XFree(name);
    }
    XRRFreeMonitors(info);
    return out;
}

std::vector<Monitor> with_one_primary(std::vector<Monitor> monitors) {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    if (primary == monitors.end() && !monitors.empty()) monitors.front().primary = true;
    for (auto it = monitors.begin(); it != monitors.end(); ++it)
        if (it->primary && it != primary && primary != monitors.end()) it->primary = false;
    return monitors;
}

template <class T, class F>
Result<T, std::string> on_display(const App& app, F body) {
    return app.run_on_main([body]() -> T { return body(gdk_display_get_default()); });
}

// What the run events watch: the monitors, compositing and the theme, on the main thread.
struct Watch {
    AppImpl* app = nullptr;
    std::vector<Monitor> last;
    Theme theme = Theme::light;
    bool compositing = false;
    bool recheck_scheduled = false;
    int randr_event_base = -1;
    Atom workarea_atom = None;
    std::vector<std::pair<gpointer, gulong>> handlers;
};

gboolean recheck_monitors(gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    watch.recheck_scheduled = false;
    auto now = detail::monitors_on_main(gdk_display_get_default());
    if (now == watch.last) return G_SOURCE_REMOVE;
    watch.last = std::move(now);
    log::debug(kTarget, "[screen] monitors changed count={}", watch.last.size());
    RunEvent event(RunEventKind::monitors_changed);
    detail::deliver_run_event(*watch.app, event);
    return G_SOURCE_REMOVE;
}

// Bursts of changes (one per output, then the work area) become one check.
void schedule_recheck(Watch& watch) {
    if (watch.recheck_scheduled) return;
    watch.recheck_scheduled = true;
    g_timeout_add(50, recheck_monitors, &watch);
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    // A monitor configured or removed without an output change comes as the root window's
    // ConfigureNotify only.
    if ((watch.randr_event_base >= 0 && event->type == watch.randr_event_base + RRScreenChangeNotify) ||
        event->type == ConfigureNotify || (event->type == PropertyNotify && event->xproperty.atom == watch.workarea_atom))
        schedule_recheck(watch);
    return GDK_FILTER_CONTINUE;
}

void on_compositing(GdkScreen* screen, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    bool now = gdk_screen_is_composited(screen);
    if (now == watch.compositing) return;
    watch.compositing = now;
    log::debug(kTarget, "[screen] compositing={}", now);
    detail::follow_compositing(*watch.app, now);
    RunEvent event(RunEventKind::compositing_changed);
    detail::deliver_run_event(*watch.app, event);
}

void on_theme(GObject*, GParamSpec*, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    Theme now = detail::current_theme();
    if (now == watch.theme) return;
    watch.theme = now;
    detail::deliver_theme_change(*watch.app, now);
}

}  // namespace

namespace detail {

std::vector<Monitor> monitors_on_main(GdkDisplay* display) {
    if (!display) return {};
    if (GDK_IS_X11_DISPLAY(display))
        if (auto found = x11_monitors(display)) return with_one_primary(std::move(*found));
    return with_one_primary(gdk_monitors(display));
}

std::optional<Monitor> monitor_for_area(const std::vector<Monitor>& monitors, Rect area) {
    const Monitor* best = nullptr;
    double best_overlap = 0;
    for (const auto& m : monitors) {
        double o = overlap(m.geometry, area);
        if (o > best_overlap) best = &m, best_overlap = o;
    }
    if (!best) {
        Position centre{area.x + area.width / 2, area.y + area.height / 2};
        double best_distance = std::numeric_limits<double>::infinity();
        for (const auto& m : monitors) {
            double dx = std::max({m.geometry.x - centre.x, 0.0, centre.x - (m.geometry.x + m.geometry.width)});
            double dy = std::max({m.geometry.y - centre.y, 0.0, centre.y - (m.geometry.y + m.geometry.height)});
            double distance = std::hypot(dx, dy);
            if (distance < best_distance) best = &m, best_distance = distance;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<Monitor> monitor_of_window(GtkWindow* window, Rect frame) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto all = monitors_on_main(display);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Elsewhere than X11 a window does not know its place: the toolkit knows its monitor.
    if (gdk && !GDK_IS_X11_DISPLAY(display)) {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(display, gdk), &geometry);
        frame = to_rect(geometry);
    }
    return monitor_for_area(all, frame);
}

Theme current_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return Theme::light;
    gboolean prefer_dark = FALSE;
    char* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    for (auto& c : theme) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
    return dark ? Theme::dark : Theme::light;
}

void start_screen_watch(AppImpl& app) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || app.screen_watch) return;
    auto* watch = new Watch{&app};
    app.screen_watch = watch;
    watch->last = monitors_on_main(display);
    watch->theme = current_theme();
    GdkScreen* screen = gdk_display_get_default_screen(display);
    watch->compositing = gdk_screen_is_composited(screen);
    auto connect = [watch](gpointer object, const char* signal, GCallback callback) {
        watch->handlers.emplace_back(object, g_signal_connect(object, signal, callback, watch));
    };
    connect(screen, "composited-changed", G_CALLBACK(on_compositing));
    connect(screen, "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) { schedule_recheck(*static_cast<Watch*>(data)); }));
    connect(screen, "size-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) { schedule_recheck(*static_cast<Watch*>(data)); }));
    if (GtkSettings* settings = gtk_settings_get_default()) {
        connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme));
        connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme));
    }
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        int error_base = 0;
        if (!XRRQueryExtension(dpy, &watch->randr_event_base, &error_base)) watch->randr_event_base = -1;
        watch->workarea_atom = XInternAtom(dpy, "_NET_WORKAREA", False);
        GdkWindow* root = gdk_get_default_root_window();
        // The toolkit already asks RandR for screen changes; the work area is a root property.
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK));
        gdk_window_add_filter(root, on_root_event, watch);
    }
}

void stop_screen_watch(AppImpl& app) {
    auto* watch = static_cast<Watch*>(app.screen_watch);
    if (!watch) return;
    app.screen_watch = nullptr;
    for (auto& [object, id] : watch->handlers) g_signal_handler_disconnect(object, id);
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
        gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, watch);
    if (watch->recheck_scheduled) g_source_remove_by_user_data(watch);
    delete watch;
}

}  // namespace detail

Result<std::vector<Monitor>, std::string> monitors(const App& app) {
    return on_display<std::vector<Monitor>>(app, [](GdkDisplay* d) { return detail::monitors_on_main(d); });
}

Result<Monitor, std::string> primary_monitor(const App& app) {
    auto all = monitors(app);
    if (!all) return err(std::move(all).error());
    for (const auto& m : all.value())
        if (m.primary) return m;
    return err(std::string("the desktop has no monitor"));
}

Result<std::optional<Monitor>, std::string> monitor_at(const App& app, Position point) {
    auto all = monitors(app);
    if (!all) return err(std::move(all).error());
    for (const auto& m : all.value())
        if (m.geometry.contains(point)) return std::optional<Monitor>(m);
    return std::optional<Monitor>();
}

Result<Position, std::string> pointer_position(const App& app) {
    auto position = on_display<std::optional<Position>>(app, [](GdkDisplay* d) -> std::optional<Position> {
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        double x = 0, y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        return Position{x, y};
    });
    if (!position) return err(std::move(position).error());
    if (!position.value()) return err(std::string("the desktop has no pointer"));
    return *position.value();
}

Result<double, std::string> page_zoom(const App& app) {
    return on_display<double>(app, [](GdkDisplay* d) {
        double dpi = d ? gdk_screen_get_resolution(gdk_display_get_default_screen(d)) : -1;
        return dpi > 0 ? dpi / 96.0 : 1.0;
    });
}

double device_scale(const Monitor& monitor, double zoom) {
    return std::max(monitor.scale_factor, 1.0) * (zoom > 0 ? zoom : 1.0);
}

Result<bool, std::string> is_compositing(const App& app) {
    return on_display<bool>(app, [](GdkDisplay* d) { return d && gdk_screen_is_composited(gdk_display_get_default_screen(d)); });
}

}  // namespace vexo::fw
