// The frozen screen: one still image of the display the user works on, with the display's identity,
// the overlay geometry and the windows offered for window selection. X11 asks the X server for the
// monitor under the pointer; Wayland runs grim and falls back to the Screenshot portal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/recording.h"
#include "vexo/src/platform/portal_screenshot.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/x11_screen.h"

namespace vexo::platform {

struct DisplayIdentity {
    std::uint32_t id = 0;
    std::string name;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    double scale = 1;
};

// A window's rectangle on the frozen monitor, in logical pixels, as the capture record carries it.
using WindowRect = records::RectDto;

// The PNG of an X11 capture, encoded on its first use: the overlay and an unmarked selection need
// only the rows, and encoding a whole screen would hold up the overlay by up to a fifth of a second.
struct LazyPng {
    std::once_flag once;
    std::shared_ptr<const std::vector<std::uint8_t>> png;
};

struct FrozenCapture {
    std::optional<DisplayIdentity> display;
    // PNG: the file Wayland delivered; on X11 empty, see frozen_png.
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    // The same picture as RGBA rows, for the overlay page and for cutting a confirmed selection.
    std::shared_ptr<const RgbaImage> pixels;
    std::shared_ptr<LazyPng> lazy_png;  // shared by every copy of one capture
    std::size_t pixel_width = 0, pixel_height = 0;
    OverlayGeometry geometry;
    std::vector<WindowRect> window_rects;
    // The display's top-left corner in the X server's device pixels (X11 only).
    double device_x = 0, device_y = 0;
};

// The picture as PNG: `image`, or the rows encoded once (any thread; the first caller pays);
// null when there is neither or the encoder failed.
std::shared_ptr<const std::vector<std::uint8_t>> frozen_png(const FrozenCapture& frozen);
// The picture as RGBA rows: `pixels`, or `image` decoded; null when neither is readable.
std::shared_ptr<const RgbaImage> frozen_rows(const FrozenCapture& frozen);

// Re-expresses an X11 capture in page pixels of `scale` device pixels each (the framework's device
// scale of its monitor): the geometry, the display's position and the window rectangles.
void use_device_scale(FrozenCapture& frozen, double scale);

// The Screenshot portal refused the request (response "other"): the one capture error that the
// capture start tells apart, to offer the access request.
struct PortalAccessNotGranted {
    PortalFailure failure;
    std::string text() const { return "Screen capture was cancelled or denied: " + failure.text; }
};

struct CaptureError {
    std::string text;
    std::optional<PortalAccessNotGranted> access_not_granted;
};

inline constexpr std::chrono::milliseconds kGrimTimeLimit{10000};

// True while a "vexo-frozen-capture" thread captures; claimed by the capture start.
std::atomic<bool>& frozen_capture_running();

CaptureError screenshot_denied_error(PortalFailure failure);
// The portal request under its time limit, failures made capture errors.
Result<std::string, CaptureError> portal_screenshot_with_timeout();

Result<FrozenCapture, CaptureError> capture_frozen_screen();

// Body of the thread "vexo-frozen-capture": captures, clears the running flag, then hands the one
// result to `send`. A capture that panics clears the flag and sends nothing.
void run_frozen_capture_thread(std::function<void(Result<FrozenCapture, CaptureError>)> send);

// The Wayland path's pieces, for tests: grim's command line and the portal URI's local path.
std::vector<std::string> grim_command(const std::optional<HyprlandMonitor>& monitor);
Result<std::string, std::string> portal_uri_path(std::string_view uri);

}  // namespace vexo::platform
