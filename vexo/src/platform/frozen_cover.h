// X11: the frozen screen, dimmed as the overlay's page first draws it, shown in a plain window of
// its own the moment the screen is frozen. The overlay's page takes its capture, loads the picture
// and draws beneath it; the cover goes once the overlay is shown whole. The screen thus shows the
// frozen picture from the first instant, never the live screen, black or an empty window, and the
// page's own paint follows it (its panels and hints appear as it draws).
//
// The cover holds the pointer and the keyboard from the start of a capture, before its picture is
// there, so that no press or key reaches the windows below while the screen is being frozen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/base/panic.h"
#include "vexo/src/platform/frozen_capture.h"

namespace vexo::platform {

// The overlay page's dimming while nothing is chosen: black at a quarter over the picture.
inline constexpr double kCoverDimming = 0.25;

// The picture dimmed, in the X server's pixel order (B, G, R, pad); placed in device pixels.
struct CoverPicture {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgrx;
};

// Any thread: the cover of an X11 capture darkened by `dimming` (0 to 1); none without rows.
std::optional<CoverPicture> cover_picture(const FrozenCapture& frozen, double dimming);

// The latest press of the main button while the cover held the pointer, from the picture's
// top-left corner in device pixels; `released_x`/`released_y` where it was let go, if it was.
struct CoverPress {
    std::int32_t x = 0, y = 0;
    std::uint32_t time = 0;  // the X server's
    bool held = true;
    std::int32_t released_x = 0, released_y = 0;
};

// What the input held so far amounts to.
struct CoverInput {
    std::optional<CoverPress> press;
    bool cancelled = false;  // a right-click or Escape: the user abandons the capture
};

// A connection to the X server of its own, so that neither the main thread nor the toolkit hold it
// up: it grabs the pointer and the keyboard at once (taking the keyboard as soon as a shortcut's
// key lets it go), later shows the picture above every window, and notes the input it gets for
// the overlay that follows. A right-click or Escape cancels: the picture and the grabs go at once
// and `on_cancel` runs on the cover's own thread. Any thread; destroying it takes everything away.
class FrozenCover {
public:
    // None without an X display or a 24-bit true-colour visual.
    static std::unique_ptr<FrozenCover> take_input(std::function<void()> on_cancel);
    ~FrozenCover();
    FrozenCover(const FrozenCover&) = delete;
    FrozenCover& operator=(const FrozenCover&) = delete;

    // Puts the picture over the screen; false when the screen cannot hold it. On the screen when
    // this returns.
    bool show(const CoverPicture& picture);
    bool shown() const;

    // Takes the picture away, then lets go of the pointer and the keyboard for a window that grabs
    // them next; what the server sent until then is counted in. Given the X window that takes over
    // (`successor`, shown whole), the picture stays, just beneath it, until the cover is destroyed.
    CoverInput release_input(unsigned long successor = 0);
    CoverInput input();
    // After release_input with a successor: the picture beneath it goes, the pieces of it over
    // windows that stay above the successor (override-redirect ones) stay; whether there are any.
    bool leave_pieces_only();

private:
    explicit FrozenCover(void* display, std::function<void()> on_cancel);
    void watch();
    void read_events();  // the lock held
    void grab();         // the lock held
    void cover_windows_above(unsigned long successor);  // the lock held

    mutable std::mutex mutex_;
    void* display_;  // the connection: closing it destroys the window
    unsigned long window_ = 0;
    std::int32_t origin_x_ = 0, origin_y_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
    unsigned long pixmap_ = 0;  // the picture, freed with the connection
    unsigned long above_ = 0;   // its pieces over windows above the successor
    bool pointer_held_ = false, keyboard_held_ = false, released_ = false, cancel_done_ = false;
    CoverInput input_;
    std::optional<CoverPress> root_press_;  // in the root window's pixels
    std::function<void()> on_cancel_;
    int wake_ = -1;  // an eventfd that ends the watch
    ThreadHandle watcher_;
};

}  // namespace vexo::platform
