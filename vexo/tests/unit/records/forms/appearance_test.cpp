// Annotation tool settings: the file read with defaults for missing keys and as a whole refused
// on any fault, numbers brought into range, the page's patch, and both written forms.
#include <gtest/gtest.h>

#include "vexo/records/annotation_appearance.h"
#include "probe.h"

namespace vexo::records {
namespace {

using testing::expect_probe_cases;

// The compact written form, with keys in the writer's order. It serves both as an expected answer
// and as the base that defaults_with edits, so a changed default or a new key must be entered here
// too.
const std::string kDefaults =
    R"({"colorPreset":"cherry","textBackgroundStyle":"transparent","labelDirection":"left","mosaicIntensity":"standard",)"
    R"("mosaicStyle":"pixel","mosaicShape":"brush","penWidth":3,"shapeWidth":3,"textFontSize":18,"mosaicBrushDiameter":20,)"
    R"("calloutSize":36,"calloutStyle":"filled","watermarkColor":"black","watermarkFontSize":28,"watermarkOpacity":20,)"
    R"("watermarkRotation":-30,"watermarkMode":"tiled","watermarkSpacing":80})";

// The defaults with some values changed: {"penWidth", "5"} replaces `"penWidth":3`.
std::string defaults_with(std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::string s = kDefaults;
    for (const auto& [key, value] : changes) {
        // The 3 covers the key's two quotes and the colon: penWidth has 8 letters, so the value
        // starts 11 characters after the opening quote. The key must occur in the defaults,
        // because npos plus this offset would wrap to a small index and overwrite unrelated text.
        std::size_t at = s.find("\"" + key + "\":") + key.size() + 3;
        // A value ends at the next comma, or at the closing brace for the last key. This holds
        // because no default value contains either character. Replacement text goes in as it is,
        // so string values must bring their own quotes.
        std::size_t end = s.find_first_of(",}", at);
        s.replace(at, end - at, value);
    }
    return s;
}

// The readers list the accepted keys in the same order as the written form. The file and patch
// tests share this text, so both messages must change together when a key is added.
const std::string kKeyList =
    "one of `colorPreset`, `textBackgroundStyle`, `labelDirection`, `mosaicIntensity`, `mosaicStyle`, `mosaicShape`, "
    "`penWidth`, `shapeWidth`, `textFontSize`, `mosaicBrushDiameter`, `calloutSize`, `calloutStyle`, `watermarkColor`, "
    "`watermarkFontSize`, `watermarkOpacity`, `watermarkRotation`, `watermarkMode`, `watermarkSpacing`";

// An empty file counts as one with no keys. An array is read by position and may stop early, so a
// lone "violet" sets the colour and leaves the rest at the defaults. An enum may be a string or a
// one-key object holding null. The values -1 and 70000 do not fit u16, so they discard the file
// instead of being clamped.
TEST(AppearanceFile, DefaultsFillMissingKeysAndFaultsDiscardTheFile) {
    // Ties the literal to the code's defaults first, since the cases below use it as the expected
    // answer.
    EXPECT_EQ(serialize_annotation_appearance(default_annotation_appearance()), kDefaults);
    expect_probe_cases({
        {"appearance-file", "", kDefaults},
        {"appearance-file", R"({"penWidth": 5})", defaults_with({{"penWidth", "5"}})},
        {"appearance-file", R"(["violet"])", defaults_with({{"colorPreset", "\"violet\""}})},
        {"appearance-file", R"({"watermarkMode": {"single": null}, "labelDirection": "right"})",
         defaults_with({{"watermarkMode", "\"single\""}, {"labelDirection", "\"right\""}})},
        // One bad value, an unknown key, a repeated key or trailing text: nothing of the file is kept.
        {"appearance-file", R"({"penWidth": 5, "color": "blue"})", kDefaults},
        {"appearance-file", R"({"penWidth": null})", kDefaults},
        {"appearance-file", R"({"penWidth": 2.5})", kDefaults},
        {"appearance-file", R"({"penWidth": -1})", kDefaults},
        {"appearance-file", R"({"penWidth": 70000})", kDefaults},
        {"appearance-file", R"({"penWidth": 5, "penWidth": 6})", kDefaults},
        {"appearance-file", R"({"penWidth": 5} x)", kDefaults},
        {"appearance-file", R"({"colorPreset": "Violet"})", kDefaults},
    });
}

// This probe form reports the error that the appearance-file form replaces with defaults. The
// column is that of the last character of the offending token: in the first case the closing quote
// of "color" is character 23.
TEST(AppearanceFile, ReadingErrorsNameTheFault) {
    // The closing bracket is left off so that one case can end the array at exactly eighteen
    // values and the other can add a nineteenth.
    std::string eighteen = R"(["cherry","transparent","left","standard","pixel","brush",3,3,18,20,36,"filled","black",28,20,-30,"tiled",80)";
    expect_probe_cases({
        {"AnnotationAppearance", R"({"penWidth": 5, "color": "blue"})",
         "unknown field `color`, expected " + kKeyList + " at line 1 column 23\n"},
        {"AnnotationAppearance", R"({"penWidth": null})", "invalid type: null, expected u16 at line 1 column 17\n"},
        {"AnnotationAppearance", R"({"penWidth": 2.5})", "invalid type: floating point `2.5`, expected u16 at line 1 column 16\n"},
        {"AnnotationAppearance", R"({"watermarkRotation": 32768})",
         "invalid value: integer `32768`, expected i16 at line 1 column 27\n"},
        {"AnnotationAppearance", eighteen + "]", kDefaults},
        {"AnnotationAppearance", eighteen + ",1]", "invalid length 19, expected fewer elements in array at line 1 column 110\n"},
    });
}

// The two inputs overshoot in opposite directions, so together they show both limits of most
// settings, such as 1 to 24 for penWidth and 12 to 64 for textFontSize. Clamping applies only to
// numbers that already fit the field's integer type: a penWidth of 200 becomes 24.
TEST(AppearanceFile, NumbersAreBroughtIntoRange) {
    expect_probe_cases({
        {"appearance-file",
         R"({"penWidth":0,"shapeWidth":40,"textFontSize":8,"calloutSize":100,"watermarkOpacity":150,)"
         R"("watermarkRotation":-400,"watermarkSpacing":4,"mosaicBrushDiameter":121,"watermarkFontSize":129})",
         defaults_with({{"penWidth", "1"}, {"shapeWidth", "16"}, {"textFontSize", "12"}, {"calloutSize", "72"},
                        {"watermarkOpacity", "100"}, {"watermarkRotation", "-180"}, {"watermarkSpacing", "16"},
                        {"mosaicBrushDiameter", "120"}, {"watermarkFontSize", "128"}})},
        {"appearance-file",
         R"({"penWidth":200,"shapeWidth":0,"textFontSize":65,"calloutSize":23,"watermarkRotation":181,)"
         R"("watermarkSpacing":1000,"mosaicBrushDiameter":11,"watermarkFontSize":11})",
         defaults_with({{"penWidth", "24"}, {"shapeWidth", "1"}, {"textFontSize", "64"}, {"calloutSize", "24"},
                        {"watermarkRotation", "180"}, {"watermarkSpacing", "512"}, {"mosaicBrushDiameter", "12"},
                        {"watermarkFontSize", "12"}})},
    });
}

// In a patch null means no change, whereas in the file it is a fault. A value that fits its type
// is clamped, so a penWidth of 100 gives 24, but 40000 does not fit i16 and is refused. A
// positional patch needs all eighteen entries, unlike the file's array. Messages carry no line or
// column because --value reads from a parsed tree.
TEST(AppearancePatch, LaysPresentValuesOverTheCurrentOnes) {
    // The first null is already in the string, so the loop starts at 1 to reach eighteen. The
    // bracket stays open for the cases to close or extend.
    std::string nulls = "[null";
    for (int i = 1; i < 18; ++i) nulls += ",null";
    expect_probe_cases({
        {"AnnotationAppearancePatch --value", R"({"watermarkRotation": 45})", defaults_with({{"watermarkRotation", "45"}})},
        {"AnnotationAppearancePatch --value", R"({"penWidth": null})", kDefaults},
        {"AnnotationAppearancePatch --value", "{}", kDefaults},
        {"AnnotationAppearancePatch --value", R"({"penWidth": 100})", defaults_with({{"penWidth", "24"}})},
        {"AnnotationAppearancePatch --value", nulls + "]", kDefaults},
        {"AnnotationAppearancePatch --value", R"({"watermarkRotation": 40000})", "invalid value: integer `40000`, expected i16\n"},
        {"AnnotationAppearancePatch --value", R"({"color": "blue"})", "unknown field `color`, expected " + kKeyList + "\n"},
        {"AnnotationAppearancePatch --value", R"([null,null])",
         "invalid length 2, expected struct AnnotationAppearancePatch with 18 elements\n"},
        {"AnnotationAppearancePatch --value", nulls + ",null]", "invalid length 19, expected fewer elements in array\n"},
    });

    // The probe cases start from the defaults and cannot show which base is used. Here the pen
    // width of 9 differs from the default 3, so its survival proves that the patch is laid over
    // the record passed in.
    AnnotationAppearance current = default_annotation_appearance();
    current.pen_width = 9;
    current.color_preset = ColorPreset::Blue;
    AnnotationAppearancePatch patch;
    patch.color_preset = ColorPreset::Mint;
    // The patch itself may hold an out-of-range number; applying it brings the value down to 100.
    patch.watermark_opacity = 500;
    AnnotationAppearance next = apply_annotation_appearance_patch(current, patch);
    EXPECT_EQ(next.pen_width, 9);
    EXPECT_EQ(next.color_preset, ColorPreset::Mint);
    EXPECT_EQ(next.watermark_opacity, 100);
}

TEST(AppearanceForms, FileIsIndentedAndResponsesPassErrorsThrough) {
    std::string pretty = serialize_annotation_appearance_pretty(default_annotation_appearance());
    EXPECT_EQ(pretty.substr(0, 42), "{\n  \"colorPreset\": \"cherry\",\n  \"textBackgr");
    // The text ends at the closing brace, with no newline after it.
    EXPECT_TRUE(pretty.ends_with("\"watermarkMode\": \"tiled\",\n  \"watermarkSpacing\": 80\n}")) << pretty;
    // The indented form must read back to an equal record. A fault in it would show up as defaults
    // rather than an error, but the start and end checks above look at the text itself.
    EXPECT_EQ(annotation_appearance_from_file(pretty), default_annotation_appearance());
    // The response writer takes a result: an error string comes out unchanged, and a record comes
    // out in the compact form.
    auto answer = serialize_annotation_appearance_response(err(std::string("The annotation preferences could not be saved.")));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "The annotation preferences could not be saved.");
    EXPECT_EQ(serialize_annotation_appearance_response(default_annotation_appearance()).value(), kDefaults);
}

}  // namespace
}  // namespace vexo::records
