// Decoded raster images as the engine receives them (any sample layout the codecs produce), their
// conversion to 8-bit RGB, and the decoders the runtime program uses for image files.
#pragma once

#include "framework/base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet {

// Sample type of every channel; samples are native-endian, channels interleaved, rows tightly packed.
enum class SampleType : uint8_t { U8, U16, F32 };

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    SampleType sample = SampleType::U8;
    std::vector<uint8_t> data;

    size_t bytes_per_pixel() const;
    bool valid() const;  // size of data matches width × height × pixel size, 1..4 channels

    static Image rgb8(uint32_t width, uint32_t height);  // zero-filled
};

// 8-bit RGB copy: grey replicated, wider samples scaled to 8 bits, alpha dropped without compositing.
Image to_rgb8(const Image& image);

// Largest decoded image accepted by load_image, in bytes.
inline constexpr uint64_t kMaxDecodedImageBytes = 536'870'912;

// Decodes the first frame of a PNG, JPEG, BMP, GIF, WebP or TIFF file, the format chosen by the file
// name's extension. The error is the decoder's text (the system's for a file that cannot be opened).
vexo::Result<Image, std::string> load_image(const std::filesystem::path& path);
// Same for bytes in memory, the format taken from the content.
vexo::Result<Image, std::string> decode_image(const std::vector<uint8_t>& bytes);

}  // namespace quillet
