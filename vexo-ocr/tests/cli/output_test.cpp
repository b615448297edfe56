// Output records: the exact compact, pretty and text renderings, and the error report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo-ocr/src/error.h"
#include "vexo-ocr/src/output.h"
#include "vexo-ocr/src/unicode.h"

namespace vexo::ocr {
namespace {

// Compared as whole strings, so key order and spacing count. The first record has no time and must
// have no time_ms key.
TEST(Output, CompactLine) {
    const OcrOutput one{"input.png", {{"Total", 0.98f, {12, 40, 96, 22}}}, std::nullopt};
    EXPECT_EQ(to_compact_json(one),
              R"({"file":"input.png","results":[{"text":"Total","confidence":0.98,"bbox":{"x":12,"y":40,"width":96,"height":22}}]})");
    // The largest unsigned width must not turn into -1, negative positions keep their sign, and a
    // confidence of 1 is written "1.0".
    const OcrOutput timed{"a.png", {{"x", 1.0f, {-3, -1, 4294967295u, 0}}, {"y", 0.5f, {0, 0, 1, 1}}}, 17};
    EXPECT_EQ(to_compact_json(timed),
              R"({"file":"a.png","results":[{"text":"x","confidence":1.0,"bbox":{"x":-3,"y":-1,"width":4294967295,"height":0}},)"
              R"({"text":"y","confidence":0.5,"bbox":{"x":0,"y":0,"width":1,"height":1}}],"time_ms":17})");
    EXPECT_EQ(to_compact_json(OcrOutput{"e.png", {}, std::nullopt}), R"({"file":"e.png","results":[]})");
}

TEST(Output, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const OcrOutput o{"p", {{"a\"b\\c\td\u00e9\x1b\x7f\n\r\b\f\x01", 0.5f, {}}}, std::nullopt};
    const std::string json = to_compact_json(o);
    EXPECT_NE(json.find(R"("text":"a\"b\\c\td)" "\u00e9" R"(\u001b)" "\x7f" R"(\n\r\b\f\u0001")"), std::string::npos)
        << json;
}

TEST(Output, PrettyForms) {
    const OcrOutput o{"a.png", {{"Hi", 0.123456789f, {1, 2, 3, 4}}}, 5};
    EXPECT_EQ(to_pretty_json(o), R"({
  "file": "a.png",
  "results": [
    {
      "text": "Hi",
      "confidence": 0.12345679,
      "bbox": {
        "x": 1,
        "y": 2,
        "width": 3,
        "height": 4
      }
    }
  ],
  "time_ms": 5
})");
    // An array converts to a span, which selects the list overload. The time of 0 in the first
    // record must be written, since only an absent time is left out.
    const OcrOutput list[] = {{"b.png", {}, 0}, {"c.png", {}, 12}};
    EXPECT_EQ(to_pretty_json(list), R"([
  {
    "file": "b.png",
    "results": [],
    "time_ms": 0
  },
  {
    "file": "c.png",
    "results": [],
    "time_ms": 12
  }
])");
    EXPECT_EQ(to_pretty_json(std::span<const OcrOutput>{}), "[]");
}

// The cases sit on both limits of the plain form: 1e-6 is still written out in full and 1e-7 is
// not, while 1e13 is the first large value with an exponent.
TEST(Output, FloatsAreShortestRoundTrip) {
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {0.123456789f, "0.12345679"}, {0.98f, "0.98"},
        {1e-7f, "1e-7"}, {1e-6f, "0.000001"}, {1.234e33f, "1.234e33"}, {123456.0f, "123456.0"},
        {1e13f, "1e13"}, {-0.25f, "-0.25"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(json_float(value), text) << value;
}

TEST(Output, TextForm) {
    EXPECT_EQ(to_text(OcrOutput{"a", {}, 3}), "(No text detected)");
    // 0.875 and 0.625 are exact in binary, so 87.5 and 62.5 are true ties: they go to the even
    // neighbours 88 and 62.
    const OcrOutput o{"a", {{"one", 0.875f, {}}, {"two", 0.625f, {}}, {"three", 0.9f, {}}}, std::nullopt};
    EXPECT_EQ(to_text(o), "[1] one (88%)\n[2] two (62%)\n[3] three (90%)");
    EXPECT_EQ(percentage(std::numeric_limits<float>::quiet_NaN()), "NaN");
    EXPECT_EQ(percentage(std::numeric_limits<float>::infinity()), "inf");
}

TEST(Output, PathsAreShownWithInvalidBytesReplaced) {
    EXPECT_EQ(to_utf8_lossy("ok-\u00e9.png"), "ok-\u00e9.png");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(to_utf8_lossy("a\xff" "b"), "a\uFFFDb");
    EXPECT_EQ(to_utf8_lossy("\xe2\x82"), "\uFFFD");          // truncated sequence: one replacement
    EXPECT_EQ(to_utf8_lossy("\xed\xa0\x80x"), "\uFFFD\uFFFD\uFFFDx");  // surrogate: each byte
    EXPECT_EQ(to_compact_json(OcrOutput{to_utf8_lossy("x\xc0.png"), {}, std::nullopt}),
              "{\"file\":\"x\uFFFD.png\",\"results\":[]}");
}

// A single cause is indented by four spaces. Several causes are numbered from 0, and the further
// lines of one cause are indented by seven spaces to line up with its text after "1: ". Without
// causes the whole section is missing.
TEST(ErrorReport, CausesAreIndentedOrNumbered) {
    EXPECT_EQ(error_report(error("Input file not found: a.png")), "Error: Input file not found: a.png\n");
    EXPECT_EQ(error_report(error("Failed to open image: a.png", "bad header")),
              "Error: Failed to open image: a.png\n\nCaused by:\n    bad header\n");
    EXPECT_EQ(error_report(Error{"outer", {"middle", "inner\nsecond line"}}),
              "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n       second line\n");
}

}  // namespace
}  // namespace vexo::ocr
