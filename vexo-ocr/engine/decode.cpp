// Image file decoding straight through the format libraries (and small readers of our own for BMP,
// PNM and Radiance HDR), so a run loads only what reading pixels needs.
#include "vexo-ocr/engine/image.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace quillet {

namespace {

using Bytes = std::vector<uint8_t>;
using Decoded = vexo::Result<Image, std::string>;

std::string why(const char* text) { return std::string(text); }

// The length is passed in, not taken with strlen, because some signatures hold zero bytes: the
// TIFF mark "II*\0" is compared over all 4 bytes. A file shorter than n simply does not match.
bool starts(const Bytes& b, const char* magic, size_t n) { return b.size() >= n && std::memcmp(b.data(), magic, n) == 0; }

// Refuses sizes whose pixels would not fit the decoding limit before any buffer is made.
bool fits(uint64_t w, uint64_t h, uint64_t bytes_per_pixel) {
    // The order of the tests matters: with both sides held to 2^24 first, w * h is at most 2^48,
    // so the product with a small pixel size cannot wrap around in 64 bits and slip under the
    // limit. A zero side is refused here too, so callers that want a different message for an
    // empty image must tell the cases apart themselves.
    return w > 0 && h > 0 && w <= (1u << 24) && h <= (1u << 24) && w * h * bytes_per_pixel <= kMaxDecodedImageBytes;
}

constexpr const char* kTooLarge = "Image exceeds the decoding memory limit";

// Bytes in memory read as a stream by the libraries that want one.
struct Reader {
    // Borrowed, not copied: the vector must outlive the library handle that reads through this
    // struct.
    const Bytes* bytes;
    size_t pos = 0;
    size_t read(void* out, size_t n) {
        // Short reads are normal here and the caller has to compare the count. With 10 bytes, pos
        // 7 and n 5, take is 3. The inner min matters because the TIFF seek callback may put pos
        // past the end: at pos 12 the difference is 10 - 10 = 0, where a plain subtraction would
        // wrap to a huge count.
        size_t take = std::min(n, bytes->size() - std::min(pos, bytes->size()));
        std::memcpy(out, bytes->data() + pos, take);
        pos += take;
        return take;
    }
};

// ---- PNG: samples as stored (8 or 16 bits, grey or colour, with alpha when the file has it).
Decoded decode_png(const Bytes& bytes) {
    struct Source {
        // Starts at byte 8, past the signature that decode_image has already matched;
        // png_set_sig_bytes below tells libpng the same, and the two numbers have to agree.
        Reader in;
        std::string error;
    } src{{&bytes, 8}, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src,
                                             [](png_structp p, png_const_charp msg) {
                                                 // The message is copied into src before the jump,
                                                 // since it is src that the setjmp branch reads to
                                                 // build the returned error. libpng requires that an
                                                 // error handler does not return, hence the jump.
                                                 static_cast<Source*>(png_get_error_ptr(p))->error = msg;
                                                 png_longjmp(p, 1);
                                             },
                                             [](png_structp, png_const_charp) {});
    if (!png) return vexo::err(why("PNG decoder unavailable"));
    png_infop info = png_create_info_struct(png);
    Image img;
    std::vector<png_bytep> rows;
    // Every png_error from here on, whether raised by libpng or by this function, lands in this
    // branch, which frees both structs. That is why the later checks call png_error instead of
    // returning: a plain return would leak them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return vexo::err(src.error.empty() ? why("PNG decode failed") : "PNG: " + src.error);
    }
    png_set_read_fn(png, &src, [](png_structp p, png_bytep out, png_size_t n) {
        // libpng has no return value for a short read, so a truncated file must be turned into an
        // error inside the callback.
        if (static_cast<Source*>(png_get_io_ptr(p))->in.read(out, n) < n) png_error(p, "file ends early");
    });
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // These transformations bring each file to whole 8 or 16 bit samples: a palette image becomes
    // 3 channels, or 4 if it has a tRNS chunk, and 1, 2 or 4 bit grey becomes 8 bit. They must all
    // be requested before png_read_update_info.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_swap(png);  // native (little-endian) order
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Read after png_read_update_info, so channels and depth describe the rows as they will be
    // delivered, not as stored. A 4 bit palette file with transparency reports 4 channels of 8
    // bits here.
    img.channels = png_get_channels(png, info);
    img.sample = png_get_bit_depth(png, info) == 16 ? SampleType::U16 : SampleType::U8;
    if (!fits(w, h, img.bytes_per_pixel())) png_error(png, kTooLarge);
    img.width = w;
    img.height = h;
    size_t row = size_t{w} * img.bytes_per_pixel();
    // The row pointers below are spaced by this computed size, so it must equal what libpng will
    // write per row. For 100 pixels of 16 bit RGBA both are 800 bytes; a transformation that
    // changed the layout without changing the channels would be caught here.
    if (png_get_rowbytes(png, info) != row) png_error(png, "unexpected row size");
    img.data.resize(row * h);
    rows.resize(h);
    // Pointers into img.data, so the vector must not be resized between here and png_read_image.
    // Handing over all rows at once lets libpng make the several passes of an interlaced file.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.data.data() + row * y;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

// ---- JPEG: grey or RGB; CMYK (as Adobe writes it, inverted) converted to RGB.
Decoded decode_jpeg(const Bytes& bytes) {
    struct Errors {
        // Has to stay the first member: error_exit is given only the jpeg_error_mgr pointer and
        // casts it back to the whole struct.
        jpeg_error_mgr base;
        std::jmp_buf jump;
        char text[JMSG_LENGTH_MAX];
    } errors{};
    jpeg_decompress_struct jpeg{};
    // jpeg_std_error fills in the default handlers, so the two replacements must come after it.
    // The default error_exit would end the process.
    jpeg.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<Errors*>(c->err);
        e->base.format_message(c, e->text);
        std::longjmp(e->jump, 1);
    };
    // Keeps libjpeg's warnings off standard error; decoding goes on after a warning, and only
    // error_exit stops it.
    errors.base.output_message = [](j_common_ptr) {};
    Image img;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&jpeg);
        return vexo::err("JPEG: " + std::string(errors.text));
    }
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&jpeg, TRUE);
    bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    bool grey = jpeg.jpeg_color_space == JCS_GRAYSCALE;
    // libjpeg turns YCCK into CMYK but does not go from CMYK to RGB, so that last step is done by
    // hand below. The output space must be set between reading the header and
    // jpeg_start_decompress.
    jpeg.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&jpeg);
    uint32_t w = jpeg.output_width, h = jpeg.output_height;
    img.channels = grey ? 1 : 3;
    // Counts 4 bytes per pixel whatever the output, so grey and RGB images are held to the same
    // pixel count as CMYK ones.
    if (!fits(w, h, 4)) {
        jpeg_destroy_decompress(&jpeg);
        return vexo::err(why(kTooLarge));
    }
    img.width = w;
    img.height = h;
    img.data.resize(size_t{w} * h * img.channels);
    std::vector<uint8_t> line(size_t{w} * static_cast<size_t>(jpeg.output_components));
    while (jpeg.output_scanline < h) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline, which is
        // also what ends the loop.
        size_t y = jpeg.output_scanline;
        uint8_t* out = img.data.data() + y * w * img.channels;
        // Grey and RGB rows are decoded straight into the image; CMYK rows have 4 bytes per pixel
        // against 3 in the image, so they go through the spare line first.
        JSAMPROW target = cmyk ? line.data() : out;
        jpeg_read_scanlines(&jpeg, &target, 1);
        if (!cmyk) continue;
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = line.data() + x * 4;
            // The stored values are inverted, so 255 means no ink and colour times black gives the
            // light left over. Adding 127 rounds to nearest: 200 with black 128 gives (25600 +
            // 127) / 255 = 100.
            for (size_t c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
        }
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return img;
}

// ---- WebP: RGB, or RGBA when the file has alpha; the first frame only for a still image.
Decoded decode_webp(const Bytes& bytes) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return vexo::err(why("WebP: not a WebP image"));
    // The simple decoding calls used below do not handle animation files, so these are turned away
    // with a message of their own.
    if (f.has_animation) return vexo::err(why("WebP: animated images are not supported"));
    uint8_t channels = f.has_alpha ? 4 : 3;
    if (!fits(static_cast<uint64_t>(f.width), static_cast<uint64_t>(f.height), channels)) return vexo::err(why(kTooLarge));
    Image img{static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height), channels, SampleType::U8, {}};
    img.data.resize(size_t{img.width} * img.height * channels);
    int stride = static_cast<int>(img.width * channels);
    // The library writes into img.data directly and is told its size and stride. The call must
    // match the channel count chosen above: 4 bytes per pixel with alpha, 3 without. It returns
    // null on failure.
    uint8_t* ok = f.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.data.data(), img.data.size(), stride)
                              : WebPDecodeRGBInto(bytes.data(), bytes.size(), img.data.data(), img.data.size(), stride);
    if (!ok) return vexo::err(why("WebP: decode failed"));
    return img;
}

// ---- TIFF: the first directory as 8-bit RGBA, whatever its samples.
Decoded decode_tiff(const Bytes& bytes) {
    // Lives on the stack and is handed to libtiff as its client handle, so it must stay alive
    // until TIFFClose.
    Reader src{&bytes};
    // Both handlers are global to the process, so this silences libtiff for any other user of it
    // as well. Failures are reported only through the returned error.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // The "m" in the mode turns off memory mapping, so the map callbacks are stubs and all data
    // comes through the read and seek ones. The write callback accepts nothing, and the close
    // callback has nothing to release because the caller owns the bytes.
    TIFF* tif = TIFFClientOpen(
        "image", "rm", &src,
        [](thandle_t h, tdata_t out, tsize_t n) { return static_cast<tsize_t>(static_cast<Reader*>(h)->read(out, static_cast<size_t>(n))); },
        [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; },
        [](thandle_t h, toff_t off, int whence) -> toff_t {
            auto* s = static_cast<Reader*>(h);
            toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes->size() : 0;
            // off is unsigned, so a move backwards arrives as a wrapped value and the sum wraps
            // back to the right place. Seeking past the end is accepted; the next read then
            // returns 0 bytes.
            s->pos = static_cast<size_t>(base + off);
            return static_cast<toff_t>(s->pos);
        },
        [](thandle_t) { return 0; }, [](thandle_t h) -> toff_t { return static_cast<Reader*>(h)->bytes->size(); },
        [](thandle_t, tdata_t*, toff_t*) { return 0; }, [](thandle_t, tdata_t, toff_t) {});
    if (!tif) return vexo::err(why("TIFF: not a readable TIFF image"));
    // Left at 0 when a tag is absent, which fits refuses and the message below reports as an image
    // without size.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!fits(w, h, 4)) {
        TIFFClose(tif);
        return vexo::err(why(w && h ? kTooLarge : "TIFF: image has no size"));
    }
    std::vector<uint32_t> raster(size_t{w} * h);
    // The orientation is asked for because libtiff otherwise puts the first raster row at the
    // bottom. The last argument, 0, tells it not to stop at the first read error.
    int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return vexo::err(why("TIFF: decode failed"));
    Image img{w, h, 4, SampleType::U8, std::vector<uint8_t>(raster.size() * 4)};
    for (size_t i = 0; i < raster.size(); ++i) {
        // Each pixel is one packed 32 bit word; taking it apart with libtiff's macros gives R, G,
        // B, A byte order without depending on how the machine orders the bytes of the word.
        uint32_t p = raster[i];
        img.data[i * 4] = static_cast<uint8_t>(TIFFGetR(p));
        img.data[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(p));
        img.data[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(p));
        img.data[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    return img;
}

// ---- GIF: the first frame, transparent palette entries as alpha.
Decoded decode_gif(const Bytes& bytes) {
    Reader reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, +[](GifFileType* g, GifByteType* out, int n) -> int {
        return static_cast<int>(static_cast<Reader*>(g->UserData)->read(out, static_cast<size_t>(n)));
    }, &error);
    if (!gif) return vexo::err(std::string(GifErrorString(error)));
    auto close = [&] { DGifCloseFile(gif, &error); };
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        // The error code is read from the handle before close() frees it. A file that parses but
        // holds no frame may have no error text, hence the fallback.
        std::string text = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "GIF decode failed";
        close();
        return vexo::err(text);
    }
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own palette takes precedence over the global one. Both may be absent; map is then
    // null and the pixel loop leaves the canvas transparent.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    // -1 matches no palette index, so a frame without a graphics control block has no transparent
    // colour.
    int transparent = -1;
    for (int i = 0; i < frame.ExtensionBlockCount; ++i) {
        GraphicsControlBlock gcb;
        if (frame.ExtensionBlocks[i].Function == GRAPHICS_EXT_FUNC_CODE &&
            DGifExtensionToGCB(frame.ExtensionBlocks[i].ByteCount, frame.ExtensionBlocks[i].Bytes, &gcb) == GIF_OK)
            transparent = gcb.TransparentColor;
    }
    uint32_t w = static_cast<uint32_t>(std::max(gif->SWidth, 1)), h = static_cast<uint32_t>(std::max(gif->SHeight, 1));
    // The canvas is the logical screen, not the frame, and starts fully transparent. Wherever the
    // frame does not reach, alpha stays 0.
    Image img{w, h, 4, SampleType::U8, std::vector<uint8_t>(size_t{w} * h * 4, 0)};
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            // The frame may sit anywhere on the canvas: with Left 10, its column 5 lands in canvas
            // column 15. Pixels that fall outside are dropped.
            int px = d.Left + x, py = d.Top + y;
            if (px < 0 || py < 0 || px >= static_cast<int>(w) || py >= static_cast<int>(h)) continue;
            int index = frame.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) + static_cast<size_t>(x)];
            if (index == transparent || !map || index >= map->ColorCount) continue;
            uint8_t* p = img.data.data() + (static_cast<size_t>(py) * w + static_cast<size_t>(px)) * 4;
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = 255;
        }
    }
    close();
    return img;
}

// Reads n bytes (at most 4) with the lowest first, so 34 12 gives 0x1234. There is no range check:
// callers make sure that at + n lies within the file.
uint32_t le(const Bytes& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

// ---- BMP: uncompressed 1, 4, 8, 16, 24 and 32 bits, bit-field masks, bottom-up or top-down.
Decoded decode_bmp(const Bytes& b) {
    // 54 bytes cover the file header and the 40 byte info header, so all the fixed fields below
    // can be read without further checks.
    if (b.size() < 54) return vexo::err(why("BMP: file ends early"));
    uint32_t offset = le(b, 10, 4), header = le(b, 14, 4);
    if (header < 40 || 14 + size_t{header} > b.size()) return vexo::err(why("BMP: unsupported header"));
    auto w = static_cast<int32_t>(le(b, 18, 4)), hs = static_cast<int32_t>(le(b, 22, 4));
    uint32_t bpp = le(b, 28, 2), compression = le(b, 30, 4), colours = le(b, 46, 4);
    bool top_down = hs < 0;
    // Negated in 64 bits, because the most negative 32 bit height has no positive counterpart in
    // 32 bits.
    int64_t h = top_down ? -int64_t{hs} : hs;
    if (w <= 0 || h <= 0 || !fits(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 4)) return vexo::err(why(w > 0 && h > 0 ? kTooLarge : "BMP: image has no size"));
    // The layout for 32 bit pixels without masks of their own; 16 bit ones default to 5-5-5 below.
    // An alpha mask of 0 means the image is given 3 channels and the fourth byte of each pixel is
    // ignored.
    uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    if (compression == 3 || compression == 6) {
        size_t at = header >= 52 ? 54 : 14 + header;  // masks in the header, or right after it
        if (at + 12 > b.size()) return vexo::err(why("BMP: file ends early"));
        for (size_t i = 0; i < 3; ++i) masks[i] = le(b, at + i * 4, 4);
        if ((header >= 56 || compression == 6) && at + 16 <= b.size()) masks[3] = le(b, at + 12, 4);
    } else if (compression != 0 && !((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4))) {
        return vexo::err(fmt::format("BMP: compression {} is not supported", compression));
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return vexo::err(fmt::format("BMP: {} bits per pixel", bpp));
    size_t palette_at = 14 + size_t{header};
    // A count of 0 stands for the full palette, so 16 entries at 4 bits. This must be settled
    // before run-length decoding changes bpp to 8, or a 4 bit file would be taken to have 256
    // entries.
    if (bpp <= 8 && colours == 0) colours = 1u << bpp;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes.
    size_t row = (size_t{bpp} * static_cast<size_t>(w) + 31) / 32 * 4;
    if (offset > b.size()) return vexo::err(why("BMP: file ends early"));
    // Run-length encoded palette images are expanded to one index byte per pixel, bottom-up.
    Bytes expanded;
    bool rle = compression == 1 || compression == 2;
    if (rle) {
        expanded.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        size_t p = offset;
        int64_t x = 0, y = 0;
        auto put = [&](uint32_t index) {
            // Pixels beyond the row or the image are dropped, yet x still advances, so a run that
            // is too long does not spill into the next row.
            if (x < w && y < h) expanded[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = static_cast<uint8_t>(index);
            ++x;
        };
        while (p + 1 < b.size() && y < h) {
            uint32_t count = b[p], value = b[p + 1];
            p += 2;
            if (count) {
                // Encoded run: the value is repeated count times. At 4 bits it holds two indices
                // used in turn, high half first, so count 3 with 0x12 gives 1, 2, 1.
                for (uint32_t k = 0; k < count; ++k) put(bpp == 8 ? value : (k % 2 ? value & 15 : value >> 4));
            } else if (value == 0) {
                // A zero count introduces an escape: 0 ends the row, 1 ends the image, 2 moves
                // right and up by the next two bytes, and larger values give that many literal
                // pixels. Pixels skipped this way keep index 0.
                x = 0, ++y;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                if (p + 1 >= b.size()) break;
                x += b[p], y += b[p + 1];
                p += 2;
            } else {
                size_t len = bpp == 8 ? value : (value + 1) / 2;
                if (p + len > b.size()) return vexo::err(why("BMP: file ends early"));
                for (uint32_t k = 0; k < value; ++k) put(bpp == 8 ? b[p + k] : (k % 2 ? b[p + k / 2] & 15 : b[p + k / 2] >> 4));
                // Literal data is padded to an even length: 5 pixels at 4 bits take 3 bytes, and p
                // moves on by 4.
                p += (len + 1) / 2 * 2;
            }
        }
        // From here on the expanded buffer is read like an ordinary 8 bit image, with rows that
        // have no padding.
        bpp = 8;
        row = static_cast<size_t>(w);
    } else if (row * static_cast<size_t>(h) > b.size() - offset) {
        return vexo::err(why("BMP: file ends early"));
    }
    const uint8_t* pixels = rle ? expanded.data() : b.data() + offset;
    if (bpp <= 8 && palette_at + size_t{colours} * 4 > b.size()) return vexo::err(why("BMP: palette ends early"));
    bool alpha = masks[3] != 0;
    Image img{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint8_t>(alpha ? 4 : 3), SampleType::U8, {}};
    img.data.resize(size_t{img.width} * img.height * img.channels);
    auto field = [](uint32_t v, uint32_t mask) -> uint8_t {
        if (!mask) return 0;
        int shift = __builtin_ctz(mask);
        // Scales a field of any width to 0..255. With mask 0x7C00 the shift is 10 and max is 31,
        // so a field value of 16 becomes 16 * 255 / 31 = 131.
        uint32_t max = mask >> shift;
        return static_cast<uint8_t>(((v & mask) >> shift) * 255u / max);
    };
    for (int64_t y = 0; y < h; ++y) {
        // Output rows run from top to bottom, so a bottom-up file is read from its last row back
        // to its first.
        const uint8_t* src = pixels + row * static_cast<size_t>(top_down ? y : h - 1 - y);
        uint8_t* out = img.data.data() + static_cast<size_t>(y) * img.width * img.channels;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* q = out + static_cast<size_t>(x) * img.channels;
            if (bpp <= 8) {
                size_t bit = static_cast<size_t>(x) * bpp;
                // The leftmost pixel is in the high bits. At 1 bit, pixel 10 is in byte 1 and is
                // shifted down by 8 - 1 - 2 = 5; at 8 bits the shift is 0 and the whole byte is
                // the index.
                uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index beyond the palette is drawn with entry 0, since reading its entry would
                // run into whatever follows the palette.
                if (index >= colours) index = 0;
                const uint8_t* c = b.data() + palette_at + index * 4;
                q[0] = c[2], q[1] = c[1], q[2] = c[0];
            } else if (bpp == 24) {
                const uint8_t* p = src + static_cast<size_t>(x) * 3;
                q[0] = p[2], q[1] = p[1], q[2] = p[0];
            } else {
                const uint8_t* p = src + static_cast<size_t>(x) * (bpp / 8);
                uint32_t v = bpp == 16 ? p[0] | p[1] << 8 : p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
                for (size_t c = 0; c < 3; ++c) q[c] = field(v, masks[c]);
                if (alpha) q[3] = field(v, masks[3]);
            }
        }
    }
    return img;
}

// ---- PNM and PAM: bitmaps, grey, RGB and the tuple types of PAM; samples above 255 as 16 bits.
Decoded decode_pnm(const Bytes& b) {
    // Skips the two-byte magic; decode_image only comes here after checking that 'P' and a digit
    // from 1 to 7 are present.
    size_t pos = 2;
    char kind = static_cast<char>(b[1]);
    auto skip_space = [&] {
        while (pos < b.size()) {
            // Comments run to the end of the line and may stand between any two header numbers.
            if (b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n') ++pos;
            } else if (std::isspace(b[pos])) {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto number = [&]() -> int64_t {
        skip_space();
        // Stays -1 when no digit follows, which callers treat as missing. The loop stops once v
        // reaches 2^31, so a long row of digits cannot overflow.
        int64_t v = -1;
        while (pos < b.size() && std::isdigit(b[pos]) && v < (int64_t{1} << 31)) v = (v < 0 ? 0 : v * 10) + (b[pos++] - '0');
        return v;
    };
    // Bitmaps carry no maximum in their header, so 1 stays in force for them and put() maps their
    // samples to 0 or 255.
    int64_t w, h, maxval = 1, depth;
    if (kind == '7') {
        w = h = maxval = depth = -1;
        std::string line;
        while (pos < b.size()) {
            size_t end = pos;
            while (end < b.size() && b[end] != '\n') ++end;
            line.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(end));
            pos = end + 1;
            // Gives -1 when the line does not begin with the key, so each field keeps its value
            // until its own line turns up. Other lines, the tuple type among them, have no effect:
            // DEPTH alone decides the channel count.
            auto value = [&](const char* key) { return line.rfind(key, 0) == 0 ? std::atoll(line.c_str() + std::strlen(key)) : -1; };
            if (line == "ENDHDR") break;
            if (int64_t v = value("WIDTH "); v >= 0) w = v;
            if (int64_t v = value("HEIGHT "); v >= 0) h = v;
            if (int64_t v = value("DEPTH "); v >= 0) depth = v;
            if (int64_t v = value("MAXVAL "); v >= 0) maxval = v;
        }
    } else {
        w = number();
        h = number();
        if (kind != '1' && kind != '4') maxval = number();
        depth = kind == '3' || kind == '6' ? 3 : 1;
        if (pos >= b.size()) return vexo::err(why("PNM: file ends early"));
        ++pos;  // the one whitespace before raster data
    }
    if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535 || depth < 1 || depth > 4) return vexo::err(why("PNM: bad header"));
    bool wide = maxval > 255;
    Image img{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint8_t>(depth), wide ? SampleType::U16 : SampleType::U8, {}};
    if (!fits(img.width, img.height, img.bytes_per_pixel())) return vexo::err(why(kTooLarge));
    size_t samples = size_t{img.width} * img.height * img.channels;
    img.data.resize(samples * (wide ? 2 : 1));
    auto put = [&](size_t i, int64_t v) {
        // Scaled to the full range of the sample type.
        int64_t full = wide ? 65535 : 255;
        // A maximum of 15 takes 7 to 7 * 255 / 15 = 119. Values above the maximum are clamped
        // first. The product is formed in 64 bits since 65535 * 65535 does not fit a signed 32 bit
        // integer.
        v = std::clamp<int64_t>(v, 0, maxval) * full / maxval;
        if (wide) {
            auto s = static_cast<uint16_t>(v);
            std::memcpy(img.data.data() + i * 2, &s, 2);
        } else {
            img.data[i] = static_cast<uint8_t>(v);
        }
    };
    if (kind == '1' || kind == '2' || kind == '3') {
        for (size_t i = 0; i < samples; ++i) {
            if (kind == '1') {
                skip_space();
                if (pos >= b.size()) return vexo::err(why("PNM: file ends early"));
                // Plain bitmaps may be written without spaces between the digits, so one character
                // is taken at a time where number() would swallow a whole row. In this format 0 is
                // white, hence the comparison with '0'.
                put(i, b[pos++] == '0');
                continue;
            }
            int64_t v = number();
            if (v < 0) return vexo::err(why("PNM: file ends early"));
            put(i, v);
        }
        return img;
    }
    if (kind == '4') {
        // Each packed row starts on a new byte: 10 pixels take 2 bytes, and pixel 9 is bit 6 of
        // the second.
        size_t row = (static_cast<size_t>(w) + 7) / 8;
        if (b.size() - pos < row * static_cast<size_t>(h)) return vexo::err(why("PNM: file ends early"));
        for (size_t y = 0; y < static_cast<size_t>(h); ++y)
            for (size_t x = 0; x < static_cast<size_t>(w); ++x) put(y * static_cast<size_t>(w) + x, ((b[pos + y * row + x / 8] >> (7 - x % 8)) & 1) == 0);
        return img;
    }
    size_t bytes = samples * (wide ? 2 : 1);
    if (b.size() - pos < bytes) return vexo::err(why("PNM: file ends early"));
    // Two-byte samples are stored high byte first; put() writes them in the machine's own order.
    for (size_t i = 0; i < samples; ++i) put(i, wide ? (b[pos + i * 2] << 8) | b[pos + i * 2 + 1] : b[pos + i]);
    return img;
}

// ---- Radiance HDR: RGBE pixels, flat or run-length encoded, as linear f32 RGB.
Decoded decode_hdr(const Bytes& b) {
    size_t pos = 0;
    std::string line;
    auto next_line = [&] {
        size_t end = pos;
        while (end < b.size() && b[end] != '\n') ++end;
        line.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(end));
        // Held to the file size when the last line has no newline, so the later b.size() - pos
        // cannot go below zero. The false result marks such an unfinished line.
        pos = std::min(end + 1, b.size());
        return end < b.size();
    };
    // Starts out true, so a header without a FORMAT line is accepted. Other header lines, such as
    // an exposure, are read past and not applied.
    bool rgbe = true;
    while (next_line() && !line.empty())
        if (line.rfind("FORMAT=", 0) == 0) rgbe = line == "FORMAT=32-bit_rle_rgbe";
    if (!rgbe) return vexo::err(why("HDR: only RGBE pixels are supported"));
    if (!next_line()) return vexo::err(why("HDR: file ends early"));
    char ys[3] = {}, xs[3] = {};
    long h = 0, w = 0;
    // Only the usual layout is taken, rows from top to bottom and pixels from left to right, so no
    // flipping is needed later.
    if (std::sscanf(line.c_str(), "%2s %ld %2s %ld", ys, &h, xs, &w) != 4 || std::string(ys) != "-Y" || std::string(xs) != "+X")
        return vexo::err(why("HDR: unsupported orientation"));
    if (w <= 0 || h <= 0 || !fits(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 12)) return vexo::err(why(kTooLarge));
    Image img{static_cast<uint32_t>(w), static_cast<uint32_t>(h), 3, SampleType::F32, {}};
    img.data.resize(size_t{img.width} * img.height * 12);
    std::vector<uint8_t> scan(static_cast<size_t>(w) * 4);
    for (long y = 0; y < h; ++y) {
        auto take = [&]() -> int {
            if (pos >= b.size()) return -1;
            return b[pos++];
        };
        // Decided anew for each row: an encoded one opens with 2, 2 and the width, high byte
        // first, so 2 2 4 0 for 1024 pixels. Anything else is read as flat pixels.
        bool rle = w >= 8 && w < 32768 && pos + 4 <= b.size() && b[pos] == 2 && b[pos + 1] == 2 && ((b[pos + 2] << 8) | b[pos + 3]) == w;
        if (rle) {
            pos += 4;
            // An encoded row holds all its red bytes, then green, blue and exponent; the index x *
            // 4 + c weaves them back into pixels.
            for (size_t c = 0; c < 4; ++c) {
                for (long x = 0; x < w;) {
                    int count = take();
                    if (count < 0) return vexo::err(why("HDR: file ends early"));
                    // A count above 128 repeats one byte, up to 128 that many literal bytes
                    // follow: 131 means the next byte three times, 3 means three separate bytes. A
                    // count of 0 is refused because x would not advance.
                    bool run = count > 128;
                    if (run) count -= 128;
                    if (count == 0 || x + count > w) return vexo::err(why("HDR: bad run length"));
                    int value = run ? take() : 0;
                    for (int k = 0; k < count; ++k, ++x) {
                        int v = run ? value : take();
                        // Catches the end of the file for both kinds, as a repeated value is also
                        // -1 when take() found nothing.
                        if (v < 0) return vexo::err(why("HDR: file ends early"));
                        scan[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>(v);
                    }
                }
            }
        } else {
            if (b.size() - pos < scan.size()) return vexo::err(why("HDR: file ends early"));
            std::memcpy(scan.data(), b.data() + pos, scan.size());
            pos += scan.size();
        }
        for (long x = 0; x < w; ++x) {
            const uint8_t* p = scan.data() + x * 4;
            // The three colours share one exponent: a byte of 128 with exponent 129 gives 128 *
            // 2^-7 = 1.0. Exponent 0 means black whatever the colour bytes hold.
            float f = p[3] ? std::ldexp(1.0f, p[3] - 136) : 0.0f;
            float rgb[3] = {p[0] * f, p[1] * f, p[2] * f};
            // Copied bytewise because img.data is a byte vector that holds the floats in the
            // machine's own order.
            std::memcpy(img.data.data() + (static_cast<size_t>(y) * img.width + static_cast<size_t>(x)) * 12, rgb, 12);
        }
    }
    return img;
}

}  // namespace

// Picks the decoder from the leading bytes alone, so a wrong file extension does no harm. WebP
// needs a second look at byte 8 because other formats also begin with RIFF. Failures come back as
// text in the result, and running out of memory is reported like an image that is too large.
vexo::Result<Image, std::string> decode_image(const std::vector<uint8_t>& bytes) {
    try {
        Decoded img = starts(bytes, "\x89PNG\r\n\x1a\n", 8)            ? decode_png(bytes)
                      : starts(bytes, "\xff\xd8\xff", 3)               ? decode_jpeg(bytes)
                      : starts(bytes, "GIF8", 4)                       ? decode_gif(bytes)
                      : starts(bytes, "RIFF", 4) && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0
                          ? decode_webp(bytes)
                      : starts(bytes, "II*\0", 4) || starts(bytes, "MM\0*", 4) ? decode_tiff(bytes)
                      : starts(bytes, "BM", 2)                                 ? decode_bmp(bytes)
                      : bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' ? decode_pnm(bytes)
                      : starts(bytes, "#?RADIANCE", 10) || starts(bytes, "#?RGBE", 6)      ? decode_hdr(bytes)
                                                                                           : Decoded(vexo::err(why("The image format could not be determined or decoded")));
        if (!img) return img;
        if (img->data.size() > kMaxDecodedImageBytes) return vexo::err(why(kTooLarge));
        return img;
    } catch (const std::bad_alloc&) {
        return vexo::err(why(kTooLarge));
    }
}

// Reads the whole file into memory and leaves the choice of format to decode_image; the name plays
// no part in it.
vexo::Result<Image, std::string> load_image(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because the calls that build the message may change errno.
        int code = errno;
        return vexo::err(fmt::format("{} (os error {})", std::strerror(code), code));
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        int code = errno;
        return vexo::err(fmt::format("{} (os error {})", std::strerror(code), code));
    }
    return decode_image(bytes);
}

}  // namespace quillet
