#include "vexo/src/util/png.h"

namespace vexo::util {
namespace {

struct PngWrite {
    PngJump failure{"PNG encoding failed"};
    std::vector<std::uint8_t> bytes;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWrite*>(png_get_io_ptr(png));
    state->bytes.insert(state->bytes.end(), data, data + length);
}
void on_flush(png_structp) {}

// The libpng calls live in a function of their own: nothing with a destructor sits between setjmp
// and a longjmp.
bool write_png(PngWrite& state, png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
               int channels, std::vector<png_bytep>& rows) {
    if (setjmp(state.failure.jump)) return false;
    png_set_write_fn(png, &state, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void png_jump_on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngJump*>(png_get_error_ptr(png));
    state->error = message ? message : state->fallback;
    std::longjmp(state->jump, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

Result<std::vector<std::uint8_t>, PngEncodeError> encode_fast_png(const std::uint8_t* pixels, std::uint32_t width,
                                                                  std::uint32_t height, std::size_t stride,
                                                                  int channels) {
    PngWrite state;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.failure, png_jump_on_error, png_ignore_warning);
    if (!png) return err(PngEncodeError{true, {}});
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return err(PngEncodeError{true, {}});
    }
    // libpng takes the rows as writable pointers; it only reads them.
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + std::size_t{y} * stride);
    const bool ok = write_png(state, png, info, width, height, channels, rows);
    png_destroy_write_struct(&png, &info);
    if (!ok) return err(PngEncodeError{false, std::move(state.failure.error)});
    return std::move(state.bytes);
}

}  // namespace vexo::util
