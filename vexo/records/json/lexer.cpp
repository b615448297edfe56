/*
 * Splits JSON text into tokens, reports faults by byte position, and holds the matching helpers
 * that write UTF-8 and string literals. next() skips whitespace, chooses a lexing method by the
 * first byte and leaves pos_ just past the token; peek_kind() looks at that same byte without
 * consuming it. Strings come out decoded and numbers already sorted into unsigned, signed or real.
 * Whether tokens stand in a valid order is not checked here. Errors carry only an offset until
 * locate() is given the source and works out line and column.
 */
#include "vexo/records/json/lexer.h"

#include <charconv>
#include <cstring>

namespace vexo::json {

std::string Error::message() const {
    if (line == 0) return description;
    std::string out = description;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

void locate(Error& error, std::string_view source) {
    if (error.offset == kNoOffset) {
        error.line = error.column = 0;
        return;
    }
    std::size_t at = error.offset < source.size() ? error.offset : source.size();
    std::size_t line_start = 0;
    std::uint64_t line = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (source[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error.line = line;
    error.column = at - line_start;
}

// Integers beyond 2^53 may be rounded, as a double cannot hold them all.
double Number::as_real() const {
    switch (cls) {
        case NumberClass::Unsigned: return static_cast<double>(u);
        case NumberClass::Signed: return static_cast<double>(i);
        case NumberClass::Real: return d;
    }
    return d;
}

namespace {

// The four whitespace characters JSON allows; locale-dependent isspace would accept more.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// Length of the well-formed UTF-8 sequence starting at s[0] (s non-ASCII), or 0 when it is not
// (overlong forms, surrogates and code points past U+10FFFF are refused).
std::size_t utf8_sequence(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    // The bounds test comes first, so a sequence cut off by the end of the text counts as
    // malformed and is never read past.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // Leads 0xC0 and 0xC1 could only begin overlong forms of ASCII, so the range starts at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
        // bytes. After 0xED, one from 0xA0 up would encode a surrogate, U+D800 to U+DFFF.
        if (c == 0xE0 && b(1) < 0xA0) return 0;
        if (c == 0xED && b(1) >= 0xA0) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // The same two limits for four bytes: below 0x90 after 0xF0 is under U+10000, and from
        // 0x90 up after 0xF4 is past U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

// Callers pass the offset just after the last byte read, so the faulty byte itself is counted. The
// clamp keeps the point within the text; line and column stay 0 until locate().
Error Lexer::fail_at(std::size_t offset, std::string description) const {
    Error e;
    e.description = std::move(description);
    e.offset = offset > src_.size() ? src_.size() : offset;
    return e;
}

void Lexer::skip_whitespace() {
    while (pos_ < src_.size() && is_space(src_[pos_])) ++pos_;
}

// Skips whitespace but leaves the token for next(). The kind is a forecast from one byte: t gives
// True even if the word turns out misspelt. End also stands for a byte that can start no token, so
// it does not prove the text is finished; next() tells the two apart by failing with "expected
// value".
TokenKind Lexer::peek_kind() {
    skip_whitespace();
    if (pos_ >= src_.size()) return TokenKind::End;
    switch (src_[pos_]) {
        case '{': return TokenKind::BeginObject;
        case '}': return TokenKind::EndObject;
        case '[': return TokenKind::BeginArray;
        case ']': return TokenKind::EndArray;
        case ':': return TokenKind::Colon;
        case ',': return TokenKind::Comma;
        case '"': return TokenKind::String;
        case 't': return TokenKind::True;
        case 'f': return TokenKind::False;
        case 'n': return TokenKind::Null;
        default: return (src_[pos_] == '-' || is_digit(src_[pos_])) ? TokenKind::Number : TokenKind::End;
    }
}

// A token covers the bytes from begin up to but not including end. At the end of the text this
// succeeds with kind End, and does so again on each further call. After a failure, out may be
// partly filled and must not be used.
Result<void, Error> Lexer::next(Token& out) {
    skip_whitespace();
    out.begin = pos_;
    if (pos_ >= src_.size()) {
        out.kind = TokenKind::End;
        out.end = pos_;
        return {};
    }
    auto single = [&](TokenKind kind) -> Result<void, Error> {
        out.kind = kind;
        out.end = ++pos_;
        return {};
    };
    switch (src_[pos_]) {
        case '{': return single(TokenKind::BeginObject);
        case '}': return single(TokenKind::EndObject);
        case '[': return single(TokenKind::BeginArray);
        case ']': return single(TokenKind::EndArray);
        case ':': return single(TokenKind::Colon);
        case ',': return single(TokenKind::Comma);
        case '"': return lex_string(out);
        case 't': return lex_word(out, "true", TokenKind::True);
        case 'f': return lex_word(out, "false", TokenKind::False);
        case 'n': return lex_word(out, "null", TokenKind::Null);
        default:
            if (src_[pos_] == '-' || is_digit(src_[pos_])) return lex_number(out);
            return err(fail_at(pos_ + 1, "expected value"));
    }
}

// Compares byte by byte so the error points at the first mismatch: "trux" stops at offset 4, while
// "tru" reports the end of the text. What follows the word is not examined, so in "truex" the x
// fails on the next call.
Result<void, Error> Lexer::lex_word(Token& out, std::string_view word, TokenKind kind) {
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (pos_ + k >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a value"));
        if (src_[pos_ + k] != word[k]) return err(fail_at(pos_ + k + 1, "expected ident"));
    }
    pos_ += word.size();
    out.kind = kind;
    out.end = pos_;
    return {};
}

// Entered with pos_ on the opening quote. Works on a local position p and moves pos_ only once the
// closing quote is found, so a failed string leaves pos_ at its start. out.text receives the
// decoded content without quotes; begin and end still cover the raw text.
Result<void, Error> Lexer::lex_string(Token& out) {
    out.kind = TokenKind::String;
    out.text.clear();
    std::size_t p = pos_ + 1;
    for (;;) {
        // Copy the plain run in one go; most strings have no escapes and only ASCII.
        std::size_t run = p;
        while (run < src_.size()) {
            unsigned char c = static_cast<unsigned char>(src_[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.text.append(src_.data() + p, run - p);
        p = run;
        if (p >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a string"));
        unsigned char c = static_cast<unsigned char>(src_[p]);
        if (c == '"') {
            pos_ = p + 1;
            out.end = pos_;
            return {};
        }
        if (c < 0x20) {
            return err(fail_at(p + 1, "control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c >= 0x80) {
            // Checks the whole sequence before copying it, so out.text never receives malformed
            // UTF-8.
            std::size_t n = utf8_sequence(src_.substr(p));
            if (n == 0) return err(fail_at(p + 1, "invalid UTF-8 in string"));
            out.text.append(src_.data() + p, n);
            p += n;
            continue;
        }
        // Escape.
        if (p + 1 >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a string"));
        // p moves past the backslash and the letter first, so fail_at(p) below points at the
        // letter as the last byte read.
        char e = src_[p + 1];
        p += 2;
        switch (e) {
            case '"': out.text += '"'; break;
            case '\\': out.text += '\\'; break;
            case '/': out.text += '/'; break;
            case 'b': out.text += '\b'; break;
            case 'f': out.text += '\f'; break;
            case 'n': out.text += '\n'; break;
            case 'r': out.text += '\r'; break;
            case 't': out.text += '\t'; break;
            case 'u': {
                // Reads exactly four hex digits at the given position without moving p; the caller
                // advances after success.
                auto read_hex4 = [&](std::size_t at, std::uint32_t& value) -> Result<void, Error> {
                    value = 0;
                    for (std::size_t k = 0; k < 4; ++k) {
                        if (at + k >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a string"));
                        int h = hex_value(src_[at + k]);
                        if (h < 0) return err(fail_at(at + k + 1, "invalid escape"));
                        value = value * 16 + static_cast<std::uint32_t>(h);
                    }
                    return {};
                };
                std::uint32_t cp = 0;
                TRY(read_hex4(p, cp));
                p += 4;
                // A trailing surrogate has meaning only as the second half of a pair, and that
                // half is consumed below, so one met here stands alone.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return err(fail_at(p, "lone trailing surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (p + 1 >= src_.size() || src_[p] != '\\' || src_[p + 1] != 'u') {
                        return err(fail_at(p, "lone leading surrogate in hex escape"));
                    }
                    std::uint32_t low = 0;
                    TRY(read_hex4(p + 2, low));
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return err(fail_at(p + 6, "lone leading surrogate in hex escape"));
                    }
                    p += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out.text, cp);
                break;
            }
            default: return err(fail_at(p, "invalid escape"));
        }
    }
}

// First walks the text by JSON's number grammar, then converts what it found. Whole numbers become
// Unsigned, or Signed when negative; a fraction or exponent makes a Real, even for 1.0 or 1e2. The
// grammar pass is needed because from_chars accepts forms JSON forbids, such as 01 or "inf".
Result<void, Error> Lexer::lex_number(Token& out) {
    out.kind = TokenKind::Number;
    std::size_t start = pos_;
    std::size_t p = pos_;
    bool negative = false;
    if (src_[p] == '-') {
        negative = true;
        ++p;
    }
    if (p >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a value"));
    if (!is_digit(src_[p])) return err(fail_at(p + 1, "invalid number"));
    std::size_t int_begin = p;
    // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 is refused.
    if (src_[p] == '0') {
        ++p;
        if (p < src_.size() && is_digit(src_[p])) return err(fail_at(p + 1, "invalid number"));
    } else {
        while (p < src_.size() && is_digit(src_[p])) ++p;
    }
    std::size_t int_end = p;
    bool is_integer = true;
    if (p < src_.size() && src_[p] == '.') {
        is_integer = false;
        ++p;
        if (p >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a value"));
        if (!is_digit(src_[p])) return err(fail_at(p + 1, "invalid number"));
        while (p < src_.size() && is_digit(src_[p])) ++p;
    }
    if (p < src_.size() && (src_[p] == 'e' || src_[p] == 'E')) {
        is_integer = false;
        ++p;
        if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
        if (p >= src_.size()) return err(fail_at(src_.size(), "EOF while parsing a value"));
        if (!is_digit(src_[p])) return err(fail_at(p + 1, "invalid number"));
        while (p < src_.size() && is_digit(src_[p])) ++p;
    }
    pos_ = p;
    out.end = p;

    if (is_integer) {
        std::uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(src_.data() + int_begin, src_.data() + int_end, magnitude);
        if (ec == std::errc()) {
            if (!negative) {
                out.number = Number{NumberClass::Unsigned, magnitude, 0, 0};
                return {};
            }
            // Zero is left out because an integer cannot keep the sign of -0; it becomes the real
            // -0.0. The limit 2^63 is the magnitude of INT64_MIN, handled on its own since it does
            // not fit a positive int64 to be negated.
            if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                std::int64_t v = magnitude == (std::uint64_t{1} << 63)
                                     ? INT64_MIN
                                     : -static_cast<std::int64_t>(magnitude);
                out.number = Number{NumberClass::Signed, 0, v, 0};
                return {};
            }
        }
        // Too wide for an integer (or "-0"): falls through to a real.
    }
    double d = 0;
    // from_chars has no leading '+', and takes the sign itself.
    auto [ptr, ec] = std::from_chars(src_.data() + start, src_.data() + p, d);
    // The error code does not say which end of the range was missed, so the digits are inspected
    // to decide.
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: underflow is a zero, overflow a reading error.
        std::size_t q = int_begin;
        while (q < p && (src_[q] == '0' || src_[q] == '.')) ++q;
        // Only zeros and a point before the exponent or the end: the value is zero whatever the
        // exponent.
        bool all_zero = q >= p || src_[q] == 'e' || src_[q] == 'E';
        std::int64_t exponent = 0;
        std::size_t epos = src_.find_first_of("eE", int_begin);
        // The search runs on through the rest of the source, so an e found beyond this number must
        // be ignored.
        if (epos != std::string_view::npos && epos < p) {
            std::size_t ebeg = epos + 1;
            bool eneg = src_[ebeg] == '-';
            if (src_[ebeg] == '+' || src_[ebeg] == '-') ++ebeg;
            std::int64_t ev = 0;
            // Stops once the value reaches 100000, so a very long exponent cannot overflow ev.
            for (std::size_t k = ebeg; k < p && ev < 100000; ++k) ev = ev * 10 + (src_[k] - '0');
            exponent = eneg ? -ev : ev;
        }
        // Decimal position of the first significant digit.
        std::int64_t lead = static_cast<std::int64_t>(int_end - int_begin);
        // lead is the power of ten for which the number reads 0.d... x 10^lead: 123 has 3, 0.5 has
        // 0, and 0.001 has -2, one less for each zero after the point.
        if (src_[int_begin] == '0') {
            lead = 0;
            std::size_t k = int_end + 1;
            while (k < p && src_[k] == '0') {
                --lead;
                ++k;
            }
        }
        // Out-of-range values are extremely large or extremely small, so the sign of the sum is
        // enough: 12e400 gives 402 and fails, 0.001e-400 gives -402 and becomes zero with its sign
        // kept.
        if (all_zero || lead + exponent <= 0) {
            out.number = Number{NumberClass::Real, 0, 0, negative ? -0.0 : 0.0};
            return {};
        }
        return err(fail_at(p, "number out of range"));
    }
    if (ec != std::errc()) return err(fail_at(p, "invalid number"));
    out.number = Number{NumberClass::Real, 0, 0, d};
    return {};
}

// Emits one to four bytes, the lead byte carrying the top bits and the others six bits each:
// U+20AC gives E2 82 AC. The code point is not checked; lex_string has already refused lone
// surrogates and joined pairs.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends to out, quotes included. Only the quote, the backslash and bytes below 0x20 are escaped;
// UTF-8 bytes are copied unchecked, so the output is well formed only if the input is.
void append_string_literal(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain bytes gathered since the last escape, then starts the next run after
        // this byte.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    // The tail after the last escape, or the whole text when nothing needed escaping.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

}  // namespace vexo::json
