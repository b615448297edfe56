// The rules that read the runtime's regions: their rows, what letters they hold, and which of two
// readings of a line in Japanese is the better.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexo/src/recognition/local_ocr.h"

namespace vexo::recognition {


// What a reading is made of. "Solid" letters are the ones a misreading does not make up out of
// strokes and rules: ASCII letters and digits, kana letters and Han letters other than "一" (a dash
// to any model).
struct Letters {
    std::size_t kana = 0, han = 0, marks = 0, ascii = 0, other = 0;
    std::u32string solid, ascii_run, han_run;
    std::size_t cjk() const { return kana + han + marks; }
    std::size_t visible() const { return kana + han + marks + ascii + other; }
};

Letters letters_of(std::string_view text);
// The length of the longest common subsequence of `a` and `b`.
std::size_t common_subsequence(const std::u32string& a, const std::u32string& b);
// Whether a region's reading holds fewer letters than its box has room for: the runtime's networks
// drop the kana of a Japanese line and keep its kanji, where a Chinese line comes out whole. A CJK
// letter is about as wide as the line is high, a Latin one about half; the runtime's boxes reach
// about 6 px past the glyphs on every side.;

}  // namespace vexo::recognition
