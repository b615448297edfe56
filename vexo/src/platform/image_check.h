// Decoding of captured images under limits: a frozen screen, a confirmed capture and the portal's
// file are checked (and their size learnt) before anything trusts them. PNG goes through libpng;
// other formats (a portal may write JPEG) through gdk-pixbuf.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "framework/base/result.h"
#include "vexo/src/platform/x11_screen.h"

namespace vexo::platform {

struct ImageLimits {
    std::uint64_t max_width = 16384, max_height = 16384;
    std::uint64_t max_alloc = 268435456;
};

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::span<const std::uint8_t> bytes);

enum class PictureFormat : std::uint8_t { png, jpeg, webp, gif };
struct PictureHeader {
    PictureFormat format = PictureFormat::png;
    std::uint64_t width = 0, height = 0;
};
// The format and pixel size a picture declares in its header (PNG IHDR, JPEG SOF, WebP VP8, VP8L
// or VP8X, GIF logical screen), read without any decoder, so a small file that unpacks into a
// huge picture is refused before anything is allocated for it. None for another format, a cut
// header or a zero size.
std::optional<PictureHeader> read_picture_header(std::span<const std::uint8_t> bytes);

// Whether a picture's file holds all of the picture, judged from its structure without decoding
// its pixels (a decoder fills what a cut file lacks with grey and says nothing): PNG chunks whose
// lengths and checksums hold, up to IEND; JPEG segments and scans up to the end-of-image marker;
// a WebP file as long as its RIFF header says; GIF blocks up to the trailer.
bool picture_is_whole(std::span<const std::uint8_t> bytes, PictureFormat format);
// A whole GIF's length: the sum of its frames' delays in seconds (0 without any); none when the
// file is not a whole GIF.
std::optional<double> whole_gif_seconds(std::span<const std::uint8_t> bytes);

// The pixels of a PNG as 8-bit RGBA, or the decoder's error text.
Result<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// Decodes any supported image to learn its size; the pixels are dropped.
Result<std::pair<std::uint32_t, std::uint32_t>, std::string> decoded_image_size(std::span<const std::uint8_t> bytes,
                                                                                const ImageLimits& limits);

// The rectangle of `image` that starts at (x, y), width × height pixels; the caller keeps it inside.
RgbaImage crop_rgba(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height);

// RGBA at level 1 with every row filter tried (the fast preset), no ancillary chunks.
Result<std::vector<std::uint8_t>, std::string> encode_png_rgba(RgbaImage image);

}  // namespace vexo::platform
