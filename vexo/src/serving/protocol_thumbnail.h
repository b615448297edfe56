// Item thumbnails for the `vexo` scheme: a PNG that fits 640 × 640, decoded from an image's file
// (a GIF's first frame) or from one frame of a video at the thumbnail size, encoded with fast
// compression and adaptive row filters.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "framework/base/result.h"
#include "vexo/records/library.h"
#include "vexo/src/media/media_error.h"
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

// Why no thumbnail was made: one enumerator per failure with its fixed text; the two that wrap
// another error show its text.
enum class ThumbnailFailure : std::uint8_t {
    no_decoder_for_extension, size_unreadable, too_many_pixels, not_opened, no_decoder, not_read, no_picture,
    unsupported_layout, not_scaled, video_not_probed, no_message_bus, no_frame_in_time, frame_too_small,
    invalid_picture, no_png_encoder, png_encoding_failed,
    decoder,  // the image decoder's own text
    media,    // the video decoder's error
};

// The fixed text of `failure`; empty for those that wrap another error.
std::string_view fixed_message(ThumbnailFailure failure);

struct ThumbnailError {
    ThumbnailFailure failure = ThumbnailFailure::not_read;
    std::string decoder;                      // decoder
    media::MediaError media;                  // media; its whole chain is the text

    ThumbnailError(ThumbnailFailure f) : failure(f) {}
    ThumbnailError(media::MediaError e) : failure(ThumbnailFailure::media), media(std::move(e)) {}
    static ThumbnailError decoder_text(std::string text);

    std::string message() const;
};

// Packed 8-bit rows with `channels` of 3 (RGB) or 4 (RGBA) as PNG.
Result<Bytes, ThumbnailError> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                         std::size_t stride, int channels);

// The thumbnail of an item of `kind` whose file is `path`. The failure is for tests and logs
// only; the scheme answers any failure with a bare 404.
Result<Bytes, ThumbnailError> make_thumbnail_png(records::AssetKind kind, const std::filesystem::path& path,
                                                 std::chrono::milliseconds frame_wait = kVideoFrameWait);

}  // namespace vexo::protocol
