#include "vexo/src/platform/image_check.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/gobject_ref.h"
#include "vexo/src/util/png.h"

namespace vexo::platform {

bool is_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0;
}

namespace {

std::uint64_t be16(const std::uint8_t* p) { return std::uint64_t(p[0]) << 8 | p[1]; }
std::uint64_t le16(const std::uint8_t* p) { return std::uint64_t(p[1]) << 8 | p[0]; }
std::uint64_t le24(const std::uint8_t* p) { return std::uint64_t(p[2]) << 16 | le16(p); }
std::uint64_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

std::optional<PictureHeader> sized(PictureFormat format, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return PictureHeader{format, width, height};
}

// The first start-of-frame segment's size; the markers before it are skipped by their lengths.
std::optional<PictureHeader> jpeg_header(std::span<const std::uint8_t> b) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image end or data before any frame
        const std::size_t length = be16(&b[at + 2]);
        if (length < 2) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 9 > b.size()) return std::nullopt;
            return sized(PictureFormat::jpeg, be16(&b[at + 7]), be16(&b[at + 5]));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<PictureHeader> webp_header(std::span<const std::uint8_t> b) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk(reinterpret_cast<const char*>(&b[12]), 4);
    const std::uint8_t* d = &b[20];
    if (chunk == "VP8 ") {
        if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return std::nullopt;
        return sized(PictureFormat::webp, le16(d + 6) & 0x3FFF, le16(d + 8) & 0x3FFF);
    }
    if (chunk == "VP8L") {
        if (d[0] != 0x2F) return std::nullopt;
        const std::uint64_t bits = le24(d + 1) | std::uint64_t(d[4]) << 24;
        return sized(PictureFormat::webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") return sized(PictureFormat::webp, le24(d + 4) + 1, le24(d + 7) + 1);
    return std::nullopt;
}

}  // namespace

std::optional<PictureHeader> read_picture_header(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (is_png(b)) {
        if (b.size() < 24 || std::memcmp(&b[8], kIhdr, 8) != 0) return std::nullopt;
        return sized(PictureFormat::png, be32(&b[16]), be32(&b[20]));
    }
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpeg_header(b);
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(&b[8], "WEBP", 4) == 0)
        return webp_header(b);
    if (b.size() >= 10 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
        return sized(PictureFormat::gif, le16(&b[6]), le16(&b[8]));
    return std::nullopt;
}

Result<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    auto read = util::read_png(bytes, {limits.max_width, limits.max_height, limits.max_alloc});
    if (!read) {
        using Kind = util::PngReadError::Kind;
        switch (read.error().kind) {
        case Kind::not_png: return err(std::string("The image format could not be determined"));
        case Kind::no_decoder: return err(std::string("the PNG decoder could not be created"));
        case Kind::too_large: return err(std::string("Image size exceeds limit"));
        case Kind::too_many_bytes: return err(std::string("Memory limit exceeded"));
        case Kind::refused:
        case Kind::corrupt: break;
        }
        return err(std::move(read.error().message));
    }
    return RgbaImage{read->header.width, read->header.height, std::move(read->rgba)};
}

namespace {

bool whole_png(std::span<const std::uint8_t> b) {
    if (!is_png(b)) return false;
    for (std::size_t at = 8; b.size() - at >= 12;) {
        const std::uint64_t length = be32(&b[at]);
        if (length > b.size() - at - 12) return false;
        const std::uint8_t* type = &b[at + 4];
        const auto crc = static_cast<std::uint32_t>(::crc32(0, type, static_cast<uInt>(4 + length)));
        if (crc != be32(&b[at + 8 + length])) return false;
        if (std::equal(type, type + 4, "IEND")) return true;
        at += 12 + length;
    }
    return false;
}

bool whole_jpeg(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    for (std::size_t at = 2; at < n;) {
        if (b[at] != 0xFF) return false;
        while (at < n && b[at] == 0xFF) ++at;  // fill bytes
        if (at >= n) return false;
        const std::uint8_t marker = b[at++];
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (n - at < 2) return false;
        const std::size_t length = (std::size_t(b[at]) << 8) | b[at + 1];
        if (length < 2 || length > n - at) return false;
        at += length;
        if (marker != 0xDA) continue;
        // The scan's coded data runs to the next marker that is not a stuffed 0xFF or a restart.
        while (at + 1 < n && !(b[at] == 0xFF && b[at + 1] != 0x00 && !(b[at + 1] >= 0xD0 && b[at + 1] <= 0xD7))) ++at;
        if (at + 1 >= n) return false;
    }
    return false;
}

bool whole_webp(std::span<const std::uint8_t> b) {
    if (b.size() < 12) return false;
    const std::uint64_t riff = le24(&b[4]) | std::uint64_t(b[7]) << 24;
    return riff >= 4 && b.size() >= riff + 8;
}

}  // namespace

std::optional<double> whole_gif_seconds(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 13 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0))
        return std::nullopt;
    std::size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    auto sub_blocks = [&] {
        while (at < n && b[at] != 0) at += 1 + b[at];
        return at++ < n;
    };
    std::uint64_t centiseconds = 0;
    while (at < n) {
        const std::uint8_t block = b[at++];
        if (block == 0x3B) return static_cast<double>(centiseconds) / 100.0;
        if (block == 0x21) {
            if (at >= n) return std::nullopt;
            // A graphic control block: its frame's delay.
            if (b[at] == 0xF9 && n - at > 5 && b[at + 1] == 4) centiseconds += b[at + 3] | (b[at + 4] << 8);
            ++at;
            if (!sub_blocks()) return std::nullopt;
        } else if (block == 0x2C) {
            if (n - at < 9) return std::nullopt;
            const std::uint8_t flags = b[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            if (at++ >= n || !sub_blocks()) return std::nullopt;  // the code size, then the data
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool picture_is_whole(std::span<const std::uint8_t> bytes, PictureFormat format) {
    switch (format) {
        case PictureFormat::png: return whole_png(bytes);
        case PictureFormat::jpeg: return whole_jpeg(bytes);
        case PictureFormat::webp: return whole_webp(bytes);
        case PictureFormat::gif: return whole_gif_seconds(bytes).has_value();
    }
    return false;
}

Result<std::pair<std::uint32_t, std::uint32_t>, std::string> decoded_image_size(std::span<const std::uint8_t> bytes,
                                                                                const ImageLimits& limits) {
    if (is_png(bytes)) {
        auto image = TRY(decode_png_rgba(bytes, limits));
        return std::pair{image.width, image.height};
    }
    if (auto header = read_picture_header(bytes);
        header && (header->width > limits.max_width || header->height > limits.max_height ||
                   header->width * header->height * 4 > limits.max_alloc))
        return err(std::string("Image size exceeds limit"));
    struct Check {
        const ImageLimits* limits;
        bool refused = false;
    } check{&limits};
    auto loader = fw::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                         auto* c = static_cast<Check*>(data);
                         if (w <= 0 || h <= 0 || std::uint64_t(w) > c->limits->max_width ||
                             std::uint64_t(h) > c->limits->max_height ||
                             std::uint64_t(w) * std::uint64_t(h) * 4 > c->limits->max_alloc) {
                             c->refused = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                         }
                     }),
                     &check);
    GError* error = nullptr;
    bool fed = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    bool closed = gdk_pixbuf_loader_close(loader.get(), fed ? &error : nullptr);
    GdkPixbuf* pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    Result<std::pair<std::uint32_t, std::uint32_t>, std::string> result = err(std::string("Image decoding failed"));
    if (check.refused) {
        result = err(std::string("Image size exceeds limit"));
    } else if (pixbuf) {
        result = std::pair<std::uint32_t, std::uint32_t>(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    } else if (error) {
        result = err(std::string(error->message));
    }
    if (error) g_error_free(error);
    return result;
}

Result<std::vector<std::uint8_t>, std::string> encode_png_rgba(RgbaImage image) {
    const std::uint64_t expected = std::uint64_t{image.width} * 4 * image.height;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != expected)
        return err(std::string("the image buffer does not match its size"));
    return util::encode_fast_png(image.pixels.data(), image.width, image.height, std::size_t{image.width} * 4, 4)
        .map_error([](util::PngEncodeError e) {
            return e.no_encoder ? std::string("the PNG encoder could not be created") : std::move(e.message);
        });
}

RgbaImage crop_rgba(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height) {
    RgbaImage crop{width, height, {}};
    crop.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(crop.pixels.data() + std::size_t{row} * width * 4,
                    image.pixels.data() + (std::size_t{y + row} * image.width + x) * 4, std::size_t{width} * 4);
    return crop;
}

}  // namespace vexo::platform
