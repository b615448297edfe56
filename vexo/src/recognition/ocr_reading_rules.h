// The rules that read the runtime's regions: their rows, what letters they hold, and which of two
// readings of a line in Japanese is the better.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo/src/recognition/local_ocr.h"

namespace vexo::recognition {


// What a reading is made of. "Solid" letters are the ones a misreading does not make up out of
// strokes and rules: ASCII letters and digits, kana letters and Han letters other than "一" (a dash
// to any model).
struct Letters {
    std::size_t kana = 0, han = 0, marks = 0, ascii = 0, other = 0;
    std::size_t unsimplified = 0;  // Han letters in forms Simplified Chinese writes otherwise
    std::size_t simplified = 0;    // Han letters in forms only Simplified Chinese writes
    std::size_t no = 0;            // "の" and "ノ", the Japanese model's reading of "的" and "丿"
    std::size_t kanji_like = 0;    // other katakana like a kanji in shape ("カ", "ロ", "エ")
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
// about 6 px past the glyphs on every side.
bool short_for_its_box(std::string_view text, std::uint32_t width, std::uint32_t height);

// Whether `c` is a form of a Han letter that Simplified Chinese writes otherwise ("語" for "语",
// "圧" for "压"): the runtime reads Chinese in its simplified forms, so such a letter in its reading,
// or one it lacks in a second reading, shows Japanese.
bool is_unsimplified_form(char32_t c);

// Tesseract's Japanese reading `second` of a line with the runtime's Latin (ASCII letters, digits
// and the signs between them) put back where the two read it differently: the Japanese model reads
// a shortcut or an address worse than the runtime does.
std::string with_runtime_latin(std::string_view runtime, std::string_view second);

// Pairs of (first, second) indices that match, in order: the pairing of most `score` in all, a pair
// counted only when its score is above zero.
std::vector<std::pair<std::size_t, std::size_t>> align_in_order(
    std::size_t first, std::size_t second, const std::function<std::size_t(std::size_t, std::size_t)>& score);

}  // namespace vexo::recognition
