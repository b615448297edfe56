/*
 * Decodes PNG bytes held in memory and encodes rows of pixels, turning libpng's errors into
 * returned values. Both directions have the same shape: an outer function creates the libpng
 * structures and owns every C++ object, an inner one calls setjmp and drives libpng, and the outer
 * one then destroys the structures and builds the result. A failure inside libpng reaches
 * jump_on_error, which stores the text and jumps back into the inner function, so the state object
 * must outlive the png_struct that points to it.
 */
#include "vexo/src/util/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace vexo::util {
namespace {

// The error pointer of a png_struct: libpng's text lands in `error`, then a longjmp to `jump`.
struct PngJump {
    const char* fallback = "";  // stands for a missing text
    std::string error;
    std::jmp_buf jump;
};

// libpng requires that its error handler does not return. The text is copied before the jump
// because libpng may have built it in a stack frame that the jump discards.
[[noreturn]] void jump_on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngJump*>(png_get_error_ptr(png));
    state->error = message ? message : state->fallback;
    std::longjmp(state->jump, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

bool is_png_signature(std::span<const std::uint8_t> bytes) {
    // The size is tested first because png_sig_cmp reads eight bytes whatever the span holds.
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

// --- reading ---

struct PngRead {
    PngJump failure{"PNG decoding failed"};
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    std::uint64_t budget = 0;
    std::uint64_t used = 0;
    // Set when a limit or `accept` turns the file down. read_rows then returns false without a
    // jump, so this is what tells a refusal from corrupt data.
    std::optional<PngReadError::Kind> refusal;
};

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngRead*>(png_get_io_ptr(png));
    // `offset` never passes the end of `bytes`, so the subtraction cannot wrap. Truncated input
    // ends here as an error, with nothing copied.
    if (state->bytes.size() - state->offset < length) png_error(png, "Read Error: file too short");
    std::memcpy(out, state->bytes.data() + state->offset, length);
    state->offset += length;
}

png_voidp budget_malloc(png_structp png, png_alloc_size_t size) {
    auto* state = static_cast<PngRead*>(png_get_mem_ptr(png));
    // Charges the request against what is left: with a budget of 100 and 90 used, 10 more bytes
    // pass and 11 do not. The null return is libpng's sign of a failed allocation. `used` counts
    // all that was ever handed out, since budget_free does not lower it.
    if (size > state->budget - std::min(state->budget, state->used)) return nullptr;
    void* p = std::malloc(size);
    if (p) state->used += size;
    return p;
}
void budget_free(png_structp, png_voidp p) { std::free(p); }

// The libpng calls live in a function of their own: nothing with a destructor sits between setjmp
// and a longjmp. `rows` and `image` live outside it.
bool read_rows(PngRead& state, png_structp png, png_infop info, const PngReadLimits& limits, PngPixels pixels,
               PngImage& image, std::vector<png_bytep>& rows) {
    // Must come before the libpng calls below, since any of them may jump here. A jump arrives as
    // a nonzero value, and this frame has to be still active at that moment.
    if (setjmp(state.failure.jump)) return false;
    png_set_read_fn(png, &state, on_read);
    // Lifts libpng's own default limits on width and height to the largest the format allows, so
    // that the caller's limits decide, after the header is read.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    PngHeader& h = image.header;
    h = {png_get_image_width(png, info), png_get_image_height(png, info), png_get_bit_depth(png, info),
         png_get_color_type(png, info), png_get_rowbytes(png, info)};
    if (h.width > limits.max_width || h.height > limits.max_height) {
        state.refusal = PngReadError::Kind::too_large;
        return false;
    }
    // The product fits in 64 bits even at the largest size: 0x7fffffff × 0x7fffffff × 4 is just
    // under 2^64. Testing it here keeps a huge header from causing the resize below.
    if (std::uint64_t{h.width} * h.height * 4 > limits.max_pixel_bytes) {
        state.refusal = PngReadError::Kind::too_many_bytes;
        return false;
    }
    if (limits.accept && !limits.accept(h)) {
        state.refusal = PngReadError::Kind::refused;
        return false;
    }
    if (pixels == PngPixels::checked_only) {
        // An interlaced file needs seven passes over its rows and any other file one; leaving
        // passes out would leave data unread. Each row overwrites the last in a buffer of one
        // stored row, which read_png empties afterwards.
        const int passes = png_set_interlace_handling(png);
        image.rgba.resize(h.row_bytes);
        for (int p = 0; p < passes; ++p)
            for (png_uint_32 y = 0; y < h.height; ++y) png_read_row(png, image.rgba.data(), nullptr);
        png_read_end(png, nullptr);
        return true;
    }
    // Together these bring every colour type to four bytes a pixel: palette and low-depth grey are
    // expanded, a tRNS chunk becomes alpha, and the 0xff filler goes only to pixels that still
    // have no alpha. The buffer and row pointers below rely on exactly width × 4 bytes a row.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.rgba.resize(std::size_t{h.width} * h.height * 4);
    rows.resize(h.height);
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = image.rgba.data() + std::size_t{y} * h.width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

// --- writing ---

struct PngWrite {
    PngJump failure{"PNG encoding failed"};
    const PngSink* sink = nullptr;
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWrite*>(png_get_io_ptr(png));
    // A sink that returns false ends the write through the same jump as an error of libpng's own.
    if (!(*state->sink)({data, length})) png_error(png, "Write Error");
}
// Has to exist although it does nothing: given a null flush function, libpng would use its
// default, which treats the io pointer as a FILE.
void on_flush(png_structp) {}

bool write_rows(PngWrite& state, png_structp png, png_infop info, const PngRows& image,
                const PngWriteOptions& options, const std::string& icc_name, std::vector<png_bytep>& rows) {
    if (setjmp(state.failure.jump)) return false;
    png_set_write_fn(png, &state, on_write, on_flush);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The chunks set here must be in place before png_write_info, which writes the header part of
    // the file.
    if (!options.icc_profile.empty())
        png_set_iCCP(png, info, icc_name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(options.icc_profile.data()),
                     png_uint_32(options.icc_profile.size()));
    if (options.compression_level) png_set_compression_level(png, *options.compression_level);
    if (options.every_filter) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Result<PngImage, PngReadError> read_png(std::span<const std::uint8_t> bytes, const PngReadLimits& limits,
                                        PngPixels pixels) {
    if (!is_png_signature(bytes)) return err(PngReadError{PngReadError::Kind::not_png, {}});
    PngRead state;
    state.bytes = bytes;
    png_structp png = nullptr;
    if (limits.memory_budget) {
        state.budget = *limits.memory_budget;
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state.failure, jump_on_error, ignore_warning, &state,
                                       budget_malloc, budget_free);
    } else {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.failure, jump_on_error, ignore_warning);
    }
    if (!png) return err(PngReadError{PngReadError::Kind::no_decoder, {}});
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return err(PngReadError{PngReadError::Kind::no_decoder, {}});
    }
    PngImage image;
    std::vector<png_bytep> rows;
    const bool ok = read_rows(state, png, info, limits, pixels, image, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    // Tested before `ok`, which is false for a refusal too; the other order would report it as
    // corrupt with an empty message.
    if (state.refusal) return err(PngReadError{*state.refusal, {}});
    if (!ok) return err(PngReadError{PngReadError::Kind::corrupt, std::move(state.failure.error)});
    if (pixels == PngPixels::checked_only) image.rgba.clear();
    return image;
}

Result<void, PngEncodeError> write_png(const PngRows& image, const PngWriteOptions& options, const PngSink& sink) {
    PngWrite state;
    state.sink = &sink;
    // libpng wants a null-terminated name, which a string_view does not promise. The copy lives
    // here, outside the function that calls setjmp, so a jump skips no destructor.
    const std::string icc_name(options.icc_name);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.failure, jump_on_error, ignore_warning);
    if (!png) return err(PngEncodeError{true, {}});
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return err(PngEncodeError{true, {}});
    }
    // libpng takes the rows as writable pointers; it only reads them.
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.pixels + std::size_t{y} * image.stride);
    const bool ok = write_rows(state, png, info, image, options, icc_name, rows);
    png_destroy_write_struct(&png, &info);
    if (!ok) return err(PngEncodeError{false, std::move(state.failure.error)});
    return {};
}

Result<std::vector<std::uint8_t>, PngEncodeError> encode_png(const PngRows& rows, const PngWriteOptions& options) {
    std::vector<std::uint8_t> bytes;
    // This sink accepts every piece, so a failure comes from libpng itself; the bytes gathered so
    // far are then dropped.
    TRY(write_png(rows, options, [&](std::span<const std::uint8_t> chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    }));
    return bytes;
}

}  // namespace vexo::util
