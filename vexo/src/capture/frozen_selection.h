// A confirmed selection whose picture the core makes itself: without marks it is cut out of the
// frozen rows; with marks the page hands over only the parts it drew on (no PNG encoded in the web
// view, no whole picture read back from its canvas), which the core lays over the frozen rows.
// Either way the core encodes it (off the main thread), then confirms it exactly as if the page had
// sent that PNG, every check included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/frozen_capture.h"

namespace vexo::capture {

// The PNG of the a × b pixels at the selection's origin (sx, sy, logical pixels), placed and clamped
// as the annotation source is. Any thread.
Result<std::vector<std::uint8_t>, std::string> cut_frozen_pixels(const platform::FrozenCapture& frozen, std::uint32_t a,
                                                                 std::uint32_t b, double sx, double sy);

struct CutSelection {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0, height = 0;
    // The unmarked pixels under a marked selection, as PNG.
    std::optional<std::string> annotation_source;
};

// The selection of the session's prepared annotation (which must have no marks) as PNG, for the
// overlay `caller` whose token header names that preparation. Any thread.
Result<CutSelection, std::string> cut_prepared_selection(const CaptureContext& ctx, std::string_view caller,
                                                         std::optional<std::string_view> token_header);

// The parts of a marked selection the page drew on, laid over `picture` (width × height RGBA rows).
// `patches`: a little-endian u32 count, then x, y, width, height (u32 each, pixels) per patch, then
// each patch's RGBA rows in that order. Nothing is laid unless every patch fits and the sizes add up.
Result<void, std::string> lay_drawn_patches(std::span<std::uint8_t> picture, std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> patches);

// The prepared selection's frozen pixels with the page's drawn patches laid over them, as PNG; with
// marks also the annotation source, both encoded at once. Any thread.
Result<CutSelection, std::string> encode_drawn_selection(const CaptureContext& ctx, std::string_view caller,
                                                         std::optional<std::string_view> token_header,
                                                         std::span<const std::uint8_t> patches);

}  // namespace vexo::capture
