/*
 * Turns an item's file into a small PNG. An image has its size checked, is decoded whole by
 * gdk-pixbuf and then scaled, while a video gives one GStreamer frame that is requested at the
 * final size. Both paths end in encode_png, which wants 8-bit RGB or RGBA rows. Failures travel
 * back as ThumbnailError values, and their text is only put together when message() is called.
 * Nothing is cached or locked here.
 */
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

// Touches only A to Z, so the result does not depend on the locale.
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
    // The extension comes with its dot, which is cut off: "Photo.JPG" gives ".JPG", then "jpg",
    // and so the "jpeg" loader. A name that ends in a bare dot leaves an empty text, which matches
    // no entry.
    ext = lower_ascii(ext.substr(1));
    static constexpr std::array<std::pair<std::string_view, const char*>, 9> kLoaders{{
        {"png", "png"}, {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"gif", "gif"}, {"bmp", "bmp"},
        {"tif", "tiff"}, {"tiff", "tiff"}, {"webp", "webp"}, {"ico", "ico"},
    }};
    for (const auto& [e, loader] : kLoaders)
        if (e == ext) return loader;
    return nullptr;
}

// The decoder's own words where it has them, else `otherwise`; the error is freed.
ThumbnailError decoder_failure(GError* error, ThumbnailFailure otherwise) {
    // There may be no GError, for instance when reading the file failed rather than the decoder.
    if (!error) return otherwise;
    ThumbnailError failed = ThumbnailError::decoder_text(error->message);
    g_error_free(error);
    return failed;
}

// Checks run from cheap to costly: extension, size, pixel count, and only then the decoding
// itself. The loader is fixed by the extension, so a file whose content is of another format fails
// in that loader.
Result<Pixbuf, ThumbnailError> decode_image(const std::filesystem::path& path) {
    const char* type = loader_for_extension(path);
    if (!type) return err(ThumbnailFailure::no_decoder_for_extension);
    int width = 0, height = 0;
    // Reads only as much of the file as the size needs, so the pixel limit below applies before
    // memory for the picture is allocated.
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0)
        return err(ThumbnailFailure::size_unreadable);
    // Widened before multiplying, since 50,000 × 50,000 would overflow an int. 20,000 × 5,000 is
    // exactly the limit and still passes.
    if (std::uint64_t(width) * std::uint64_t(height) > kThumbnailMaxSourcePixels)
        return err(ThumbnailFailure::too_many_pixels);

    std::ifstream in(path, std::ios::binary);
    if (!in) return err(ThumbnailFailure::not_opened);
    GError* error = nullptr;
    // The new loader arrives with one reference, which adopt takes over without adding another.
    auto loader = fw::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(type, &error));
    if (!loader) return err(decoder_failure(error, ThumbnailFailure::no_decoder));
    std::array<char, 65536> chunk;
    bool ok = true;
    while (ok && in) {
        in.read(chunk.data(), chunk.size());
        // The last read usually falls short and sets the stream's fail state, yet gcount still
        // tells how many bytes arrived. A file of 70,000 bytes is written as 65,536 and then
        // 4,464, after which the loop ends.
        if (in.gcount() > 0)
            ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk.data()),
                                         gsize(in.gcount()), &error);
    }
    // The end of the file does not set bad(), so only a real read error counts as a failure here.
    if (ok && in.bad()) ok = false;
    // Closing is required even after a failed write; its own error then adds nothing.
    bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr);
    if (!ok || !closed) return err(decoder_failure(error, ThumbnailFailure::not_read));
    GdkPixbuf* frame = gdk_pixbuf_loader_get_pixbuf(loader.get());  // a GIF's first frame
    if (!frame) return err(ThumbnailFailure::no_picture);
    // The scaler's output goes to encode_png as it is, and that takes 8-bit samples only.
    if (gdk_pixbuf_get_bits_per_sample(frame) != 8 || gdk_pixbuf_get_colorspace(frame) != GDK_COLORSPACE_RGB)
        return err(ThumbnailFailure::unsupported_layout);
    // The loader owns the frame, so a reference of our own is needed for it to outlive the loader.
    return Pixbuf::retain(frame);
}

Result<Bytes, ThumbnailError> video_thumbnail(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    auto info = media::probe_media_info(path);
    if (!info) return err(ThumbnailFailure::video_not_probed);
    // The decoder is asked for the thumbnail size itself, so no full-size frame has to be scaled
    // here.
    const PixelSize size = video_thumbnail_size(info->width, info->height);
    auto decoder = media::start_video_decoder(path, size.width, size.height, false);
    if (!decoder.ok()) return err(std::move(decoder).error());
    media::VideoDecoder dec = std::move(decoder).value();
    // Blocks until a frame, the end of the stream or the timeout. The wait is turned from
    // milliseconds into nanoseconds: 10 seconds are 10,000 × 1,000,000.
    media::GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(
        GST_APP_SINK(dec.sink.get()), GstClockTime(wait.count()) * GST_MSECOND));
    // A missing sample does not say why. The bus is checked without waiting for an error or
    // end-of-stream message; when it holds neither, the time simply ran out.
    if (!sample) {
        media::GstRef<GstBus> bus(gst_element_get_bus(dec.pipeline.get()));
        if (!bus) return err(ThumbnailFailure::no_message_bus);
        media::GstMiniRef<GstMessage> message(
            gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        // The bus error's own text already holds the text of its cause.
        if (message) return err(media::media_error(media::bus_error_message(message.get(), "Thumbnail decoding").message));
        return err(ThumbnailFailure::no_frame_in_time);
    }
    auto frame = media::map_frame_region(sample.get(), media::PixelRegion{0, 0, size.width, size.height});
    // From here on only the mapped frame is read, so the sample and the pipeline reference are let
    // go before the PNG is encoded.
    sample.reset();
    dec.pipeline.reset();
    if (!frame.ok()) return err(std::move(frame).error());
    // For 640 × 360 this is 640 × 4 × 360 = 921,600 bytes. A shorter frame would make the encoder
    // read past its end.
    const std::uint64_t needed = std::uint64_t{size.width} * 4 * size.height;  // both factors fit 32 bits
    if (frame->size() < needed) return err(ThumbnailFailure::frame_too_small);
    return encode_png(frame->data(), size.width, size.height, std::size_t{size.width} * 4, 4);
}

Result<Bytes, ThumbnailError> image_thumbnail(const std::filesystem::path& path) {
    Pixbuf source = TRY(decode_image(path));
    const PixelSize size = image_thumbnail_size(gdk_pixbuf_get_width(source.get()), gdk_pixbuf_get_height(source.get()));
    // Returns a new picture, or null when memory for it runs out. Small images are enlarged here
    // too.
    auto scaled = Pixbuf::adopt(gdk_pixbuf_scale_simple(source.get(), int(size.width), int(size.height), GDK_INTERP_TILES));
    if (!scaled) return err(ThumbnailFailure::not_scaled);
    // The picture's own row stride is passed because gdk-pixbuf may pad its rows. There are 4
    // channels with alpha and 3 without.
    return encode_png(gdk_pixbuf_read_pixels(scaled.get()), size.width, size.height,
                      std::size_t(gdk_pixbuf_get_rowstride(scaled.get())), gdk_pixbuf_get_n_channels(scaled.get()));
}

}  // namespace

std::string_view fixed_message(ThumbnailFailure failure) {
    switch (failure) {
        case ThumbnailFailure::no_decoder_for_extension: return "no image decoder for this file extension";
        case ThumbnailFailure::size_unreadable: return "the image size could not be read";
        case ThumbnailFailure::too_many_pixels: return "the image has too many pixels for a thumbnail";
        case ThumbnailFailure::not_opened: return "the image could not be opened";
        case ThumbnailFailure::no_decoder: return "no decoder";
        case ThumbnailFailure::not_read: return "the image could not be read";
        case ThumbnailFailure::no_picture: return "the image has no picture";
        case ThumbnailFailure::unsupported_layout: return "unsupported pixel layout";
        case ThumbnailFailure::not_scaled: return "the image could not be scaled";
        case ThumbnailFailure::video_not_probed: return "the video could not be probed";
        case ThumbnailFailure::no_message_bus: return "the decoder has no message bus";
        case ThumbnailFailure::no_frame_in_time: return "no video frame was decoded in time";
        case ThumbnailFailure::frame_too_small: return "the decoded frame is too small";
        case ThumbnailFailure::invalid_picture: return "invalid picture for PNG encoding";
        case ThumbnailFailure::no_png_encoder: return "PNG encoder unavailable";
        case ThumbnailFailure::png_encoding_failed: return "PNG encoding failed";
        // These two carry their text in the ThumbnailError, so they fall through to the empty
        // result.
        case ThumbnailFailure::decoder:
        case ThumbnailFailure::media: break;
    }
    return {};
}

ThumbnailError ThumbnailError::decoder_text(std::string text) {
    ThumbnailError e(ThumbnailFailure::decoder);
    e.decoder = std::move(text);
    return e;
}

std::string ThumbnailError::message() const {
    switch (failure) {
        case ThumbnailFailure::decoder: return decoder;
        case ThumbnailFailure::media: return media.chain();
        default: return std::string(fixed_message(failure));
    }
}

PixelSize video_thumbnail_size(std::uint64_t width, std::uint64_t height) {
    // Also keeps the divisions below from dividing by zero.
    if (width == 0 || height == 0) return {1, 1};
    if (std::max(width, height) <= kThumbnailMaxEdge) return {std::uint32_t(width), std::uint32_t(height)};
    // The division rounds down and the max lifts a zero to 1. 1080 × 1920 becomes 360 × 640 here,
    // and 4000 × 1 becomes 640 × 1 on the next line.
    if (height > width) return {std::uint32_t(std::max<std::uint64_t>(1, width * kThumbnailMaxEdge / height)), kThumbnailMaxEdge};
    return {kThumbnailMaxEdge, std::uint32_t(std::max<std::uint64_t>(1, height * kThumbnailMaxEdge / width))};
}

PixelSize image_thumbnail_size(std::uint64_t width, std::uint64_t height) {
    const double edge = kThumbnailMaxEdge;
    // The smaller ratio makes both sides fit. 1000 × 500 has ratios 0.64 and 1.28 and becomes 640
    // × 320; 64 × 32 has 10 and 20 and grows to the same size. Both sides must be above zero, as
    // each is a divisor.
    const double ratio = std::min(edge / double(width), edge / double(height));
    auto side = [&](std::uint64_t n) {
        // Rounds to the nearest pixel and then clamps: for 3000 × 2 the height comes to about
        // 0.43, rounds to 0 and is raised to 1.
        return std::uint32_t(std::clamp(std::llround(double(n) * ratio), 1LL, (long long)kThumbnailMaxEdge));
    };
    return {side(width), side(height)};
}

Result<Bytes, ThumbnailError> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                         std::size_t stride, int channels) {
    // Each row must hold all its pixels: 640 RGBA pixels need a stride of at least 2,560 bytes.
    if (width == 0 || height == 0 || (channels != 3 && channels != 4) || stride < std::size_t{width} * channels)
        return err(ThumbnailFailure::invalid_picture);
    return util::encode_fast_png(pixels, width, height, stride, channels).map_error([](const util::PngEncodeError& e) {
        return ThumbnailError(e.no_encoder ? ThumbnailFailure::no_png_encoder : ThumbnailFailure::png_encoding_failed);
    });
}

Result<Bytes, ThumbnailError> make_thumbnail_png(records::AssetKind kind, const std::filesystem::path& path,
                                                 std::chrono::milliseconds frame_wait) {
    // The wait applies to videos alone. The helpers have returned by the next statement, so their
    // pictures and decoders are already released when the heap is trimmed, after a failure as
    // well.
    auto png = kind == records::AssetKind::Video ? video_thumbnail(path, frame_wait) : image_thumbnail(path);
    // The whole decoded picture (and a video's decoder frames) went back to the heap, where the
    // serving threads' arenas would keep it for the rest of the program's life.
    util::give_back_free_memory();
    return png;
}

}  // namespace vexo::protocol
