// The window that was active before a capture: its process and application name (the source
// application of the capture), and handing the focus back to it once the capture windows are gone.
// X11 and EWMH over a short-lived connection of each call; nothing on Wayland.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexo::platform {

struct ForegroundWindow {
    std::uint32_t pid = 0;
    std::optional<std::string> application_name;  // the class part of WM_CLASS
};

// Forgets any earlier window, then reads _NET_ACTIVE_WINDOW; another process's window is remembered
// for restore_capture_focus.
std::optional<ForegroundWindow> note_foreground_window();

// The process owning the active window, leaving the remembered window as it is; none on Wayland.
std::optional<std::uint32_t> active_window_pid();

// Re-activates the remembered window when it still belongs to `pid`; the record is taken either way
// when its pid matches. Never fails towards the caller.
void restore_capture_focus(std::uint32_t pid);

// The class of a WM_CLASS value ("instance\0class\0"), none when empty or not UTF-8.
std::optional<std::string> wm_class_name(std::string_view value);

}  // namespace vexo::platform
