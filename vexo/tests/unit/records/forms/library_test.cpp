// Library item records: library.json read and rewritten byte for byte (through the probe), its
// reading errors with positions, the page's item form, and the writer's refusal of non-finite times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo/records/library.h"
#include "probe.h"

namespace vexo::records {
namespace {

using testing::fixture;
using testing::run_probe;

// The comparison is on exact text, so key order and spacing in the expected fixture count as well.
TEST(LibraryIndex, RewritesUnknownKeysLegacyKindsAndMixedCaseIds) {
    auto r = run_probe("library-index", fixture("library-mixed.json"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, fixture("library-mixed.expected"));
    // The rewritten index is a fixed point.
    auto again = run_probe("library-index", r.out);
    // Feeding the output back in must change nothing, otherwise each load and save would alter the
    // index again.
    EXPECT_EQ(again.out, r.out);
}

// Whitespace around and inside the input is dropped, and the output has no newline at the end.
TEST(LibraryIndex, EmptyIndexIsTwoCharacters) {
    EXPECT_EQ(run_probe("library-index", " [ ] \n").out, "[]");
}

// The pairs come without braces, so a test can put other fields after them. From here to the end
// the text is 91 characters long, and the expected columns below depend on that.
constexpr const char* kItem =
    R"("createdAt":1,"filename":"a.png","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"image")";

// Switching off favorite or sizes leaves out required fields, either to provoke a missing-field
// error or to let extra supply them in another order. extra must begin with its own comma.
std::string item(const std::string& extra, bool favorite = true, bool sizes = true) {
    std::string s = std::string("[{") + kItem;
    if (favorite) s += ",\"isFavorite\":false";
    if (sizes) s += ",\"pixelWidth\":1,\"pixelHeight\":1";
    return s + extra + "}]";
}

// Columns follow from the lengths: "[{" plus the shared pairs is 93, the favourite adds 19 and the
// sizes 31, so a trailing tags of null ends at 143 + 12 = 155. In the photo case the position is
// found in a plain item but used in a longer one. That works because both start alike, and the new
// word has the same length, so no column moves.
TEST(LibraryIndex, ReadingErrorsRefuseTheWholeIndex) {
    const std::pair<std::string, std::string> cases[] = {
        {item(",\"tags\":null"), "invalid type: null, expected a sequence at line 1 column 155"},
        {item("", false), "missing field `isFavorite` at line 1 column 125"},
        {item(",\"pixelHeight\":1,\"pixelWidth\":1.5", true, false),
         "invalid type: floating point `1.5`, expected i64 at line 1 column 145"},
        {item(",\"kind\":\"image\""), "duplicate field `kind` at line 1 column 150"},
        {item(",\"kind2\":\"x\"").replace(std::string(item("")).find("\"image\""), 7, "\"photo\""),
         "unknown capture kind: photo at line 1 column 93"},
        {"[[1,null,\"a\",null,null,null,null,null,null,[],\"67e55044-10b1-426f-9247-bb680e5fe0c8\",true,\"image\",1]]",
         "invalid length 14, expected struct CaptureAsset with 17 elements at line 1 column 100"},
        {"[{" + std::string(kItem) + ",\"isFavorite\":true,\n  \"pixelWidth\":1,\n  \"pixelWidth\":1}]",
         "duplicate field `pixelWidth` at line 3 column 14"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        auto r = run_probe("library-index", text);
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_EQ(r.out, "library index is corrupted: " + message + "\n") << text;
    }
    // A negative size is the business of the code that makes items.
    EXPECT_EQ(run_probe("library-index", item(",\"pixelHeight\":1,\"pixelWidth\":-5", true, false)).status, 0);
}

// Even one missing value at the end refuses the item, although sixteen of its seventeen are there.
// Annotation marks, by contrast, may leave out a trailing optional value.
TEST(LibraryIndex, SixteenValuePositionalItemNamesTheRecord) {
    auto items = deserialize_capture_asset_list(
        R"([[1,null,"a",null,null,null,null,null,null,[],"67e55044-10b1-426f-9247-bb680e5fe0c8",true,"image",1,2,null]])");
    ASSERT_FALSE(items.ok());
    EXPECT_NE(items.error().message().find("struct CaptureAsset with 17 elements"), std::string::npos);
}

// Each time is tested alone: created_at is made finite before trashed_at goes bad, and trashed_at
// is cleared before the duration. Otherwise an earlier refusal would hide the later one.
TEST(LibraryIndex, WriterRefusesNonFiniteTimesInsteadOfWritingNull) {
    CaptureAsset a;
    a.filename = "a.png";
    a.created_at = std::numeric_limits<double>::quiet_NaN();
    std::string out;
    EXPECT_FALSE(serialize_library_index(out, std::span(&a, 1)).ok());
    a.created_at = 1;
    a.trashed_at = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(serialize_library_index(out, std::span(&a, 1)).ok());
    a.trashed_at.reset();
    a.duration = std::numeric_limits<double>::infinity();  // reads back as absent: harmless
    ASSERT_TRUE(serialize_library_index(out, std::span(&a, 1)).ok());
    EXPECT_NE(out.find("\"duration\": null"), std::string::npos);
}

// Every absent optional is written as null rather than left out, so the page finds the same keys
// on each item.
TEST(AssetDto, FormAndGifEligibility) {
    auto r = run_probe("asset-dtos", item(""));
    EXPECT_EQ(r.out,
              R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"image","createdAt":1.0,"filename":"a.png",)"
              R"("title":null,"ocrText":null,"ocrOriginalText":null,"ocrRevision":null,"qrText":null,"tags":[],)"
              R"("pixelWidth":1,"pixelHeight":1,"duration":null,"fileSize":null,"sourceApplication":null,)"
              R"("isFavorite":false,"trashedAt":null,"gifEligible":false}])");

    struct Case {
        AssetKind kind;
        std::optional<double> duration;
        bool eligible;
    };
    // Only a video with a duration above zero qualifies. A missing duration counts as not
    // eligible, and a GIF or an image stays out even with 2.5 seconds.
    const Case cases[] = {
        {AssetKind::Video, 2.5, true},       {AssetKind::Video, 0.0, false},
        {AssetKind::Video, std::nullopt, false}, {AssetKind::Gif, 2.5, false},
        {AssetKind::Image, 2.5, false},
    };
    for (const Case& c : cases) {
        CaptureAsset a;
        a.kind = c.kind;
        a.duration = c.duration;
        EXPECT_EQ(asset_dto_from_capture_asset(a).gif_eligible, c.eligible);
    }
    // A missing item is written as the JSON word null and an empty list as brackets, so both are
    // complete JSON texts. An error passes through as its plain message.
    EXPECT_EQ(serialize_optional_asset_dto(std::nullopt), "null");
    EXPECT_EQ(serialize_asset_dto_list({}), "[]");
    EXPECT_EQ(serialize_asset_response(Result<AssetDto, std::string>(err(std::string("asset not found")))).error(),
              "asset not found");
}

// The raw string hands the reader the JSON escape, which it decodes to a real zero character. Code
// that treated the title as a C string would stop after the a.
TEST(CaptureAsset, TextsWithNulStayWhole) {
    auto items = deserialize_capture_asset_list(
        "[{" + std::string(kItem) + R"(,"isFavorite":false,"pixelWidth":1,"pixelHeight":1,"title":"a\u0000b"}])");
    ASSERT_TRUE(items.ok());
    // Three characters: a, the zero character and b.
    ASSERT_EQ((*items)[0].title->size(), 3u);
    std::string out;
    ASSERT_TRUE(serialize_library_index(out, *items).ok());
    // The writer has to escape the zero character again, so the stored text stays valid JSON and
    // reads back the same.
    EXPECT_NE(out.find(R"("title": "a\u0000b")"), std::string::npos);
}

}  // namespace
}  // namespace vexo::records
