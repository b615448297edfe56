// JSON writer for the program's forms: compact (no whitespace) or indented (two spaces a level,
// ": " after keys, "{}" and "[]" for empty containers, nothing after the outermost bracket), with
// the fixed layout of reals. Appends to a caller's buffer; it cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vexo/records/json/lexer.h"
#include "vexo/records/json/tree.h"

namespace vexo::json {

enum class Style : std::uint8_t { Compact, Indented };

// Appends the shortest text that reads back to `value`, laid out as the stored forms need it
// (digits d1..dn with the point after k digits): n <= k <= 16 gives the digits, zeros and ".0";
// 0 < k <= 16 puts the point inside the digits; -5 < k <= 0 gives "0.", -k zeros and the digits;
// otherwise d1[.d2...]e(k-1). So 1.0, 0.00001, 1e-6, 1e16, -0.0. Not finite: null.
// This text feeds stored digests: it never changes.
void append_real(std::string& out, double value);
std::string format_real(double value);

class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // Starts an object entry: separator, indentation, the key and its colon. A value must follow.
    Writer& key(std::string_view name);

    Writer& null();
    Writer& boolean(bool v);
    Writer& string(std::string_view v);
    Writer& u64(std::uint64_t v);
    Writer& i64(std::int64_t v);
    Writer& real(double v);  // append_real
    Writer& number(const Number& n);
    // A value already written as JSON text by another writer (compact), inserted as is.
    Writer& raw(std::string_view json);
    // A whole tree, members in the tree's order.
    Writer& value(const Node& node);

    std::string& buffer() { return out_; }
    Style style() const { return style_; }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent(std::size_t depth);

    std::string& out_;
    Style style_;
    std::string has_entries_;  // one flag per open container ('0' empty so far, '1' not)
    bool after_key_ = false;
};

}  // namespace vexo::json
