// libpng with errors as values: the error callback that leaves libpng's text and jumps back to the
// call's setjmp, and the one writer of the program's own PNG files (fast preset).
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::util {

// The error pointer of a png_struct: libpng's text lands in `error`, then a longjmp to `jump`.
// `fallback` stands for a missing text.
struct PngJump {
    const char* fallback = "";
    std::string error;
    std::jmp_buf jump;
};
[[noreturn]] void png_jump_on_error(png_structp png, png_const_charp message);
void png_ignore_warning(png_structp png, png_const_charp message);

struct PngEncodeError {
    bool no_encoder = false;  // libpng could not set up its structures
    std::string message;      // libpng's text otherwise
};

// Packed 8-bit rows `stride` bytes apart, with `channels` 3 (RGB) or 4 (RGBA), as PNG at level 1
// with every row filter tried, no ancillary chunks. The caller checks the picture's size.
Result<std::vector<std::uint8_t>, PngEncodeError> encode_fast_png(const std::uint8_t* pixels, std::uint32_t width,
                                                                  std::uint32_t height, std::size_t stride,
                                                                  int channels);

}  // namespace vexo::util
