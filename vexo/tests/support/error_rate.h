// The character error rate of a reading against its truth, white space left out: line order and
// word order count, spacing does not.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/src/util/utf8.h"

namespace vexo::test {

inline std::u32string letters(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) break;
        if (!core::is_unicode_space(*c)) out += *c;
    }
    return out;
}

// Edits from the truth's letters to the reading's, per letter of the truth.
inline double cer(std::string_view truth, std::string_view seen) {
    const std::u32string a = letters(truth), b = letters(seen);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return a.empty() ? 0.0 : double(row[b.size()]) / double(a.size());
}

}  // namespace vexo::test
