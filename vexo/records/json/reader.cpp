/*
 * Turns parsed JSON nodes into plain values, records and enumeration indexes, and words each
 * refusal the same way. Scalar readers check the node's kind and return the value. record_impl
 * matches object members or array elements to a shape's fields and hands each to a callback, while
 * find_tag picks the variant whose entries are read afterwards. Errors are built by a few helpers
 * that end in error_at, which alone decides from the reader's mode what position is kept. The
 * first error stops the reading, and since callbacks may already have run by then, callers must
 * discard a partly filled record.
 */
#include "vexo/records/json/reader.h"

#include "vexo/records/json/writer.h"

namespace vexo::json {

namespace {

// "No match" result of the name lookups; a real index is always below the size of the searched
// list, so the two cannot collide.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A text as error messages quote it: in double quotes, with quote, backslash and control
// characters escaped, everything else as it stands.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Without the unsigned cast, bytes of multi-byte UTF-8 could be negative where char is
        // signed, pass the `< 0x20` test and index `hex` out of range.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Carries no content of the node, unlike describe(), so secret_string can put it in an error.
// Number 5 gives just "integer".
std::string_view kind_word(const Node& node) {
    switch (node.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Number: return node.number.cls == NumberClass::Real ? "floating point" : "integer";
        case Kind::String: return "string";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// Chooses the error position: a container is reported at its start, a scalar at its end.
bool is_container(const Node& node) { return node.kind == Kind::Array || node.kind == Kind::Object; }

// The count covers all fields, including those that may be left off, so a shape of three fields
// with one defaulted still says "with 3 elements".
std::string positional_name(const Shape& shape) {
    std::string s(shape.name);
    s += " with ";
    s += std::to_string(shape.fields.size());
    s += shape.fields.size() == 1 ? " element" : " elements";
    return s;
}

}  // namespace

std::string expected_list(std::span<const std::string_view> names) {
    std::string out;
    auto quoted = [&](std::string_view n) {
        out += '`';
        out += n;
        out += '`';
    };
    // Reached for a strict shape without fields, whose unknown-key error then ends in "expected
    // nothing".
    if (names.empty()) return "nothing";
    if (names.size() == 1) {
        quoted(names[0]);
    } else if (names.size() == 2) {
        quoted(names[0]);
        out += " or ";
        quoted(names[1]);
    } else {
        out += "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += ", ";
            quoted(names[i]);
        }
    }
    return out;
}

// The views point at the names held by `fields`, so only the vector of views is allocated; the
// order stays that of declaration.
std::string expected_fields(std::span<const Field> fields) {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (const Field& f : fields) names.push_back(f.name);
    return expected_list(names);
}

// Quotes the actual value of a scalar, so its result must not be used for texts that have to stay
// out of errors.
std::string describe(const Node& node) {
    std::string out;
    switch (node.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            switch (node.number.cls) {
                case NumberClass::Unsigned: return "integer `" + std::to_string(node.number.u) + "`";
                case NumberClass::Signed: return "integer `" + std::to_string(node.number.i) + "`";
                case NumberClass::Real: return "floating point `" + format_real(node.number.d) + "`";
            }
            break;
        case Kind::String:
            out = "string ";
            append_quoted(out, node.text);
            return out;
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return out;
}

// Callers pass the offset they would want in a text. Held replaces it with the end of the union's
// node and Value drops it, so no caller needs to test the mode itself.
Error Reader::error_at(std::size_t offset, std::string description) const {
    Error e;
    e.description = std::move(description);
    switch (mode_) {
        case Mode::Text: e.offset = offset; break;
        case Mode::Held: e.offset = held_end_; break;
        case Mode::Value: e.offset = kNoOffset; break;
    }
    return e;
}

Error Reader::invalid_type(const Node& node, std::string_view expected) const {
    std::string d = "invalid type: " + describe(node) + ", expected ";
    d += expected;
    return error_at(is_container(node) ? node.begin : node.end, std::move(d));
}

Error Reader::invalid_value(const Node& node, std::string_view expected) const {
    std::string d = "invalid value: " + describe(node) + ", expected ";
    d += expected;
    return error_at(is_container(node) ? node.begin : node.end, std::move(d));
}

// Points past the end of the array, not at its start as invalid_type does, because the shortage
// shows only once the closing bracket is reached.
Error Reader::invalid_length(std::size_t count, const Node& array, std::string_view expected) const {
    std::string d = "invalid length " + std::to_string(count) + ", expected ";
    d += expected;
    return error_at(array.end, std::move(d));
}

Error Reader::custom(const Node& node, std::string description) const {
    return error_at(node.end, std::move(description));
}

// With two spaces between key and colon, the offset moves from key_end by two and stops at the
// colon. A Value reader made without a source skips the loop, and error_at ignores the offset
// anyway.
Error Reader::after_key(const Node& member, std::string description) const {
    // Reading stops once the key has been read and the whitespace after it skipped.
    std::size_t at = member.key_end;
    while (at < source_.size() && is_space(source_[at])) ++at;
    return error_at(at, std::move(description));
}

Result<bool, Error> Reader::boolean(const Node& node) const {
    if (node.kind != Kind::Bool) return err(invalid_type(node, "a boolean"));
    return node.boolean;
}

Result<std::string, Error> Reader::string(const Node& node) const {
    if (node.kind != Kind::String) return err(invalid_type(node, "a string"));
    return node.text;
}

Result<std::string, Error> Reader::take_string(const Node& node) const {
    if (node.kind != Kind::String) return err(invalid_type(node, "a string"));
    // The Held reader that tagged() makes from a Text one starts with consumes_ false, so texts
    // inside such a union are copied.
    if (consumes_) return std::move(node.text);
    return node.text;
}

// Builds its message by hand because invalid_type would go through describe() and quote the value.
Result<std::string, Error> Reader::secret_string(const Node& node) const {
    if (node.kind != Kind::String) {
        std::string d = "invalid type: ";
        d += kind_word(node);
        d += ", expected a string";
        return err(error_at(is_container(node) ? node.begin : node.end, std::move(d)));
    }
    return node.text;
}

// Takes integers as well as fractions: any number class is converted by as_real().
Result<double, Error> Reader::real(const Node& node) const {
    if (node.kind != Kind::Number) return err(invalid_type(node, "f64"));
    return node.number.as_real();
}

// Stops at the first element that is not a string, and copies the texts even when this reader is a
// consuming one.
Result<std::vector<std::string>, Error> Reader::strings(const Node& node) const {
    return array(node, [&](const Node& item) { return string(item); });
}

Result<std::size_t, Error> Reader::enumeration(const Node& node, std::span<const std::string_view> names) const {
    auto lookup = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return npos;
    };
    if (node.kind == Kind::String) {
        std::size_t i = lookup(node.text);
        if (i == npos) {
            return err(custom(node, "unknown variant `" + node.text + "`, expected " + expected_list(names)));
        }
        return i;
    }
    if (node.kind == Kind::Object) {
        // Repeated keys count too: in a tree that keeps duplicates, {"a":null,"a":null} has two
        // items and is refused here.
        if (node.items.size() != 1) return err(invalid_value(node, "map with a single key"));
        const Node& member = node.items[0];
        std::size_t i = lookup(member.key);
        if (i == npos) {
            return err(error_at(member.key_end,
                                "unknown variant `" + member.key + "`, expected " + expected_list(names)));
        }
        // Outside a union {"a":{}} is refused with "invalid type: map, expected unit"; inside one
        // it selects `a`, just as {"a":null} does.
        bool unit = member.kind == Kind::Null ||
                    (in_union_ && member.kind == Kind::Object && member.items.empty());
        if (!unit) return err(invalid_type(member, "unit"));
        return i;
    }
    return err(invalid_type(node, "string or map"));
}

Status Reader::record_impl(const Node& node, const Shape& shape, FieldFn fn, std::string_view tag) const {
    const std::size_t nfields = shape.fields.size();
    if (node.kind == Kind::Object) {
        // One bit per field index, so a shape may have at most 64 fields; shifting by 64 or more
        // is undefined.
        std::uint64_t seen = 0;
        for (const Node& member : node.items) {
            // Skipped before the lookup, otherwise a strict shape would refuse the tag as an
            // unknown field.
            if (!tag.empty() && member.key == tag) continue;
            std::size_t index = npos;
            for (std::size_t i = 0; i < nfields; ++i) {
                if (shape.fields[i].name == member.key) {
                    index = i;
                    break;
                }
            }
            if (index == npos) {
                // A lenient shape skips unknown keys before the duplicate check, so only known
                // fields can be reported as duplicates.
                if (!shape.strict) continue;
                return err(after_key(member, "unknown field `" + member.key + "`, expected " +
                                                 expected_fields(shape.fields)));
            }
            if (seen & (std::uint64_t{1} << index)) {
                return err(after_key(member, "duplicate field `" + member.key + "`"));
            }
            // Marked before the callback, which therefore runs at most once per field. A null
            // member counts as seen; what null means is left to the callback.
            seen |= std::uint64_t{1} << index;
            TRY(fn.call(fn.target, index, member));
        }
        // Reports the first missing Required field in declaration order. For other absent fields
        // the callback is not called, so whatever the caller preset stays.
        for (std::size_t i = 0; i < nfields; ++i) {
            if (!(seen & (std::uint64_t{1} << i)) && shape.fields[i].presence == Presence::Required) {
                return err(error_at(node.end, "missing field `" + std::string(shape.fields[i].name) + "`"));
            }
        }
        return {};
    }
    if (node.kind == Kind::Array) {
        std::size_t start = tag.empty() ? 0 : 1;
        // The comparison keeps the unsigned subtraction from wrapping on an empty array. With a
        // tag and three elements, start is 1 and count is 2, so field 0 reads element 1.
        std::size_t count = node.items.size() > start ? node.items.size() - start : 0;
        for (std::size_t i = 0; i < nfields; ++i) {
            if (i < count) {
                TRY(fn.call(fn.target, i, node.items[start + i]));
                continue;
            }
            Presence p = shape.fields[i].presence;
            // Optional is not accepted here: in an array it needs an explicit null. The loop goes
            // on after a defaulted field, so a Required one behind it still fails.
            if (p == Presence::Defaulted || p == Presence::OptionalDefaulted) continue;
            return err(invalid_length(count, node, positional_name(shape)));
        }
        // Checked after the fields were read, so a bad element is reported before a surplus one.
        // With two fields, no tag and three elements, the message says length 3 and the position
        // is one past the start of element 2.
        if (count > nfields) {
            std::string d = "invalid length " + std::to_string(count) + ", expected fewer elements in array";
            return err(error_at(node.items[start + nfields].begin + 1, std::move(d)));
        }
        return {};
    }
    return err(invalid_type(node, shape.name));
}

// tagged() calls this on the outer reader, before it makes the inner one, so in Text mode tag
// errors keep their own position.
Result<std::size_t, Error> Reader::find_tag(const Node& node, const Union& u) const {
    auto identify = [&](const Node& value) -> Result<std::size_t, Error> {
        if (value.kind != Kind::String) return err(invalid_type(value, "variant identifier"));
        for (std::size_t i = 0; i < u.variants.size(); ++i) {
            if (u.variants[i] == value.text) return i;
        }
        return err(custom(value, "unknown variant `" + value.text + "`, expected " + expected_list(u.variants)));
    };
    std::string missing = "missing field `" + std::string(u.tag) + "`";
    if (node.kind == Kind::Object) {
        const Node* tag = nullptr;
        std::size_t variant = 0;
        for (const Node& member : node.items) {
            if (member.key != u.tag) continue;
            // The scan goes on after the tag is found just to catch a second one; an unknown
            // variant in the first tag is reported before that.
            if (tag) return err(after_key(member, "duplicate field `" + member.key + "`"));
            tag = &member;
            variant = TRY(identify(member));
        }
        if (!tag) return err(error_at(node.end, std::move(missing)));
        return variant;
    }
    if (node.kind == Kind::Array) {
        if (node.items.empty()) return err(error_at(node.end, std::move(missing)));
        return identify(node.items[0]);
    }
    return err(invalid_type(node, u.name));
}

Status Reader::unit_variant(const Node& node) const {
    // Element 0 is the tag, so ["a", 1] is refused with length 1. Other kinds and an empty array
    // need no check, as find_tag has refused them already.
    if (node.kind == Kind::Array && node.items.size() > 1) {
        std::string d = "invalid length " + std::to_string(node.items.size() - 1) +
                        ", expected fewer elements in array";
        return err(error_at(node.items[1].begin + 1, std::move(d)));
    }
    return {};
}

}  // namespace vexo::json
