// Windows: a GTK window holding one web view, known by a unique label. Window is a handle that
// may be used from any thread; every operation runs on the main thread (inline when called
// there) and fails with a clear text when the window no longer exists. Geometry is in logical
// pixels: inner = the web view's area, outer = with the window manager's frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

typedef struct _GtkWindow GtkWindow;

namespace vexo::fw {

namespace detail {
struct AppImpl;
}

struct Position {
    double x = 0, y = 0;
    bool operator==(const Position&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    bool contains(Position p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

// A rectangle with rounded corners (a radius of half its width and height makes a circle).
struct RoundedRect {
    Rect rect;
    double radius = 0;
    bool operator==(const RoundedRect&) const = default;
};
// The rounded rectangles as whole-pixel rows and blocks, the form a window's shape takes: every
// pixel whose centre lies inside one of them is included; with `whole_pixels`, only the pixels
// wholly inside one.
std::vector<Rect> pixel_region(const std::vector<RoundedRect>& shapes, bool whole_pixels = false);

// A monitor of the desktop, in logical pixels of the desktop's coordinates.
struct Monitor {
    std::string name;  // the output's or the configured monitor's name ("DP-1")
    Rect geometry;
    Rect work_area;    // the geometry less panels and docks
    double scale_factor = 1;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

enum class WindowEventKind {
    close_requested,  // the user or close() asked; never for a window created not closable
    focused,
    moved,
    resized,
    scale_changed,
    shown,            // mapped by the window manager: from now on it may grab input
    hidden,
    state_changed,    // maximised, minimised, full screen or always on top changed
    theme_changed,    // the desktop theme turned light or dark
    page_loaded,      // the page finished loading (show a window created hidden now: no flash)
    page_crashed,     // see WindowEvent::reloading
    drawn,            // shown whole after it was veiled: its page's frame is what the screen shows
    destroyed,
};

enum class Theme { light, dark };

// What the window manager says of a window.
struct WindowState {
    bool maximized = false, minimized = false, fullscreen = false, always_on_top = false;
    bool operator==(const WindowState&) const = default;
};

enum class InputGrab { keyboard, pointer, keyboard_and_pointer };

// Delivered on the main thread to the window-event handler.
struct WindowEvent {
    explicit WindowEvent(WindowEventKind k) : kind(k) {}
    WindowEventKind kind;
    bool focused = false;     // focused: gained (true) or lost (false)
    // focused, lost: only for a keyboard grab (another client's, such as a global shortcut's key,
    // or a popup menu's); the X input focus stays in the window and comes back when it ends.
    bool keyboard_grab = false;
    Position position;        // moved: the new outer position
    Size size;                // resized: the new inner size
    double scale_factor = 1;  // scale_changed: the new factor
    WindowState state;        // state_changed: the new state
    Theme theme = Theme::light;  // theme_changed: the new theme
    // page_crashed: the page's web process ended; true when the page is being reloaded, false
    // when it had crashed before and the window is being destroyed (destroyed follows).
    bool reloading = false;
    // close_requested: keeps the window open (the handler may hide it instead).
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    bool close_prevented_ = false;
};

using Outcome = Result<void, std::string>;

class Window {
public:
    Window(std::shared_ptr<detail::AppImpl> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
    const std::string& label() const { return label_; }

    Outcome show() const;
    // Shows the window without taking the keyboard focus from the window that has it.
    Outcome show_inactive() const;
    Outcome hide() const;
    Outcome focus() const;
    // Asks to close, as the user does: the window-event handler sees close_requested and may
    // prevent it; a window created not closable refuses.
    Outcome close() const;
    // Destroys the window without a close request.
    Outcome destroy() const;
    Outcome set_title(std::string title) const;
    Result<std::string, std::string> title() const;
    Result<Size, std::string> inner_size() const;
    Result<Size, std::string> outer_size() const;
    Result<Position, std::string> inner_position() const;
    Result<Position, std::string> outer_position() const;
    Outcome set_size(Size inner) const;
    Outcome set_position(Position outer) const;
    Result<double, std::string> scale_factor() const;
    Outcome set_always_on_top(bool on_top) const;
    Result<bool, std::string> is_always_on_top() const;
    // Lets pointer events pass through the window (an empty input shape) or catches them again.
    Outcome set_ignore_cursor_events(bool ignore) const;
    // Catches pointer events only inside these rectangles (inner coordinates); everywhere else
    // they pass through to what lies below. An empty list lets every event through.
    Outcome set_input_region(std::vector<Rect> region) const;
    // What the window draws over the screen (inner coordinates), or none for all of it. Where the
    // screen does not composite, X shows a transparent window's clear pixels as black: there the
    // window is shaped, for drawing and pointer input, to these parts, and what lies outside them
    // stays visible and clickable. Where a compositor runs the window keeps its whole rectangle.
    // A compositor starting or stopping is followed.
    Outcome set_drawn_region(std::optional<std::vector<RoundedRect>> region) const;
    // Whether the window may take the keyboard focus (window and web view).
    Outcome set_focusable(bool focusable) const;
    // Leaves the window out of the taskbar and the pager, or puts it back.
    Outcome set_skip_taskbar(bool skip) const;
    // Full screen on the monitor the window is on, or on the named monitor (see monitors()).
    Outcome set_fullscreen(bool fullscreen, std::optional<std::string> monitor = std::nullopt) const;
    // The monitor the window lies on most (the nearest one when it lies on none).
    Result<Monitor, std::string> monitor() const;
    // Limits of the inner size; a missing value lifts that limit.
    Outcome set_size_limits(std::optional<Size> min, std::optional<Size> max) const;
    Result<bool, std::string> is_visible() const;
    Result<bool, std::string> is_focused() const;
    Result<bool, std::string> is_maximized() const;
    Result<bool, std::string> is_minimized() const;
    Result<bool, std::string> is_fullscreen() const;
    Result<bool, std::string> is_decorated() const;
    Result<bool, std::string> is_resizable() const;
    Outcome toggle_maximize() const;
    // Brings a minimised window back.
    Outcome unminimize() const;
    // Starts a window-manager move of the window, following the pointer.
    Outcome start_dragging() const;
    Result<WindowState, std::string> state() const;
    // Sends all keyboard and/or pointer input to this window, which must be shown (its shown
    // event came); fails when another program holds a grab. The grab ends with release_input(),
    // and by itself when the window is hidden or destroyed or its page crashes.
    Outcome grab_input(InputGrab grab) const;
    Outcome release_input() const;
    // From now on the page's `window.__vexoDevicePointers` is a queue of the pointer's positions in
    // the window in device pixels, one [kind, x, y] pushed ahead of each press (kind 1) and release
    // (2) of the main button and each move (0) with a button held before the web view takes it:
    // the page's own events give whole page pixels only, and the engine may hold events back or
    // merge moves, so the page pairs each event with its entry (ui overlay/device-pointer.ts). The
    // queue is there, empty, as soon as the page is loaded, so the page knows positions will come.
    Outcome hand_device_pointer() const;
    Result<Theme, std::string> theme() const;
    // The GTK window behind this window, for what the framework does not cover. Main thread only
    // (fails elsewhere); the pointer is valid until the window is destroyed.
    Result<GtkWindow*, std::string> gtk_window() const;
    // While held, the window is mapped cut to one pixel and lets the pointer through (its web view
    // draws) but is not shown whole when its page draws: the program lets go once the page shows
    // what it should, and the window is shown whole after the page's next frame. Ends when the
    // window is hidden.
    Outcome hold_veil(bool hold) const;
    // Ends the page's web process of a hidden window, giving back all it held; the next show or
    // show_inactive loads the page again, and the window appears once it has drawn. Fails for a
    // visible window.
    Outcome release_page() const;
    // The URL the web view shows.
    Result<std::string, std::string> url() const;
    // Loads a URL relative to the page origin ("index.html?window=pin").
    Outcome navigate(std::string relative_url) const;

private:
    std::shared_ptr<detail::AppImpl> app_;
    std::string label_;
};

}  // namespace vexo::fw
