// The program's 16-byte identifiers: written as 36 lowercase hyphenated characters, read from the
// hyphenated, bare 32-digit, braced and "urn:uuid:" forms with digits in either case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/json/reader.h"
#include "vexo/records/json/writer.h"

namespace vexo::records {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text);
    std::string to_string() const;  // hyphenated lowercase
    bool is_nil() const;
    auto operator<=>(const Uuid&) const = default;
};

// The same forms as Uuid::parse, refused with a message for the first fault, as commands that
// take ids report it: "invalid character: found `x` at 3" (byte position from 0), "invalid group
// count: expected 5, found 2", "invalid group length in group 1: expected 4, found 3" (groups from
// 0), "invalid length: found 7" (the text's byte length). Characters are checked first, left to
// right, then the group count, then each group's length; a text without hyphens must be 32 long.
Result<Uuid, std::string> parse_uuid_text(std::string_view text);

// Writes `id` as 36 characters of lowercase hexadecimal, hyphens after the 8th, 12th, 16th and
// 20th digit, into `out` (exactly 36 characters, no terminator). Cannot fail.
void format_uuid_hyphenated(const std::uint8_t (&id)[16], char (&out)[36]);
void format_uuid_hyphenated(const Uuid& id, char (&out)[36]);

// A fresh random (version 4) identifier.
Uuid random_uuid();

// JSON forms: a string in any accepted form; written hyphenated.
Result<Uuid, json::Error> read_uuid(const json::Reader& r, const json::Node& node);
void write_uuid(json::Writer& w, const Uuid& id);

}  // namespace vexo::records
