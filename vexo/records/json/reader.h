// Record readers over JSON trees: the shared rules of every record form, with the fixed texts of
// reading errors ("missing field `x`", "invalid type: integer `5`, expected a string", ...).
//
// A Reader knows where its tree came from, which decides two things the rules depend on:
//   Text  — a lossless tree of a JSON text: repeated keys are refused, errors carry the position
//           where reading stopped (turned into " at line L column C" by read_text);
//   Held  — the entries of a tagged union read from text, buffered until the tag was known; errors
//           point at the end of the union's object, and an empty object counts as a unit value;
//   Value — a canonical parsed value (command arguments): no duplicates, no positions.
//
// Records are described by a Shape (name, keys in declaration order with their presence, strict or
// lenient) and read with record(), which calls back once per key in the order met, in object or
// positional (array) form; unions tagged by "kind" with tagged(); enumerations by name with
// enumeration(). Nothing is kept of a record whose reading failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/json/error.h"
#include "vexo/records/json/tree.h"

namespace vexo::json {

enum class Mode : std::uint8_t { Text, Held, Value };

enum class Presence : std::uint8_t {
    Required,           // missing: "missing field"; positional: must be given
    Optional,           // missing or null: absent; positional: must be given (null for absent)
    Defaulted,          // missing (also at the end of a positional array): the default
    OptionalDefaulted,  // both: missing or null absent, may be left off a positional array
};

struct Field {
    std::string_view name;
    Presence presence = Presence::Required;
};

struct Shape {
    std::string_view name;  // "struct CaptureAsset", "struct variant AnnotationMark::Pen"
    std::span<const Field> fields;
    bool strict = false;    // unknown keys refused (else skipped)
};

struct Union {
    std::string_view name;  // "internally tagged enum AnnotationMark"
    std::span<const std::string_view> variants;
    std::string_view tag = "kind";
};

using Status = Result<void, Error>;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);
std::string expected_fields(std::span<const Field> fields);
// How a value is named in invalid-type errors: "integer `5`", "string \"x\"", "map", ...
std::string describe(const Node& node);

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else return "i64";
}

class Reader {
public:
    explicit Reader(Mode mode, std::string_view source = {}, std::size_t held_end = kNoOffset)
        : mode_(mode), source_(source), held_end_(held_end) {}

    Mode mode() const { return mode_; }

    // Errors, positioned as the mode says: `node`'s scalar end or container start.
    Error error_at(std::size_t offset, std::string description) const;
    Error invalid_type(const Node& node, std::string_view expected) const;
    Error invalid_value(const Node& node, std::string_view expected) const;
    Error invalid_length(std::size_t count, const Node& array, std::string_view expected) const;
    Error custom(const Node& node, std::string description) const;  // after the node

    Result<bool, Error> boolean(const Node& node) const;
    Result<std::string, Error> string(const Node& node) const;
    // The same text, moved out of the tree when this reader owns it (read_text), else copied. Only
    // for a value that is read once: a second read of a taken text finds it empty.
    Result<std::string, Error> take_string(const Node& node) const;
    // A reader that may move texts out of the tree it reads: the caller owns the tree and drops it
    // after reading.
    Reader consuming() const {
        Reader r = *this;
        r.consumes_ = true;
        return r;
    }
    // A text that must never appear in an error: a refusal names the kind of value only.
    Result<std::string, Error> secret_string(const Node& node) const;
    Result<double, Error> real(const Node& node) const;

    template <class I>
    Result<I, Error> integer(const Node& node) const {
        static_assert(std::is_integral_v<I>);
        if (node.kind != Kind::Number || node.number.cls == NumberClass::Real) {
            return err(invalid_type(node, integer_name<I>()));
        }
        const Number& n = node.number;
        if (n.cls == NumberClass::Unsigned) {
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                return err(invalid_value(node, integer_name<I>()));
            }
            return static_cast<I>(n.u);
        }
        if constexpr (std::is_unsigned_v<I>) {
            return err(invalid_value(node, integer_name<I>()));
        } else {
            if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                return err(invalid_value(node, integer_name<I>()));
            }
            return static_cast<I>(n.i);
        }
    }

    // null gives nothing, anything else is read by `read(const Node&)`.
    template <class F>
    auto optional(const Node& node, F&& read) const
        -> Result<std::optional<typename std::invoke_result_t<F, const Node&>::value_type>, Error> {
        using T = typename std::invoke_result_t<F, const Node&>::value_type;
        if (node.kind == Kind::Null) return std::optional<T>{};
        return std::optional<T>{TRY(read(node))};
    }

    // A JSON array, each element read by `read(const Node&)`.
    template <class F>
    auto array(const Node& node, F&& read) const
        -> Result<std::vector<typename std::invoke_result_t<F, const Node&>::value_type>, Error> {
        using T = typename std::invoke_result_t<F, const Node&>::value_type;
        if (node.kind != Kind::Array) return err(invalid_type(node, "a sequence"));
        std::vector<T> out;
        out.reserve(node.items.size());
        for (const Node& item : node.items) out.push_back(TRY(read(item)));
        return out;
    }

    Result<std::vector<std::string>, Error> strings(const Node& node) const;

    // An enumeration by name: a string equal to a name, or an object with that one key and null
    // (or, among held entries, an empty object). Gives the name's index.
    Result<std::size_t, Error> enumeration(const Node& node, std::span<const std::string_view> names) const;

    // Reads a record in object or positional form, calling `on_field(index, value)` for each of
    // its keys in the order met. With `tag` set, the tag's entries are left out (the variant of a
    // tagged union: members named `tag` skipped, an array's first element skipped).
    template <class F>
    Status record(const Node& node, const Shape& shape, F&& on_field, std::string_view tag = {}) const {
        return record_impl(node, shape, FieldFn{&on_field, &FieldFn::thunk<std::remove_reference_t<F>>}, tag);
    }

    // Reads a union tagged by `u.tag`: finds the tag (anywhere among the keys, or first in an
    // array) and calls `on_variant(index, inner, node)` where `inner` is the reader for the
    // variant's entries; the variant then reads them with inner.record(node, shape, fn, u.tag) or
    // inner.unit_variant(node).
    template <class F>
    Status tagged(const Node& node, const Union& u, F&& on_variant) const {
        std::size_t variant = TRY(find_tag(node, u));
        Reader inner = mode_ == Mode::Text ? Reader(Mode::Held, source_, node.end) : *this;
        inner.in_union_ = true;
        return on_variant(variant, inner, node);
    }

    // A variant without keys: other object keys are ignored; an array holds the tag alone.
    Status unit_variant(const Node& node) const;

private:
    struct FieldFn {
        void* target;
        Status (*call)(void*, std::size_t, const Node&);
        template <class F>
        static Status thunk(void* t, std::size_t i, const Node& n) {
            return (*static_cast<F*>(t))(i, n);
        }
    };
    Status record_impl(const Node& node, const Shape& shape, FieldFn fn, std::string_view tag) const;
    Result<std::size_t, Error> find_tag(const Node& node, const Union& u) const;
    Error after_key(const Node& member, std::string description) const;

    Mode mode_;
    std::string_view source_;
    std::size_t held_end_;
    bool in_union_ = false;  // reading a tagged union's held entries (from text or from a value)
    bool consumes_ = false;  // take_string may move texts out of the tree
};

// Reads the whole of `text` as one value with `read(const Reader&, const Node&)`; after the value
// only whitespace may follow. Errors carry their line and column.
template <class F>
auto read_text(std::string_view text, F&& read)
    -> Result<typename std::invoke_result_t<F, const Reader&, const Node&>::value_type, Error> {
    using T = typename std::invoke_result_t<F, const Reader&, const Node&>::value_type;
    auto fail = [&](Error e) -> Result<T, Error> {
        locate(e, text);
        return err(std::move(e));
    };
    Parser parser(text);
    auto root = parser.value();
    if (!root.ok()) return fail(std::move(root).error());
    const Reader reader = Reader(Mode::Text, text).consuming();
    auto value = read(reader, root.value());
    if (!value.ok()) return fail(std::move(value).error());
    auto end = parser.finish();
    if (!end.ok()) return fail(std::move(end).error());
    return value;
}

// Reads an already parsed (canonical) value; errors have no position.
template <class F>
auto read_value(const Node& value, F&& read) {
    return read(Reader(Mode::Value), value);
}

}  // namespace vexo::json
