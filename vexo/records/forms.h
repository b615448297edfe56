// Small helpers shared by the record forms: optional values read as absent on null, and written
// either as null or left out, as each record's form says.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexo/records/json/reader.h"
#include "vexo/records/json/writer.h"

namespace vexo::records {

using json::Error;
using json::Node;
using json::Reader;
using json::Status;
using json::Writer;

inline Result<std::optional<std::string>, Error> read_opt_string(const Reader& r, const Node& v) {
    return r.optional(v, [&](const Node& x) { return r.string(x); });
}
inline Result<std::optional<std::string>, Error> take_opt_string(const Reader& r, const Node& v) {
    return r.optional(v, [&](const Node& x) { return r.take_string(x); });
}
inline Result<std::optional<double>, Error> read_opt_real(const Reader& r, const Node& v) {
    return r.optional(v, [&](const Node& x) { return r.real(x); });
}
template <class I>
Result<std::optional<I>, Error> read_opt_integer(const Reader& r, const Node& v) {
    return r.optional(v, [&](const Node& x) { return r.integer<I>(x); });
}

// Key and value, or key and null when absent.
inline void write_string_or_null(Writer& w, std::string_view key, std::optional<std::string_view> v) {
    w.key(key);
    if (v) w.string(*v); else w.null();
}
inline void write_real_or_null(Writer& w, std::string_view key, const std::optional<double>& v) {
    w.key(key);
    if (v) w.real(*v); else w.null();
}
// Key and value only when present.
inline void write_string_if(Writer& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) w.key(key).string(*v);
}
inline void write_real_if(Writer& w, std::string_view key, const std::optional<double>& v) {
    if (v) w.key(key).real(*v);
}

// The indented text of one record, as a file holds it (its owner adds any final newline).
template <class T>
std::string indented_text(void (*write)(Writer&, const T&), const T& value) {
    std::string out;
    Writer w(out, json::Style::Indented);
    write(w, value);
    return out;
}
// The same, compact: a command result or an event payload.
template <class T>
std::string compact_text(void (*write)(Writer&, const T&), const T& value) {
    std::string out;
    Writer w(out);
    write(w, value);
    return out;
}
// A compact array of values, each written as `write` writes it.
template <class T>
std::string compact_array_text(void (*write)(Writer&, const T&), std::span<const T> values) {
    std::string out;
    Writer w(out);
    w.begin_array();
    for (const T& v : values) write(w, v);
    w.end_array();
    return out;
}

// A writer's refusal (no position).
inline Error write_error(std::string description) {
    Error e;
    e.description = std::move(description);
    return e;
}

// An enumeration's name by index into its table.
template <class E, std::size_t N>
std::string_view name_of(E value, const std::string_view (&names)[N]) {
    return names[static_cast<std::size_t>(value)];
}
template <class E, std::size_t N>
Result<E, Error> read_enum(const Reader& r, const Node& v, const std::string_view (&names)[N]) {
    return static_cast<E>(TRY(r.enumeration(v, names)));
}

}  // namespace vexo::records
