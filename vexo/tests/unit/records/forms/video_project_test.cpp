// Video project records: the project with its overlays read strictly from text and from argument
// values alike and written compact, the state answered to the editor, the stored file with its
// source identity, and the lenient export lists with their defaults.
#include <gtest/gtest.h>

#include "vexo/records/video_project.h"
#include "probe.h"

namespace vexo::records {
namespace {

using testing::expect_probe_cases;
using testing::fixture;
using testing::run_probe;

// Pins the exact bytes the video record readers and writers produce, mostly through tables that
// name a record, its input and the output or error text expected from the probe. A name with the
// --value suffix takes the argument route, whose refusals carry no line and column, while the
// plain name reads text and reports both. Inputs come in named and positional form, and one
// written form has to come out of either. The constants here serve as input and as expected output
// at once, so changing a byte in one changes several cases together.
const std::string kEmpty =
    R"({"schemaVersion":1,"sourceSize":{"width":1920,"height":1080},"sourceDuration":12.5,)"
    R"("edit":{"segments":[],"effects":[],"annotations":[],"stickers":[]},"preset":"original","playhead":0.0})";

// A project around one edit given as its positional form.
std::string with_edit(const std::string& edit) { return "[1,[1,1],1," + edit + ",\"share\",3.0]"; }

// The canonical form is a fixed point: kEmpty reads back to itself on both routes. Doubles gain a
// fraction, so playhead 0 comes out as 0.0, while the integer width 1920 stays as it is. The
// indented input also puts preset and playhead ahead of edit, which shows that output order does
// not follow input order.
TEST(VideoProject, WrittenCompactAndReadBackFromEveryForm) {
    // Used as the result for the .json fixture and then as input of its own, so this file has to
    // be written output down to the last byte.
    const std::string full = fixture("video-project-full.expected");
    expect_probe_cases({
        {"VideoProject", kEmpty, kEmpty},
        {"VideoProject --value", kEmpty, kEmpty},
        {"VideoProject", "{\n  \"schemaVersion\": 1,\n  \"sourceSize\": {\"width\": 1920, \"height\": 1080},\n"
                         "  \"sourceDuration\": 12.5, \"preset\": \"original\", \"playhead\": 0,\n"
                         "  \"edit\": {\"segments\": [], \"effects\": [], \"annotations\": [], \"stickers\": []}\n}",
         kEmpty},
        {"VideoProject", "[1,[1920,1080],12.5,[[],[],[],[]],\"original\",0]", kEmpty},
        // Keys in any order, positional elements, null optionals: written in table order, absent keys left out.
        {"VideoProject", fixture("video-project-full.json"), full},
        {"VideoProject --value", fixture("video-project-full.json"), full},
        {"VideoProject", full, full},
    });
}

// Text refusals point at the last character of what was refused. In {"schemaVersion":256} the
// digits fill columns 18 to 20, hence column 20. An unknown key is reported at its closing quote,
// and a missing field at the brace that closes its object, which is column 135 for the edit
// without stickers.
TEST(VideoProject, RefusalsAtEveryLevel) {
    // with_edit puts eleven characters before the edit, so the edit starts at column 12. That
    // places "Zoom" in columns 22 to 27 and explains the 27 in its message. Any change to that
    // prefix shifts the columns of the cases built with it. In a positional effect the twelfth
    // entry is color, a u32, so both -1 and 4294967296 (2^32) fall just outside its range.
    expect_probe_cases({
        {"VideoProject", R"({"schemaVersion":1,"sourceSize":{"width":1920,"height":1080},"sourceDuration":12.5,"edit":{"segments":[],"effects":[],"annotations":[]},"preset":"original","playhead":0})",
         "missing field `stickers` at line 1 column 135\n"},
        {"VideoProject", R"({"schemaVersion":1,"name":"x"})",
         "unknown field `name`, expected one of `schemaVersion`, `sourceSize`, `sourceDuration`, `edit`, `preset`, `playhead` at line 1 column 25\n"},
        {"VideoProject", R"({"schemaVersion":1,"sourceSize":{"width":1,"height":1,"depth":1}})",
         "unknown field `depth`, expected `width` or `height` at line 1 column 61\n"},
        {"VideoProject", R"({"schemaVersion":256})", "invalid value: integer `256`, expected u8 at line 1 column 20\n"},
        {"VideoProject", R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 19\n"},
        {"VideoProject", R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 20\n"},
        {"VideoProject", R"({"preset":"Original"})",
         "unknown variant `Original`, expected one of `original`, `share`, `small` at line 1 column 20\n"},
        {"VideoProject", with_edit(R"([[],[["e","Zoom",0,1,0,0,1,1]],[],[]])"),
         "unknown variant `Zoom`, expected one of `zoom`, `mask`, `spotlight`, `frame`, `fade` at line 1 column 27\n"},
        {"VideoProject", with_edit(R"([[],[{"id":"e","kind":"zoom","start":0,"end":1,"x":0,"y":0,"width":1,"height":1,"opacity":1}],[],[]])"),
         "unknown field `opacity`, expected one of `id`, `kind`, `start`, `end`, `x`, `y`, `width`, `height`, `maskStyle`, "
         "`strength`, `transition`, `color`, `layer` at line 1 column 100\n"},
        {"VideoProject", with_edit(R"([[],[["e","zoom",0,1,0,0,1,1,null,null,null,-1]],[],[]])"),
         "invalid value: integer `-1`, expected u32 at line 1 column 57\n"},
        {"VideoProject", with_edit(R"([[],[["e","zoom",0,1,0,0,1,1,null,null,null,4294967296]],[],[]])"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 65\n"},
        {"VideoProject", "[1,[1,1],1,[[],[],[],[]],\"share\"]",
         "invalid length 5, expected struct VideoProject with 6 elements at line 1 column 33\n"},
    });
    // Read, not judged: a later version is the library's to refuse.
    EXPECT_EQ(run_probe("VideoProject", R"([2,[1,1],1,[[],[],[],[]],"share",3])").status, 0);
}

// Layers are signed 32-bit, unlike color, so 2147483648 (2^31) is the first value too large. A
// positional record that is too short is reported at its closing bracket, column 28 for ["a",0,1],
// and one that is too long at the surplus value, column 55 for the trailing 2.
TEST(VideoProjectOverlays, LayersAndPositionalLengths) {
    // An annotation nests its shape as a positional array whose first entry is the tag, so
    // "circle" is refused at the tag itself, before the rest of the shape matters. For a sticker,
    // a missing dataUrl and a null one are different errors: the first points at the closing
    // brace, the second at the null.
    expect_probe_cases({
        {"VideoProject", with_edit(R"([[],[],[["a",0,1,["pen",1,[],"cherry",1],2147483648]],[]])"),
         "invalid value: integer `2147483648`, expected i32 at line 1 column 62\n"},
        {"VideoProject", with_edit(R"([[],[],[["a",0,1,["pen",1,[],"cherry",1],1.5]],[]])"),
         "invalid type: floating point `1.5`, expected i32 at line 1 column 55\n"},
        {"VideoProject", with_edit(R"([[],[],[["a",0,1]],[]])"),
         "invalid length 3, expected struct ProjectAnnotation with 5 elements at line 1 column 28\n"},
        {"VideoProject", with_edit(R"([[],[],[["a",0,1,["pen",1,[],"cherry",1],1,2]],[]])"),
         "invalid length 6, expected fewer elements in array at line 1 column 55\n"},
        {"VideoProject", with_edit(R"([[],[],[["a",0,1,["circle",1]]],[]])"),
         "unknown variant `circle`, expected one of `watermark`, `callout`, `pen`, `rectangle`, `line`, `arrow`, "
         "`text`, `mosaic` at line 1 column 37\n"},
        {"VideoProject", with_edit(R"([[],[],[],[{"id":"s","start":0,"end":1,"x":0,"y":0,"width":1,"height":1,"dataUrl":"d","alt":""}]])"),
         "unknown field `alt`, expected one of `id`, `start`, `end`, `x`, `y`, `width`, `height`, `dataUrl`, `layer` at line 1 column 102\n"},
        {"VideoProject", with_edit(R"([[],[],[],[{"id":"s","start":0,"end":1,"x":0,"y":0,"width":1,"height":1}]])"),
         "missing field `dataUrl` at line 1 column 83\n"},
        {"VideoProject", with_edit(R"([[],[],[],[{"id":"s","start":0,"end":1,"x":0,"y":0,"width":1,"height":1,"dataUrl":null}]])"),
         "invalid type: null, expected a string at line 1 column 97\n"},
    });
}

// The two optional parts of a state are written differently when empty: project stays as an
// explicit null, while reason disappears from the object.
TEST(VideoProjectState, EditorAnswers) {
    // A run of 64 equal characters is enough, because the revision only has to come out unchanged.
    const std::string rev(64, 'a');
    EXPECT_EQ(serialize_video_project_state({VideoProjectStatus::None, rev, std::nullopt, std::nullopt}),
              R"({"state":"none","revision":")" + rev + R"(","project":null})");
    // The reason is written as a camel case name, sourceChanged, after the null project.
    EXPECT_EQ(serialize_video_project_state({VideoProjectStatus::Invalid, rev, std::nullopt,
                                             VideoProjectInvalidReason::SourceChanged}),
              R"({"state":"invalid","revision":")" + rev + R"(","project":null,"reason":"sourceChanged"})");
    auto project = deserialize_video_project(kEmpty);
    // Stops the test here on failure, since *project is dereferenced below and needs a value.
    ASSERT_TRUE(project.ok());
    // The project is embedded with the same bytes it has when written alone, which is why kEmpty
    // can be spliced into the expected text.
    EXPECT_EQ(serialize_video_project_state({VideoProjectStatus::Valid, rev, *project, std::nullopt}),
              R"({"state":"valid","revision":")" + rev + R"(","project":)" + kEmpty + "}");
    // The argument and the stored file read to equal records.
    auto value = json::parse_value(kEmpty);
    ASSERT_TRUE(value.ok());
    // Compares the records themselves rather than their output, so a difference the writer would
    // hide still shows.
    EXPECT_EQ(deserialize_video_project_value(*value).value(), *project);
}

// The opening members without braces, so that each case can append its own tail. The UUID is in
// upper case and duration is left out on purpose: both must change on the way to kIdentity. The
// text is 118 characters long, and the expected columns depend on that.
const std::string kIdentityKeys =
    R"("assetId":"67E55044-10B1-426F-9247-BB680E5FE0C8","filename":"r.mp4","createdAt":12,"pixelWidth":1280,"pixelHeight":720)";
// The normalised result: a lower case UUID, createdAt 12 as 12.0, and the absent duration written
// as null instead of being dropped.
const std::string kIdentity =
    R"({"assetId":"67e55044-10b1-426f-9247-bb680e5fe0c8","filename":"r.mp4","createdAt":12.0,"pixelWidth":1280,)"
    R"("pixelHeight":720,"duration":null,"bytes":5,"modifiedSeconds":1700000000,"modifiedNanos":999999999})";

// Named, already written and positional input must all give the bytes of kIdentity. In the
// positional form the sixth place holds null for duration, since a place cannot be skipped by
// name.
TEST(StoredVideoProject, SourceIdentityIsByteStable) {
    // For bytes -1 the column is one brace, 118 characters of kIdentityKeys, nine for the comma,
    // key and colon, and two for the number: 1 + 118 + 9 + 2 = 130.
    expect_probe_cases({
        {"VideoSourceIdentity", "{" + kIdentityKeys + R"(,"bytes":5,"modifiedSeconds":1700000000,"modifiedNanos":999999999})", kIdentity},
        {"VideoSourceIdentity", kIdentity, kIdentity},
        {"VideoSourceIdentity", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","r.mp4",12,1280,720,null,5,1700000000,999999999])", kIdentity},
        {"VideoSourceIdentity", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","r.mp4",1,2,3])",
         "invalid length 5, expected struct VideoSourceIdentity with 9 elements at line 1 column 54\n"},
        {"VideoSourceIdentity", "{" + kIdentityKeys + R"(,"bytes":5,"modifiedSeconds":1,"modifiedNanos":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 176\n"},
        {"VideoSourceIdentity", "{" + kIdentityKeys + R"(,"bytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 130\n"},
        {"VideoSourceIdentity", R"({"assetId":"nope"})",
         "invalid value: string \"nope\", expected a formatted UUID string at line 1 column 17\n"},
    });
}

TEST(StoredVideoProject, WrapperForm) {
    // Mixes the forms: a named wrapper around a positional source and a positional project. Its
    // version is 2 while the project inside has schemaVersion 1, so the two numbers are read
    // independently.
    const std::string stored =
        R"({"version":2,"libraryId":"67e55044-10b1-426f-9247-bb680e5fe0c8","source":["67e55044-10b1-426f-9247-bb680e5fe0c8",)"
        R"("r.mp4",1,2,3,7.5,4,5,6],"project":[1,[1,1],1,[[],[],[],[]],"share",3]})";
    // Both inner records come out named whatever form they came in. createdAt 1 becomes 1.0
    // because it is a real, while pixelWidth 2 stays an integer.
    const std::string written =
        R"({"version":2,"libraryId":"67e55044-10b1-426f-9247-bb680e5fe0c8","source":{"assetId":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
        R"("filename":"r.mp4","createdAt":1.0,"pixelWidth":2,"pixelHeight":3,"duration":7.5,"bytes":4,"modifiedSeconds":5,)"
        R"("modifiedNanos":6},"project":{"schemaVersion":1,"sourceSize":{"width":1,"height":1},"sourceDuration":1.0,)"
        R"("edit":{"segments":[],"effects":[],"annotations":[],"stickers":[]},"preset":"share","playhead":3.0}})";
    // In the last case the blank sits at size + 1 and the stray brace at size + 2. The error names
    // the brace, so whitespace after the document is not what is refused.
    expect_probe_cases({
        {"StoredVideoProject", stored, written},
        {"StoredVideoProject", written, written},
        {"StoredVideoProject", R"({"version":256})", "invalid value: integer `256`, expected u8 at line 1 column 14\n"},
        {"StoredVideoProject", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 14\n"},
        {"StoredVideoProject", R"({"version":1,"extra":1})",
         "unknown field `extra`, expected one of `version`, `libraryId`, `source`, `project` at line 1 column 20\n"},
        {"StoredVideoProject", written + " {}", "trailing characters at line 1 column " + std::to_string(written.size() + 2) + "\n"},
    });
}

// Unlike the project, these lists ignore unknown keys, as the id on the first effect shows. A
// default stands in for an absent key only: an explicit null for speed or layer is a type error.
TEST(VideoExportLists, DefaultsAndRefusals) {
    // Six members shared by effects and annotations, without braces, so a case can place its own
    // keys before or after them.
    const std::string rect = R"("start":0,"end":1,"x":0,"y":0,"width":1,"height":1)";
    // An effect that gives only kind and rectangle gets solid, 0.5, 0.0, 0 and -1 for its last
    // five fields, whereas the positional one sets them all and takes layer down to the i32
    // minimum. An annotation has a default for layer but none for amount. A kind may also be
    // written as a map from its name to null. Length errors quote the full field count, 12 for an
    // effect.
    expect_probe_cases({
        {"VideoSegments --value", R"([{"start":0,"end":4},[0,4,0.5]])", R"([{"start":0.0,"end":4.0,"speed":1.0},{"start":0.0,"end":4.0,"speed":0.5}])"},
        {"VideoSegments --value", R"([{"start":0,"end":4,"speed":null}])", "invalid type: null, expected f64\n"},
        {"VideoSegments --value", "[[0]]", "invalid length 1, expected struct VideoSegment with 3 elements\n"},
        {"VideoSegments --value", "[[0,4,1,9]]", "invalid length 4, expected fewer elements in array\n"},
        {"VideoSegments --value", "{}", "invalid type: map, expected a sequence\n"},
        {"VideoEffects --value", R"([{"id":"x","kind":"zoom",)" + rect + R"(},["mask",0,1,0,0,1,1,"pixelate",1,2,3,-2147483648]])",
         R"([{"kind":"zoom","start":0.0,"end":1.0,"x":0.0,"y":0.0,"width":1.0,"height":1.0,"maskStyle":"solid","strength":0.5,"transition":0.0,"color":0,"layer":-1},)"
         R"({"kind":"mask","start":0.0,"end":1.0,"x":0.0,"y":0.0,"width":1.0,"height":1.0,"maskStyle":"pixelate","strength":1.0,"transition":2.0,"color":3,"layer":-2147483648}])"},
        {"VideoEffects --value", R"([{"kind":"zoom",)" + rect + R"(,"color":4294967296}])", "invalid value: integer `4294967296`, expected u32\n"},
        {"VideoEffects --value", R"([{"kind":"zoom",)" + rect + R"(,"color":-1}])", "invalid value: integer `-1`, expected u32\n"},
        {"VideoEffects --value", R"([{"start":0}])", "missing field `kind`\n"},
        {"VideoEffects --value", R"([["zoom",0,1,0,0,1]])", "invalid length 6, expected struct VideoEffect with 12 elements\n"},
        {"VideoAnnotations --value", "[{" + rect + R"(,"kind":{"overlay":null},"imageBase64":"iVBOR","amount":0},[0,1,0,0,1,1,"blur","m",0.02,3]])",
         R"([{"start":0.0,"end":1.0,"x":0.0,"y":0.0,"width":1.0,"height":1.0,"kind":"overlay","imageBase64":"iVBOR","amount":0.0,"layer":-1},)"
         R"({"start":0.0,"end":1.0,"x":0.0,"y":0.0,"width":1.0,"height":1.0,"kind":"blur","imageBase64":"m","amount":0.02,"layer":3}])"},
        {"VideoAnnotations --value", "[{" + rect + R"(,"kind":"overlay","imageBase64":"i"}])", "missing field `amount`\n"},
        {"VideoAnnotations --value", "[{" + rect + R"(,"kind":"Overlay","imageBase64":"i","amount":0}])",
         "unknown variant `Overlay`, expected one of `overlay`, `pixelate`, `blur`\n"},
        {"VideoAnnotations --value", "[{" + rect + R"(,"kind":"blur","imageBase64":"i","amount":0,"layer":null}])",
         "invalid type: null, expected i32\n"},
        {"VideoAnnotations --value", "[]", "[]"},
    });
}

}  // namespace
}  // namespace vexo::records
