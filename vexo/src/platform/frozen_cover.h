// X11: the frozen screen, dimmed as the overlay's page first draws it, shown in a plain window of
// its own the moment the screen is frozen. The overlay's page takes its capture, loads the picture
// and draws beneath it; the cover goes once the overlay is shown whole. The screen thus shows the
// frozen picture from the first instant, never the live screen, black or an empty window, and the
// page's own paint follows it (its panels and hints appear as it draws).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// The latest press of a pointer button (1 to 3) on the cover, from its top-left corner in device
// pixels; `released_x`/`released_y` where it was let go, if it was while the cover was up.
struct CoverPress {
    std::int32_t x = 0, y = 0;
    unsigned button = 0;
    std::uint32_t time = 0;  // the X server's
    bool held = true;
    std::int32_t released_x = 0, released_y = 0;
};

// The picture shown above every window, over a connection to the X server of its own, so that
// neither the main thread nor the toolkit hold it up; it keeps the pointer's clicks so that nothing
// below gets them, and notes them for the overlay that follows. Any thread, one at a time;
// destroying it takes the picture away and ends the pointer grab a press on it began.
class FrozenCover {
public:
    // None when the screen cannot show it (no X display, a visual other than 24-bit true colour).
    static std::unique_ptr<FrozenCover> show(const CoverPicture& picture);
    ~FrozenCover();
    FrozenCover(const FrozenCover&) = delete;
    FrozenCover& operator=(const FrozenCover&) = delete;

    // The press made on it so far, if any: what the X server has sent by now.
    std::optional<CoverPress> press();

private:
    explicit FrozenCover(void* display) : display_(display) {}
    void* display_;  // the connection: closing it destroys the window
    std::optional<CoverPress> press_;
};

}  // namespace vexo::platform
