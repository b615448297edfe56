// The X server as a capture source, over xcb: the pointer, the RandR 1.5 monitors (the root as one
// monitor when none is listed), a monitor's pixels as RGBA (MIT-SHM, plain GetImage without it),
// the scale from Xft.dpi ÷ 96, and the client windows in stacking order. Each X11Screen is one
// short-lived connection of its caller's thread.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::platform {

struct X11Monitor {
    std::uint32_t id = 0;  // the monitor's name atom; the root window's id for the whole screen
    std::string name;
    std::int32_t x = 0, y = 0;  // device pixels
    std::uint32_t width = 0, height = 0;
};

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4, rows top first
};

struct X11ClientWindow {
    std::uint32_t window = 0;
    std::optional<std::uint32_t> pid;
    std::optional<bool> minimized;  // none when _NET_WM_STATE cannot be read
    std::optional<std::int32_t> x, y;
    std::optional<std::uint32_t> width, height;
};

class X11Screen {
public:
    // Connects to the display named by the environment.
    static Result<std::unique_ptr<X11Screen>, std::string> open();
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t root() const { return root_; }

    Result<std::pair<std::int32_t, std::int32_t>, std::string> pointer();
    Result<std::vector<X11Monitor>, std::string> monitors();
    // The first monitor containing the point.
    Result<X11Monitor, std::string> monitor_at(std::int32_t x, std::int32_t y);
    // Xft.dpi ÷ 96 from the root's resource database; none when it is not set.
    std::optional<double> scale_factor();
    Result<RgbaImage, std::string> capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    // _NET_CLIENT_LIST_STACKING, bottom first.
    Result<std::vector<X11ClientWindow>, std::string> client_windows();

    // A 32-bit property value (format 32, at least 4 bytes), none without one.
    Result<std::optional<std::uint32_t>, std::string> u32_property(xcb_window_t window, std::string_view atom,
                                                                   xcb_atom_t type);
    Result<xcb_atom_t, std::string> atom(std::string_view name, bool only_if_exists = false);

private:
    X11Screen(xcb_connection_t* conn, xcb_window_t root, const xcb_screen_t* screen)
        : conn_(conn), root_(root), screen_(screen) {}
    Result<RgbaImage, std::string> capture_shm(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);
    Result<RgbaImage, std::string> capture_plain(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h);

    xcb_connection_t* conn_;
    xcb_window_t root_;
    const xcb_screen_t* screen_;
};

// The text of an xcb request error.
std::string x11_error_text(const xcb_generic_error_t* error);

}  // namespace vexo::platform
