/*
 * Walks UTF-8 text one code point at a time to repair, trim, lower-case or count it. All four
 * public functions share decode, which moves the caller's position forward and reports ill-formed
 * bytes as kInvalid. They differ in what they do with such bytes: to_utf8_lossy replaces them,
 * trim_white_space treats them as text, to_lower copies them unchanged and code_points counts each
 * bad sequence as one.
 */
#include "vexo-ocr/src/unicode.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>

#include "vexo/records/json/lexer.h"

namespace vexo::ocr {
namespace {

// Lies above U+10FFFF, so it can't be mistaken for a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `at`, advancing it; kInvalid (advancing past the longest bad prefix)
// for an ill-formed sequence, following the "maximal subpart" practice of the Unicode standard.
char32_t decode(std::string_view s, std::size_t& at) {
    // Goes through unsigned char because a plain char may be signed, which would make bytes from
    // 0x80 up negative. The position must lie inside the text; callers check this before each
    // call.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) {
        ++at;
        return b0;
    }
    int length;
    char32_t cp;
    // Range allowed for the next byte. Some lead bytes narrow it for the second byte: E0 and F0 to
    // refuse overlong forms, ED to refuse surrogates, F4 to refuse values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) { length = 2; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++at;
        return kInvalid;
    }
    // The lead byte is consumed before the rest is checked, so each call advances by at least one
    // byte and the callers' loops end.
    ++at;
    for (int i = 1; i < length; ++i) {
        if (at >= s.size()) return kInvalid;
        const unsigned char b = byte(at);
        // The offending byte is not consumed, since it may start a valid character of its own.
        if (b < lo || b > hi) return kInvalid;
        lo = 0x80, hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++at;
    }
    return cp;
}


bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The C library's case tables in a UTF-8 locale, made once and never changed; the process locale
// stays untouched.
locale_t utf8_locale() {
    // A failed newlocale gives a null locale, which is kept as well; to_lower then leaves
    // non-ASCII letters as they are.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t start = at;
        const char32_t cp = decode(bytes, at);
        if (cp == kInvalid) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(start, at - start));
    }
    return out;
}

// The result is a view into the argument, so it is valid only as long as that text. Text made up
// of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t at = begin;
        const char32_t cp = decode(text, at);
        if (cp == kInvalid || !is_white_space(cp)) break;
        begin = at;
    }
    std::size_t end = begin;
    // decode only steps forwards, so the end is found by scanning the whole rest and noting the
    // position after each character that is not white space. Inner white space is passed over and
    // kept.
    for (std::size_t at = begin; at < text.size();) {
        const char32_t cp = decode(text, at);
        if (cp == kInvalid || !is_white_space(cp)) end = at;
    }
    return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = utf8_locale();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        char32_t cp = decode(text, at);
        if (cp == kInvalid) {
            out.append(text.substr(start, at - start));
            continue;
        }
        if (cp < 0x80) cp = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        else if (locale) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
        json::append_utf8(out, cp);
    }
    return out;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) decode(text, at);
    return count;
}

}  // namespace vexo::ocr
