// Library side records (recovery manifests, tag edits, the small enumerations, status and progress
// results) and the text helpers the records rely on: id texts, SHA-256 text, RFC 3339 time text
// and the wiped secret text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo/records/digest.h"
#include "vexo/records/library_side.h"
#include "vexo/records/secret.h"
#include "vexo/records/time_text.h"
#include "probe.h"

namespace vexo::records {
namespace {

using testing::expect_probe_cases;
using testing::run_probe;

// This is the form in which ids are written: lowercase, with hyphens, 36 characters. The other
// accepted spellings below are all expected to come out as this text.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Builds a manifest from valid leading fields; `tail` must begin with a comma and supply the rest.
// The fixed part is 122 characters long, which explains the columns below: in `,"byteLen":-1` the
// number fills columns 134 and 135, so its error says 135.
std::string manifest(const std::string& tail) {
    return std::string(R"({"schemaVersion":1,"id":")") + kId +
           R"(","filename":"a","createdAt":1,"pixelWidth":1,"pixelHeight":1)" + tail + "}";
}

// Several shorter inputs are expected to give this one text. Absent values are written out as null
// or false, and `createdAt` is a floating-point number, so 1 becomes 1.0.
const std::string kUnimported =
    "{\n  \"schemaVersion\": 1,\n  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n  \"filename\": \"a\",\n"
    "  \"createdAt\": 1.0,\n  \"pixelWidth\": 1,\n  \"pixelHeight\": 1,\n  \"duration\": null,\n  \"byteLen\": 0,\n"
    "  \"sha256\": \"s\",\n  \"imported\": false,\n  \"importedAsset\": null\n}";

TEST(RecoveryManifest, RewrittenIndentedWithItsProof) {
    // Everything the rewrite has to normalise is in this input: an uppercase id, proof fields out
    // of order, the kind `longImage`, which is written as `image`, and an unknown `note`, which is
    // dropped.
    const std::string in =
        R"({"schemaVersion":1,"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","filename":"Recording 1.mp4",)"
        R"("createdAt":1700000000000,"pixelWidth":1280,"pixelHeight":720,"duration":null,"byteLen":2048,)"
        R"("sha256":"ab","imported":true,"importedAsset":{"sha256":"cd","kind":"longImage","filename":"x.png",)"
        R"("byteLen":7},"note":{"a":[1]}})";
    const std::string out =
        "{\n  \"schemaVersion\": 1,\n  \"id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
        "  \"filename\": \"Recording 1.mp4\",\n  \"createdAt\": 1700000000000.0,\n  \"pixelWidth\": 1280,\n"
        "  \"pixelHeight\": 720,\n  \"duration\": null,\n  \"byteLen\": 2048,\n  \"sha256\": \"ab\",\n"
        "  \"imported\": true,\n  \"importedAsset\": {\n    \"kind\": \"image\",\n    \"filename\": \"x.png\",\n"
        "    \"byteLen\": 7,\n    \"sha256\": \"cd\"\n  }\n}";
    // The second case feeds the output back in and expects it unchanged, so rewriting a manifest
    // again does not alter it. The array case gives all eleven values in field order.
    expect_probe_cases({
        {"PendingRecording", in, out},
        {"PendingRecording", out, out},
        // Without "imported" and "importedAsset", or with a null proof: not imported, no proof.
        {"PendingRecording", manifest(R"(,"byteLen":0,"sha256":"s")"), kUnimported},
        {"PendingRecording", manifest(R"(,"byteLen":0,"sha256":"s","importedAsset":null,"duration":null)"), kUnimported},
        {"PendingRecording", std::string("[1,\"") + kId + "\",\"a\",1,1,1,null,0,\"s\",false,null]", kUnimported},
    });
}

// A field that may be missing need not accept null: `imported` can be left out, but an explicit
// null is refused. `importedAsset` and `duration` accept both.
TEST(RecoveryManifest, RefusalsWithPositions) {
    // Unknown proof fields are refused at their key. The kind `gif` before it is accepted, so
    // `extra` is the first fault met. An unknown kind has its own message, unlike the variant
    // lists elsewhere, and a proof given as null is valid and written back as null.
    expect_probe_cases({
        {"PendingRecording", manifest(R"(,"byteLen":0,"sha256":"s","imported":null)"),
         "invalid type: null, expected a boolean at line 1 column 163\n"},
        {"PendingRecording", R"({"schemaVersion":256})", "invalid value: integer `256`, expected u8 at line 1 column 20\n"},
        {"PendingRecording", manifest(R"(,"byteLen":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 135\n"},
        {"PendingRecording", R"({"schemaVersion":1,"id":"67e55044"})",
         "invalid value: string \"67e55044\", expected a formatted UUID string at line 1 column 34\n"},
        {"PendingRecording", manifest(R"(,"byteLen":0)"), "missing field `sha256` at line 1 column 135\n"},
        // The proof is strict where the manifest is lenient.
        {"PendingRecording",
         manifest(R"(,"byteLen":0,"sha256":"s","importedAsset":{"kind":"gif","filename":"a","byteLen":1,"sha256":"s","extra":0})"),
         "unknown field `extra`, expected one of `kind`, `filename`, `byteLen`, `sha256` at line 1 column 225\n"},
        // Nine values: "imported" may be left off, the proof after it may not.
        {"PendingRecording", std::string("[1,\"") + kId + "\",\"a\",1,1,1,null,0,\"s\"]",
         "invalid length 9, expected struct PendingRecording with 11 elements at line 1 column 63\n"},
        {"ImportedAssetProof", R"({"kind":"photo","filename":"a","byteLen":1,"sha256":"s"})",
         "unknown capture kind: photo at line 1 column 15\n"},
        {"ImportedAssetProof", "null", "null"},
    });
}

TEST(RecoveryManifest, WriterRefusesATimeItCouldNotReadBack) {
    // The id is left at its default, which is why the error names a recording whose id is all
    // zeros.
    PendingRecording m;
    m.created_at = std::numeric_limits<double>::quiet_NaN();
    std::string out;
    auto written = serialize_pending_recording(out, m);
    // This has to be an assertion that ends the test, because the next statement reads the error
    // and there is none after a success.
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(),
              "recording 00000000-0000-0000-0000-000000000000 has a createdAt that is not a finite number");
    // A length that is not known or not finite is simply absent.
    m.created_at = 5;
    m.duration = std::numeric_limits<double>::infinity();
    // The same `out` is used for both calls. The read that follows succeeds only if the refused
    // write left nothing in it that would spoil the second manifest.
    ASSERT_TRUE(serialize_pending_recording(out, m).ok());
    auto back = deserialize_pending_recording(out);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_FALSE(back->duration);
}

// With `--value` the text is first turned into a JSON value and the record is read from that, so
// messages have no line or column.
TEST(TagEdits, ArgumentForms) {
    // The tag may come last, unknown members are ignored, and the array form puts the tag first.
    // In the text case the repeated `tag` is reported at column 34, the closing brace, after the
    // whole object has been gathered.
    expect_probe_cases({
        {"AssetTagEdit --value", R"({"kind":"rename","from":"a","to":"b","x":{"y":1}})", R"({"kind":"rename","from":"a","to":"b"})"},
        {"AssetTagEdit --value", R"({"to":"b","from":"a","kind":"rename"})", R"({"kind":"rename","from":"a","to":"b"})"},
        {"AssetTagEdit --value", R"(["remove","a"])", R"({"kind":"remove","tag":"a"})"},
        {"AssetTagEdit --value", R"({"kind":"rename","from":"a"})", "missing field `to`\n"},
        {"AssetTagEdit --value", R"({"kind":"move","tag":"a"})", "unknown variant `move`, expected one of `add`, `remove`, `rename`\n"},
        {"AssetTagEdit --value", R"({"tag":"a"})", "missing field `kind`\n"},
        {"AssetTagEdit --value", R"("add")", "invalid type: string \"add\", expected internally tagged enum AssetTagEdit\n"},
        // From text a repeated key is refused; as an argument value the last one won already.
        {"AssetTagEdit", R"({"tag":"a","kind":"add","tag":"b"})", "duplicate field `tag` at line 1 column 34\n"},
        {"AssetTagEdit --value", R"({"tag":"a","kind":"add","tag":"b"})", R"({"kind":"add","tag":"b"})"},
    });
}

TEST(TagEdits, ActionsAndSupportFolders) {
    // An action can be a plain string or a map with a single key whose value is null, and both are
    // written back as the string. Any other value under the key is refused, as is a map with two
    // keys, even when both are known names. Names are case-sensitive, so `Add` and `Logs` are
    // unknown.
    expect_probe_cases({
        {"TagEditAction --value", R"({"addExisting":null})", R"("addExisting")"},
        {"TagEditAction --value", R"("Add")", "unknown variant `Add`, expected one of `add`, `addExisting`, `remove`\n"},
        {"TagEditAction --value", R"({"add":1})", "invalid type: integer `1`, expected unit\n"},
        {"TagEditAction --value", R"({"add":null,"remove":null})", "invalid value: map, expected map with a single key\n"},
        {"TagEditAction --value", "3", "invalid type: integer `3`, expected string or map\n"},
        {"SupportFolder --value", R"("temporary")", R"("temporary")"},
        {"SupportFolder --value", R"("Logs")",
         "unknown variant `Logs`, expected one of `settings`, `logs`, `errors`, `temporary`\n"},
    });
}

TEST(LibraryResults, StatusJobsAndConversions) {
    EXPECT_EQ(serialize_library_status({"~/Pictures/Vexo Library", false, LibraryAvailability::Migrating}),
              R"({"locationLabel":"~/Pictures/Vexo Library","isDefault":false,"availability":"migrating"})");
    EXPECT_EQ(serialize_recording_save_jobs({}), "[]");
    // The flag decides the kind: true is written as `gif` and false as `video`. The first duration
    // is not a number and becomes null, while 3 is written as 3.0. The creation time is passed
    // through as text.
    const RecordingSaveJob jobs[] = {
        {kId, true, "2026-01-02T05:04:05.5+02:00", std::numeric_limits<double>::quiet_NaN(), 640, 480},
        {"b", false, "2026-01-02T05:04:06+02:00", 3, 1, 2},
    };
    EXPECT_EQ(serialize_recording_save_jobs(jobs),
              std::string(R"([{"id":")") + kId +
                  R"(","kind":"gif","createdAt":"2026-01-02T05:04:05.5+02:00","duration":null,"pixelWidth":640,"pixelHeight":480},)"
                  R"({"id":"b","kind":"video","createdAt":"2026-01-02T05:04:06+02:00","duration":3.0,"pixelWidth":1,"pixelHeight":2}])");
    // Progress and error are written as null, never left out.
    EXPECT_EQ(serialize_gif_conversion_state({"v", true, "preparing", std::nullopt, std::nullopt}),
              R"({"id":"v","isConverting":true,"phase":"preparing","progress":null,"error":null})");
    // The counterpart of the state above, with both optional values set and written as a list.
    const GifConversionState states[] = {{"v", false, "failed", 0.25, "disk full"}};
    EXPECT_EQ(serialize_gif_conversion_states(states),
              R"([{"id":"v","isConverting":false,"phase":"failed","progress":0.25,"error":"disk full"}])");
    const std::string tags[] = {"work", "caf\xc3\xa9 \"x\""};
    EXPECT_EQ(serialize_string_list(tags), "[\"work\",\"caf\xc3\xa9 \\\"x\\\"\"]");
    EXPECT_EQ(serialize_optional_string(std::nullopt), "null");
    // A present string is written as JSON with its quotation marks, so the text "null" could not
    // be confused with an absent value.
    EXPECT_EQ(serialize_optional_string("/tmp/a b"), R"("/tmp/a b")");
}

TEST(ErrorMessages, EveryTypeThroughTheProbe) {
    // The arguments pass through a shell, so a detail with spaces is quoted to stay one argument.
    // Messages end in a newline although the run succeeds, hence the explicit status 0. A library
    // error inside a recovery error shows its own message without a prefix, and a video project
    // error prints just its code, dropping the detail.
    expect_probe_cases({
        {"message RecoveryError Io 'disk full'", "", "recording recovery I/O failed: disk full\n", 0},
        {"message RecoveryError Invalid", "", "recording recovery manifest is invalid\n", 0},
        {"message RecoveryError Encode 'createdAt is not finite'", "",
         "recording recovery manifest could not be encoded: createdAt is not finite\n", 0},
        {"message RecoveryError Library AssetFileMissing", "", "the asset file is missing\n", 0},
        {"message VideoProjectErrorCode SourceChanged", "", "VIDEO_PROJECT_SOURCE_CHANGED\n", 0},
        {"message VideoProjectErrorCode Io 'permission denied'", "", "VIDEO_PROJECT_IO\n", 0},
        {"message OcrProviderError CredentialStorageUnavailable", "", "system credential storage is unavailable\n", 0},
        {"message RemoteOcrError NoText", "", "remote OCR response contained no text\n", 0},
        {"message RemoteOcrError HttpStatus 503", "", "remote OCR service returned HTTP status 503\n", 0},
        {"message RemoteOcrError Teapot", "", "unknown variant Teapot\n", 1},
    });
}

// Braces, the `urn:uuid:` prefix and 32 digits without hyphens are all accepted. Cases that give
// no status expect 1, because their output ends in a newline.
TEST(IdText, FirstFaultMessages) {
    // The order of the checks decides the message. A wrong character is reported first, then the
    // number of groups, then the first group of wrong length; the total length is reported for
    // text without hyphens. Positions count from 0, so the last of 36 characters is 35. Braces are
    // removed only as a pair, which makes a lone `{` a wrong character at 0. A two-byte character
    // is shown whole and not as its first byte.
    expect_probe_cases({
        {"uuid-text '{67E55044-10B1-426F-9247-BB680E5FE0C8}'", "", std::string(kId) + "\n", 0},
        {"uuid-text urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "", std::string(kId) + "\n", 0},
        {"uuid-text 67e5504410b1426f9247bb680e5fe0c8", "", std::string(kId) + "\n", 0},
        {"uuid-text ''", "", "invalid length: found 0\n"},
        {"uuid-text 67e5504410b1426f9247bb680e5fe0c", "", "invalid length: found 31\n"},
        {"uuid-text 67e55044-10b1-426f-9247-bb680e5fe0cg", "", "invalid character: found `g` at 35\n"},
        {"uuid-text 67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9", "", "invalid character: found `\xc3\xa9` at 35\n"},
        {"uuid-text '{67e55044-10b1-426f-9247-bb680e5fe0c8'", "", "invalid character: found `{` at 0\n"},
        {"uuid-text 67e55044-10b1-426f-9247", "", "invalid group count: expected 5, found 4\n"},
        {"uuid-text 67e55044-10b1-426f-9247-bb680e5fe0c8-1", "", "invalid group count: expected 5, found 6\n"},
        {"uuid-text 67e5504-410b1-426f-9247-bb680e5fe0c8", "", "invalid group length in group 0: expected 8, found 7\n"},
        {"uuid-text 67e55044-10b1-426f-9247-bb680e5fe0c", "", "invalid group length in group 4: expected 12, found 11\n"},
    });
}

TEST(Sha256Text, DigestsAsLowercaseHex) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding the text in pieces must give the same digest as hashing it at once, and an empty
    // piece must change nothing.
    Sha256 pieces;
    pieces.update("a");
    pieces.update("");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
    EXPECT_EQ(pieces.finish_hex(), sha256_hex(""));  // starts again after finishing
    // The check accepts just the form that `sha256_hex` writes: 64 lowercase hex digits. The
    // uppercase digest and the one cut to 63 digits are both refused.
    EXPECT_TRUE(is_sha256_hex(sha256_hex("abc")));
    EXPECT_FALSE(is_sha256_hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(is_sha256_hex(sha256_hex("abc").substr(1)));
}

TEST(TimeText, UtcMillisAndLocalOffsets) {
    EXPECT_EQ(format_rfc3339_utc_millis(1767323045678), "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(format_rfc3339_utc_millis(0), "1970-01-01T00:00:00.000Z");
    // Times before 1970 must round down, not toward zero: -1 ms is second -1 plus 999 ms, the last
    // moment of 1969.
    EXPECT_EQ(format_rfc3339_utc_millis(-1), "1969-12-31T23:59:59.999Z");
    // This is one second before 1 March 1900. That year is divisible by 100 but not by 400, so it
    // has no 29 February, while 2000 in the next line has one.
    EXPECT_EQ(format_rfc3339_utc_millis(-2203891201000), "1900-02-28T23:59:59.000Z");
    EXPECT_EQ(format_rfc3339_utc_millis(951782400000), "2000-02-29T00:00:00.000Z");
    // The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses
    // nothing: 500000000 ns gives `.500` and 1 ns needs all nine. An offset of -5400 s moves
    // 03:04:05 back to 01:34:05. In the last row the 59 extra seconds are missing from the clock
    // time as well as from the offset; otherwise it would read 04:05:04.
    const std::tuple<std::uint32_t, std::int32_t, const char*> cases[] = {
        {0, 7200, "2026-01-02T05:04:05+02:00"},
        {500000000, 7200, "2026-01-02T05:04:05.500+02:00"},
        {123456000, 0, "2026-01-02T03:04:05.123456+00:00"},
        {1, -5400, "2026-01-02T01:34:05.000000001-01:30"},
        {0, 3600 + 59, "2026-01-02T04:04:05+01:00"},  // seconds of an offset are cut
    };
    for (const auto& [nanos, offset, text] : cases) {
        EXPECT_EQ(format_rfc3339_with_offset(1767323045, nanos, offset), text);
    }
    // The current time cannot be compared with a fixed text, so only its shape is checked: it ends
    // in a numeric offset such as `+00:00`, even in UTC, and the colon is therefore third from the
    // end.
    std::string now = rfc3339_now_local();
    EXPECT_EQ(now.find('Z'), std::string::npos) << now;
    EXPECT_EQ(now[now.size() - 3], ':') << now;
}

TEST(SecretText, MovesWithoutCopiesAndWipes) {
    // The text is 39 characters long, too long for the small in-object buffer of the usual
    // standard libraries, so it lives on the heap and its address can be followed through the
    // moves.
    std::string typed = "sk-0123456789abcdefghijklmnopqrstuvwxyz";
    const char* buffer = typed.data();
    std::size_t capacity = typed.capacity();
    SecretString key(std::move(typed));
    EXPECT_EQ(key.reveal(), "sk-0123456789abcdefghijklmnopqrstuvwxyz");
    // The caller's copy was zeroed in place before being emptied.
    EXPECT_TRUE(typed.empty());
    // This reads through the pointer taken before the move, which works because `typed` still owns
    // that buffer after being emptied. It covers the whole capacity, so unused space behind the
    // text is checked too.
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;

    const char* held = key.reveal().data();
    SecretString moved(std::move(key));
    // The same address shows that the move handed over the buffer, leaving no second copy of the
    // text that would need wiping.
    EXPECT_EQ(moved.reveal().data(), held);
    EXPECT_TRUE(key.empty());
    // Assigning to an object that already holds a secret must replace the old text completely.
    moved = SecretString(std::string_view("other"));
    EXPECT_EQ(moved.reveal(), "other");
}

}  // namespace
}  // namespace vexo::records
