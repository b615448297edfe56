// Windows: a GTK window holding one web view, known by a unique label. Window is a handle that
// may be used from any thread; every operation runs on the main thread (inline when called
// there) and fails with a clear text when the window no longer exists. Geometry is in logical
// pixels: inner = the web view's area, outer = with the window manager's frame.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/base/result.h"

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

enum class WindowEventKind { close_requested, focused, moved, resized, scale_changed, destroyed };

// Delivered on the main thread to the window-event handler.
struct WindowEvent {
    explicit WindowEvent(WindowEventKind k) : kind(k) {}
    WindowEventKind kind;
    bool focused = false;     // focused: gained (true) or lost (false)
    Position position;        // moved: the new outer position
    Size size;                // resized: the new inner size
    double scale_factor = 1;  // scale_changed: the new factor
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
    Outcome hide() const;
    Outcome focus() const;
    // Asks to close: the window-event handler sees close_requested and may prevent it.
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
    // The URL the web view shows.
    Result<std::string, std::string> url() const;
    // Loads a URL relative to the page origin ("index.html?window=pin").
    Outcome navigate(std::string relative_url) const;

private:
    std::shared_ptr<detail::AppImpl> app_;
    std::string label_;
};

}  // namespace vexo::fw
