// Where the keyboard is on an X11 desktop: the window the window manager names active and the
// server time of its latest input, so that a window shown late can tell whether the user went on
// to another program since it was asked for.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace vexo::fw::detail {

struct ActiveClient {
    unsigned long window = 0;     // _NET_ACTIVE_WINDOW
    unsigned long user_time = 0;  // its _NET_WM_USER_TIME (0 when it has none)
    bool operator==(const ActiveClient&) const = default;
};

// None off X11, or when the window manager names no active window.
std::optional<ActiveClient> active_client(GdkDisplay* display);

// Whether the active window now belongs to another program and has changed, or had input, since
// `asked` was read. One of the program's own windows counts as no move here: the toolkit's user
// time and the program's focus count tell about those.
bool moved_to_another_client(GdkDisplay* display, const std::optional<ActiveClient>& asked);

}  // namespace vexo::fw::detail
