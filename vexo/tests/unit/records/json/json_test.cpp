// The JSON layer: number classes, syntax faults with positions, the real layout, string escapes,
// the two writing styles, lossless and canonical trees, and the shared record-reading rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "vexo/records/json/reader.h"
#include "vexo/records/json/tree.h"
#include "vexo/records/json/writer.h"
#include "vexo/records/uuid.h"

namespace vexo::json {
namespace {

// Checks the JSON layer from the bottom up: raw parsing and writing first, then the record,
// enumeration and union readers built on the parsed nodes, and UUIDs last. Text becomes either a
// lossless tree through parse_tree or a canonical one through parse_value, and a Reader turns
// nodes into records. Most tests go through small helpers that reduce a result to one string,
// either the error message or a marker such as <ok>, so that tables can compare exact wording.
// Errors from text carry a line and column, while those from already parsed values do not.
std::string error_of(std::string_view text) {
    auto r = parse_tree(text);
    return r.ok() ? std::string("<ok>") : r.error().message();
}

// Integers keep their exact class as long as they fit: up to 2^64 - 1 unsigned and down to -2^63
// signed. One step further in either direction turns the number into a real instead of an error.
TEST(JsonNumbers, ClassesAndRanges) {
    struct Case {
        const char* text;
        NumberClass cls;
        std::uint64_t u;
        std::int64_t i;
        double d;
    };
    // Fields that do not belong to the expected class are zero and are not compared. -0 is a real
    // because an integer could not keep its sign. 1e-400 underflows quietly to 0, and a zero
    // mantissa makes even a huge exponent harmless.
    const Case cases[] = {
        {"0", NumberClass::Unsigned, 0, 0, 0},
        {"18446744073709551615", NumberClass::Unsigned, 18446744073709551615ull, 0, 0},
        {"18446744073709551616", NumberClass::Real, 0, 0, 18446744073709551616.0},
        {"-1", NumberClass::Signed, 0, -1, 0},
        {"-9223372036854775808", NumberClass::Signed, 0, std::numeric_limits<std::int64_t>::min(), 0},
        {"-9223372036854775809", NumberClass::Real, 0, 0, -9223372036854775809.0},
        {"-0", NumberClass::Real, 0, 0, -0.0},
        {"1.0", NumberClass::Real, 0, 0, 1.0},
        {"1e3", NumberClass::Real, 0, 0, 1000.0},
        {"-2.5E-3", NumberClass::Real, 0, 0, -0.0025},
        {"1e-400", NumberClass::Real, 0, 0, 0.0},
        {"0.000e999", NumberClass::Real, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto node = parse_tree(c.text);
        ASSERT_TRUE(node.ok()) << node.error().message();
        // The number member is read below, so a node of another kind has to end the test first.
        ASSERT_EQ(node->kind, Kind::Number);
        EXPECT_EQ(node->number.cls, c.cls);
        if (c.cls == NumberClass::Unsigned) EXPECT_EQ(node->number.u, c.u);
        if (c.cls == NumberClass::Signed) EXPECT_EQ(node->number.i, c.i);
        if (c.cls == NumberClass::Real) {
            EXPECT_EQ(node->number.d, c.d);
            // -0.0 == 0.0 holds for doubles, so the comparison above cannot tell them apart. The
            // sign bit has to be checked separately for the -0 case.
            EXPECT_EQ(std::signbit(node->number.d), std::signbit(c.d));
        }
    }
}

TEST(JsonSyntax, FaultsCarryTheirPosition) {
    // A leading surrogate followed by the closing quote is reported at the end of its own escape,
    // column 7. When another escape follows, that one is read first, so the error moves to its
    // end, column 13. Input that stops early, as in nul, is an EOF error, while a wrong character
    // in the same place, as in "tru e", is not.
    const std::pair<std::string, std::string> cases[] = {
        {"1e400", "number out of range at line 1 column 5"},
        {"[1, -1e999]", "number out of range at line 1 column 10"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"\"a\xff\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},       // overlong
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},   // encoded surrogate
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00x\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"tru e", "expected ident at line 1 column 4"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(error_of(text), message) << text;
    }
}

// Tests both sides of the limit: kMaxDepth nested arrays pass and one more fails. The column is
// that of the bracket that goes too deep, 129 for a limit of 128, so a change to the constant
// needs this message changed as well.
TEST(JsonSyntax, NestingLimit) {
    std::string ok(kMaxDepth, '[');
    ok += std::string(kMaxDepth, ']');
    EXPECT_TRUE(parse_tree(ok).ok());
    std::string deep(kMaxDepth + 1, '[');
    deep += std::string(kMaxDepth + 1, ']');
    EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonStrings, DecodeAndEscape) {
    auto node = parse_tree(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000z")");
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node->text, std::string("a\"\\/\b\f\n\r\t") + "\xc3\xa9" + "\xf0\x9f\x98\x80" + std::string(1, '\0') + "z");

    std::string out;
    const std::string original = std::string("line\nbreak\ttab \"q\" \\ caf\xc3\xa9 \x01\x1f") +
                                 std::string(1, '\0') + "\x7f";
    append_string_literal(out, original);
    EXPECT_EQ(out, "\"line\\nbreak\\ttab \\\"q\\\" \\\\ caf\xc3\xa9 \\u0001\\u001f\\u0000\x7f\"");
    // What the writer escapes reads back to the same bytes, NUL included.
    auto back = parse_tree(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->text, original);
}

// Plain notation covers 0.00001 up to 1e15, and 1e-6 and 1e16 already switch to an exponent. Whole
// numbers in plain notation keep .0, so they read back as reals. JSON has no infinity or NaN,
// hence null.
TEST(JsonReals, LayoutIsFixed) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {3.0, "3.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.30000000000000004, "0.30000000000000004"},
        {12.5, "12.5"},
        {-2.5, "-2.5"},
        {1700000000123.0, "1700000000123.0"},
        {1700000000123.25, "1700000000123.25"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_real(value), text);
        // Non-finite values are written as null and have no number to read back. For the others
        // the digits must restore the same double, which is why 0.30000000000000004 keeps all of
        // its digits.
        if (std::isfinite(value)) {
            auto back = parse_tree(text);
            ASSERT_TRUE(back.ok()) << text;
            EXPECT_EQ(back->number.as_real(), value) << text;
        }
    }
}

// Empty containers stay on one line even in the indented style. Calls can be chained because each
// one gives the writer back, and a key must come before its value inside an object.
TEST(JsonWriter, IndentedAndCompactLayouts) {
    std::string out;
    Writer w(out, Style::Indented);
    w.begin_object();
    w.key("empty").begin_array().end_array();
    w.key("none").begin_object().end_object();
    w.key("one").begin_object().key("a").u64(1).end_object();
    w.key("list").begin_array().i64(-1).string("x").null().end_array();
    w.key("r").real(2);
    w.end_object();
    // The text is complete after end_object while w is still alive, so nothing waits for its
    // destruction.
    EXPECT_EQ(out,
              "{\n"
              "  \"empty\": [],\n"
              "  \"none\": {},\n"
              "  \"one\": {\n"
              "    \"a\": 1\n"
              "  },\n"
              "  \"list\": [\n"
              "    -1,\n"
              "    \"x\",\n"
              "    null\n"
              "  ],\n"
              "  \"r\": 2.0\n"
              "}");

    std::string compact;
    // Without a style argument the writer is compact.
    Writer c(compact);
    auto tree = parse_tree(out);
    ASSERT_TRUE(tree.ok());
    // Writing the parsed tree also shows that number classes survive: 2.0 stays a real and is not
    // shortened to 2.
    c.value(*tree);
    EXPECT_EQ(compact, R"({"empty":[],"none":{},"one":{"a":1},"list":[-1,"x",null],"r":2.0})");
}

// The same text goes through both parsers. The lossless tree has five entries, with both b members
// in source order, while the canonical value has four.
TEST(JsonTrees, LosslessKeepsDuplicatesCanonicalSortsAndKeepsLast) {
    const char* text = R"({"b":1, "a":2, "b":3, "\u00e9":0, "B":4})";
    auto tree = parse_tree(text);
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(tree->items.size(), 5u);
    EXPECT_EQ(tree->items[2].key, "b");
    // Offsets count from 0. The second "b" takes 15 to 17, so key_end is 18, one past the closing
    // quote, and its value begins after the colon at 19.
    EXPECT_EQ(tree->items[2].begin, 19u);
    EXPECT_EQ(tree->items[2].key_end, 18u);
    EXPECT_EQ(tree->end, std::string_view(text).size());

    auto value = parse_value(text);
    ASSERT_TRUE(value.ok());
    std::string out;
    Writer(out).value(*value);
    // Keys are sorted by byte, which puts B (0x42) before a (0x61) and the two-byte character
    // last. The later b wins, so 3 is kept.
    EXPECT_EQ(out, "{\"B\":4,\"a\":2,\"b\":3,\"\xc3\xa9\":0}");
}

// A small record family exercising every reading rule the records rely on.
constexpr Field kSampleFields[] = {
    {"name", Presence::Required},
    {"count", Presence::Required},
    {"note", Presence::Optional},
    {"tags", Presence::Defaulted},
};
// The last value decides about unknown keys: false skips them, true refuses them. The two shapes
// share everything else, so one table can test both.
constexpr Shape kLenient{"struct Sample", kSampleFields, false};
constexpr Shape kStrict{"struct Sample", kSampleFields, true};

struct Sample {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    std::vector<std::string> tags;
};

// Fills a Sample from one node. The shape is a parameter so that the same field code runs under
// lenient and strict rules, and the first failing field ends the read.
Result<Sample, Error> read_sample(const Reader& r, const Node& n, const Shape& shape) {
    Sample s;
    TRY(r.record(n, shape, [&](std::size_t field, const Node& v) -> Status {
        // The index is the position in kSampleFields, which is also the order of positional input
        // and of the names in error messages. Reordering that table means renumbering these cases.
        switch (field) {
            case 0: s.name = TRY(r.string(v)); break;
            case 1: s.count = TRY(r.integer<std::uint32_t>(v)); break;
            case 2: s.note = TRY(r.optional(v, [&](const Node& x) { return r.string(x); })); break;
            case 3: s.tags = TRY(r.strings(v)); break;
        }
        return {};
    }));
    return s;
}

// Reads straight from text, so repeated keys are still visible and errors have positions.
std::string read_error(std::string_view text, const Shape& shape) {
    auto r = read_text(text, [&](const Reader& rd, const Node& n) { return read_sample(rd, n, shape); });
    return r.ok() ? std::string("<ok>") : r.error().message();
}

// Parses first and reads the record from the finished value, so the text is gone as a source of
// positions.
std::string value_error(std::string_view text, const Shape& shape) {
    auto v = parse_value(text);
    // The prefix keeps a syntax error from being mistaken for a refusal by the record reader.
    if (!v.ok()) return "parse: " + v.error().message();
    auto r = read_value(*v, [&](const Reader& rd, const Node& n) { return read_sample(rd, n, shape); });
    return r.ok() ? std::string("<ok>") : r.error().message();
}

// Optional and Defaulted fields differ in two ways. A null is accepted for note but refused for
// tags. In positional form note needs its place, so ["a",1] fails, while tags may be left off the
// end, so ["a",1,null] passes.
TEST(JsonRecords, ReadingRulesFromText) {
    struct Case {
        const char* text;
        const Shape* shape;
        const char* message;
    };
    // A scalar of the wrong type is reported at its last character, but a container just before it
    // opens: the null for tags gives column 33, the {} column 29. A repeated known key is refused
    // even by the lenient shape, whereas a repeated unknown one is skipped. Its column 19 is the
    // blank between key and colon. The message for 1e3 shows the parsed value, 1000.0, not the
    // source spelling.
    const Case cases[] = {
        {R"({"name":"a","count":1})", &kStrict, "<ok>"},
        {R"({"count":1,"name":"a","note":null,"tags":[]})", &kStrict, "<ok>"},
        {R"({"name":"a","count":1,"extra":{"deep":[1,{"x":2}]}})", &kLenient, "<ok>"},
        {R"({"name":"a","count":1,"extra":{}})", &kStrict,
         "unknown field `extra`, expected one of `name`, `count`, `note`, `tags` at line 1 column 29"},
        {R"({"name":"a","count":1,"extra":1,"extra":2})", &kLenient, "<ok>"},
        {R"({"name":"a","name" :"b","count":1})", &kLenient, "duplicate field `name` at line 1 column 19"},
        {"{\"name\":\"a\"\n}", &kLenient, "missing field `count` at line 2 column 1"},
        {R"({"count":1})", &kLenient, "missing field `name` at line 1 column 11"},
        {R"({"name":5,"count":1})", &kLenient, "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":"a","count":1.0})", &kLenient,
         "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
        {R"({"name":"a","count":1e3})", &kLenient,
         "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
        {R"({"name":"a","count":4294967296})", &kLenient,
         "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {R"({"name":"a","count":-1})", &kLenient, "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"name":"a","count":1,"tags":null})", &kLenient,
         "invalid type: null, expected a sequence at line 1 column 33"},
        {R"({"name":"a","count":1,"tags":{}})", &kLenient, "invalid type: map, expected a sequence at line 1 column 29"},
        {R"({"name":"a\"\n","count":true})", &kLenient,
         "invalid type: boolean `true`, expected u32 at line 1 column 28"},
        {R"("x")", &kLenient, "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {R"(["a",1,null,["t"]])", &kStrict, "<ok>"},
        {R"(["a",1,null])", &kStrict, "<ok>"},
        {R"(["a",1])", &kStrict, "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
        {R"(["a",1,null,[],5])", &kStrict, "invalid length 5, expected fewer elements in array at line 1 column 16"},
        {R"({"name":"a","count":1} x)", &kStrict, "trailing characters at line 1 column 24"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_error(c.text, *c.shape), c.message) << c.text;
    }
}

// parse_value has already merged repeated keys, so the duplicate field refusal from the text route
// cannot occur here.
TEST(JsonRecords, ParsedValuesMergeRepeatsAndHaveNoPosition) {
    EXPECT_EQ(value_error(R"({"name":"a","name":"b","count":1})", kLenient), "<ok>");
    EXPECT_EQ(value_error(R"({"name":"a"})", kLenient), "missing field `count`");
    EXPECT_EQ(value_error(R"(["a",1,null,[],5])", kLenient), "invalid length 5, expected fewer elements in array");
    auto v = parse_value(R"({"name":"a","name":"b","count":1})");
    ASSERT_TRUE(v.ok());
    auto s = read_value(*v, [](const Reader& r, const Node& n) { return read_sample(r, n, kLenient); });
    ASSERT_TRUE(s.ok());
    // The later value must survive the merge, the same rule as for the canonical tree.
    EXPECT_EQ(s->name, "b");
}

constexpr std::string_view kFormats[] = {"mp4", "gif"};

// The reader hands back an index into kFormats, which is turned into its name here so that the
// tests can compare strings.
std::string enum_error(std::string_view text, Mode mode) {
    // The tree has to match the mode: Value works on the canonical form, the other modes on the
    // lossless one.
    auto tree = mode == Mode::Value ? parse_value(text) : parse_tree(text);
    if (!tree.ok()) return "parse: " + tree.error().message();
    Reader r(mode, text, mode == Mode::Held ? 99 : kNoOffset);
    auto i = r.enumeration(*tree, kFormats);
    if (!i.ok()) {
        Error e = i.error();
        // Adds line and column from the text to the error, when it has an offset. In Value mode
        // there is none, and the message stays bare.
        locate(e, text);
        return e.message();
    }
    return std::string(kFormats[*i]);
}

// A variant may be a plain string or a map with exactly one key whose value is null. Names are
// case sensitive. An empty map and one with two keys give the same error, and any content other
// than null is refused as not being a unit.
TEST(JsonRecords, Enumerations) {
    EXPECT_EQ(enum_error(R"("gif")", Mode::Text), "gif");
    EXPECT_EQ(enum_error(R"({"mp4": null})", Mode::Text), "mp4");
    EXPECT_EQ(enum_error(R"({"mp4": null})", Mode::Value), "mp4");
    EXPECT_EQ(enum_error(R"("GIF")", Mode::Text), "unknown variant `GIF`, expected `mp4` or `gif` at line 1 column 5");
    EXPECT_EQ(enum_error(R"({"mp4":null,"gif":null})", Mode::Value),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(enum_error(R"({})", Mode::Value), "invalid value: map, expected map with a single key");
    EXPECT_EQ(enum_error(R"(3)", Mode::Value), "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(enum_error(R"({"mp4":1})", Mode::Value), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(enum_error(R"({"mp4":{}})", Mode::Value), "invalid type: map, expected unit");
}

// A tagged union with a strict variant and a variant without keys.
constexpr std::string_view kVariants[] = {"point", "none"};
// The second part lists the variants in the order of the index passed to the callback: 0 is point,
// 1 is none.
constexpr Union kUnion{"internally tagged enum Thing", kVariants};
constexpr Field kPointFields[] = {{"x"}, {"y"}};
// Strict, so a stray key such as z is refused. The table holds only x and y, because the tag
// belongs to the union.
constexpr Shape kPoint{"struct variant Thing::Point", kPointFields, true};

std::string union_result(std::string_view text, bool as_value = false) {
    auto read = [](const Reader& r, const Node& n) -> Result<std::string, Error> {
        std::string out;
        // The callback must read through inner rather than r. The tag may come after the other
        // members, so these are read as held entries once the variant is known, and inner gives
        // their errors the right position.
        TRY(r.tagged(n, kUnion, [&](std::size_t variant, const Reader& inner, const Node& node) -> Status {
            if (variant == 1) {
                out = "none";
                // A variant without fields ignores extra named members but refuses extra
                // positional ones: ["none",1] has length 1 after the tag.
                return inner.unit_variant(node);
            }
            double x = 0, y = 0;
            // Passing the tag lets the strict shape accept kind among the members. In positional
            // form the fields are counted after the tag, so ["point",1,2] gives x = 1 and y = 2.
            TRY(inner.record(node, kPoint, [&](std::size_t f, const Node& v) -> Status {
                (f == 0 ? x : y) = TRY(inner.real(v));
                return {};
            }, kUnion.tag));
            out = "point " + format_real(x) + " " + format_real(y);
            return {};
        }));
        return out;
    };
    if (as_value) {
        auto v = parse_value(text);
        if (!v.ok()) return v.error().message();
        auto r = read_value(*v, read);
        return r.ok() ? *r : r.error().message();
    }
    auto r = read_text(text, read);
    return r.ok() ? *r : r.error().message();
}

TEST(JsonRecords, TaggedUnions) {
    // Errors about the tag point at the tag, as with "Point" at column 15. Errors about the
    // members point at the end of the object: the string "1" ends at column 23, yet the message
    // says 30, the closing brace.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"point","x":1,"y":2})", "point 1.0 2.0"},
        {R"({"x":1,"y":2,"kind":"point"})", "point 1.0 2.0"},
        {R"(["point",1,2])", "point 1.0 2.0"},
        {R"({"kind":"none","whatever":[1]})", "none"},
        {R"(["none"])", "none"},
        {R"(["none",1])", "invalid length 1, expected fewer elements in array at line 1 column 10"},
        {R"({"x":1,"y":2})", "missing field `kind` at line 1 column 13"},
        {R"([])", "missing field `kind` at line 1 column 2"},
        {R"({"kind":"point","kind":"point","x":1,"y":2})", "duplicate field `kind` at line 1 column 22"},
        {R"({"kind":"Point"})", "unknown variant `Point`, expected `point` or `none` at line 1 column 15"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {R"("point")", "invalid type: string \"point\", expected internally tagged enum Thing at line 1 column 7"},
        // Errors inside the held entries point at the end of the union's object.
        {R"([{"kind":"point","x":1,"z":2} , 5])",
         "unknown field `z`, expected `x` or `y` at line 1 column 29"},
        {R"({"kind":"point","x":1})", "missing field `y` at line 1 column 22"},
        {R"({"kind":"point","x":"1","y":2})", "invalid type: string \"1\", expected f64 at line 1 column 30"},
    };
    for (const auto& [text, result] : cases) {
        std::string_view t = text;
        // Only the case that starts with an array holding an object takes this path. The shortest
        // text in the table has two characters, so reading t[1] stays in range.
        if (t.front() == '[' && t[1] == '{') {
            // Read the first element only: wrap it so the outer array is the document.
            auto read = [](const Reader& r, const Node& n) -> Result<int, Error> {
                // The reported column 29 is the brace that closes this first element, not the end
                // of the document, which shows that the position comes from the union and not from
                // what surrounds it.
                TRY(r.tagged(n.items[0], kUnion, [&](std::size_t, const Reader& inner, const Node& node) -> Status {
                    return inner.record(node, kPoint, [&](std::size_t, const Node&) -> Status { return {}; },
                                        kUnion.tag);
                }));
                return 0;
            };
            auto res = read_text(t, read);
            EXPECT_EQ(res.ok() ? std::string("<ok>") : res.error().message(), result) << text;
            // Without this the whole array would also be read as a positional union, with the
            // object in place of the tag.
            continue;
        }
        EXPECT_EQ(union_result(t), result) << text;
    }
    EXPECT_EQ(union_result(R"({"y":2,"kind":"point","x":1})", true), "point 1.0 2.0");
    EXPECT_EQ(union_result(R"({"kind":"point","x":1})", true), "missing field `y`");
}

// Case, hyphens, braces and the urn:uuid: prefix may vary on input, but the written form is the
// lower case hyphenated one.
TEST(Uuid, AcceptedFormsAndWrittenForm) {
    const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    const char* forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const char* f : forms) {
        auto id = records::Uuid::parse(f);
        ASSERT_TRUE(id) << f;
        EXPECT_EQ(id->to_string(), canonical);
    }
    // In order: empty, one digit short, a wrong separator, parentheses instead of braces, a
    // character that is not hex, and the prefix in upper case. So the digits ignore case but the
    // prefix does not.
    const char* bad[] = {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
                         "(67e55044-10b1-426f-9247-bb680e5fe0c8)", "67e5504410b1426f9247bb680e5fe0cg",
                         "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"};
    for (const char* b : bad) EXPECT_FALSE(records::Uuid::parse(b)) << b;

    std::uint8_t raw[16];
    // Multiplying by 17 gives bytes 0x00, 0x11 up to 0xff (15 * 17 = 255), so each byte prints as
    // a doubled digit and a swapped or skipped one is easy to see.
    for (int i = 0; i < 16; ++i) raw[i] = static_cast<std::uint8_t>(i * 17);
    // Holds 32 digits and 4 hyphens with no room for a terminator, so the string below is built
    // with an explicit length.
    char out[36];
    records::format_uuid_hyphenated(raw, out);
    EXPECT_EQ(std::string(out, 36), "00112233-4455-6677-8899-aabbccddeeff");

    auto v4 = records::random_uuid();
    // The high four bits of byte 6 hold the UUID version, 4 for random ids.
    EXPECT_EQ(v4.bytes[6] >> 4, 4);
    EXPECT_NE(v4, records::random_uuid());
}

}  // namespace
}  // namespace vexo::json
