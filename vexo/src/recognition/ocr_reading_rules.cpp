#include "vexo/src/recognition/ocr_reading_rules.h"

#include <algorithm>

#include "vexo/records/ocr.h"
#include "vexo/src/library/library.h"
#include "vexo/src/util/utf8.h"

namespace vexo::recognition {
namespace {

bool is_han(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// Hiragana and katakana letters. The prolonged sound mark "ー", the middle dot "・" and the
// iteration marks are left out: Tesseract's Japanese model writes "ー" for ASCII dashes and "・"
// for dots, so they say nothing about a text being Japanese.
bool is_kana_letter(char32_t c) {
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x31F0 && c <= 0x31FF);
}

bool is_kana_mark(char32_t c) { return (c >= 0x309B && c <= 0x309F) || (c >= 0x30FB && c <= 0x30FF); }

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Letters letters_of(std::string_view text) {
    Letters l;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) {
            ++i;
            continue;
        }
        if (core::is_unicode_space(*c)) continue;
        if (is_kana_letter(*c)) {
            ++l.kana;
            l.solid += *c;
        } else if (is_han(*c)) {
            ++l.han;
            if (*c != 0x4E00) {
                l.solid += *c;
                l.han_run += *c;
            }
        } else if (is_kana_mark(*c)) {
            ++l.marks;
        } else if (is_ascii_alnum(*c)) {
            ++l.ascii;
            l.solid += *c;
            l.ascii_run += *c;
        } else {
            ++l.other;
        }
    }
    return l;
}

std::size_t common_subsequence(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (char32_t x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Whether a region's reading holds fewer letters than its box has room for: the runtime's networks
// drop the kana of a Japanese line and keep its kanji, where a Chinese line comes out whole. A CJK
// letter is about as wide as the line is high, a Latin one about half; the runtime's boxes reach
// about 6 px past the glyphs on every side.
bool short_for_its_box(std::string_view text, std::uint32_t width, std::uint32_t height) {
    if (width <= 12 || height <= 12) return false;
    double units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) {
            ++i;
            continue;
        }
        if (core::is_unicode_space(*c)) units += 0.3;
        else units += *c >= 0x2E80 ? 1.0 : 0.55;
    }
    const double em = std::max(double(height) - 12, double(height) / 2);
    return units * em < 0.6 * (double(width) - 12);
}

bool better_japanese_reading(std::string_view runtime, std::string_view second) {
    const Letters a = letters_of(runtime), b = letters_of(second);
    // Japanese by its kana letters, marks not counted: two at least, and a fifth of its CJK letters.
    if (b.kana < 2 || b.kana * 5 < b.kana + b.han) return false;
    // No fewer letters than the runtime read, its Latin letters and digits nearly all kept (a
    // misreading of a Latin line loses them), and a third of its kanji: the runtime takes many a
    // kana for a kanji of like shape.
    if (b.solid.size() < a.solid.size()) return false;
    if (5 * common_subsequence(a.ascii_run, b.ascii_run) < 4 * a.ascii_run.size()) return false;
    return 3 * common_subsequence(a.han_run, b.han_run) >= a.han_run.size();
}

bool holds_cjk_line(const RuntimeRegion& region) {
    const Letters l = letters_of(region.text);
    const std::size_t cjk = l.kana + l.han;
    // A Latin line with a stray letter the networks took for a kanji does not count, nor an icon
    // read as one ("口" for a check box).
    return cjk >= 2 && 4 * cjk >= l.visible();
}

bool shows_japanese(const RuntimeRegion& region) {
    return holds_cjk_line(region) &&
           (letters_of(region.text).kana > 0 || short_for_its_box(region.text, region.width, region.height));
}

Result<std::vector<RuntimeRegion>, LocalOcrFault> parse_ocr_runtime_regions(std::string_view line) {
    auto parsed = records::deserialize_ocr_output(line);
    if (!parsed) return err(LocalOcrFault::with_detail(LocalOcrError::runtime_output, parsed.error().message()));
    std::vector<RuntimeRegion> regions;
    for (const auto& r : parsed->results) {
        std::string_view text = core::trim_white_space(r.text);
        if (text.empty()) continue;
        regions.push_back({std::string(text), r.bbox.x, r.bbox.y, r.bbox.width, r.bbox.height});
    }
    return regions;
}

std::vector<std::vector<std::size_t>> runtime_rows(const std::vector<RuntimeRegion>& regions) {
    // Twice each box's vertical centre, exactly.
    auto key = [&](std::size_t i) { return 2 * std::int64_t{regions[i].y} + regions[i].height; };
    std::vector<std::size_t> order(regions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    // A row takes the boxes whose centre lies in the core of the box that opened it: the middle
    // third of a box of the median height. The runtime's boxes reach well past their glyphs (up to
    // twice the glyph height on a dense terminal), so any wider reach joins neighbouring lines, and
    // one box that spans lines cannot draw them in.
    std::vector<std::uint32_t> heights;
    for (const auto& r : regions) heights.push_back(r.height);
    std::int64_t median = 0;
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        median = heights[heights.size() / 2];
    }
    std::vector<std::vector<std::size_t>> rows;
    for (auto it = order.begin(); it != order.end();) {
        const std::int64_t first = key(*it);
        auto end = std::find_if(it, order.end(), [&](std::size_t i) { return 3 * (key(i) - first) > median; });
        std::vector<std::size_t> row(it, end);
        std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return regions[a].x < regions[b].x; });
        rows.push_back(std::move(row));
        it = end;
    }
    return rows;
}

std::string runtime_rows_text(const std::vector<RuntimeRegion>& regions,
                              const std::vector<std::vector<std::size_t>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        if (!out.empty()) out += '\n';
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k) out += ' ';
            out += regions[row[k]].text;
        }
    }
    return out;
}

Result<std::string, LocalOcrFault> parse_ocr_runtime_output(std::string_view line) {
    auto regions = TRY(parse_ocr_runtime_regions(line));
    return runtime_rows_text(regions, runtime_rows(regions));
}

}  // namespace vexo::recognition
