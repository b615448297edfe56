// A confirmed selection without marks needs no picture from the page: the core cuts it out of the
// frozen rows and encodes it itself (off the main thread), then confirms it exactly as if the page
// had sent that PNG, every check included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/platform/frozen_capture.h"

namespace vexo::capture {

// The PNG of the a × b pixels at the selection's origin (sx, sy, logical pixels), placed and clamped
// as the annotation source is. Any thread.
Result<std::vector<std::uint8_t>, std::string> cut_frozen_pixels(const platform::FrozenCapture& frozen, std::uint32_t a,
                                                                 std::uint32_t b, double sx, double sy);

struct CutSelection {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0, height = 0;
};

// The selection of the session's prepared annotation (which must have no marks) as PNG, for the
// overlay `caller` whose token header names that preparation. Any thread.
Result<CutSelection, std::string> cut_prepared_selection(const fw::App& app, std::string_view caller,
                                                         std::optional<std::string_view> token_header);

}  // namespace vexo::capture
