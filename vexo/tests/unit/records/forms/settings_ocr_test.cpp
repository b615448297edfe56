// Shortcut, settings and OCR records: shortcuts.json, dock visibility and the updater's partial
// record; the engine choice, ocr-providers.json, the save request with its secret key, the
// credential journal; the vexo-ocr output line and remote replies; and the results written for
// the page.
#include <gtest/gtest.h>

#include <limits>

#include "vexo/records/ocr.h"
#include "vexo/records/settings.h"
#include "probe.h"

namespace vexo::records {
namespace {

using testing::expect_probe_cases;
using testing::run_probe;

// Both the map key `x` and the bare value `Capture` are refused with this same list, so the text
// is held once. The names stand in the order in which the bindings are written out.
const std::string kActions =
    "one of `capture`, `record`, `ocr`, `library`, `recordingPauseResume`, `recordingStop`";

// Columns count from 1 and mark the last character read when the fault was found. In
// `{"version":256,` the number fills columns 12 to 14, so the range error says 14, and a missing
// field is reported at the closing brace. An array in place of the map is refused before its
// bracket is consumed, which gives column 24, the colon in front of it. With `--value` the message
// carries no position at all.
TEST(ShortcutFiles, BindingsDockAndPartialDownload) {
    expect_probe_cases({
        {"Preferences", R"({"version":1,"bindings":{}})", "{\n  \"version\": 1,\n  \"bindings\": {}\n}"},
        // Written in action order; a repeated action counts once, with its later value.
        {"Preferences", R"({"bindings":{"recordingStop":"Ctrl+Shift+S","ocr":null,"capture":"A","capture":"Print"},"extra":[1],"version":1})",
         "{\n  \"version\": 1,\n  \"bindings\": {\n    \"capture\": \"Print\",\n    \"ocr\": null,\n"
         "    \"recordingStop\": \"Ctrl+Shift+S\"\n  }\n}"},
        {"Preferences", R"({"version":1,"bindings":{"ocr":null,"x":1}})",
         "unknown variant `x`, expected " + kActions + " at line 1 column 39\n"},
        {"Preferences", R"({"version":256,"bindings":{}})", "invalid value: integer `256`, expected u8 at line 1 column 14\n"},
        {"Preferences", R"({"bindings":{}})", "missing field `version` at line 1 column 15\n"},
        {"Preferences", R"({"version":1,"bindings":{"ocr":5}})", "invalid type: integer `5`, expected a string at line 1 column 32\n"},
        {"Preferences", R"({"version":1,"bindings":[]})", "invalid type: sequence, expected a map at line 1 column 24\n"},
        {"Preference", R"({"visible":false,"x":1})", R"({"visible":false})"},
        {"Preference", R"({"visible":"no"})", "invalid type: string \"no\", expected a boolean at line 1 column 15\n"},
        {"Preference", "{}", "missing field `visible` at line 1 column 2\n"},
        {"Partial", R"({"key":"k","total":null,"complete":false,"validator":"W/\"1\""})",
         R"({"key":"k","total":null,"validator":"W/\"1\"","complete":false})"},
        {"Partial", R"({"key":"k","total":10})", "missing field `complete` at line 1 column 22\n"},
        {"Partial", R"({"key":"k","total":-1,"complete":true})", "invalid value: integer `-1`, expected u64 at line 1 column 21\n"},
        {"ShortcutAction --value", R"("recordingPauseResume")", R"("recordingPauseResume")"},
        {"ShortcutAction --value", R"("Capture")", "unknown variant `Capture`, expected " + kActions + "\n"},
    });
}

// These results are only written, so the test calls the serializers directly instead of going
// through the probe.
TEST(ShortcutResults, EntriesPortalStartupAndLayout) {
    // No scope is given here. The writer derives it from the action: `capture` comes out as
    // `global` and `recordingStop` as `recording`.
    const ShortcutEntry entries[] = {
        {ShortcutAction::Capture, "Ctrl+Shift+A", "Ctrl+Shift+A", ShortcutAvailability::Enabled, true},
        {ShortcutAction::RecordingStop, std::nullopt, "Ctrl+Shift+S", ShortcutAvailability::SystemManaged, false},
    };
    // A missing label is written as null and the default label stays beside it, so the two can be
    // told apart.
    EXPECT_EQ(serialize_shortcut_entries(entries),
              R"([{"action":"capture","scope":"global","label":"Ctrl+Shift+A","defaultLabel":"Ctrl+Shift+A","status":"enabled","isDefault":true},)"
              R"({"action":"recordingStop","scope":"recording","label":null,"defaultLabel":"Ctrl+Shift+S","status":"systemManaged","isDefault":false}])");
    EXPECT_EQ(serialize_shortcut_status_response("Print", ShortcutAvailability::Occupied),
              R"({"label":"Print","status":"occupied"})");
    // One binding has no trigger and the other has one, to show that the key stays in the object
    // as null when nothing is assigned.
    PortalShortcutStatus portal{7, PortalSessionStatus::Active, true, false, "io.quorin.vexo",
                                {{"capture", "Take a screenshot", "capture", std::nullopt}, {"ocr", "Read text", "ocr", "<Super>o"}}};
    EXPECT_EQ(serialize_portal_shortcuts_status(portal),
              R"({"revision":7,"status":"active","available":true,"canConfigure":false,"appId":"io.quorin.vexo","bindings":[)"
              R"({"id":"capture","description":"Take a screenshot","command":"capture","trigger":null},)"
              R"({"id":"ocr","description":"Read text","command":"ocr","trigger":"<Super>o"}]})");
    // The response writer takes a result rather than a plain status. An error comes back with its
    // text unchanged, and no JSON is made from it.
    EXPECT_EQ(serialize_portal_shortcuts_response(err(std::string("portal failed"))).error(), "portal failed");
    EXPECT_EQ(serialize_startup_settings_response(StartupSettings{true, false, true}).value(),
              R"({"supported":true,"enabled":false,"requiresApproval":true})");
    EXPECT_EQ(serialize_recording_controls_layout_response(812.5), R"({"maxWidth":812.5})");
    // JSON has no way to write infinity, so a width that is not finite becomes null and the object
    // remains valid.
    EXPECT_EQ(serialize_recording_controls_layout_response(std::numeric_limits<double>::infinity()), R"({"maxWidth":null})");
}

// The `kind` tag may stand after the other members, so these have to be held until it is known.
// Members the chosen variant does not use are dropped: `local` loses its `profileId`, and `note`
// vanishes from a profile.
TEST(OcrEngineChoice, TagAnywhereLenientVariants) {
    // In the array form the first element is the tag and lengths count only what follows it, so
    // `["local","x"]` has length 1 and `["profile"]` length 0. A second `kind` is refused at its
    // key, column 22. A second `profileId` is noticed only once the whole object has been read, at
    // the closing brace in column 50.
    expect_probe_cases({
        {"OcrEngineRef", R"({"kind":"local","profileId":"x"})", R"({"engine":{"kind":"local"}})"},
        {"OcrEngineRef", R"({"profileId":"p1","kind":"profile","note":1})", R"({"engine":{"kind":"profile","profileId":"p1"}})"},
        {"OcrEngineRef --value", R"({"profileId":"p1","kind":"profile"})", R"({"engine":{"kind":"profile","profileId":"p1"}})"},
        {"OcrEngineRef", R"(["profile","p2"])", R"({"engine":{"kind":"profile","profileId":"p2"}})"},
        {"OcrEngineRef", R"({"kind":"Local"})", "unknown variant `Local`, expected `local` or `profile` at line 1 column 15\n"},
        {"OcrEngineRef", R"({"profileId":"p1"})", "missing field `kind` at line 1 column 18\n"},
        {"OcrEngineRef", R"("local")", "invalid type: string \"local\", expected internally tagged enum OcrEngineRef at line 1 column 7\n"},
        {"OcrEngineRef", R"(["local","x"])", "invalid length 1, expected fewer elements in array at line 1 column 13\n"},
        {"OcrEngineRef", R"(["profile"])", "invalid length 0, expected struct variant OcrEngineRef::Profile with 1 element at line 1 column 11\n"},
        {"OcrEngineRef", R"({"kind":"profile","profileId":"a","profileId":"b"})", "duplicate field `profileId` at line 1 column 50\n"},
        {"OcrEngineRef", R"({"kind":"local","kind":"local"})", "duplicate field `kind` at line 1 column 22\n"},
    });
}

// Strictness differs by level. The file object and each profile refuse unknown fields, while the
// engine choice inside the same file still ignores them.
TEST(OcrSettingsFile, StrictProfilesAndFinalNewline) {
    // The extra `note` sits in the lenient engine choice and must not stop the read. The second
    // profile is an array of seven values: the eighth, `credentialId`, may be left off the end and
    // is then written as null.
    const std::string in =
        R"({"schemaVersion":1,"activeEngine":{"profileId":"p1","kind":"profile","note":true},"profiles":[)"
        R"({"id":"p1","revision":3,"name":"Cloud","provider":"openAi","protocol":"openAiChatCompletions",)"
        R"("baseUrl":"https://api.example.test/v1","model":"m","credentialId":"c1"},)"
        R"(["p2",1,"Mine","customOpenAi","openAiChatCompletions","http://127.0.0.1:8080","llava"]]})";
    // This text serves as expected output and also as input, which proves that a written file
    // reads back and is rewritten byte for byte. It ends in a newline, so its cases must state
    // status 0; the default rule would take it for an error message.
    const std::string file =
        "{\n  \"schemaVersion\": 1,\n  \"activeEngine\": {\n    \"kind\": \"profile\",\n    \"profileId\": \"p1\"\n  },\n"
        "  \"profiles\": [\n    {\n      \"id\": \"p1\",\n      \"revision\": 3,\n      \"name\": \"Cloud\",\n"
        "      \"provider\": \"openAi\",\n      \"protocol\": \"openAiChatCompletions\",\n"
        "      \"baseUrl\": \"https://api.example.test/v1\",\n      \"model\": \"m\",\n      \"credentialId\": \"c1\"\n    },\n"
        "    {\n      \"id\": \"p2\",\n      \"revision\": 1,\n      \"name\": \"Mine\",\n      \"provider\": \"customOpenAi\",\n"
        "      \"protocol\": \"openAiChatCompletions\",\n      \"baseUrl\": \"http://127.0.0.1:8080\",\n      \"model\": \"llava\",\n"
        "      \"credentialId\": null\n    }\n  ]\n}\n";
    // The braces are left out so that each case can add its own members. The fragment is 49
    // characters long, and with the opening brace a case's own text starts at column 51. In the
    // first refusal the key `"x"` then fills columns 66 to 68, hence column 68.
    const std::string local = R"("schemaVersion":1,"activeEngine":{"kind":"local"})";
    // Unknown fields and variants are refused as soon as they are read, so `OpenAi` is reported
    // although later required fields are absent too. A profile of six values is one short even
    // with `credentialId` left off, yet the message asks for 8, the full number of fields.
    expect_probe_cases({
        {"PersistedOcrProviderSettings", in, file, 0},
        {"PersistedOcrProviderSettings", file, file, 0},
        {"PersistedOcrProviderSettings", "{" + local + R"(,"profiles":[],"x":1})",
         "unknown field `x`, expected one of `schemaVersion`, `activeEngine`, `profiles` at line 1 column 68\n"},
        {"PersistedOcrProviderSettings", "{" + local + R"(,"profiles":[{"id":"p","note":1}]})",
         "unknown field `note`, expected one of `id`, `revision`, `name`, `provider`, `protocol`, `baseUrl`, `model`, "
         "`credentialId` at line 1 column 79\n"},
        {"PersistedOcrProviderSettings", "{" + local + R"(,"profiles":[{"id":"p","revision":0,"name":"n","provider":"OpenAi"}]})",
         "unknown variant `OpenAi`, expected one of `aliyunBailian`, `openAi`, `customOpenAi` at line 1 column 116\n"},
        {"PersistedOcrProviderSettings", "{" + local + R"(,"profiles":[["p",1,"n","openAi","openAiChatCompletions","u"]]})",
         "invalid length 6, expected struct OcrProviderProfileMetadata with 8 elements at line 1 column 111\n"},
        {"PersistedOcrProviderSettings", R"([1,["local"]])",
         "invalid length 2, expected struct PersistedOcrProviderSettings with 3 elements at line 1 column 13\n"},
    });
}

// Unlike the engine choice, which is tagged in the same way, a journal operation refuses fields
// its variant does not know.
TEST(CredentialJournal, StrictOperations) {
    // `oldCredentialId` may be missing from an object and is then written as null. In the array
    // form it stands in the middle, so it cannot be skipped: `["replace","p","n"]` counts as two
    // values where three are needed. The unknown `extra` is reported at column 93, the brace that
    // closes the operation, because the members are checked after the object has been collected.
    expect_probe_cases({
        {"CredentialJournal", R"({"schemaVersion":1,"operation":{"newCredentialId":"n","kind":"replace","profileId":"p"}})",
         "{\n  \"schemaVersion\": 1,\n  \"operation\": {\n    \"kind\": \"replace\",\n    \"profileId\": \"p\",\n"
         "    \"oldCredentialId\": null,\n    \"newCredentialId\": \"n\"\n  }\n}\n", 0},
        {"CredentialJournal", R"({"schemaVersion":1,"operation":["delete","p","c"]})",
         "{\n  \"schemaVersion\": 1,\n  \"operation\": {\n    \"kind\": \"delete\",\n    \"profileId\": \"p\",\n"
         "    \"credentialId\": \"c\"\n  }\n}\n", 0},
        {"CredentialJournal", R"({"schemaVersion":1,"operation":{"kind":"delete","profileId":"p","credentialId":"c","extra":0}})",
         "unknown field `extra`, expected `profileId` or `credentialId` at line 1 column 93\n"},
        {"CredentialJournal", R"({"schemaVersion":1,"operation":["replace","p","n"]})",
         "invalid length 2, expected struct variant CredentialJournalOperation::Replace with 3 elements at line 1 column 50\n"},
        {"CredentialJournal", R"({"schemaVersion":1})", "missing field `operation` at line 1 column 19\n"},
    });
}

// The output has `apiKeyBytes` in place of the key, so a case can check that the key arrived
// without its text being printed. For `sk-live-123` that is 11.
TEST(OcrSaveRequest, LenientAndTheKeyNeverShows) {
    // There is no `id` or `revision` here, and both are then written as null. The empty `baseUrl`
    // passes, since this step checks the shape of the request and not whether its values are
    // usable.
    const std::string base = R"("name":"n","provider":"openAi","protocol":"openAiChatCompletions","baseUrl":"","model":"m")";
    // Names keep their surrounding spaces, and the unknown `x` is ignored. The array form needs
    // all eight values: seven are refused here, although a stored profile may leave off its last
    // one. Other records quote a wrong number in the message, as in "integer `5`", but for the key
    // it says just "integer".
    expect_probe_cases({
        {"SaveOcrProviderProfileRequest --value", "{" + base + R"(,"apiKey":"sk-live-123","x":1})",
         R"({"id":null,"revision":null,"name":"n","provider":"openAi","protocol":"openAiChatCompletions","baseUrl":"","model":"m","apiKeyBytes":11})"},
        {"SaveOcrProviderProfileRequest --value",
         R"({"id":"p1","revision":2,"name":" n ","provider":"customOpenAi","protocol":"openAiChatCompletions","baseUrl":"u","model":"m","apiKey":null})",
         R"({"id":"p1","revision":2,"name":" n ","provider":"customOpenAi","protocol":"openAiChatCompletions","baseUrl":"u","model":"m","apiKeyBytes":null})"},
        {"SaveOcrProviderProfileRequest --value", R"({"name":"n","provider":"openAi","protocol":"openAiChatCompletions","baseUrl":""})",
         "missing field `model`\n"},
        {"SaveOcrProviderProfileRequest --value", R"(["p",1,"n","openAi","openAiChatCompletions","u","m"])",
         "invalid length 7, expected struct SaveOcrProviderProfileRequest with 8 elements\n"},
        {"SaveOcrProviderProfileRequest --value", R"({"name":"n","provider":"OpenAi"})",
         "unknown variant `OpenAi`, expected one of `aliyunBailian`, `openAi`, `customOpenAi`\n"},
        // A refused key names only the kind of value it got.
        {"SaveOcrProviderProfileRequest --value", "{" + base + R"(,"apiKey":["sk-live-123"]})",
         "invalid type: sequence, expected a string\n"},
        {"SaveOcrProviderProfileRequest", "{" + base + R"(,"apiKey":12345678})",
         "invalid type: integer, expected a string at line 1 column 109\n"},
    });
}

// Only the text and the `x`, `y` and `height` of each box are kept; file name, timing, confidence
// and width are read past.
TEST(OcrExchanges, RuntimeOutputLine) {
    // A box given as an array therefore has three values, without a width. Positions are signed,
    // so -5 is accepted, while a height of -1 is refused as unsigned. 2147483648 is one more than
    // the largest i32. A number written with a decimal point is refused even when it is whole,
    // like `7.0`.
    expect_probe_cases({
        {"OcrOutput", R"({"file":"input.png","results":[],"time_ms":12})", R"({"results":[]})"},
        {"OcrOutput", R"({"results":[{"text":"abc","confidence":0.98,"bbox":{"x":4,"y":7,"width":30,"height":12}},["",[-5,0,0]]]})",
         R"({"results":[{"text":"abc","bbox":{"x":4,"y":7,"height":12}},{"text":"","bbox":{"x":-5,"y":0,"height":0}}]})"},
        {"OcrOutput", R"({"results":[{"text":"a","bbox":{"x":4,"y":7,"width":30}}]})", "missing field `height` at line 1 column 55\n"},
        {"OcrOutput", R"({"results":[{"text":"a","bbox":{"x":2147483648,"y":7,"height":1}}]})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 46\n"},
        {"OcrOutput", R"({"results":[{"text":"a","bbox":{"x":1,"y":7,"height":-1}}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 55\n"},
        {"OcrOutput", R"({"results":[{"text":"a","bbox":{"x":1,"y":7.0,"height":1}}]})",
         "invalid type: floating point `7.0`, expected i32 at line 1 column 45\n"},
        {"OcrOutput", R"({"results":[{"text":null,"bbox":{"x":1,"y":7,"height":1}}]})",
         "invalid type: null, expected a string at line 1 column 24\n"},
        {"OcrOutput", R"({"results":[{"text":"a","bbox":[1,2]}]})", "invalid length 2, expected struct Bounds with 3 elements at line 1 column 36\n"},
        {"OcrOutput", R"({"results":[],"results":[]})", "duplicate field `results` at line 1 column 23\n"},
    });
}

// A reply is reduced to the list of its message contents. An empty list of choices is still a
// valid record here.
TEST(OcrExchanges, RemoteReply) {
    // Whitespace in the content is kept as received. `[["second"]]` is the array form twice over:
    // a choice holding one message, which holds one content. The last case has a complete object
    // in columns 1 to 14 and a space at 15, so the second object is reported at 16; a reply must
    // be exactly one value.
    expect_probe_cases({
        {"ChatCompletionResponse", R"({"choices":[]})", R"({"choices":[]})"},
        {"ChatCompletionResponse",
         R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"  \n"},"finish_reason":"stop"},[["second"]]],"usage":{}})",
         R"({"choices":["  \n","second"]})"},
        {"ChatCompletionResponse", R"({"choices":[{"message":{"content":null}}]})", "invalid type: null, expected a string at line 1 column 38\n"},
        {"ChatCompletionResponse", R"({"choices":[{"message":{}}]})", "missing field `content` at line 1 column 25\n"},
        {"ChatCompletionResponse", R"({"choices":[]} {"choices":[]})", "trailing characters at line 1 column 16\n"},
    });
}

// Optional parts are treated in two ways here, and both are part of the format: a warning or a
// prepared profile that is absent is left out, while an absent asset is written as null.
TEST(OcrResults, SnapshotPreparedRequestAndResult) {
    // An engine reference built from an id is written as `profile`. The `true` after the profile's
    // own fields becomes `hasApiKey`, which tells the page that a key exists without passing on
    // the key or its credential id.
    OcrSettingsSnapshot snapshot{1, OcrEngineRef{"p1"},
                                 {{{"p1", 4, "Cloud", OcrProvider::AliyunBailian, OcrProtocol::OpenAiChatCompletions,
                                    "https://example.test/v1", "qwen"},
                                   true}},
                                 std::nullopt};
    // The closing brace is left off so that the same text can be finished with or without the
    // warning.
    const std::string body =
        R"({"schemaVersion":1,"activeEngine":{"kind":"profile","profileId":"p1"},"profiles":[{"id":"p1","revision":4,)"
        R"("name":"Cloud","provider":"aliyunBailian","protocol":"openAiChatCompletions","baseUrl":"https://example.test/v1",)"
        R"("model":"qwen","hasApiKey":true}])";
    EXPECT_EQ(serialize_ocr_settings_snapshot(snapshot), body + "}");
    snapshot.warning = "Some OCR credentials could not be read from system storage.";
    EXPECT_EQ(serialize_ocr_settings_snapshot(snapshot),
              body + R"(,"warning":"Some OCR credentials could not be read from system storage."})");

    // A reference built without an id means the local engine, and no `profile` member follows the
    // byte length.
    PreparedOcrRequest local{"r1", OcrEngineRef{}, 640, 480, 1234, std::nullopt};
    EXPECT_EQ(serialize_prepared_ocr_request(local),
              R"({"requestId":"r1","engine":{"kind":"local"},"imageWidth":640,"imageHeight":480,"byteLength":1234})");
    // For a remote engine the profile is part of the request. It carries an `origin`, where the
    // settings records have a full `baseUrl`.
    PreparedOcrRequest remote{"r2", OcrEngineRef{"p1"}, 1, 2, 3,
                              PreparedOcrProfile{"p1", 4, "Cloud", OcrProvider::OpenAi, "https://example.test:8443", "m", false}};
    EXPECT_EQ(serialize_prepared_ocr_request(remote),
              R"({"requestId":"r2","engine":{"kind":"profile","profileId":"p1"},"imageWidth":1,"imageHeight":2,"byteLength":3,)"
              R"("profile":{"id":"p1","revision":4,"name":"Cloud","provider":"openAi","origin":"https://example.test:8443","model":"m","hasApiKey":false}})");
    EXPECT_EQ(serialize_ocr_result({"hello\nworld", false, std::nullopt}), R"({"text":"hello\nworld","saved":false,"asset":null})");
    CaptureAsset item;
    item.filename = "a.png";
    // The expected text is built with the asset's own serializer, so this checks that the asset is
    // embedded unchanged and not what its fields look like.
    std::string with_asset = serialize_ocr_result({"t", true, asset_dto_from_capture_asset(item)});
    EXPECT_EQ(with_asset, R"({"text":"t","saved":true,"asset":)" + serialize_asset_dto(asset_dto_from_capture_asset(item)) + "}");
}

}  // namespace
}  // namespace vexo::records
