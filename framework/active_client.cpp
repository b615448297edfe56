#include "framework/active_client.h"

// After our own headers: Xlib's macros clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vexo::fw::detail {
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

}  // namespace

std::optional<ActiveClient> active_client(GdkDisplay* gdk_display) {
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    // The windows named may be gone by the time they are read: X errors are trapped, not fatal.
    gdk_x11_display_error_trap_push(gdk_display);
    std::optional<ActiveClient> found;
    auto active = cardinal_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active && *active != None) {
        found = ActiveClient{*active, 0};
        // Toolkits keep the time on a window of its own, named on the toplevel.
        auto holder = cardinal_property(display, *active, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
        auto time = cardinal_property(display, holder && *holder != None ? *holder : *active, "_NET_WM_USER_TIME",
                                      XA_CARDINAL);
        if (time) found->user_time = *time;
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return found;
}

bool moved_to_another_client(GdkDisplay* display, const std::optional<ActiveClient>& asked) {
    auto now = active_client(display);
    if (!now) return false;
    if (gdk_x11_window_lookup_for_display(display, now->window)) return false;  // one of ours
    return now != asked;
}

}  // namespace vexo::fw::detail
