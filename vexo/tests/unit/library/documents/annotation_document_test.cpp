/*
 * Checks the rules an annotation document must meet, from JSON text to a validated value.
 * Unreadable text gets one general message and a broken rule gets its own, so the exact message
 * tells which stage refused the input. Small builders make a document or a mark with usable
 * defaults, and the tests then bend part of it. Watermark density is tested directly with exact
 * copy counts, and again through validation, which also limits the sum over several marks. The
 * last tests compare a document with an image's size and send one through encoding and back.
 */
#include <gtest/gtest.h>

#include <string>

#include "vexo/src/library/annotation_document.h"

namespace vexo::core {
namespace {

using namespace records;

AnnotationDocument doc(double cw = 1000, double ch = 500, std::uint32_t sw = 1000, std::uint32_t sh = 500) {
    AnnotationDocument d;
    d.canvas = {cw, ch};
    d.source_pixels = {sw, sh};
    return d;
}

RectangleMark rect_mark(double id, double w = 10) { return RectangleMark{id, {0, 0, w, 10}, ColorPreset::Cherry, 2}; }

WatermarkMark watermark(double id, AnnotationRect r, WatermarkMode mode = WatermarkMode::Tiled, double spacing = 16) {
    return WatermarkMark{id, "w", r, ColorPreset::Black, 12, 0.5, 0, mode, spacing};
}

// Folds success and failure into one string, so a table row can expect "ok" or an exact error text
// in the same column.
std::string message(const AnnotationDocument& d) {
    auto r = validate_annotation_document(d);
    return r.ok() ? "ok" : r.error();
}

// Each repeat is one code point of four UTF-8 bytes, which takes two units in UTF-16. That makes
// the three ways of counting length give different answers.
std::string emoji(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";
    return s;
}

TEST(AnnotationDocument, ParseRefusesSizeShapeAndTrailingContent) {
    const std::string valid = serialize_annotation_document(doc());
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", "The annotation document is too large."},
        {std::string(4'194'305, ' '), "The annotation document is too large."},
        {valid + " {}", "The annotation document is invalid."},
        {valid.substr(0, valid.size() - 1) + ",\"title\":\"x\"}", "The annotation document is invalid."},
        {"{\"schemaVersion\":256,\"canvas\":{\"width\":1,\"height\":1},\"sourcePixels\":{\"width\":1,\"height\":1},"
         "\"marks\":[]}",
         "The annotation document is invalid."},
    };
    for (const auto& c : cases) {
        auto r = parse_annotation_document(c.text);
        ASSERT_FALSE(r.ok()) << c.text.substr(0, 80);
        EXPECT_EQ(r.error(), c.expected) << c.text.substr(0, 80);
    }
    // The limit is inclusive: padding to exactly 4,194,304 bytes still parses, while the case
    // above with one byte more is refused. It also shows that trailing spaces are accepted where a
    // second JSON value is not.
    std::string padded = valid + std::string(4'194'304 - valid.size(), ' ');
    EXPECT_TRUE(parse_annotation_document(padded).ok());
}

TEST(AnnotationDocument, CalloutNumberOutsideSixteenBitsIsUnreadableButZeroIsInvalid) {
    // The number is pasted in as raw JSON, so values that a 16-bit field could not hold still
    // reach the parser.
    auto text = [](std::string number) {
        return "{\"schemaVersion\":1,\"canvas\":{\"width\":10,\"height\":10},\"sourcePixels\":{\"width\":10,"
               "\"height\":10},\"marks\":[{\"kind\":\"callout\",\"id\":1,\"center\":{\"x\":1,\"y\":1},\"number\":" +
               number +
               ",\"text\":\"a\",\"labelRect\":{\"x\":0,\"y\":0,\"width\":1,\"height\":1},\"color\":\"cherry\","
               "\"size\":10,\"fontSize\":10,\"style\":\"filled\"}]}";
    };
    // 70000 is above 65535 and fails while the text is being read, hence the general message. 0
    // and 1000 fit in 16 bits, so they get as far as the number rule, which accepts 999 but not
    // 1000.
    EXPECT_EQ(parse_annotation_document(text("70000")).error(), "The annotation document is invalid.");
    EXPECT_EQ(parse_annotation_document(text("0")).error(), "The annotation number is invalid.");
    EXPECT_EQ(parse_annotation_document(text("1000")).error(), "The annotation number is invalid.");
    EXPECT_TRUE(parse_annotation_document(text("999")).ok());
}

TEST(AnnotationDocument, DocumentLevelChecksInOrder) {
    // The canvas width of 0 is wrong as well, so getting the version message proves that the
    // version is checked before the canvas.
    auto v2 = doc(0, 10);
    v2.schema_version = 2;
    EXPECT_EQ(message(v2), "The annotation document version is unsupported.");
    for (double w : {0.0, -0.0, 65536.5}) EXPECT_EQ(message(doc(w, 10, 10, 10)), "The annotation canvas dimensions are invalid.");
    for (double w : {65536.0, 0.001}) EXPECT_EQ(message(doc(w, 10, 10, 10)), "ok");
    for (std::uint32_t w : {0u, 65537u}) EXPECT_EQ(message(doc(10, 10, w, 10)), "The annotation source dimensions are invalid.");
    auto many = doc();
    many.marks.assign(2049, PenMark{});  // broken pens: the count is checked before any mark
    EXPECT_EQ(message(many), "The annotation document contains too many marks.");
}

TEST(AnnotationDocument, MarkRulesTable) {
    struct Case {
        const char* name;
        std::vector<AnnotationMark> marks;
        std::string expected;
    };
    // Starts from a watermark that passes and changes one field, so the expected error can come
    // only from that field. The mode is Single, which shows that the spacing rule holds even when
    // nothing is tiled.
    auto wm = [](auto change) {
        auto m = watermark(1, {0, 0, 100, 100}, WatermarkMode::Single);
        change(m);
        return m;
    };
    // Two lists of 60,000 points make 120,000 for the document. The second pen gets its own id so
    // that the duplicate id rule cannot answer instead of the point total.
    PenMark big_pen{1, std::vector<AnnotationPoint>(60'000), ColorPreset::Cherry, 2};
    PenMark big_pen2 = big_pen;
    big_pen2.id = 2;
    // 65,536 characters pass alone. Adding the callout's single "b" makes 65,537 and fails, so
    // callout text counts towards the same total as text marks.
    TextMark long_text{1, std::string(65'536, 'a'), {0, 0, 1, 1}, ColorPreset::Cherry, TextBackgroundStyle::Transparent,
                       12, std::nullopt};
    CalloutMark one{2, {1, 1}, 1, "b", {0, 0, 1, 1}, ColorPreset::Cherry, 10, 10, CalloutStyle::Filled};
    MosaicMark ellipse{1, {{0, 0}, {1, 1}, {2, 2}}, 10, MosaicIntensity::Soft, MosaicStyle::Pixel, MosaicShape::Ellipse};
    MosaicMark brush{1, {{0, 0}}, 10, MosaicIntensity::Soft, MosaicStyle::Pixel, MosaicShape::Brush};
    // Ids are compared as numbers: 0 and -0.0 differ in their bits but count as duplicates.
    // Watermark text is measured in UTF-16 units: 256 emoji make 512 and pass, 257 make 514 and
    // fail, although they are only 257 code points.
    Case cases[] = {
        {"ids 7 and 7.0", {rect_mark(7), rect_mark(7.0)}, "The annotation mark id is invalid."},
        {"ids 0 and -0", {rect_mark(0), rect_mark(-0.0)}, "The annotation mark id is invalid."},
        {"fractional ids", {rect_mark(1.5), rect_mark(2.5)}, "ok"},
        {"id 2^53", {rect_mark(9007199254740992.0)}, "The annotation mark id is invalid."},
        {"256 emoji", {wm([](auto& m) { m.text = emoji(256); })}, "ok"},
        {"257 emoji", {wm([](auto& m) { m.text = emoji(257); })}, "Watermark text must be 512 characters or fewer."},
        {"opacity", {wm([](auto& m) { m.opacity = 1.01; })}, "The watermark style is invalid."},
        {"rotation", {wm([](auto& m) { m.rotation = -180.5; })}, "The watermark style is invalid."},
        {"spacing", {wm([](auto& m) { m.spacing = 15.9; })}, "The watermark style is invalid."},
        {"watermark width 0", {wm([](auto& m) { m.rect.width = 0; })}, "The annotation rectangle is invalid."},
        {"rectangle width 0", {rect_mark(1, 0)}, "ok"},
        {"dense tiling", {watermark(1, {0, 0, 10, 10})}, "Watermark is too dense. Increase its size or spacing."},
        {"ellipse of three", {ellipse}, "A mosaic shape needs two corners."},
        {"brush of one", {brush}, "ok"},
        {"empty pen", {PenMark{1, {}, ColorPreset::Cherry, 2}}, "The annotation point list is invalid."},
        {"two big pens", {big_pen, big_pen2}, "The annotation document contains too many points."},
        {"text at the limit", {long_text}, "ok"},
        {"text over the limit", {long_text, one}, "The annotation document contains too much text."},
        {"zero size", {RectangleMark{1, {0, 0, 1, 1}, ColorPreset::Cherry, 0}}, "The annotation mark size is invalid."},
        {"far point", {LineMark{1, {262'145, 0}, {0, 0}, ColorPreset::Cherry, 1}}, "The annotation point is invalid."},
    };
    for (auto& c : cases) {
        // The large canvas matters to the dense tiling row: a 10 wide mark with spacing 16 repeats
        // every 26, which gives 154 columns over 4000.
        auto d = doc(4000, 4000, 4000, 4000);
        d.marks = c.marks;
        EXPECT_EQ(message(d), c.expected) << c.name;
    }
}

TEST(AnnotationDocument, WatermarkDensityCountsTheGridOnTheCanvas) {
    // A copy counts when part of it lies on the canvas. In the second row the pitch is 100 + 16 =
    // 116, and stepping back from 5000 puts copies at 12, 128 and so on up to 940, so 9 columns by
    // 9 rows make 81. In the third row the pitch is 1010, so the neighbours of 500 start at -510
    // and 1510 and none touches the canvas.
    struct Case {
        AnnotationRect rect;
        double rotation, spacing, w, h;
        std::int64_t copies;  // -1: too dense
    } cases[] = {
        {{0, 0, 10, 10}, 0, 16, 4000, 4000, -1},       // 154 x 154
        {{5000, 5000, 100, 100}, 0, 16, 1000, 1000, 81},  // the grid reaches back onto the canvas
        {{500, 500, 10, 10}, 0, 1000, 100, 100, 0},
        {{0, 0, 10, 10}, 0, 16, 1000, 1000, 39 * 39},
    };
    for (const auto& c : cases) {
        auto r = check_watermark_density(c.rect, c.rotation, c.spacing, c.w, c.h);
        if (c.copies < 0) {
            EXPECT_EQ(r.error(), "Watermark is too dense. Increase its size or spacing.");
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value(), static_cast<std::uint64_t>(c.copies));
        }
    }
    // Rotated by 90 degrees, a 100 x 50 mark tiles with a 50 x 100 box: pitches 66 and 116.
    auto rotated = check_watermark_density({0, 0, 100, 50}, 90, 16, 660, 1160);
    ASSERT_TRUE(rotated.ok());
    // 660 is ten pitches of 66, yet eleven columns count. Turned about its centre the box spans x
    // 25 to 75, and the copy one pitch to the left, from -41 to 9, still shows.
    EXPECT_EQ(rotated.value(), 11u * 11u);

    // Three tiled marks of about 3,000 copies each: the third passes its own limit but not the total.
    auto d = doc(3000, 3000, 3000, 3000);
    // The pitch is 39 + 16 = 55, so 3000 holds 55 columns and each mark makes 3,025 copies, 9,075
    // for the three together.
    for (int i = 0; i < 3; ++i) d.marks.push_back(watermark(i, {0, 0, 39, 39}));
    EXPECT_EQ(check_watermark_density({0, 0, 39, 39}, 0, 16, 3000, 3000).value(), 55u * 55u);
    EXPECT_EQ(message(d), "Watermark is too dense. Increase its size or spacing.");
}

TEST(AnnotationDocument, CanvasMustMatchTheImage) {
    // The canvas may use another scale than the image as long as the proportions agree: 2000 x
    // 1000 fits 1000 x 500, but 2000 x 1011 does not.
    auto d = doc(2000, 1000, 1000, 500);
    EXPECT_TRUE(validate_annotation_canvas(d, 1000, 500).ok());
    EXPECT_EQ(validate_annotation_canvas(doc(2000, 1011, 1000, 500), 1000, 500).error(),
              "The annotation canvas does not match the edited image.");
    // Source pixels get no such freedom: one row more than the image is refused, although the
    // canvas fits.
    EXPECT_EQ(validate_annotation_canvas(doc(2000, 1000, 1000, 501), 1000, 500).error(),
              "The annotation document does not match the edited image.");
    EXPECT_EQ(validate_annotation_canvas(d, 0, 500).error(), "The annotation document does not match the edited image.");
}

TEST(AnnotationDocument, EncodingRoundTripsWithDecimalPoints) {
    auto d = doc();
    d.marks = {rect_mark(1), LineMark{2, {1, 2}, {3.25, 4}, ColorPreset::Blue, 3}};
    auto text = encode_annotation_document(d);
    ASSERT_TRUE(text.ok()) << text.error();
    // Ids are doubles and keep their decimal point in the text, so 1 is written as 1.0. Neither
    // mark carries text, so a space found by the next check could come only from formatting.
    EXPECT_NE(text.value().find("\"id\":1.0"), std::string::npos) << text.value();
    EXPECT_EQ(text.value().find(' '), std::string::npos);
    auto again = parse_annotation_document(text.value());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), d);
}

}  // namespace
}  // namespace vexo::core
