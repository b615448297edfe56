/*
 * Builds Node trees from JSON text by recursive descent and can reduce them to canonical form. One
 * Token is shared by the whole descent: parse_into takes it holding the first token of a value and
 * leaves it holding the last. Parser::value must run before Parser::finish, since finish judges
 * whatever the lexer has not yet consumed. parse_tree runs the two in that order, and parse_value
 * sorts and deduplicates its result.
 */
#include "vexo/records/json/tree.h"

#include <algorithm>

namespace vexo::json {

// Searches from the back, so in a lossless tree {"a":1,"a":2} the key a yields the node holding 2,
// the same one canonicalize would keep. The pointer refers into items and dies when that vector
// reallocates.
const Node* Node::find(std::string_view member) const {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->key == member) return &*it;
    }
    return nullptr;
}

Node Node::from_bool(bool v) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = v;
    return n;
}
Node Node::from_number(Number v) {
    Node n;
    n.kind = Kind::Number;
    n.number = v;
    return n;
}
Node Node::from_string(std::string v) {
    Node n;
    n.kind = Kind::String;
    n.text = std::move(v);
    return n;
}
Node Node::array(std::vector<Node> items) {
    Node n;
    n.kind = Kind::Array;
    n.items = std::move(items);
    return n;
}
Node Node::object(std::vector<Node> members) {
    Node n;
    n.kind = Kind::Object;
    n.items = std::move(members);
    return n;
}

// Keys are compared at the top level too, so a member taken out of an object differs from the same
// value without a key. Member order counts: canonicalize both sides first if it should not.
bool same_value(const Node& a, const Node& b) {
    if (a.kind != b.kind || a.key != b.key) return false;
    switch (a.kind) {
        case Kind::Null: return true;
        case Kind::Bool: return a.boolean == b.boolean;
        case Kind::Number: return a.number == b.number;
        case Kind::String: return a.text == b.text;
        case Kind::Array:
        case Kind::Object:
            if (a.items.size() != b.items.size()) return false;
            for (std::size_t i = 0; i < a.items.size(); ++i) {
                if (!same_value(a.items[i], b.items[i])) return false;
            }
            return true;
    }
    return false;
}

namespace {

// Sets only the text and the byte offset; parse_tree passes the error to locate afterwards.
Error syntax(std::size_t offset, std::string description) {
    Error e;
    e.description = std::move(description);
    e.offset = offset;
    return e;
}

}  // namespace

// On success tok is the last token of the value, which is why out.end can be taken from it; the
// caller fetches the next one. out.key is never touched, so a member's key may be set before the
// recursion.
Result<void, Error> Parser::parse_into(Node& out, Token& tok, std::size_t depth) {
    out.begin = tok.begin;
    switch (tok.kind) {
        case TokenKind::Null: out.kind = Kind::Null; break;
        case TokenKind::True: out.kind = Kind::Bool; out.boolean = true; break;
        case TokenKind::False: out.kind = Kind::Bool; out.boolean = false; break;
        case TokenKind::Number: out.kind = Kind::Number; out.number = tok.number; break;
        case TokenKind::String: out.kind = Kind::String; out.text = std::move(tok.text); tok.text.clear(); break;
        case TokenKind::BeginArray: {
            // depth counts the containers around this one. The root has 0, so 128 nested brackets
            // pass and the 129th is refused, which bounds the recursion.
            if (depth >= kMaxDepth) return err(syntax(tok.end, "recursion limit exceeded"));
            out.kind = Kind::Array;
            TRY(lexer_.next(tok));
            if (tok.kind == TokenKind::EndArray) break;
            for (;;) {
                // Without this test the recursive call would report a missing value instead of an
                // unfinished list.
                if (tok.kind == TokenKind::End) return err(syntax(tok.end, "EOF while parsing a list"));
                out.items.emplace_back();
                TRY(parse_into(out.items.back(), tok, depth + 1));
                TRY(lexer_.next(tok));
                if (tok.kind == TokenKind::EndArray) break;
                if (tok.kind == TokenKind::End) return err(syntax(tok.end, "EOF while parsing a list"));
                // For an unexpected token the offset is one past its first byte: in [1 2] the 2
                // starts at byte 3 and the error carries 4.
                if (tok.kind != TokenKind::Comma) return err(syntax(tok.begin + 1, "expected `,` or `]`"));
                TRY(lexer_.next(tok));
                // Caught here because at the top of the loop the bracket would reach parse_into
                // and fail as "expected value".
                if (tok.kind == TokenKind::EndArray) return err(syntax(tok.end, "trailing comma"));
            }
            break;
        }
        case TokenKind::BeginObject: {
            if (depth >= kMaxDepth) return err(syntax(tok.end, "recursion limit exceeded"));
            out.kind = Kind::Object;
            TRY(lexer_.next(tok));
            if (tok.kind == TokenKind::EndObject) break;
            for (;;) {
                if (tok.kind == TokenKind::End) return err(syntax(tok.end, "EOF while parsing an object"));
                if (tok.kind != TokenKind::String) return err(syntax(tok.begin + 1, "key must be a string"));
                out.items.emplace_back();
                // The reference survives the recursion, which grows member.items and not
                // out.items. The next emplace_back may invalidate it, but each round takes a new
                // one.
                Node& member = out.items.back();
                member.key = std::move(tok.text);
                tok.text.clear();
                member.key_end = tok.end;
                TRY(lexer_.next(tok));
                if (tok.kind == TokenKind::End) return err(syntax(tok.end, "EOF while parsing an object"));
                if (tok.kind != TokenKind::Colon) return err(syntax(tok.begin + 1, "expected `:`"));
                TRY(lexer_.next(tok));
                if (tok.kind == TokenKind::End) return err(syntax(tok.end, "EOF while parsing a value"));
                TRY(parse_into(member, tok, depth + 1));
                TRY(lexer_.next(tok));
                if (tok.kind == TokenKind::EndObject) break;
                if (tok.kind == TokenKind::End) return err(syntax(tok.end, "EOF while parsing an object"));
                if (tok.kind != TokenKind::Comma) return err(syntax(tok.begin + 1, "expected `,` or `}`"));
                TRY(lexer_.next(tok));
                if (tok.kind == TokenKind::EndObject) return err(syntax(tok.end, "trailing comma"));
            }
            break;
        }
        case TokenKind::End: return err(syntax(tok.end, "EOF while parsing a value"));
        default: return err(syntax(tok.begin + 1, "expected value"));
    }
    out.end = tok.end;
    return {};
}

Result<Node, Error> Parser::value() {
    Token tok;
    TRY(lexer_.next(tok));
    Node root;
    TRY(parse_into(root, tok, 0));
    return root;
}

// Uses the same convention as the token errors, one past the first offending byte: the text "1 x"
// gives 3.
Result<void, Error> Parser::finish() {
    lexer_.skip_whitespace();
    if (lexer_.offset() < lexer_.source().size()) {
        return err(syntax(lexer_.offset() + 1, "trailing characters"));
    }
    return {};
}

Result<Node, Error> parse_tree(std::string_view source) {
    Parser parser(source);
    auto root = parser.value();
    if (root.ok()) {
        auto end = parser.finish();
        // Trailing text turns a parsed root into an error, so both kinds of failure reach the
        // single locate call below.
        if (!end.ok()) root = Err{std::move(end).error()};
    }
    if (!root.ok()) {
        Error e = std::move(root).error();
        locate(e, source);
        return err(std::move(e));
    }
    return root;
}

void canonicalize(Node& node) {
    if (node.kind != Kind::Array && node.kind != Kind::Object) return;
    for (Node& child : node.items) canonicalize(child);
    if (node.kind != Kind::Object || node.items.size() < 2) return;
    // The sort must be stable: equal keys then keep their text order, and the last of a run is the
    // last one written.
    std::stable_sort(node.items.begin(), node.items.end(),
                     [](const Node& a, const Node& b) { return a.key < b.key; });
    // Within a run of equal keys the last one in text order wins.
    std::size_t out = 0;
    // Compacts in place. Members b:1, a:2, b:3 sort to a:2, b:1, b:3; a stays in slot 0, b:1 is
    // skipped because the next key is equal, b:3 moves to slot 1, and the resize leaves two.
    for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i + 1 < node.items.size() && node.items[i + 1].key == node.items[i].key) continue;
        // The test avoids moving a node onto itself, which could empty its strings and items.
        if (out != i) node.items[out] = std::move(node.items[i]);
        ++out;
    }
    node.items.resize(out);
}

Result<Node, Error> parse_value(std::string_view source) {
    Node root = TRY(parse_tree(source));
    canonicalize(root);
    return root;
}

}  // namespace vexo::json
