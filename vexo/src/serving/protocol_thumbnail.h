// Item thumbnails for the `vexo` scheme: a PNG that fits 640 × 640, decoded from an image's file
// (a GIF's first frame) or from one frame of a video at the thumbnail size, encoded with fast
// compression and adaptive row filters.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "framework/base/result.h"
#include "vexo/records/library.h"
#include "vexo/src/serving/protocol_store.h"

namespace vexo::protocol {

inline constexpr std::uint32_t kThumbnailMaxEdge = 640;
// Larger images are refused rather than decoded: a full desktop capture or a long stitched page
// fits, a decompression bomb does not.
inline constexpr std::uint64_t kThumbnailMaxSourcePixels = 100'000'000;
inline constexpr std::chrono::seconds kVideoFrameWait{10};

struct PixelSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A video's thumbnail size: never enlarged, the longer side cut to 640, at least 1 × 1.
PixelSize video_thumbnail_size(std::uint64_t width, std::uint64_t height);
// An image's thumbnail size: scaled (up or down) to fit 640 × 640, each side at least 1.
PixelSize image_thumbnail_size(std::uint64_t width, std::uint64_t height);

// Packed 8-bit rows with `channels` of 3 (RGB) or 4 (RGBA) as PNG.
Result<Bytes, std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                      std::size_t stride, int channels);

// The thumbnail of an item of `kind` whose file is `path`. The failure text is for tests and
// logs only; the scheme answers any failure with a bare 404.
Result<Bytes, std::string> make_thumbnail_png(records::AssetKind kind, const std::filesystem::path& path,
                                              std::chrono::milliseconds frame_wait = kVideoFrameWait);

}  // namespace vexo::protocol
