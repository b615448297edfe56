// Pinned screenshots: one library image in a frameless always-on-top window labelled "pin-<id>",
// opened where the capture was taken when its display is still there, otherwise fitted and
// centred on the monitor under the pointer. Pinning an item already pinned raises its window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/records/library.h"

namespace vexo::capture {

inline constexpr std::string_view kPinWindowTitle = "Pinned Screenshot — Vexo";

// Where a pin window goes, in logical pixels; the image's size and the chosen monitor's scale.
struct PinGeometry {
    double x = 0, y = 0, width = 0, height = 0;
    std::uint64_t pixel_width = 0, pixel_height = 0;
    double scale = 1;
    bool operator==(const PinGeometry&) const = default;
};

// The first remembered placement whose item and pixel size all equal these (caller holds the lock).
std::optional<CapturePlacement> find_capture_placement(const std::vector<CapturePlacement>& placements,
                                                       const records::Uuid& item, std::uint64_t pixel_width,
                                                       std::uint64_t pixel_height);
// The placement in window units when a monitor of the same device scale (at the page `zoom`) still
// contains it (one physical pixel of slack).
std::optional<PinGeometry> match_capture_placement(const std::optional<CapturePlacement>& placement,
                                                   std::span<const fw::Monitor> monitors, double zoom);

// The image's window size in an area: never more than one image pixel per `limit_scale` logical
// pixels, inside 680 × 480, at least 80 × 60 (or the area), centred. An image more than twice as
// tall as wide is clamped per side instead of scaled.
fw::Rect fit_pin_rect(double pixel_width, double pixel_height, const fw::Rect& area, double limit_scale);
// The fallback size: the rule in a 680 × 480 area at one image pixel per logical pixel.
fw::Rect fit_pinned_window_size(std::int64_t pixel_width, std::int64_t pixel_height, const fw::Rect& area);
// The rule on a monitor: its logical rectangle, and no more than one image pixel per physical pixel.
PinGeometry fit_pin_on_monitor(const fw::Monitor& monitor, std::uint64_t pixel_width, std::uint64_t pixel_height);
// The given geometry, else the fit on the monitor under the pointer (else the primary one); none
// when no monitor is known.
std::optional<PinGeometry> fit_pin_window(const std::optional<PinGeometry>& geometry, const fw::App& app,
                                          std::uint64_t pixel_width, std::uint64_t pixel_height);

// Sets the window on top, sends it "pin-on-top" and brings it forward.
Result<void, std::string> repin_screenshot_window(const fw::App& app, const fw::Window& window);
// Shows, unminimises and focuses the window.
Result<void, std::string> restore_screenshot_window(const fw::Window& window);

// Fixes the pin window's aspect ratio and minimum size, then shows and presents it (any thread).
Result<void, std::string> show_pinned_window(const fw::App& app, const fw::Window& window, double width,
                                             double height);

struct PinWindowRequest {
    std::string label;
    records::Uuid item_id;
    std::optional<PinGeometry> geometry;
    double width = 0, height = 0;  // logical content size
};
// Builds and shows the pin window, or raises one another request built meanwhile (blocking pool).
Result<void, std::string> pin_window_task(const fw::App& app, const PinWindowRequest& request);

// An image, not in the trash and without recognised text.
bool is_pinnable(const records::CaptureAsset& item);

// Checks the item, raises its open pin window or opens a new one. Not on the main thread.
Result<void, std::string> pin_screenshot(const CaptureContext& ctx, std::string_view id_text);

}  // namespace vexo::capture
