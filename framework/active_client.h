// Where the keyboard is on an X11 desktop: the window the window manager names active and the
// server time of its latest input, so that a window shown late can tell whether the user went on
// to another program since it was asked for. A launch notes where the user was when it started
// (the launching process may be a second one, which hands it to the running one).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vexo::fw {

class App;

// Where the user was when a process was launched, read by that process first thing.
struct LaunchMoment {
    // The process's start on the boot clock (CLOCK_BOOTTIME), in milliseconds; 0 when unknown.
    std::int64_t started_ms = 0;
    // The desktop's active window then and the server time of its latest input (0 for none).
    std::optional<unsigned long> active_window;
    unsigned long active_user_time = 0;
    bool operator==(const LaunchMoment&) const = default;
};

// This process's launch: its start time and, on an X11 display, the active window (an X
// connection of its own, closed again; no toolkit needed).
LaunchMoment read_launch_moment();

// On the main thread: while set, the window `label` is asked for (made or shown) as of `launch`,
// so that a move the user made since the launch, before the request reached the window, counts.
// nullopt forgets it: set it around the requests made for the launch only.
void ask_as_of_launch(const App& app, std::string label, std::optional<LaunchMoment> launch);

}  // namespace vexo::fw

namespace vexo::fw::detail {

struct AppImpl;
struct WindowRecord;

struct ActiveClient {
    unsigned long window = 0;     // _NET_ACTIVE_WINDOW
    unsigned long user_time = 0;  // its latest _NET_WM_USER_TIME (0 when it has none)
    bool operator==(const ActiveClient&) const = default;
};

// A launch waiting for its window's request (AppImpl::launch_ask).
struct LaunchAsk {
    std::string label;
    LaunchMoment moment;
};

// None off X11, or when the window manager names no active window.
std::optional<ActiveClient> active_client(GdkDisplay* display);

// Whether X server time `a` comes after `b` (the 32-bit clock wraps every 49 days).
bool server_time_after(unsigned long a, unsigned long b);

// Records in the window where the user is as it is asked for: as of a launch waiting for it, or
// now (main thread).
void record_request(AppImpl& app, WindowRecord& record, GdkDisplay* display);

// Whether the active window now belongs to another program and has changed, or had input, since
// `asked` was read, or had input after the launch that started `launched_ms` on the boot clock
// (the server's time read now through `window`). One of the program's own windows counts as no
// move here: the toolkit's user time and the program's focus count tell about those.
bool moved_to_another_client(GdkDisplay* display, const std::optional<ActiveClient>& asked,
                             std::int64_t launched_ms = 0, GdkWindow* window = nullptr);

}  // namespace vexo::fw::detail
