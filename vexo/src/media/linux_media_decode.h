// Video decoding for GIF conversion and thumbnails: a decoder pipeline that delivers upright RGBA
// pictures of a requested size (optionally resampled to the GIF frame rate) to an appsink, and the
// GIF puller with cancellation, bus checks and a stall time-out.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <variant>

#include "vexo/src/media/linux_media.h"

namespace vexo::media {

inline constexpr std::uint32_t kGifFrameRate = 12;

struct VideoDecoder {
    Pipeline pipeline;
    GstRef<GstElement> sink;
};

MediaResult<VideoDecoder> start_video_decoder(const std::filesystem::path& path, std::uint32_t width,
                                              std::uint32_t height, bool gif_frame_rate);

struct EndOfVideo {};
using GifPull = std::variant<GstMiniRef<GstSample>, EndOfVideo>;

// The next sample, the end of the video, "GIF_CONVERSION_CANCELLED", a decoder error under
// "GIF decoding", or a stall of `stall_limit` since `last_frame`, which each frame moves forward.
MediaResult<GifPull> pull_gif_frame(GstElement* sink, GstBus* bus, const std::atomic<bool>& cancel,
                                    std::chrono::steady_clock::time_point& last_frame,
                                    std::chrono::nanoseconds stall_limit = std::chrono::seconds(15));

}  // namespace vexo::media
