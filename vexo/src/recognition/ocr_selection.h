// The overlay's selection cut out of the frozen screen as a PNG: the one crop that text and QR
// recognition of a selection share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/recording.h"
#include "vexo/src/platform/frozen_capture.h"

namespace vexo::recognition {

inline constexpr std::string_view kSelectionInvalid = "The OCR selection is invalid.";
inline constexpr std::string_view kFrozenInvalid = "The frozen capture image is invalid.";
inline constexpr std::string_view kFrozenSizeMismatch = "The frozen capture dimensions do not match.";
inline constexpr std::string_view kSelectionNotPrepared = "The OCR image could not be prepared.";

struct SelectionImage {
    std::string png;
    std::uint32_t width = 0, height = 0;
};

// `selection` is in display units of the frozen screen (origin top left); a selection may reach
// 0.01 units past an edge and is clipped there. Left and top round down, right and bottom up, so
// every pixel the selection touches is kept. Decodes and encodes: run it off the runtime's threads.
Result<SelectionImage, std::string> prepare_selection_image(const platform::FrozenCapture& frozen,
                                                            const records::RectDto& selection);

}  // namespace vexo::recognition
