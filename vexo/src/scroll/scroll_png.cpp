#include "vexo/src/scroll/scroll_png.h"

#include <csetjmp>
#include <cstring>

#include <openssl/evp.h>
#include <png.h>

namespace vexo::core {

namespace {

struct PngWrite {
    std::vector<uint8_t> bytes;
    std::string error;
    std::jmp_buf jump;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWrite*>(png_get_error_ptr(png));
    state->error = message ? message : "PNG encoding failed";
    std::longjmp(state->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWrite*>(png_get_io_ptr(png));
    state->bytes.insert(state->bytes.end(), data, data + length);
}

void on_png_flush(png_structp) {}

// The libpng calls live in a function of their own: nothing with a destructor sits between
// setjmp and a longjmp.
bool write_png(PngWrite& state, png_structp png, png_infop info, const ScrollImage& image,
               std::vector<png_bytep>& rows) {
    if (setjmp(state.jump)) return false;
    png_set_write_fn(png, &state, on_png_write, on_png_flush);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

Result<std::vector<uint8_t>, std::string> encode_scroll_png(ScrollImage image) {
    const uint64_t expected = uint64_t{image.width} * 4 * image.height;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != expected)
        return err(std::string("the image buffer does not match its size"));
    PngWrite state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
    if (!png) return err(std::string("the PNG encoder could not be created"));
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return err(std::string("the PNG encoder could not be created"));
    }
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = image.row(y);
    const bool ok = write_png(state, png, info, image, rows);
    png_destroy_write_struct(&png, &info);
    if (!ok) return err(std::move(state.error));
    return std::move(state.bytes);
}

void handle_scroll_preview_request(ScrollPreviewRequest request, ScrollStatusCell& status,
                                   std::atomic<bool>& idle) {
    const uint32_t width = request.image.width;
    const uint32_t height = request.image.height;
    std::optional<std::string> url;
    if (auto png = encode_scroll_png(std::move(request.image))) url = "data:image/png;base64," + base64(*png);
    if (url) {
        status.update([&](ScrollCaptureStatus& s) {
            // A late, older preview never replaces a newer one.
            if (s.detail_preview && request.revision < s.detail_preview->revision) return;
            s.detail_preview = ScrollDetailPreview{std::move(*url), request.revision, request.left, request.top,
                                                   width, height, request.display_scale};
        });
    }
    idle.store(true);
}

void run_scroll_preview_thread(const std::function<std::optional<ScrollPreviewRequest>()>& receive,
                               std::shared_ptr<ScrollStatusCell> status, std::shared_ptr<std::atomic<bool>> idle) {
    while (auto request = receive()) handle_scroll_preview_request(std::move(*request), *status, *idle);
}

}  // namespace vexo::core
