// The desktop around the windows: its monitors, the pointer and whether a compositor runs. Every
// call may be made from any thread (it runs on the main thread) and is in logical pixels.
//
// On X11 the monitors are RandR's, including those configured without an output of their own
// (a wide screen split in two); elsewhere they are the toolkit's. Changes reach the run-event
// handler as monitors_changed (the list or a work area changed) and compositing_changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "framework/window.h"

namespace vexo::fw {

class App;

// Every monitor, the primary one first marked: exactly one is primary.
Result<std::vector<Monitor>, std::string> monitors(const App& app);
Result<Monitor, std::string> primary_monitor(const App& app);
// The monitor holding the point, if any.
Result<std::optional<Monitor>, std::string> monitor_at(const App& app, Position point);
Result<Position, std::string> pointer_position(const App& app);
// The zoom the web views apply to their pages for the desktop's text resolution (Xft.dpi on X11:
// 192 dots per inch draws a page at twice its size), 1 at the usual 96.
Result<double, std::string> page_zoom(const App& app);
// Device pixels per page (CSS) pixel on a monitor: its scale factor times the page zoom. A page's
// measure times this is what the screen holds; the one scale every area uses for a monitor.
double device_scale(const Monitor& monitor, double zoom);
// Whether a compositing manager runs, so transparent windows show what lies below them.
Result<bool, std::string> is_compositing(const App& app);

}  // namespace vexo::fw
