// A PNG writer for big screen pictures that must be on disk at once (a confirmed capture): the rows
// are cut into strips that are filtered and deflated on threads of their own, then joined into one
// zlib stream, so a 4K selection takes a fraction of a single encoder's time. Every row uses the
// Sub filter and zlib's run-length strategy at level 1, which suits screen content: flat areas and
// repeated pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/util/png.h"

namespace vexo::util {

// Packed 8-bit rows `stride` bytes apart, with `channels` 3 (RGB) or 4 (RGBA), as PNG without
// ancillary chunks, on up to `threads` threads (the calling one included).
Result<std::vector<std::uint8_t>, PngEncodeError> encode_png_in_strips(const std::uint8_t* pixels, std::uint32_t width,
                                                                       std::uint32_t height, std::size_t stride,
                                                                       int channels, unsigned threads);

// The number of strips worth running for a picture of this size on this machine.
unsigned png_strip_threads(std::uint32_t width, std::uint32_t height);

}  // namespace vexo::util
