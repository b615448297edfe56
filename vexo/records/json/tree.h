// JSON value trees. parse_tree keeps the text losslessly (members in text order, repeated keys
// kept, byte offsets of every value and key) so record readers can report duplicates and positions;
// parse_value gives the canonical value of command arguments (members sorted by key bytes, the last
// of repeated keys winning). Nesting deeper than kMaxDepth is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/json/error.h"
#include "vexo/records/json/lexer.h"

namespace vexo::json {

inline constexpr std::size_t kMaxDepth = 128;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Node {
    Kind kind = Kind::Null;
    bool boolean = false;
    Number number;
    std::size_t begin = 0;    // offset of the value's first byte
    std::size_t end = 0;      // offset just past its last byte
    std::size_t key_end = 0;  // object members: offset just past the key's closing quote
    std::string key;          // object members: the key
    // String. Mutable so that a reader that owns the whole tree (read_text) can move a text into
    // its record instead of copying it; nothing else changes a tree.
    mutable std::string text;
    std::vector<Node> items;  // Array elements or Object members, in order

    // A member of an object by key: the last one, which is the only one in a canonical value.
    const Node* find(std::string_view member) const;

    static Node null() { return Node{}; }
    static Node from_bool(bool v);
    static Node from_number(Number n);
    static Node from_string(std::string v);
    static Node array(std::vector<Node> items = {});
    static Node object(std::vector<Node> members = {});  // each member's `key` set
};

// Structural equality (kind, scalar value, keys, order); offsets are ignored.
bool same_value(const Node& a, const Node& b);

// Streaming access for readers that must finish their own work before the trailing text is
// judged: value() parses one value, finish() then accepts only whitespace.
class Parser {
public:
    explicit Parser(std::string_view source) : lexer_(source) {}
    Result<Node, Error> value();
    Result<void, Error> finish();
    std::string_view source() const { return lexer_.source(); }

private:
    Result<void, Error> parse_into(Node& out, Token& tok, std::size_t depth);
    Lexer lexer_;
};

// The whole text as one lossless tree; anything but whitespace after the value is an error.
Result<Node, Error> parse_tree(std::string_view source);
// The whole text as a canonical value.
Result<Node, Error> parse_value(std::string_view source);
// Sorts every object's members by key bytes, keeping only the last of repeated keys.
void canonicalize(Node& node);

}  // namespace vexo::json
