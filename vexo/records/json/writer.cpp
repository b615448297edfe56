/*
 * Writes JSON text piece by piece, deriving commas, line breaks and indentation from a stack with
 * one flag per open container. Values and opening brackets pass through before_value, while key
 * writes its own separator and sets after_key_ so that the value after it adds none. Callers must
 * balance begin and end calls and follow each key with exactly one value.
 */
#include "vexo/records/json/writer.h"

#include <charconv>
#include <cmath>

namespace vexo::json {

void append_real(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back exactly, at most 17
    // for a double, so both buffers have room to spare.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // sci is "[-]d[.ddd]e(+|-)xx"
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t epos = sci.find('e');
    char digits[32];
    std::size_t n = 0;
    for (std::size_t i = 0; i < epos; ++i) {
        if (sci[i] != '.') digits[n++] = sci[i];
    }
    int exp10 = 0;
    // from_chars accepts a minus but no plus, so only a plus is skipped: e+03 gives 3 and e-05
    // gives -5.
    std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    int k = exp10 + 1;  // the point stands after k digits
    int nd = static_cast<int>(n);
    // 1500 has digits 15 and k = 4, giving 15, two zeros and ".0". The next branch relies on this
    // one having taken nd <= k: 1234.5 has five digits and k = 4, so at least one digit remains
    // after the point.
    if (nd <= k && k <= 16) {
        out.append(digits, n);
        out.append(static_cast<std::size_t>(k - nd), '0');
        out += ".0";
    } else if (0 < k && k <= 16) {
        out.append(digits, static_cast<std::size_t>(k));
        out += '.';
        out.append(digits + k, n - static_cast<std::size_t>(k));
    } else if (-5 < k && k <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-k), '0');
        out.append(digits, n);
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, n - 1);
        }
        out += 'e';
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, k - 1);
        out.append(eb, static_cast<std::size_t>(er.ptr - eb));
    }
}

std::string format_real(double value) {
    std::string s;
    append_real(s, value);
    return s;
}

void Writer::newline_indent(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
}

// A value right after a key continues its line, the outermost value gets no separator, and an
// array element gets a comma unless it is the first.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_entries_.empty()) return;  // the outermost value
    // An array element.
    if (has_entries_.back() == '1') out_ += ',';
    has_entries_.back() = '1';
    if (style_ == Style::Indented) newline_indent(has_entries_.size());
}

void Writer::open(char bracket) {
    // Must precede the push, because the container is itself an entry of its parent and has to
    // mark the parent's flag.
    before_value();
    out_ += bracket;
    has_entries_ += '0';
}

void Writer::close(char bracket) {
    bool had = !has_entries_.empty() && has_entries_.back() == '1';
    // Popped before indenting, so the closing bracket lines up with the line that opened the
    // container.
    if (!has_entries_.empty()) has_entries_.pop_back();
    if (had && style_ == Style::Indented) newline_indent(has_entries_.size());
    out_ += bracket;
}

Writer& Writer::begin_object() { open('{'); return *this; }
Writer& Writer::end_object() { close('}'); return *this; }
Writer& Writer::begin_array() { open('['); return *this; }
Writer& Writer::end_array() { close(']'); return *this; }

Writer& Writer::key(std::string_view name) {
    if (!has_entries_.empty()) {
        if (has_entries_.back() == '1') out_ += ',';
        has_entries_.back() = '1';
    }
    if (style_ == Style::Indented) newline_indent(has_entries_.size());
    append_string_literal(out_, name);
    out_ += style_ == Style::Indented ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::null() { before_value(); out_ += "null"; return *this; }
Writer& Writer::boolean(bool v) { before_value(); out_ += v ? "true" : "false"; return *this; }
Writer& Writer::string(std::string_view v) { before_value(); append_string_literal(out_, v); return *this; }

Writer& Writer::u64(std::uint64_t v) {
    before_value();
    // Twenty characters are the longest case, both for the largest unsigned value and for the
    // smallest signed one with its sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return *this;
}

Writer& Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return *this;
}

Writer& Writer::real(double v) { before_value(); append_real(out_, v); return *this; }

Writer& Writer::number(const Number& n) {
    switch (n.cls) {
        case NumberClass::Unsigned: return u64(n.u);
        case NumberClass::Signed: return i64(n.i);
        case NumberClass::Real: return real(n.d);
    }
    return *this;
}

// The text must be one complete JSON value; it gets a separator here but is not reindented.
Writer& Writer::raw(std::string_view json) { before_value(); out_ += json; return *this; }

Writer& Writer::value(const Node& node) {
    switch (node.kind) {
        case Kind::Null: return null();
        case Kind::Bool: return boolean(node.boolean);
        case Kind::Number: return number(node.number);
        case Kind::String: return string(node.text);
        case Kind::Array:
            begin_array();
            for (const Node& item : node.items) value(item);
            return end_array();
        case Kind::Object:
            begin_object();
            // A member node carries both its key and its value, so it is used twice. Repeated keys
            // in a lossless tree are all written.
            for (const Node& member : node.items) {
                key(member.key);
                value(member);
            }
            return end_object();
    }
    return *this;
}

}  // namespace vexo::json
