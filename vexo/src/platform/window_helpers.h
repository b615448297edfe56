// Capture windows on the GUI main thread: shown without taking the focus, hidden for certain, made
// full-screen on Wayland.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::platform {

enum class CaptureWindowKind { overlay, countdown };

// The windows that float over the desktop (overlay, countdown, recording frame and panel, scrolling
// region, toast, confirm): titled "vexo", undecorated, transparent, on top, out of the taskbar, fixed
// in size, created hidden.
fw::WindowOptions floating_window_options(std::string label, std::string url);

// From any thread: show_window_unfocused on the main thread (bounded wait); failures are logged.
void show_capture_window(const fw::App& app, std::string_view label);
// Main thread: maps the window without presenting it, so the focus stays where it is. A label
// without a window is no error.
Result<void, std::string> show_window_unfocused(const fw::App& app, std::string_view label);
// Main thread: hides the window and checks that it is gone from the screen.
Result<void, std::string> hide_capture_windows(const fw::App& app, std::string_view label);
// Wayland only: asks the window to go full-screen; never waits and never fails.
void make_capture_window_fullscreen(const fw::App& app, std::string_view label, CaptureWindowKind kind);

}  // namespace vexo::platform
