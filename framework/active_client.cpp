#include "framework/active_client.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "framework/app_internal.h"

// After our own headers: Xlib's macros clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vexo::fw {
namespace detail {
namespace {

// One 32-bit item (a window or a time) of a property, or none.
std::optional<unsigned long> cardinal_property(Display* display, ::Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
                                          &actual, &format, &count, &after, &data);
    std::optional<unsigned long> value;
    if (status == Success && actual == type && format == 32 && count == 1 && data)
        value = *reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items over as longs
    if (data) XFree(data);
    return value;
}

// The active window and its latest input. A toolkit may name a window of its own for the time
// (_NET_WM_USER_TIME_WINDOW) and still write it on the toplevel: both are read and the later
// time wins. X errors (a window gone meanwhile) are the caller's to trap.
std::optional<ActiveClient> read_active(Display* display) {
    auto active = cardinal_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == None) return std::nullopt;
    ActiveClient found{*active, 0};
    auto latest = [&](::Window window) {
        auto time = cardinal_property(display, window, "_NET_WM_USER_TIME", XA_CARDINAL);
        if (time && *time && (!found.user_time || server_time_after(*time, found.user_time))) found.user_time = *time;
    };
    latest(*active);
    auto holder = cardinal_property(display, *active, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
    if (holder && *holder != None && *holder != *active) latest(*holder);
    return found;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::int64_t boot_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The process's start on the boot clock, from the kernel (which counts the loading of its
// libraries too): field 22 of /proc/self/stat, in clock ticks; its name (field 2) may hold spaces.
std::int64_t process_start_ms() {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22) {
            const long ticks = sysconf(_SC_CLK_TCK);
            if (ticks <= 0) return 0;
            try {
                return std::int64_t(std::stoull(field) * 1000 / std::uint64_t(ticks));
            } catch (...) {
                return 0;
            }
        }
    return 0;
}

}  // namespace

bool server_time_after(unsigned long a, unsigned long b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)) > 0;
}

std::optional<ActiveClient> active_client(GdkDisplay* gdk_display) {
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
    gdk_x11_display_error_trap_push(gdk_display);
    auto found = read_active(GDK_DISPLAY_XDISPLAY(gdk_display));
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return found;
}

void record_request(AppImpl& app, WindowRecord& record, GdkDisplay* display) {
    record.asked_launch_ms = 0;
    if (app.launch_ask && app.launch_ask->label == record.label) {
        // Left in place: a window made and then shown for the launch asks twice (ask_as_of_launch
        // forgets it afterwards).
        const LaunchMoment moment = app.launch_ask->moment;
        record.asked_launch_ms = moment.started_ms;
        if (moment.active_window) {
            record.asked_active = ActiveClient{*moment.active_window, moment.active_user_time};
            return;
        }
    }
    record.asked_active = active_client(display);
}

bool moved_to_another_client(GdkDisplay* display, const std::optional<ActiveClient>& asked, std::int64_t launched_ms,
                             GdkWindow* window) {
    auto now = active_client(display);
    if (!now) return false;
    if (gdk_x11_window_lookup_for_display(display, now->window)) return false;  // one of ours
    if (!asked || now->window != asked->window) return true;
    if (now->user_time && (!asked->user_time || server_time_after(now->user_time, asked->user_time))) return true;
    if (launched_ms > 0 && now->user_time && window && GDK_IS_X11_WINDOW(window)) {
        // The launch on the server's clock: the server's time now, less the time since the launch.
        const std::int64_t since = boot_clock_ms() - launched_ms;
        const unsigned long launched = gdk_x11_get_server_time(window) - static_cast<std::uint32_t>(since);
        if (since >= 0 && server_time_after(now->user_time, launched)) return true;
    }
    return false;
}

}  // namespace detail

LaunchMoment read_launch_moment() {
    LaunchMoment moment;
    moment.started_ms = detail::process_start_ms();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return moment;
    // No toolkit yet: the one handler Xlib has is set for these reads only.
    auto previous = XSetErrorHandler(detail::ignore_x_error);
    if (auto active = detail::read_active(display)) {
        moment.active_window = active->window;
        moment.active_user_time = active->user_time;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return moment;
}

void ask_as_of_launch(const App& app, std::string label, std::optional<LaunchMoment> launch) {
    auto impl = app.impl();
    if (!launch) impl->launch_ask.reset();
    else impl->launch_ask = detail::LaunchAsk{std::move(label), *launch};
}

}  // namespace vexo::fw
