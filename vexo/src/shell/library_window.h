// The library window: the program's main window, resident for the life of the process. Closing
// it only hides it; every request for the library goes through show_library_window, which
// recreates the window when it no longer exists. The window-event handler also releases what a
// destroyed window owned and keeps the shortcut recorder's focus flags true to the library's focus.
#pragma once

#include "framework/active_client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::library_window {

inline constexpr std::string_view kLabel = "library";

// Hidden this long, the library window lets its page go (its web process and all it holds); the
// next request loads it again before the window appears.
inline constexpr std::chrono::minutes kPageIdleRelease{3};

// Main thread only: counts the library window's hides and shows, so that a release planned at a
// hide is dropped once the window has been shown since.
struct LibraryResidency {
    unsigned generation = 0;
    // Set when a keyboard grab took the focus while a chord was recorded: the count of the
    // program's own presses when recording began. No press of its own since, by the time the
    // focus comes back, means the chord belongs to another program.
    std::optional<std::uint64_t> grabbed_while_recording;
};

// Shows, restores and focuses the library window, recreating it first when it is gone. `reason`
// names who asked ("startup", "tray", "single-instance", "desktop-command", "shortcut", …).
Result<void, std::string> show_library_window(const fw::App& app, std::string_view reason);
// The same for a launch (main thread): the window is asked for as of the launch's moment, so that a
// user who went to another program since the launch keeps the keyboard there.
Result<void, std::string> show_library_window_for_launch(const fw::App& app, std::string_view reason,
                                                         const fw::LaunchMoment& launch);

// Whether the library window is there and holds the keyboard focus (main thread).
bool library_window_focused(const fw::App& app);

// The framework's window-event handler (main thread).
void on_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event);

// Click highlights during a recording; this platform has no global click hook.
Result<void, std::string> start_click_ripples(const fw::App& app);

}  // namespace vexo::library_window
