// JSON lexer: turns text into tokens with their byte ranges, decodes strings (UTF-8 checked, escapes
// and surrogate pairs resolved) and classifies numbers the way the record readers need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/json/error.h"

namespace vexo::json {

// A non-negative integer that fits 64 bits is Unsigned, a negative one that fits is Signed, every
// other number (fraction, exponent, too wide for an integer, or "-0") is Real. A number too large
// for a double is a lexing error, never an infinity.
enum class NumberClass : std::uint8_t { Unsigned, Signed, Real };

struct Number {
    NumberClass cls = NumberClass::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Signed
    double d = 0;         // Real

    double as_real() const;
    bool operator==(const Number&) const = default;
};

enum class TokenKind : std::uint8_t {
    End, BeginObject, EndObject, BeginArray, EndArray, Colon, Comma, String, Number, True, False, Null
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::size_t begin = 0;  // offset of the token's first byte
    std::size_t end = 0;    // offset just past its last byte
    std::string text;       // decoded String
    Number number;          // Number
};

class Lexer {
public:
    explicit Lexer(std::string_view source) : src_(source) {}

    // Reads the next token after any whitespace; at the end of the text gives TokenKind::End.
    // `out.text` keeps its buffer between calls.
    Result<void, Error> next(Token& out);
    // Kind of the next token without consuming it (End at the end of the text or on a bad byte).
    TokenKind peek_kind();
    std::size_t offset() const { return pos_; }
    std::string_view source() const { return src_; }
    void skip_whitespace();

private:
    Error fail_at(std::size_t offset, std::string description) const;
    Result<void, Error> lex_string(Token& out);
    Result<void, Error> lex_number(Token& out);
    Result<void, Error> lex_word(Token& out, std::string_view word, TokenKind kind);

    std::string_view src_;
    std::size_t pos_ = 0;
};

// Appends one code point to `out` as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Appends `text` to `out` as a JSON string literal (quotes included) with the escapes of the
// program's JSON forms: \" \\ \b \t \n \f \r, \u00xx for the other control characters, UTF-8 as is.
void append_string_literal(std::string& out, std::string_view text);

}  // namespace vexo::json
