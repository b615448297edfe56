// Error messages, recording records and annotation documents: the written forms of the examples,
// round trips through the probe, and the readers' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo/records/annotation.h"
#include "vexo/records/errors.h"
#include "vexo/records/recording.h"
#include "probe.h"

namespace vexo::records {
namespace {

using testing::run_probe;

// A JSON error without a position adds only its text, while one with a position also ends in its
// line and column. The diagnostic form names the variant and its fields instead of giving the
// sentence.
TEST(ErrorMessages, PrefixesWrappingAndCauses) {
    EXPECT_EQ(LibraryError::cleanup_failed(1).message(), "library index was updated, but 1 file(s) could not be removed");
    EXPECT_EQ(LibraryError::cleanup_failed(1).diagnostic(), "CleanupFailed { failed_files: 1 }");
    EXPECT_EQ((RemoteOcrError{RemoteOcrError::Kind::HttpStatus, 429}).message(),
              "remote OCR service returned HTTP status 429");
    EXPECT_EQ(LibraryError::corrupt_index(json::Error{"trailing characters"}).message(),
              "library index is corrupted: trailing characters");
    json::Error positioned{"missing field `id`", 10, 3, 7};
    EXPECT_EQ(LibraryError::corrupt_index(positioned).message(),
              "library index is corrupted: missing field `id` at line 3 column 7");

    // Wrapping a library error adds no prefix of its own. A plain kind such as TagNotFound has no
    // cause, so callers must test cause() before reading it.
    auto tag = LibraryLocationError::from_library(LibraryError::of(LibraryError::Kind::TagNotFound));
    EXPECT_EQ(tag.message(), "tag not found");
    EXPECT_FALSE(tag.cause());
    // An I/O failure keeps its error beneath the wrapper. The original errno can still be read
    // there, while the message shows only the system's text for it.
    auto io = LibraryLocationError::from_library(LibraryError::io_error(IoError::from_errno(ENOENT)));
    EXPECT_EQ(io.message(), "io error: No such file or directory");
    ASSERT_TRUE(io.cause());
    EXPECT_EQ(std::get<IoError>(*io.cause()).code, ENOENT);

    // The message of this type is just the code; the EACCES beneath it does not appear in the
    // text. The recovery error further down does add its I/O detail, after a prefix that differs
    // from the library's "io error".
    EXPECT_EQ((VideoProjectError{VideoProjectError::Code::Io, IoError::from_errno(EACCES)}).message(), "VIDEO_PROJECT_IO");
    EXPECT_EQ(RecoveryError::from_library(LibraryError::of(LibraryError::Kind::AssetNotFound)).message(), "asset not found");
    EXPECT_EQ(RecoveryError::io_error(IoError{0, "disk full"}).message(), "recording recovery I/O failed: disk full");
    EXPECT_EQ(message(OcrProviderError::ProfileChanged), "OCR provider profile changed; prepare the request again");
    EXPECT_EQ(LibraryLocationError::of(LibraryLocationError::Kind::InvalidLibrary).message(),
              "the selected folder is not a Vexo library");
}

// The probe builds a nested error from words: the outer type, its variant, then the inner variant.
// An inner variant takes its detail after a colon, as in Io:denied, while the outermost one takes
// it as a separate word. The probe ends each message with a newline, which message() does not.
TEST(ErrorMessages, ThroughTheProbe) {
    EXPECT_EQ(run_probe("message LibraryLocationError Library TagNotFound", "").out, "tag not found\n");
    EXPECT_EQ(run_probe("message LibraryLocationError Library Io:denied", "").out, "io error: denied\n");
    EXPECT_EQ(run_probe("message LibraryError CorruptAnnotationProject bad", "").out,
              "annotation project is corrupted: bad\n");
}

// An unknown key such as x is skipped here, unlike in the annotation and appearance records. A
// missing format becomes mp4 and a missing microphone id null, but usesCountdown is required.
// Positional input allows no extra value: an eighth is refused.
TEST(RecordingRecords, OptionsReadAndNormalisedFile) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":false,"showsCursor":true,"highlightsClicks":true,"x":{}})",
         R"({"outputFormat":"mp4","usesCountdown":false,"capturesSystemAudio":true,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":true,"highlightsClicks":true})"},
        {R"({"outputFormat":{"gif":null},"usesCountdown":true,"capturesSystemAudio":true,"capturesMicrophone":true,"microphoneDeviceId":"mic","showsCursor":false,"highlightsClicks":false})",
         R"({"outputFormat":"gif","usesCountdown":true,"capturesSystemAudio":true,"capturesMicrophone":true,"microphoneDeviceId":"mic","showsCursor":false,"highlightsClicks":false})"},
        {R"(["gif",true,false,false,null,true,false])",
         R"({"outputFormat":"gif","usesCountdown":true,"capturesSystemAudio":false,"capturesMicrophone":false,"microphoneDeviceId":null,"showsCursor":true,"highlightsClicks":false})"},
        {R"({"outputFormat":"GIF","usesCountdown":true})",
         "unknown variant `GIF`, expected `mp4` or `gif` at line 1 column 21\n"},
        {R"({"capturesSystemAudio":true})", "missing field `usesCountdown` at line 1 column 28\n"},
        {R"(["gif",true,false,false,null,true,false,1])",
         "invalid length 8, expected fewer elements in array at line 1 column 41\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(run_probe("RecordingOptions", in).out, out) << in;

    // The file writer normalises what it stores. The countdown is written as true although the
    // record says false, an empty microphone id becomes null, and click highlighting is dropped
    // because the cursor is hidden. The probe's form above writes usesCountdown as given, so the
    // two outputs are not interchangeable.
    RecordingOptions o;
    o.uses_countdown = false;
    o.shows_cursor = false;
    o.highlights_clicks = true;
    o.microphone_device_id = "";
    EXPECT_EQ(serialize_recording_options_file(o),
              "{\n  \"outputFormat\": \"mp4\",\n  \"usesCountdown\": true,\n  \"capturesSystemAudio\": false,\n"
              "  \"capturesMicrophone\": false,\n  \"microphoneDeviceId\": null,\n  \"showsCursor\": false,\n"
              "  \"highlightsClicks\": false\n}");
}

// Numbers must be JSON numbers, so the string "10" is refused for f64. The whole numbers in the
// positional rectangle are written back with .0, because its fields are floating point.
TEST(RecordingRecords, RequestAndRectangles) {
    EXPECT_EQ(run_probe("StartRecordingRequest", R"({})").out, "missing field `region` at line 1 column 2\n");
    EXPECT_EQ(run_probe("RectDto --value", R"({"x":1,"y":2,"width":"10","height":4})").out,
              "invalid type: string \"10\", expected f64\n");
    EXPECT_EQ(run_probe("RectDto --value", R"([1,2,3,4])").out, R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})");
}

// Fractions are cut, not rounded, so 59.9 shows 00:59. From 3600 on an unpadded hour comes first:
// 3729 is 3600 + 2 * 60 + 9, giving 1:02:09. Negative and non-finite times show 00:00. A huge time
// stops at the largest unsigned 64-bit second count, which leaves 15 seconds after its last whole
// hour.
TEST(RecordingRecords, ElapsedLabelAndState) {
    const std::pair<double, const char*> cases[] = {
        {59.9, "00:59"}, {754, "12:34"}, {3599.5, "59:59"}, {3600, "1:00:00"}, {3729, "1:02:09"},
        {-4, "00:00"}, {std::nan(""), "00:00"}, {std::numeric_limits<double>::infinity(), "00:00"},
        {1e300, "5124095576030431:00:15"},
    };
    for (const auto& [seconds, label] : cases) EXPECT_EQ(elapsed_label(seconds), label) << seconds;
    // JSON has no infinity, so the number is written as null while the label falls back to 00:00.
    // A reader of the state must therefore accept a null elapsed time.
    RecordingState s;
    s.is_recording = true;
    s.elapsed = std::numeric_limits<double>::infinity();
    EXPECT_EQ(serialize_recording_state(s),
              R"({"isStarting":false,"isRecording":true,"isPaused":false,"isTransitioning":false,"isFinalizing":false,"elapsed":null,"elapsedLabel":"00:00"})");

    // These functions write a key together with its value, so the caller must have an object open
    // and must close it. Absent values still produce their key, with null or an empty list.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    serialize_window_rects(w, {});
    serialize_scroll_detail_preview(w, std::nullopt);
    serialize_message_field(w, std::nullopt);
    w.end_object();
    EXPECT_EQ(out, R"({"windowRects":[],"detailPreview":null,"message":null})");

    // The scrolling capture's status answer writes its preview through the same writer.
    out.clear();
    json::Writer p(out);
    p.begin_object();
    // The fields are filled in order: image, revision, left, top, width, height, scale. The
    // negative top is kept as it is, not clamped to 0.
    serialize_scroll_detail_preview(p, ScrollDetailPreview{"data:image/png;base64,AA==", 7, 12, -40, 300, 90, 1.5});
    p.end_object();
    EXPECT_EQ(out,
              R"({"detailPreview":{"image":"data:image/png;base64,AA==","revision":7,"left":12,"top":-40,"width":300,"height":90,"displayScale":1.5}})");
}

// The kind may stand anywhere in the object, and keys may come in any order, but the output starts
// with kind and keeps a fixed order. Points and rectangles are accepted as arrays and written as
// objects. Coordinates gain .0, while a callout's number stays an integer. An optional
// labelDirection or shape is left out of the output when null or absent, and the positional form
// may stop before it.
TEST(AnnotationRecords, ExamplesRoundTrip) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"line","id":7,"start":{"x":0,"y":0},"end":[5,5],"color":"blue","width":2})",
         R"({"kind":"line","id":7.0,"start":{"x":0.0,"y":0.0},"end":{"x":5.0,"y":5.0},"color":"blue","width":2.0})"},
        {R"({"id":1,"rect":{"x":0,"y":0,"width":10,"height":10},"color":"cherry","width":2,"kind":"rectangle"})",
         R"({"kind":"rectangle","id":1.0,"rect":{"x":0.0,"y":0.0,"width":10.0,"height":10.0},"color":"cherry","width":2.0})"},
        {R"({"kind":"pen","width":3,"points":[],"color":"mint","id":-3})",
         R"({"kind":"pen","id":-3.0,"points":[],"color":"mint","width":3.0})"},
        {R"({"kind":"text","id":3,"text":"Note","rect":{"x":10,"y":20,"width":100,"height":30},"color":"white","background":"dark","fontSize":18,"labelDirection":null})",
         R"({"kind":"text","id":3.0,"text":"Note","rect":{"x":10.0,"y":20.0,"width":100.0,"height":30.0},"color":"white","background":"dark","fontSize":18.0})"},
        {R"({"kind":"callout","id":1,"center":{"x":5,"y":5},"number":2,"text":"Label","labelRect":{"x":20,"y":0,"width":60,"height":24},"color":"cherry","size":36,"fontSize":18,"style":"outline"})",
         R"({"kind":"callout","id":1.0,"center":{"x":5.0,"y":5.0},"number":2,"text":"Label","labelRect":{"x":20.0,"y":0.0,"width":60.0,"height":24.0},"color":"cherry","size":36.0,"fontSize":18.0,"style":"outline"})"},
        {R"({"kind":"watermark","id":2,"text":"Sample","rect":{"x":0,"y":0,"width":200,"height":40},"color":"black","fontSize":28,"opacity":0.2,"rotation":-30,"mode":"tiled","spacing":80})",
         R"({"kind":"watermark","id":2.0,"text":"Sample","rect":{"x":0.0,"y":0.0,"width":200.0,"height":40.0},"color":"black","fontSize":28.0,"opacity":0.2,"rotation":-30.0,"mode":"tiled","spacing":80.0})"},
        {R"({"kind":"mosaic","id":4,"points":[[0,0],[50,40]],"brushDiameter":20,"intensity":"strong","style":"blur","shape":"ellipse"})",
         R"({"kind":"mosaic","id":4.0,"points":[{"x":0.0,"y":0.0},{"x":50.0,"y":40.0}],"brushDiameter":20.0,"intensity":"strong","style":"blur","shape":"ellipse"})"},
        {R"(["line",7,[0,0],[5,5],"blue",2])",
         R"({"kind":"line","id":7.0,"start":{"x":0.0,"y":0.0},"end":{"x":5.0,"y":5.0},"color":"blue","width":2.0})"},
        {R"(["text",1,"t",[0,0,1,1],"violet","transparent",12])",
         R"({"kind":"text","id":1.0,"text":"t","rect":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"color":"violet","background":"transparent","fontSize":12.0})"},
        // Among a union's held entries an empty object stands for the unit value.
        {R"(["mosaic",1,[],2,"soft",{"pixel":{}}])",
         R"({"kind":"mosaic","id":1.0,"points":[],"brushDiameter":2.0,"intensity":"soft","style":"pixel"})"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(run_probe("AnnotationMark", in).out, out) << in;
        // The same mark goes through the text reader and through a parsed value tree, and both
        // must give identical output. Only successful cases can share an expectation this way,
        // since errors from the tree carry no position.
        EXPECT_EQ(run_probe("AnnotationMark --value", in).out, out) << in;
    }
}

// A fault in the kind is reported where it stands: the repeated key ends at column 21. Other
// fields are held until the object closes, so their faults point at the closing brace: in the
// arrow case rect starts at column 24, but the message says 40. Positional lengths do not count
// the kind, which is why a lone "line" has length 0 and the nine-entry text mark has length 8.
TEST(AnnotationRecords, Refusals) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"Rectangle"})",
         "unknown variant `Rectangle`, expected one of `watermark`, `callout`, `pen`, `rectangle`, `line`, `arrow`, `text`, `mosaic` at line 1 column 19"},
        {R"({"kind":"line","kind":"line"})", "duplicate field `kind` at line 1 column 21"},
        {R"({"id":1})", "missing field `kind` at line 1 column 8"},
        {R"([])", "missing field `kind` at line 1 column 2"},
        {R"(["line"])", "invalid length 0, expected struct variant AnnotationMark::Line with 5 elements at line 1 column 8"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum AnnotationMark at line 1 column 1"},
        {R"({"kind":"arrow","id":1,"rect":[0,0,1,1]})",
         "unknown field `rect`, expected one of `id`, `start`, `end`, `color`, `width` at line 1 column 40"},
        {R"({"kind":"rectangle","id":1,"rect":[0,0,1,1],"color":"blue"})", "missing field `width` at line 1 column 59"},
        {R"({"kind":"callout","id":1,"center":[0,0],"number":65536})",
         "invalid value: integer `65536`, expected u16 at line 1 column 55"},
        {R"({"kind":"callout","id":1,"center":[0,0],"number":3.0})",
         "invalid type: floating point `3.0`, expected u16 at line 1 column 53"},
        {R"({"kind":"watermark","mode":"Tiled"})", "unknown variant `Tiled`, expected `single` or `tiled` at line 1 column 35"},
        {R"(["text",1,"t",[0,0,1,1],"violet","transparent",12,"left",0])",
         "invalid length 8, expected fewer elements in array at line 1 column 59"},
        {R"({"kind":"pen","id":1,"points":[[1]],"color":"mint","width":1})",
         "invalid length 1, expected struct AnnotationPoint with 2 elements at line 1 column 61"},
    };
    // The probe ends its message with a newline, which the table leaves out.
    for (const auto& [in, out] : cases) EXPECT_EQ(run_probe("AnnotationMark", in).out, std::string(out) + "\n") << in;
}

// The typed form keeps the declared key order, while the value tree prints its keys
// alphabetically. Canvas sizes are floating point and gain .0; pixel sizes are integers, and even
// 1920.0 is refused for them. Fields here are read directly, so the column points at the value
// itself. For an object where a list belongs, it is the column just before the opening brace.
TEST(AnnotationRecords, DocumentTextAndValueTree) {
    const char* doc = R"({"schemaVersion":1,"canvas":{"width":800,"height":600},"sourcePixels":{"width":1600,"height":1200},"marks":[]})";
    EXPECT_EQ(run_probe("AnnotationDocument", doc).out,
              R"({"schemaVersion":1,"canvas":{"width":800.0,"height":600.0},"sourcePixels":{"width":1600,"height":1200},"marks":[]})");
    EXPECT_EQ(run_probe("AnnotationDocumentValue", doc).out,
              R"({"canvas":{"height":600.0,"width":800.0},"marks":[],"schemaVersion":1,"sourcePixels":{"height":1200,"width":1600}})");
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"schemaVersion":256})", "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 20"},
        {R"({"title":""})", "unknown field `title`, expected one of `schemaVersion`, `canvas`, `sourcePixels`, `marks` at line 1 column 8"},
        {R"({"schemaVersion":1,"canvas":[1,2],"sourcePixels":{"width":1920.0,"height":1}})",
         "invalid type: floating point `1920.0`, expected u32 at line 1 column 64"},
        {R"({"schemaVersion":1,"canvas":[1,2],"sourcePixels":[1,1],"marks":{}})",
         "invalid type: map, expected a sequence at line 1 column 63"},
    };
    for (const auto& [in, out] : refusals) EXPECT_EQ(run_probe("AnnotationDocument", in).out, std::string(out) + "\n") << in;
}

TEST(AnnotationRecords, StoredProjectAndCrop) {
    auto doc = deserialize_annotation_document(
        R"({"schemaVersion":1,"canvas":{"width":2,"height":1},"sourcePixels":[2,1],"marks":[["line",1,[0,0],[1,1],"blue",2]]})");
    // The document is dereferenced below, so a failed read has to end the test here.
    ASSERT_TRUE(doc.ok());
    // The project holds its document as a value tree rather than a typed record, beside two
    // 64-character strings.
    StoredAnnotationProject p{1, std::string(64, 'a'), std::string(64, 'b'), annotation_document_to_json_value(*doc)};
    std::string text = serialize_stored_annotation_project(p);
    // The indentation shows the document nested as an object, not stored as a quoted string.
    // Height comes before width because the tree's keys are sorted.
    EXPECT_NE(text.find("\"document\": {\n    \"canvas\": {\n      \"height\": 1.0,"), std::string::npos) << text;
    auto back = deserialize_stored_annotation_project(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The way back from the tree to a typed document goes through text: the tree is written out
    // and then read by the normal document reader. Comparing the records, not the texts, leaves
    // key order out of the check.
    std::string doc_text;
    json::Writer(doc_text).value(back->document);
    auto again = deserialize_annotation_document(doc_text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *doc);

    // A crop may be an array or an object. The keys c and missing show that null and an absent key
    // both succeed with an empty optional, meaning no crop. An incomplete or negative rectangle is
    // an error instead.
    auto args = json::parse_value(R"({"a":[0,0,100,100],"b":{"x":0,"y":0,"width":100,"height":100},"c":null,)"
                                  R"("d":{"x":0,"y":0,"width":100},"e":{"x":-1,"y":0,"width":1,"height":1}})");
    ASSERT_TRUE(args.ok());
    // Two layers are unwrapped: value() takes the optional out of the result, and the star takes
    // the rectangle out of the optional.
    EXPECT_EQ(*deserialize_editor_crop_pixels(*args, "a").value(), (EditorCropPixels{0, 0, 100, 100}));
    EXPECT_EQ(*deserialize_editor_crop_pixels(*args, "b").value(), (EditorCropPixels{0, 0, 100, 100}));
    EXPECT_FALSE(deserialize_editor_crop_pixels(*args, "c").value());
    EXPECT_FALSE(deserialize_editor_crop_pixels(*args, "missing").value());
    EXPECT_EQ(deserialize_editor_crop_pixels(*args, "d").error().message(), "missing field `height`");
    EXPECT_EQ(deserialize_editor_crop_pixels(*args, "e").error().message(), "invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace vexo::records
