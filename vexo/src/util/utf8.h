// Well-formed UTF-8 and the few Unicode rules the program applies to texts it stores: white space
// trimming, control characters and UTF-16 lengths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::core {

inline bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// `s` with each byte that starts no valid sequence replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n > 0 && i + n <= s.size() && is_valid_utf8(s.substr(i, n))) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace vexo::core

namespace vexo::core {

// The code point at `i` (advancing `i` past it), or none for a malformed sequence.
inline std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    i += n;
    return cp;
}

// Unicode's White_Space property.
inline bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 and C1 controls and DEL.
inline bool is_control_code_point(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text without Unicode white space at either end; none when it is not UTF-8.
inline std::optional<std::string_view> trim_unicode_space(std::string_view s) {
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const auto cp = next_code_point(s, i);
        if (!cp) return std::nullopt;
        if (!is_unicode_space(*cp)) {
            if (first == s.size()) first = at;
            last = i;
        }
    }
    if (first == s.size()) return std::string_view{};
    return s.substr(first, last - first);
}

// Whether the UTF-8 text holds a control character (a malformed text counts as holding one).
inline bool has_control_code_point(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = next_code_point(s, i);
        if (!cp || is_control_code_point(*cp)) return true;
    }
    return false;
}

// The length in UTF-16 code units; none when the text is not UTF-8.
inline std::optional<std::size_t> utf16_length(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = next_code_point(s, i);
        if (!cp) return std::nullopt;
        units += *cp > 0xFFFF ? 2 : 1;
    }
    return units;
}

}  // namespace vexo::core
