#include "vexo/src/serving/protocol_thumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "framework/gobject_ref.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_decode.h"
#include "vexo/src/util/memory.h"
#include "vexo/src/util/png.h"

namespace vexo::protocol {
namespace {

using Pixbuf = fw::GRef<GdkPixbuf>;

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The gdk-pixbuf loader that a file extension names. Only raster formats: a vector loader would
// follow references out of the file.
const char* loader_for_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return nullptr;
    ext = lower_ascii(ext.substr(1));
    static constexpr std::array<std::pair<std::string_view, const char*>, 9> kLoaders{{
        {"png", "png"}, {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"gif", "gif"}, {"bmp", "bmp"},
        {"tif", "tiff"}, {"tiff", "tiff"}, {"webp", "webp"}, {"ico", "ico"},
    }};
    for (const auto& [e, loader] : kLoaders)
        if (e == ext) return loader;
    return nullptr;
}

Result<Pixbuf, std::string> decode_image(const std::filesystem::path& path) {
    const char* type = loader_for_extension(path);
    if (!type) return err(std::string("no image decoder for this file extension"));
    int width = 0, height = 0;
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0)
        return err(std::string("the image size could not be read"));
    if (std::uint64_t(width) * std::uint64_t(height) > kThumbnailMaxSourcePixels)
        return err(std::string("the image has too many pixels for a thumbnail"));

    std::ifstream in(path, std::ios::binary);
    if (!in) return err(std::string("the image could not be opened"));
    GError* error = nullptr;
    auto loader = fw::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(type, &error));
    if (!loader) {
        std::string text = error ? error->message : "no decoder";
        if (error) g_error_free(error);
        return err(text);
    }
    std::array<char, 65536> chunk;
    bool ok = true;
    while (ok && in) {
        in.read(chunk.data(), chunk.size());
        if (in.gcount() > 0)
            ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk.data()),
                                         gsize(in.gcount()), &error);
    }
    if (ok && in.bad()) ok = false;
    // Closing is required even after a failed write; its own error then adds nothing.
    bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr);
    if (!ok || !closed) {
        std::string text = error ? error->message : "the image could not be read";
        if (error) g_error_free(error);
        return err(text);
    }
    GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());  // a GIF's first frame
    if (!frame) return err(std::string("the image has no picture"));
    if (gdk_pixbuf_get_bits_per_sample(frame) != 8 || gdk_pixbuf_get_colorspace(frame) != GDK_COLORSPACE_RGB)
        return err(std::string("unsupported pixel layout"));
    return Pixbuf::retain(frame);
}

Result<Bytes, std::string> video_thumbnail(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    auto info = media::probe_media_info(path);
    if (!info) return err(std::string("the video could not be probed"));
    const PixelSize size = video_thumbnail_size(info->width, info->height);
    auto decoder = media::start_video_decoder(path, size.width, size.height, false);
    if (!decoder.ok()) return err(decoder.error().chain());
    media::VideoDecoder dec = std::move(decoder).value();
    media::GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(
        GST_APP_SINK(dec.sink.get()), GstClockTime(wait.count()) * GST_MSECOND));
    if (!sample) {
        media::GstRef<GstBus> bus(gst_element_get_bus(dec.pipeline.get()));
        if (!bus) return err(std::string("the decoder has no message bus"));
        media::GstMiniRef<GstMessage> message(
            gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        if (message) return err(media::bus_error_message(message.get(), "Thumbnail decoding").message);
        return err(std::string("no video frame was decoded in time"));
    }
    auto frame = media::map_frame_region(sample.get(), media::PixelRegion{0, 0, size.width, size.height});
    sample.reset();
    dec.pipeline.reset();
    if (!frame.ok()) return err(frame.error().chain());
    const std::uint64_t needed = std::uint64_t{size.width} * 4 * size.height;  // both factors fit 32 bits
    if (frame->size() < needed) return err(std::string("the decoded frame is too small"));
    return encode_png(frame->data(), size.width, size.height, std::size_t{size.width} * 4, 4);
}

Result<Bytes, std::string> image_thumbnail(const std::filesystem::path& path) {
    Pixbuf source = TRY(decode_image(path));
    const PixelSize size = image_thumbnail_size(gdk_pixbuf_get_width(source.get()), gdk_pixbuf_get_height(source.get()));
    auto scaled = Pixbuf::adopt(gdk_pixbuf_scale_simple(source.get(), int(size.width), int(size.height), GDK_INTERP_TILES));
    if (!scaled) return err(std::string("the image could not be scaled"));
    return encode_png(gdk_pixbuf_read_pixels(scaled.get()), size.width, size.height,
                      std::size_t(gdk_pixbuf_get_rowstride(scaled.get())), gdk_pixbuf_get_n_channels(scaled.get()));
}

}  // namespace

PixelSize video_thumbnail_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return {1, 1};
    if (std::max(width, height) <= kThumbnailMaxEdge) return {std::uint32_t(width), std::uint32_t(height)};
    if (height > width) return {std::uint32_t(std::max<std::uint64_t>(1, width * kThumbnailMaxEdge / height)), kThumbnailMaxEdge};
    return {kThumbnailMaxEdge, std::uint32_t(std::max<std::uint64_t>(1, height * kThumbnailMaxEdge / width))};
}

PixelSize image_thumbnail_size(std::uint64_t width, std::uint64_t height) {
    const double edge = kThumbnailMaxEdge;
    const double ratio = std::min(edge / double(width), edge / double(height));
    auto side = [&](std::uint64_t n) {
        return std::uint32_t(std::clamp(std::llround(double(n) * ratio), 1LL, (long long)kThumbnailMaxEdge));
    };
    return {side(width), side(height)};
}

Result<Bytes, std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                      std::size_t stride, int channels) {
    if (width == 0 || height == 0 || (channels != 3 && channels != 4) || stride < std::size_t{width} * channels)
        return err(std::string("invalid picture for PNG encoding"));
    return util::encode_fast_png(pixels, width, height, stride, channels).map_error([](const util::PngEncodeError& e) {
        return std::string(e.no_encoder ? "PNG encoder unavailable" : "PNG encoding failed");
    });
}

Result<Bytes, std::string> make_thumbnail_png(records::AssetKind kind, const std::filesystem::path& path,
                                              std::chrono::milliseconds frame_wait) {
    auto png = kind == records::AssetKind::Video ? video_thumbnail(path, frame_wait) : image_thumbnail(path);
    // The whole decoded picture (and a video's decoder frames) went back to the heap, where the
    // serving threads' arenas would keep it for the rest of the program's life.
    util::give_back_free_memory();
    return png;
}

}  // namespace vexo::protocol
