// Pictures judged from their headers before any decoder exists: the sizes the four formats
// declare, and the clipboard's picture refused or made a PNG from them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <optional>
#include <string>
#include <vector>

#include "vexo/src/platform/clipboard.h"
#include "vexo/src/platform/image_check.h"

namespace vexo::test {
namespace {

using platform::PictureFormat;

// Builds picture bytes in memory and checks what the header reader and the clipboard's PNG
// conversion make of them. Hand-written headers can declare huge sizes without any pixel data,
// while small pictures from the real encoders confirm that genuine files are understood too. The
// two byte-order helpers write big-endian numbers, as PNG and JPEG store them, and feed the header
// builders. The finished strings reach the reader through a non-owning view, or go to the
// conversion directly.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }

// A PNG's signature and IHDR declaring `w` × `h` (the CRC is not the chunk's: only the header is read).
std::string png_header(std::uint32_t w, std::uint32_t h) {
    // The chunk length 13 is 4 bytes of width, 4 of height and 5 of format details. Strings with
    // embedded zeros are given an explicit length, or they would end at the first one.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5) +
           be32(0);
}
// A JPEG start, an APP0 and a DHT segment, then a frame header of the given marker.
std::string jpeg_header(std::uint8_t sof, std::uint32_t w, std::uint32_t h) {
    std::string s("\xFF\xD8", 2);
    s += std::string("\xFF\xE0", 2) + be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    // This marker lies within the numeric range of the frame markers but carries no size, so a
    // reader has to step over it by its length.
    s += std::string("\xFF\xC4", 2) + be16(4) + std::string("\0\0", 2);
    // The segment length of 17 counts itself: 2 + 1 + 2 + 2 + 1 + 9. Height comes before width,
    // the reverse of PNG.
    s += std::string("\xFF", 1) + char(sof) + be16(17) + "\x08" + be16(h) + be16(w) + "\x03" + std::string(9, '\x11');
    return s;
}
// Both length fields stay zero, so the dimensions have to be found without relying on them. The
// zeros at the end keep the data from stopping right after the chunk's body.
std::string riff(std::string_view chunk, std::string body) {
    std::string s = "RIFF" + std::string(4, '\0') + "WEBP" + std::string(chunk) + std::string(4, '\0') + body;
    return s + std::string(32, '\0');
}
// The result is copied before GLib's buffer is freed. A failed save is reported without ending the
// test, as a fatal assertion needs a function returning void.
std::string pixbuf_bytes(const char* type, int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(p, 0x336699ff);
    gchar* data = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &data, &size, type, nullptr, nullptr)) << type;
    g_object_unref(p);
    std::string out(data, size);
    g_free(data);
    return out;
}
// The rows are tightly packed, hence a stride of four bytes per pixel. The encoder allocates the
// output, which must go back through `WebPFree`.
std::string webp_bytes(int w, int h, bool lossless) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x80);
    std::uint8_t* out = nullptr;
    const std::size_t n = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                                   : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 80, &out);
    std::string bytes(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return bytes;
}
// The view owns nothing, so the string has to live as long as the view is used.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PictureHeader, SizesOfTheFourFormatsWithoutDecoding) {
    // An empty `header` means that the reader must refuse the bytes. The PNG cut at 20 bytes ends
    // after the width, and the JPEG cut at 24 ends before its frame header. Extended WebP stores
    // each side less one in three little-endian bytes: 0x752F is 29,999, so 30,000 is expected.
    struct Case {
        std::string what, bytes;
        std::optional<platform::PictureHeader> header;
    };
    // GIF sizes are little-endian: 0x0280 is 640 and 0x01E0 is 480.
    const std::string gif = "GIF89a" + std::string("\x80\x02\xE0\x01", 4) + std::string(8, '\0');
    const Case cases[] = {
        {"png bomb", png_header(30000, 30000), platform::PictureHeader{PictureFormat::png, 30000, 30000}},
        {"png written", pixbuf_bytes("png", 7, 5), platform::PictureHeader{PictureFormat::png, 7, 5}},
        {"png cut", png_header(30000, 30000).substr(0, 20), std::nullopt},
        {"png zero", png_header(0, 10), std::nullopt},
        {"jpeg baseline", jpeg_header(0xC0, 30000, 20000), platform::PictureHeader{PictureFormat::jpeg, 30000, 20000}},
        {"jpeg progressive", jpeg_header(0xC2, 640, 480), platform::PictureHeader{PictureFormat::jpeg, 640, 480}},
        {"jpeg written", pixbuf_bytes("jpeg", 9, 4), platform::PictureHeader{PictureFormat::jpeg, 9, 4}},
        {"jpeg without a frame", jpeg_header(0xC0, 1, 1).substr(0, 24), std::nullopt},
        {"webp lossy", webp_bytes(6, 3, false), platform::PictureHeader{PictureFormat::webp, 6, 3}},
        {"webp lossless", webp_bytes(5, 2, true), platform::PictureHeader{PictureFormat::webp, 5, 2}},
        {"webp extended bomb", riff("VP8X", std::string(4, '\0') + std::string("\x2F\x75\0\x2F\x75\0", 6)),
         platform::PictureHeader{PictureFormat::webp, 30000, 30000}},
        {"gif", gif, platform::PictureHeader{PictureFormat::gif, 640, 480}},
        {"bmp", "BM" + std::string(40, '\0'), std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = platform::read_picture_header(span_of(c.bytes));
        ASSERT_EQ(got.has_value(), c.header.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(int(got->format), int(c.header->format)) << c.what;
        EXPECT_EQ(got->width, c.header->width) << c.what;
        EXPECT_EQ(got->height, c.header->height) << c.what;
    }
}

TEST(PictureHeader, TheClipboardPictureIsRefusedFromItsHeaderOrMadeAPng) {
    // The bomb's chunk is broken after its size: a decoder would stop at its CRC with another text.
    EXPECT_EQ(platform::clipboard_picture_as_png(png_header(30000, 30000) + std::string(64, 'x')).error(),
              "Clipboard image is too large.");
    // Only 90,000 pixels are declared here, so it is the side of 9000 that is too long.
    EXPECT_EQ(platform::clipboard_picture_as_png(jpeg_header(0xC0, 9000, 10)).error(), "Clipboard image is too large.");
    EXPECT_EQ(platform::clipboard_picture_as_png("not a picture").error(), "The clipboard image could not be read.");
    const std::string png = pixbuf_bytes("png", 7, 5);
    // A PNG comes back byte for byte, without being encoded again.
    EXPECT_EQ(platform::clipboard_picture_as_png(png).value(), png);
    // A genuine BMP is refused like random text, because its header is not one of the four that
    // are read.
    EXPECT_EQ(platform::clipboard_picture_as_png(pixbuf_bytes("bmp", 9, 4)).error(), "The clipboard image could not be read.");
    auto made = platform::clipboard_picture_as_png(pixbuf_bytes("jpeg", 9, 4));
    ASSERT_TRUE(made.ok()) << made.error();
    // The converted bytes go through the header reader again, which proves both the new format and
    // the kept width.
    auto header = platform::read_picture_header(span_of(made.value()));
    ASSERT_TRUE(header);
    EXPECT_EQ(int(header->format), int(PictureFormat::png));
    EXPECT_EQ(header->width, 9u);
}

}  // namespace
}  // namespace vexo::test
