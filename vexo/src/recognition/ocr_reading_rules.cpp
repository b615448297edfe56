#include "vexo/src/recognition/ocr_reading_rules.h"

#include <algorithm>
#include <string>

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

// Han letters common on Japanese screens that Simplified Chinese writes in another form, Japanese
// and traditional forms alike.
constexpr std::u32string_view kUnsimplifiedForms =
    U"後時語設開閉動間関電話読書見気東車長門問題認確変報記説録済発続経総応検険験価両満転伝帰様隠県聴黒払弁"
    U"栄営労円対実乗悪観歓権処拠挿焼絵継鉄覧軽圧図広売歳駅楽薬覚単拡択沢戦銭縁恵剣鋭顔頼願類順頭額項預領頁"
    U"議業機現選規編終詳細戻資約週場効個別識訳換網際証鍵質鮮値縮縦緑線枠貼複製歴閲込凍計訪買貸費賃負責敗財"
    U"貨販購請討論評誤調談諸課試詞誌講謝護譲豊飲飯館騒統絡給結紹織繰紙級組績練緒締";

// Han letters in forms only Simplified Chinese writes. The runtime writes some kanji of a Japanese
// line in these forms and others in the Japanese ones ("午後3时"); a Traditional Chinese line holds
// the unsimplified forms alone, so they show Japanese only beside these.
constexpr std::u32string_view kSimplifiedForms =
    U"时语设开闭动间关电话读书见气东车长门问题认确变报记说录济发续经总应检险验价两满转传归样隐县听们这"
    U"过还进么为飞压图广卖岁乐药觉单扩择泽战钱缘剑锐颜赖愿类顺头额项预领页议业机现选规编终详细资约场效"
    U"别识译换网际证键质鲜缩纵绿线贴复历阅冻计访买贷费负责败财货贩购请讨论评误调谈课试词讲谢护让丰饮饭"
    U"馆统络给结绍织纸级组绩练绪缔后显户账们";

// Katakana the Japanese model writes for kanji of like shape ("カ" for "力", "ロ" for "口", "エ" for
// "工"): alone, they say nothing about a line being Japanese.
constexpr std::u32string_view kKanjiLikeKana = U"カロエハニタトオチヒムミ";

}  // namespace

bool is_unsimplified_form(char32_t c) { return kUnsimplifiedForms.find(c) != std::u32string_view::npos; }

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
            if (*c == U'の' || *c == U'ノ') ++l.no;
            else if (kKanjiLikeKana.find(*c) != std::u32string_view::npos) ++l.kanji_like;
            l.solid += *c;
        } else if (is_han(*c)) {
            ++l.han;
            if (is_unsimplified_form(*c)) ++l.unsimplified;
            if (kSimplifiedForms.find(*c) != std::u32string_view::npos) ++l.simplified;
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

namespace {

// Whether a Latin letter stands alone between two CJK letters, touching the one before ("送D未",
// "送D 未"): the runtime's reading of a kana it has no letter for. Chinese spaces a Latin word on
// both sides or glues it to the word it names ("插入U盘"), which reads alike: this starts the
// Japanese engine, whose reading of such a line its kana alone then decide.
bool latin_letter_inside_cjk(std::string_view text) {
    enum { none, cjk, letter } state = none;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) {
            ++i;
            state = none;
            continue;
        }
        const bool han_or_kana = is_kana_letter(*c) || is_han(*c);
        const bool latin = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (core::is_unicode_space(*c)) state = state == letter ? letter : none;
        else if (han_or_kana && state == letter) return true;
        else if (han_or_kana) state = cjk;
        else if (latin && state == cjk) state = letter;
        else state = none;
    }
    return false;
}

// Whether a reading writes some Han letters in forms only Simplified Chinese has and others in
// forms it does not: the runtime's reading of Japanese.
bool mixed_forms(const Letters& l) { return l.unsimplified > 0 && l.simplified > 0; }

}  // namespace

bool better_japanese_reading(std::string_view runtime, std::string_view second, bool japanese_page) {
    const Letters a = letters_of(runtime), b = letters_of(second);
    // A line the runtime read without CJK letters is Latin: the Japanese model reads dashes and
    // dots of it as marks and kana.
    if (a.kana + a.han == 0) return false;
    // The runtime takes many a kana for a kanji of like shape, but keeps a third of its kanji; a
    // misreading of a Latin part loses its letters and digits.
    if (3 * common_subsequence(a.han_run, b.han_run) < a.han_run.size()) return false;
    if (2 * common_subsequence(a.ascii_run, b.ascii_run) + 2 < a.ascii_run.size()) return false;
    if (b.kana + b.han < a.kana + a.han) return false;
    // Japanese by its kana letters, more than the runtime read, not counting "の" (the Japanese
    // model's "的") nor katakana like a kanji ("カ" for "力"): a Chinese line read by that model
    // shows them, a Japanese UI word reads no better so ("出カ"). Where the runtime read no kana,
    // the line must also gain letters (the runtime dropped kana) or show two such kana. Then on a
    // line whose reading by the runtime shows Japanese (its forms only on a page other lines showed
    // Japanese: alone they are Traditional Chinese too), any; on another, a fifth of its CJK letters
    // ("識別屏幕上の文字" is the Japanese model's reading of a Chinese line).
    auto plain = [](const Letters& l) { return l.kana - l.no - l.kanji_like; };
    const bool gains = b.kana + b.han > a.kana + a.han;
    const bool enough = a.kana > 0 || gains || plain(b) >= 2;
    const bool runtime_japanese = a.kana > 0 || mixed_forms(a) || (japanese_page && a.unsimplified > 0);
    if (plain(b) > plain(a) && enough && (runtime_japanese || plain(b) * 5 >= b.kana + b.han)) return true;
    // Or by the Japanese forms of its kanji where the runtime wrote the simplified ones ("語" for
    // "语"), once other lines of the page showed it Japanese: Chinese of a Japanese page reads alike
    // to both, so the runtime's kanji are kept where the forms agree.
    return japanese_page && b.unsimplified > a.unsimplified;
}

bool holds_cjk_line(const RuntimeRegion& region) {
    // Two CJK letters in a row: a Latin line with a stray letter the networks took for a kanji
    // does not count, nor an icon read as one ("口" for a check box).
    std::size_t run = 0;
    for (std::size_t i = 0; i < region.text.size();) {
        const auto c = core::next_code_point(region.text, i);
        if (!c) {
            ++i;
            run = 0;
            continue;
        }
        if (core::is_unicode_space(*c)) continue;
        if (is_kana_letter(*c) || is_han(*c)) {
            if (++run >= 2) return true;
        } else {
            run = 0;
        }
    }
    return false;
}

bool shows_japanese(const RuntimeRegion& region) {
    if (!holds_cjk_line(region)) return false;
    const Letters l = letters_of(region.text);
    // A box too long for its reading tells only where nothing else shares it: a Latin word in a CJK
    // font is narrower than the rule takes it.
    return l.kana > 0 || mixed_forms(l) || latin_letter_inside_cjk(region.text) ||
           (l.ascii == 0 && short_for_its_box(region.text, region.width, region.height));
}

namespace {

bool is_cjk_letter(char32_t c) { return is_kana_letter(c) || is_han(c); }

// The Latin spans of a line: the runs between CJK letters that hold an ASCII letter or digit,
// trimmed, as byte ranges. A span begins and ends at an ASCII sign; any other letter breaks it
// ("ー", "・", "（") but one between two ASCII signs, the Japanese model's reading of a dash.
std::vector<std::pair<std::size_t, std::size_t>> latin_spans(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t begin = std::string_view::npos, end = 0;
    bool alnum = false;
    auto close = [&] {
        if (begin != std::string_view::npos && alnum) spans.push_back({begin, end});
        begin = std::string_view::npos;
        alnum = false;
    };
    bool after_ascii = false;  // the letter before this one an ASCII sign
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const auto c = core::next_code_point(text, i);
        if (!c) {
            ++i;
            close();
            after_ascii = false;
            continue;
        }
        if (core::is_unicode_space(*c)) {
            after_ascii = false;
            continue;
        }
        if (*c < 0x80) {
            if (begin == std::string_view::npos) begin = at;
            end = i;
            alnum = alnum || is_ascii_alnum(*c);
            after_ascii = true;
            continue;
        }
        std::size_t next = i;
        const auto following = core::next_code_point(text, next);
        const bool inside = after_ascii && following && *following < 0x80 && !core::is_unicode_space(*following);
        if (!inside || is_cjk_letter(*c)) close();
        after_ascii = false;
    }
    close();
    return spans;
}

// The letter that begins at byte `at` of `text`, and the one that ends there, or 0.
char32_t letter_at(std::string_view text, std::size_t at) {
    const auto c = core::next_code_point(text, at);
    return c ? *c : 0;
}

char32_t letter_before(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return letter_at(text, start);
}

// The ASCII sign a full-width one stands for, or none.
char ascii_form(char32_t c) {
    constexpr std::u32string_view full = U"（）［］：；，．！？";
    constexpr std::string_view ascii = "()[]:;,.!?";
    const std::size_t at = full.find(c);
    return at == std::u32string_view::npos ? 0 : ascii[at];
}

}  // namespace

std::string with_runtime_latin(std::string_view runtime, std::string_view second) {
    const auto ours = latin_spans(runtime), theirs = latin_spans(second);
    auto ascii = [](std::string_view text, std::pair<std::size_t, std::size_t> span) {
        return letters_of(text.substr(span.first, span.second - span.first)).ascii_run;
    };
    std::vector<std::u32string> our_letters, their_letters;
    for (const auto& s : ours) our_letters.push_back(ascii(runtime, s));
    for (const auto& s : theirs) their_letters.push_back(ascii(second, s));
    // As many spans in each: the same ones in their order, however unlike. Else the ones that share
    // half their letters ("3" and "5" are then two numbers, not one misread).
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    if (ours.size() == theirs.size()) {
        for (std::size_t i = 0; i < ours.size(); ++i) pairs.push_back({i, i});
    } else {
        pairs = align_in_order(ours.size(), theirs.size(), [&](std::size_t i, std::size_t j) {
            const std::size_t common = common_subsequence(our_letters[i], their_letters[j]);
            return 2 * common >= std::max(our_letters[i].size(), their_letters[j].size()) ? common : 0;
        });
    }
    std::string out;
    std::size_t from = 0;
    for (const auto& [i, j] : pairs) {
        // A sign of the runtime's span that touches a CJK letter, where the Japanese reading has
        // another, is a kana the runtime took for one ("の>" for "のバージョン").
        std::string_view mine = runtime.substr(ours[i].first, ours[i].second - ours[i].first);
        const std::string_view its = second.substr(theirs[j].first, theirs[j].second - theirs[j].first);
        auto alnum = [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); };
        auto sign = [&](char c) { return !alnum(c) && c != '(' && c != ')'; };
        const bool after_cjk = is_cjk_letter(letter_before(runtime, ours[i].first));
        const bool before_cjk = is_cjk_letter(letter_at(runtime, ours[i].second));
        if (after_cjk && !mine.empty() && sign(mine.front()) && mine.front() != its.front())
            mine = core::trim_white_space(mine.substr(1));
        if (before_cjk && !mine.empty() && sign(mine.back()) && mine.back() != its.back())
            mine = core::trim_white_space(mine.substr(0, mine.size() - 1));
        // The ASCII form of a full-width sign the Japanese reading has beside the Latin, once more at
        // that end of the runtime's span than of the Japanese one, is that sign ("(" for "（");
        // brackets only as a pair, lest a bracket of the Latin the Japanese model misread go too.
        auto leading = [](std::string_view text, char c) { return std::min(text.find_first_not_of(c), text.size()); };
        auto trailing = [](std::string_view text, char c) {
            const std::size_t last = text.find_last_not_of(c);
            return last == std::string_view::npos ? text.size() : text.size() - 1 - last;
        };
        const char open = ascii_form(letter_before(second, theirs[j].first));
        const char shut = ascii_form(letter_at(second, theirs[j].second));
        const bool open_extra = open && leading(mine, open) > leading(its, open);
        const bool shut_extra = shut && trailing(mine, shut) > trailing(its, shut);
        auto bracket = [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; };
        const bool pair = bracket(open) || bracket(shut);
        if (open_extra && (!pair || shut_extra)) mine = mine.substr(1);
        if (shut_extra && (!pair || open_extra) && !mine.empty()) mine = mine.substr(0, mine.size() - 1);
        mine = core::trim_white_space(mine);
        // The runtime's span with a letter or two more before or after it in the Japanese reading:
        // the runtime dropped them at the end of its box ("NG" for "PNG").
        auto extra = [&](std::string_view more) {
            return !more.empty() && more.size() <= 2 && std::all_of(more.begin(), more.end(), alnum);
        };
        const bool dropped = !mine.empty() && its.size() > mine.size() &&
                             ((its.ends_with(mine) && extra(its.substr(0, its.size() - mine.size()))) ||
                              (its.starts_with(mine) && extra(its.substr(mine.size()))));
        out.append(second.substr(from, theirs[j].first - from));
        out.append(mine.empty() || dropped ? its : mine);
        from = theirs[j].second;
    }
    out.append(second.substr(from));
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> align_in_order(
    std::size_t first, std::size_t second, const std::function<std::size_t(std::size_t, std::size_t)>& score) {
    // best[i][j]: the most score of the first i against the first j.
    std::vector<std::vector<std::size_t>> best(first + 1, std::vector<std::size_t>(second + 1, 0));
    std::vector<std::vector<std::size_t>> scores(first, std::vector<std::size_t>(second, 0));
    for (std::size_t i = 1; i <= first; ++i)
        for (std::size_t j = 1; j <= second; ++j) {
            scores[i - 1][j - 1] = score(i - 1, j - 1);
            best[i][j] = std::max(best[i - 1][j], best[i][j - 1]);
            if (scores[i - 1][j - 1] > 0) best[i][j] = std::max(best[i][j], best[i - 1][j - 1] + scores[i - 1][j - 1]);
        }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = first, j = second; i > 0 && j > 0;) {
        if (best[i][j] == best[i - 1][j]) --i;
        else if (best[i][j] == best[i][j - 1]) --j;
        else {
            pairs.push_back({i - 1, j - 1});
            --i, --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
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
