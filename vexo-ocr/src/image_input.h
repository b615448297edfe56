// Opening the image of `recognize`: the format is the one the file name's extension names (never
// guessed from the content), the bytes must carry that format's signature, and the engine's codecs
// decode them within their memory limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo-ocr/engine/image.h"

namespace vexo::ocr {

enum class ImageFormat { png, jpeg, gif, webp, tiff, bmp, ico, pnm, tga, dds, hdr, openexr, farbfeld, qoi };

// The format an extension names (compared without regard to case), if any.
std::optional<ImageFormat> format_from_extension(std::string_view path);

// The decoded image, or the decoder's error text (the system's for a file that cannot be read).
vexo::Result<quillet::Image, std::string> open_image(const std::string& path);

}  // namespace vexo::ocr
