// The program's one PNG codec over libpng, errors as values: reading under limits of size and
// memory, and writing with the options each kind of file keeps (the fast preset for the
// program's own captures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vexo::util {

// --- reading ---

// What the file's header says, before any transformation.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0;
    int color_type = 0;          // libpng's PNG_COLOR_TYPE_*
    std::uint64_t row_bytes = 0;  // one row as stored
    // The rows as stored are already the decoded form (colour type 6 is RGB with alpha).
    bool stored_as_rgba8() const { return bit_depth == 8 && color_type == 6; }
};

struct PngReadLimits {
    std::uint64_t max_width = 0x7fffffff, max_height = 0x7fffffff;
    std::uint64_t max_pixel_bytes = UINT64_MAX;  // of the decoded 8-bit RGBA pixels
    // libpng's own allocations are charged against this (never credited back) when set.
    std::optional<std::uint64_t> memory_budget;
    // Seen once the header is read; false refuses the file before any pixel is decoded.
    std::function<bool(const PngHeader&)> accept;
};

// Pixels as 8-bit RGBA rows of width × 4 bytes (every colour type expanded, 16 bits cut to 8,
// grey made RGB, opaque alpha added), or none when the rows were only checked.
struct PngImage {
    PngHeader header;
    std::vector<std::uint8_t> rgba;
};

struct PngReadError {
    enum class Kind {
        not_png,       // no PNG signature
        no_decoder,    // libpng could not set up its structures
        too_large,     // wider or taller than the limits
        too_many_bytes,  // the decoded pixels exceed `max_pixel_bytes`
        refused,       // `accept` said no
        corrupt,       // libpng's text in `message`
    } kind;
    std::string message;
};

enum class PngPixels { rgba, checked_only };

// Decodes every row of `bytes`; `checked_only` reads them as stored without keeping them.
Result<PngImage, PngReadError> read_png(std::span<const std::uint8_t> bytes, const PngReadLimits& limits,
                                        PngPixels pixels = PngPixels::rgba);

// --- writing ---

// Packed 8-bit rows `stride` bytes apart, with `channels` 3 (RGB) or 4 (RGBA).
struct PngRows {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
    int channels = 4;
};

struct PngWriteOptions {
    std::optional<int> compression_level;  // zlib's level; libpng's default when none
    bool every_filter = false;             // every row filter tried; libpng's default choice otherwise
    std::string_view icc_profile;          // an iCCP chunk when not empty
    std::string_view icc_name = "sRGB";
};
// Level 1 with every row filter tried, no ancillary chunks.
inline constexpr PngWriteOptions kFastPng{1, true, {}};

struct PngEncodeError {
    bool no_encoder = false;  // libpng could not set up its structures
    std::string message;      // libpng's text otherwise ("Write Error" when `sink` refused)
};

// Hands the encoded bytes to `sink` piece by piece; false from it fails the write. The caller
// checks the picture's size.
using PngSink = std::function<bool(std::span<const std::uint8_t>)>;
Result<void, PngEncodeError> write_png(const PngRows& rows, const PngWriteOptions& options, const PngSink& sink);
Result<std::vector<std::uint8_t>, PngEncodeError> encode_png(const PngRows& rows, const PngWriteOptions& options);

inline Result<std::vector<std::uint8_t>, PngEncodeError> encode_fast_png(const std::uint8_t* pixels,
                                                                         std::uint32_t width, std::uint32_t height,
                                                                         std::size_t stride, int channels) {
    return encode_png({pixels, width, height, stride, channels}, kFastPng);
}

}  // namespace vexo::util
