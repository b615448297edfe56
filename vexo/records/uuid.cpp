/*
 * Converts identifiers between text and 16 bytes, and makes random ones. Both parsers decode
 * through parse_digits: Uuid::parse picks the form by length and answers with an id or nothing,
 * while parse_uuid_text first checks characters, groups and lengths itself, so that it can word
 * the first fault, and decodes last. Text output goes through one formatter that fills a
 * 36-character buffer, and the JSON functions wrap Uuid::parse and that formatter.
 */
#include "vexo/records/uuid.h"

#include <random>

namespace vexo::records {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects 32 characters for the bare form and 36 for the hyphenated one. Digits are stored before
// they are counted, so the caller's length check is what keeps nibble / 2 below 16. A hyphen in
// any other place fails as a non-digit.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    Uuid id;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int v = hex_digit(text[i]);
        if (v < 0) return std::nullopt;
        // The first digit of a pair moves up when the second arrives: for "a7" the byte goes from
        // 0x0a to 0xa7.
        id.bytes[nibble / 2] = static_cast<std::uint8_t>((id.bytes[nibble / 2] << 4) | v);
        ++nibble;
    }
    if (nibble != 32) return std::nullopt;
    return id;
}

// The whole UTF-8 sequence that starts at `at`, so a refused letter is shown as the user typed it.
std::string_view character_at(std::string_view text, std::size_t at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // A byte that cannot start a sequence counts as a character of its own; a sequence cut short
    // ends after the last continuation byte present.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    std::size_t end = at + 1;
    while (end < text.size() && end < at + len && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return text.substr(at, end - at);
}

std::string invalid_character(std::string_view text, std::size_t at) {
    std::string out = "invalid character: found `";
    out += character_at(text, at);
    out += "` at " + std::to_string(at);
    return out;
}

}  // namespace

Result<Uuid, std::string> parse_uuid_text(std::string_view text) {
    std::string_view inner = text;
    // Where inner begins in text, so that reported positions count from the start of the whole
    // text: a bad first digit in a braced id is at 1, not 0.
    std::size_t base = 0;
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
        inner = text.substr(9);
        base = 9;
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        inner = text.substr(1, 36);
        base = 1;
    }
    std::size_t hyphens = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '-') ++hyphens;
        else if (hex_digit(inner[i]) < 0) return err(invalid_character(text, base + i));
    }
    if (hyphens == 0) {
        if (inner.size() != 32) return err("invalid length: found " + std::to_string(text.size()));
        return *parse_digits(inner, false);
    }
    if (hyphens != 4) return err("invalid group count: expected 5, found " + std::to_string(hyphens + 1));
    static constexpr std::size_t kGroupLengths[] = {8, 4, 4, 4, 12};
    std::size_t group = 0, start = 0;
    // Goes one step past the end, because no hyphen closes the last group. Four hyphens make five
    // groups, so group stays inside the table.
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size() && inner[i] != '-') continue;
        if (i - start != kGroupLengths[group]) {
            return err("invalid group length in group " + std::to_string(group) + ": expected " +
                       std::to_string(kGroupLengths[group]) + ", found " + std::to_string(i - start));
        }
        ++group;
        start = i + 1;
    }
    // Holds a value here: the characters are checked, and groups of 8, 4, 4, 4 and 12 put the
    // hyphens at 8, 13, 18 and 23.
    return *parse_digits(inner, true);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    switch (text.size()) {
        case 32: return parse_digits(text, false);
        case 36: return parse_digits(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_digits(text.substr(1, 36), true);
        case 45:
            if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
            return parse_digits(text.substr(9), true);
        default: return std::nullopt;
    }
}

void format_uuid_hyphenated(const std::uint8_t (&id)[16], char (&out)[36]) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t o = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = hex[id[i] >> 4];
        out[o++] = hex[id[i] & 0xF];
    }
}

void format_uuid_hyphenated(const Uuid& id, char (&out)[36]) {
    format_uuid_hyphenated(*reinterpret_cast<const std::uint8_t(*)[16]>(id.bytes.data()), out);
}

std::string Uuid::to_string() const {
    char buf[36];
    format_uuid_hyphenated(*this, buf);
    return std::string(buf, sizeof buf);
}

bool Uuid::is_nil() const {
    for (auto b : bytes) {
        if (b) return false;
    }
    return true;
}

Uuid random_uuid() {
    std::random_device device;
    Uuid id;
    for (std::size_t i = 0; i < 16; i += 4) {
        std::uint32_t v = device();
        for (std::size_t k = 0; k < 4; ++k) id.bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    // Sets the version and variant bits and keeps the other 122 random: in byte 6, 0xAB becomes
    // 0x4B; in byte 8, 0xFF becomes 0xBF.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

Result<Uuid, json::Error> read_uuid(const json::Reader& r, const json::Node& node) {
    if (node.kind != json::Kind::String) return err(r.invalid_type(node, "a formatted UUID string"));
    auto id = Uuid::parse(node.text);
    if (!id) return err(r.invalid_value(node, "a formatted UUID string"));
    return *id;
}

void write_uuid(json::Writer& w, const Uuid& id) {
    char buf[36];
    format_uuid_hyphenated(id, buf);
    w.string(std::string_view(buf, sizeof buf));
}

}  // namespace vexo::records
