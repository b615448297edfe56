// vexo-records-probe: reads a named record from standard input and prints its written form, or the
// reading error with exit status 1. Test-only; the tests drive the record forms through it.
//
//   vexo-records-probe RECORD [--value] [--indented]   JSON text (or, with --value, a command
//                                                      argument value) in, the record written out
//   vexo-records-probe library-index                   library.json in, the bytes written back
//   vexo-records-probe asset-dtos                      library.json in, the items as the page gets them
//   vexo-records-probe value-tree                      any JSON in, its canonical value, compact
//   vexo-records-probe message TYPE VARIANT [PAYLOAD]  an error's message
//   vexo-records-probe appearance-file                 annotation-appearance.json in, what setup keeps
//   vexo-records-probe uuid-text TEXT                  an id text as the commands read it
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "vexo/records/annotation.h"
#include "vexo/records/annotation_appearance.h"
#include "vexo/records/errors.h"
#include "vexo/records/library.h"
#include "vexo/records/library_side.h"
#include "vexo/records/ocr.h"
#include "vexo/records/recording.h"
#include "vexo/records/settings.h"
#include "vexo/records/video_project.h"

using namespace vexo;
using namespace vexo::records;

namespace {

using Out = Result<std::string, json::Error>;
using RecordFn = std::function<Out(const json::Reader&, const json::Node&, json::Style)>;

// Ties a reader and a writer of one record type into a RecordFn, so that the table can hold
// records of unrelated types under one signature. T has to be named at each use because it appears
// in neither parameter; R and W are deduced, which lets a plain function or a lambda stand in for
// either.
template <class T, class R, class W>
RecordFn record(R read, W write) {
    return [read, write](const json::Reader& r, const json::Node& n, json::Style style) -> Out {
        // A reading error leaves the lambda here, before there is any output text, so a refused
        // record yields its error and no half-written form.
        T value = TRY(read(r, n));
        std::string out;
        json::Writer w(out, style);
        write(w, value);
        return out;
    };
}

// Records whose written form is fixed (a file's bytes, a compact stored form): the style is theirs.
template <class T, class R, class S>
RecordFn fixed(R read, S serialize) {
    // The style parameter is unnamed because it is not used: --indented is accepted for these
    // records but changes nothing in what they print.
    return [read, serialize](const json::Reader& r, const json::Node& n, json::Style) -> Out {
        T value = TRY(read(r, n));
        // Whatever the serializer returns has to convert to Out. A serializer that can fail
        // returns an Out itself, as the PendingRecording entry does, and its error then travels
        // the same way as a reading error.
        return serialize(value);
    };
}

// Prints an enumeration value as the JSON string its name function gives. E is deduced from both
// the value and the function, so the function must take exactly that enumeration by value.
template <class E>
void write_name(json::Writer& w, E value, std::string_view (*name_fn)(E)) {
    w.string(name_fn(value));
}

// An absent number is written as null instead of dropping the key, so a test can tell an absent
// value from 0, which prints as 0.
void write_optional_u64(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v) {
    w.key(key);
    if (v) w.u64(*v); else w.null();
}

// Test-only printers of records the program reads but never writes.
void print_tag_edit(json::Writer& w, const AssetTagEdit& edit) {
    // The three checks below are separate ifs, but a variant holds one alternative at a time, so
    // at most one of them writes its members. A rename from a to b gives
    // {"kind":"rename","from":"a","to":"b"}.
    w.begin_object();
    if (const auto* a = std::get_if<TagAdd>(&edit)) w.key("kind").string("add").key("tag").string(a->tag);
    if (const auto* d = std::get_if<TagRemove>(&edit)) w.key("kind").string("remove").key("tag").string(d->tag);
    if (const auto* n = std::get_if<TagRename>(&edit)) {
        w.key("kind").string("rename").key("from").string(n->from).key("to").string(n->to);
    }
    w.end_object();
}

void print_save_request(json::Writer& w, const SaveOcrProviderProfileRequest& q) {
    w.begin_object();
    write_string_or_null(w, "id", q.id);
    write_optional_u64(w, "revision", q.revision);
    w.key("name").string(q.name);
    // Called with no key before it, unlike the members around it: the callee has to write its own
    // key into the open object.
    serialize_ocr_provider(w, q.provider);
    w.key("protocol").string(ocr_protocol_name(q.protocol));
    w.key("baseUrl").string(q.base_url);
    w.key("model").string(q.model);
    // The key itself never leaves the record; its length shows that it was read.
    w.key("apiKeyBytes");
    // A missing key prints null and a key that is present but empty prints 0, so the two cases
    // stay apart. The number counts bytes, not characters.
    if (q.api_key) w.u64(q.api_key->size()); else w.null();
    w.end_object();
}

// One printer for the three export lists. Each caller passes one list and null for the other two;
// all of them would share the single outer array, so two lists in one call would run together. An
// empty list prints as [].
void print_export_lists(json::Writer& w, const std::vector<VideoSegment>* segments,
                        const std::vector<VideoEffect>* effects, const std::vector<VideoAnnotation>* annotations) {
    w.begin_array();
    if (segments) {
        for (const auto& s : *segments) w.begin_object().key("start").real(s.start).key("end").real(s.end).key("speed").real(s.speed).end_object();
    }
    if (effects) {
        for (const auto& e : *effects) {
            // The object opened here is closed three lines further down, at the end of the last
            // chain. A member added for effects has to go before that end_object.
            w.begin_object().key("kind").string(effect_kind_name(e.kind)).key("start").real(e.start).key("end").real(e.end);
            w.key("x").real(e.x).key("y").real(e.y).key("width").real(e.width).key("height").real(e.height);
            w.key("maskStyle").string(mask_style_name(e.mask_style)).key("strength").real(e.strength);
            // The colour goes out as a plain unsigned number, while the layer is written signed,
            // so a negative layer keeps its sign.
            w.key("transition").real(e.transition).key("color").u64(e.color).key("layer").i64(e.layer).end_object();
        }
    }
    if (annotations) {
        for (const auto& a : *annotations) {
            w.begin_object().key("start").real(a.start).key("end").real(a.end);
            w.key("x").real(a.x).key("y").real(a.y).key("width").real(a.width).key("height").real(a.height);
            // The image stays the base64 text that was read; nothing here decodes it or checks
            // that it is an image.
            w.key("kind").string(video_annotation_kind_name(a.kind)).key("imageBase64").string(a.image_base64);
            w.key("amount").real(a.amount).key("layer").i64(a.layer).end_object();
        }
    }
    w.end_array();
}

// Maps the RECORD argument to its reader and writer. The names are matched exactly, including
// case. The table is built on the first call and kept for the life of the process, so the modes
// that main handles by themselves do not build it. A new record needs one entry here, with
// record() if the caller picks the style or fixed() if the form sets its own.
const std::map<std::string, RecordFn>& records_table() {
    static const std::map<std::string, RecordFn> table = {
        {"CaptureAsset", record<CaptureAsset>(read_capture_asset, [](json::Writer& w, const CaptureAsset& a) {
             // The asset is printed in the form the page gets, not the form it has in
             // library.json; the library-index mode writes the latter.
             write_asset_dto(w, asset_dto_from_capture_asset(a));
         })},
        {"RecordingOptions", record<RecordingOptions>(read_recording_options, write_recording_options)},
        {"RectDto", record<RectDto>(read_rect_dto, write_rect_dto)},
        {"StartRecordingRequest",
         record<StartRecordingRequest>(read_start_recording_request, [](json::Writer& w, const StartRecordingRequest& q) {
             w.begin_object().key("region");
             write_rect_dto(w, q.region);
             w.key("options");
             write_recording_options(w, q.options);
             w.end_object();
         })},
        {"AnnotationPoint", record<AnnotationPoint>(deserialize_annotation_point, write_point)},
        {"AnnotationRect", record<AnnotationRect>(deserialize_annotation_rect, write_rect)},
        {"AnnotationSize", record<AnnotationSize>(deserialize_annotation_size, [](json::Writer& w, const AnnotationSize& s) {
             w.begin_object().key("width").real(s.width).key("height").real(s.height).end_object();
         })},
        {"AnnotationPixelSize",
         record<AnnotationPixelSize>(deserialize_annotation_pixel_size, [](json::Writer& w, const AnnotationPixelSize& s) {
             w.begin_object().key("width").u64(s.width).key("height").u64(s.height).end_object();
         })},
        {"AnnotationMark", record<AnnotationMark>(deserialize_annotation_mark, serialize_annotation_mark)},
        {"AnnotationDocument", record<AnnotationDocument>(read_annotation_document, write_annotation_document)},
        {"AnnotationDocumentValue",
         record<AnnotationDocument>(read_annotation_document, [](json::Writer& w, const AnnotationDocument& d) {
             // Uses the same reader as AnnotationDocument but writes by way of a JSON value tree,
             // so running both records on one input compares the two ways of writing a document.
             w.value(annotation_document_to_json_value(d));
         })},
        {"PrepareCaptureAnnotationRequest",
         record<PrepareCaptureAnnotationRequest>(read_prepare_capture_annotation_request,
                                                 [](json::Writer& w, const PrepareCaptureAnnotationRequest& q) {
                                                     w.begin_object().key("selection");
                                                     write_rect_dto(w, q.selection);
                                                     // The document remains a string inside the request:
                                                     // it comes out as escaped JSON text, not as a nested
                                                     // object.
                                                     w.key("documentJson").string(q.document_json).end_object();
                                                 })},
        {"EditorCropPixels", record<EditorCropPixels>(read_editor_crop_pixels, [](json::Writer& w, const EditorCropPixels& c) {
             w.begin_object().key("x").u64(c.x).key("y").u64(c.y).key("width").u64(c.width).key("height").u64(c.height);
             w.end_object();
         })},
        {"AssetTagEdit", record<AssetTagEdit>(deserialize_asset_tag_edit, print_tag_edit)},
        {"TagEditAction", record<TagEditAction>(deserialize_tag_edit_action, [](json::Writer& w, TagEditAction a) {
             write_name(w, a, tag_edit_action_name);
         })},
        {"SupportFolder", record<SupportFolder>(deserialize_support_folder, [](json::Writer& w, SupportFolder f) {
             write_name(w, f, support_folder_name);
         })},
        {"ImportedAssetProof",
         record<std::optional<ImportedAssetProof>>(deserialize_imported_asset_proof,
                                                   [](json::Writer& w, const std::optional<ImportedAssetProof>& p) {
                                                       // The reader can succeed without a proof, which is
                                                       // why T is the optional itself. That outcome prints
                                                       // null with exit status 0 and is different from a
                                                       // reading error, which ends with status 1.
                                                       if (!p) {
                                                           w.null();
                                                           return;
                                                       }
                                                       w.begin_object().key("kind").string(asset_kind_name(p->kind));
                                                       w.key("filename").string(p->filename).key("byteLen").u64(p->byte_len);
                                                       w.key("sha256").string(p->sha256).end_object();
                                                   })},
        {"PendingRecording", fixed<PendingRecording>(read_pending_recording, [](const PendingRecording& m) -> Out {
             std::string out;
             // Writing this record can fail, unlike the identity record further down. TRY returns
             // that error from the lambda, which is why the lambda spells out its Out return type.
             TRY(serialize_pending_recording(out, m));
             return out;
         })},
        {"AnnotationAppearance", record<AnnotationAppearance>(read_annotation_appearance, write_annotation_appearance)},
        {"AnnotationAppearancePatch",
         record<AnnotationAppearancePatch>(deserialize_annotation_appearance_patch,
                                           [](json::Writer& w, const AnnotationAppearancePatch& p) {
                                               // The patch is not printed by itself. It is applied
                                               // to the default appearance and the whole result is
                                               // written, so the output depends on the defaults as
                                               // well as on the input, and a change of defaults
                                               // shows up here.
                                               write_annotation_appearance(
                                                   w, apply_annotation_appearance_patch(default_annotation_appearance(), p));
                                           })},
        {"VideoProject", record<VideoProject>(read_video_project, write_video_project)},
        {"VideoSourceIdentity", fixed<VideoSourceIdentity>(deserialize_video_source_identity, [](const VideoSourceIdentity& id) {
             std::string out;
             serialize_video_source_identity(out, id);
             return out;
         })},
        {"StoredVideoProject", fixed<StoredVideoProject>(read_stored_video_project, serialize_stored_video_project)},
        {"VideoSegments", record<std::vector<VideoSegment>>(deserialize_video_segments, [](json::Writer& w, const auto& v) {
             // The position of the list in the call picks the printer's branch: segments first,
             // then effects, then annotations.
             print_export_lists(w, &v, nullptr, nullptr);
         })},
        {"VideoEffects", record<std::vector<VideoEffect>>(deserialize_video_effects, [](json::Writer& w, const auto& v) {
             print_export_lists(w, nullptr, &v, nullptr);
         })},
        {"VideoAnnotations", record<std::vector<VideoAnnotation>>(deserialize_video_annotation, [](json::Writer& w, const auto& v) {
             print_export_lists(w, nullptr, nullptr, &v);
         })},
        {"ShortcutAction", record<ShortcutAction>(deserialize_shortcut_action, [](json::Writer& w, ShortcutAction a) {
             write_name(w, a, shortcut_action_name);
         })},
        {"Preferences", fixed<Preferences>(read_preferences, serialize_preferences_file)},
        {"Preference", record<Preference>(read_preference, [](json::Writer& w, const Preference& p) {
             w.begin_object().key("visible").boolean(p.visible).end_object();
         })},
        {"Partial", record<Partial>(read_partial, write_partial)},
        {"OcrEngineRef", record<OcrEngineRef>(deserialize_ocr_engine_ref, [](json::Writer& w, const OcrEngineRef& e) {
             // The engine member's own writer puts a key first; print it inside a wrapper object.
             w.begin_object();
             serialize_ocr_engine_ref(w, "engine", e);
             w.end_object();
         })},
        {"PersistedOcrProviderSettings",
         fixed<PersistedOcrProviderSettings>(read_persisted_ocr_provider_settings, serialize_ocr_provider_settings_file)},
        {"SaveOcrProviderProfileRequest",
         record<SaveOcrProviderProfileRequest>(deserialize_save_ocr_provider_profile_request, print_save_request)},
        {"CredentialJournal", fixed<CredentialJournal>(read_credential_journal, serialize_credential_journal_file)},
        {"OcrOutput", record<OcrOutput>(read_ocr_output, [](json::Writer& w, const OcrOutput& o) {
             w.begin_object().key("results").begin_array();
             for (const auto& r : o.results) {
                 w.begin_object().key("text").string(r.text).key("bbox").begin_object();
                 // Two objects end here, first the bbox and then the result around it. The box is
                 // printed with x, y and height, and x and y are signed.
                 w.key("x").i64(r.bbox.x).key("y").i64(r.bbox.y).key("height").u64(r.bbox.height).end_object().end_object();
             }
             w.end_array().end_object();
         })},
        {"ChatCompletionResponse",
         record<ChatCompletionResponse>(read_chat_completion_response, [](json::Writer& w, const ChatCompletionResponse& c) {
             w.begin_object().key("choices").begin_array();
             // Each choice is already reduced to its text by the reader, so two choices with the
             // texts a and b print as {"choices":["a","b"]}.
             for (const auto& text : c.choices) w.string(text);
             w.end_array().end_object();
         })},
    };
    return table;
}

// Reads to the end of the input, so it waits until the writing side closes. The stream buffer
// iterators skip no white space, so a trailing newline in the input reaches the parser too.
std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Errors go to standard output, where a test also finds the normal result; the exit status of 1 is
// what tells them apart. The result is meant to be returned from main as it is.
int fail(const std::string& message) {
    std::fputs(message.c_str(), stdout);
    std::fputc('\n', stdout);
    return 1;
}

// Writes the text by its length and adds no newline, so that a file's bytes can be compared
// exactly. Callers that want a line, such as uuid_text and message, append the newline themselves.
int done(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// Finds an error by the name at the start of its diagnostic, so no second list of names is kept
// here. It makes the errors for the indexes 0 to count - 1 in turn and stops at the first match.
// The count has to cover the whole enumeration, since a kind at or above it is not tried. diag is
// filled on a match, so that the caller can tell an error with an empty message from no match.
template <class Make>
std::string find_message(std::string_view variant, std::size_t count, Make make, std::string& diag) {
    for (std::size_t i = 0; i < count; ++i) {
        auto e = make(i);
        std::string d = e.diagnostic();
        // Cuts the diagnostic at its first parenthesis or space: a text such as "Io(...)" compares
        // as "Io". Without either character, find_first_of gives npos and the whole diagnostic is
        // compared.
        if (d.substr(0, d.find_first_of("( ")) == variant) {
            diag = d;
            return e.message();
        }
    }
    return {};
}

// Returns the array's length when the name is not in it, so callers must check the result against
// that length before using it as an index or an enumeration value.
template <std::size_t N>
std::size_t index_of(const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return i;
    }
    return N;
}

int uuid_text(int argc, char** argv) {
    if (argc < 3) return fail("usage: uuid-text TEXT");
    auto id = parse_uuid_text(argv[2]);
    if (!id.ok()) return fail(id.error());
    // Prints the parsed id through to_string instead of echoing the argument, so the output shows
    // the form the id has after reading.
    return done(id->to_string() + "\n");
}

// Builds the named error and prints its message. Types with a diagnostic are searched with
// find_message; the others go through a list of names and index_of. The payload is empty when it
// is not given, and its meaning depends on the variant: a text, a number or the name of an inner
// error.
int message(int argc, char** argv) {
    if (argc < 4) return fail("usage: message TYPE VARIANT [PAYLOAD]");
    std::string type = argv[2], variant = argv[3], payload = argc > 4 ? argv[4] : "";
    // Makes the LibraryError of kind number i. The kinds that carry data need their own factory
    // and take it from p; the rest go through of() and ignore p. A new kind with data needs its
    // own case here.
    auto library_error = [&](std::size_t i, const std::string& p) {
        auto kind = static_cast<LibraryError::Kind>(i);
        switch (kind) {
            case LibraryError::Kind::Io: return LibraryError::io_error(IoError{0, p});
            case LibraryError::Kind::CorruptIndex: return LibraryError::corrupt_index(json::Error{p});
            // The payload is read as a decimal count: "3" gives 3, while an empty or non-numeric
            // payload gives 0.
            case LibraryError::Kind::CleanupFailed: return LibraryError::cleanup_failed(std::strtoull(p.c_str(), nullptr, 10));
            case LibraryError::Kind::CorruptAnnotationProject: return LibraryError::corrupt_annotation_project(p);
            default: return LibraryError::of(kind);
        }
    };
    std::string diag, text;
    if (type == "LibraryError") {
        text = find_message(variant, 26, [&](std::size_t i) { return library_error(i, payload); }, diag);
    } else if (type == "LibraryLocationError") {
        text = find_message(variant, 10, [&](std::size_t i) {
            auto kind = static_cast<LibraryLocationError::Kind>(i);
            switch (kind) {
                case LibraryLocationError::Kind::InvalidConfiguration: return LibraryLocationError::invalid_configuration(json::Error{payload});
                case LibraryLocationError::Kind::InvalidMarker: return LibraryLocationError::invalid_marker(json::Error{payload});
                case LibraryLocationError::Kind::Io: return LibraryLocationError::io_error(IoError{0, payload});
                case LibraryLocationError::Kind::Library: {
                    // PAYLOAD names the inner LibraryError variant, optionally "Variant:payload".
                    std::string inner = payload.substr(0, payload.find(':'));
                    // The split is at the first colon, so "Io:a:b" names the inner variant Io with
                    // the payload "a:b", and "Io" alone has an empty payload.
                    std::string inner_payload = payload.find(':') == std::string::npos ? "" : payload.substr(payload.find(':') + 1);
                    for (std::size_t k = 0; k < 26; ++k) {
                        auto e = library_error(k, inner_payload);
                        std::string d = e.diagnostic();
                        if (d.substr(0, d.find_first_of("( ")) == inner) return LibraryLocationError::from_library(e);
                    }
                    // find_message makes each kind in turn until one matches, so this branch also
                    // runs while a later variant is being looked for, with a payload that names no
                    // inner error. It still has to return some error, and AssetNotFound stands in;
                    // the same happens when Library itself is asked for with an unmatched name.
                    return LibraryLocationError::from_library(LibraryError::of(LibraryError::Kind::AssetNotFound));
                }
                default: return LibraryLocationError::of(kind);
            }
        }, diag);
    } else if (type == "RecoveryError") {
        static constexpr std::string_view names[] = {"Io", "Invalid", "Encode", "Library"};
        // The index selects one of the four branches below by its place in the list, so the list
        // and the branches must change together. An unknown name gives 4 and matches none of them.
        std::size_t i = index_of(names, variant);
        if (i == 0) text = RecoveryError::io_error(IoError{0, payload}).message();
        if (i == 1) text = RecoveryError::invalid().message();
        if (i == 2) text = RecoveryError::encode(json::Error{payload}).message();
        if (i == 3) {
            for (std::size_t k = 0; k < 26; ++k) {
                // The payload is used up as the inner variant's name, so the inner error is made
                // with an empty payload of its own. If no kind matches, text stays empty and the
                // check at the end reports the variant as unknown.
                auto e = library_error(k, "");
                std::string d = e.diagnostic();
                if (d.substr(0, d.find_first_of("( ")) == payload) text = RecoveryError::from_library(e).message();
            }
        }
    } else if (type == "VideoProjectErrorCode") {
        static constexpr std::string_view names[] = {"Invalid", "SourceChanged", "Conflict", "Unavailable", "Trashed", "Io"};
        std::size_t i = index_of(names, variant);
        // The index is cast straight to the code, so the names above must stand in the order of
        // the enumeration. "Conflict", for example, is index 2 and becomes code 2. The payload is
        // passed as the IoError whichever code was asked for.
        if (i < 6) text = VideoProjectError{static_cast<VideoProjectError::Code>(i), IoError{0, payload}}.message();
    } else if (type == "OcrProviderError") {
        static constexpr std::string_view names[] = {
            "SettingsUnavailable", "ProfileNotFound", "ProfileChanged", "CredentialMissing", "CredentialInvalid",
            "CredentialStorageUnavailable", "SettingsNotSaved", "InvalidRequest"};
        std::size_t i = index_of(names, variant);
        // This resolves to the overload that takes an OcrProviderError, not to the function it
        // stands in, which takes the argument count and array. The order of the names matters here
        // too, because of the cast.
        if (i < 8) text = message(static_cast<OcrProviderError>(i));
    } else if (type == "RemoteOcrError") {
        static constexpr std::string_view names[] = {
            "ClientUnavailable", "EndpointNotAllowed", "InvalidModel", "InvalidCredential", "ImageNotPng", "ImageTooLarge",
            "RequestFailed", "HttpStatus", "ResponseTooLarge", "ResponseUnreadable", "InvalidResponse", "NoText"};
        std::size_t i = index_of(names, variant);
        if (i < 12) {
            // The payload is the HTTP status in decimal: "404" gives 404, and an empty payload
            // gives 0. It is handed over for each kind, not just for HttpStatus.
            text = RemoteOcrError{static_cast<RemoteOcrError::Kind>(i), static_cast<std::uint16_t>(std::atoi(payload.c_str()))}.message();
        }
    } else {
        return fail("unknown error type or variant");
    }
    // Both must be empty for the variant to count as unknown. The types looked up by index leave
    // diag empty, so for them an empty text alone decides; for the two that use find_message, a
    // filled diag lets an empty message through.
    if (text.empty() && diag.empty()) return fail("unknown variant " + variant);
    return done(text + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: vexo-records-probe RECORD [--value] [--indented] | library-index | asset-dtos | value-tree | message TYPE VARIANT [PAYLOAD]");
    std::string what = argv[1];
    // These two commands take positional arguments and no input, so they must branch off before
    // the option loop, which would refuse their arguments, and before standard input is read,
    // which would wait for its end.
    if (what == "message") return message(argc, argv);
    if (what == "uuid-text") return uuid_text(argc, argv);
    bool as_value = false;
    json::Style style = json::Style::Compact;
    // Options may come in either order and are accepted for each remaining mode, though not all
    // modes use them: --value matters to the records of the table, and --indented to
    // appearance-file, value-tree and the table entries made with record().
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--value") == 0) as_value = true;
        else if (std::strcmp(argv[i], "--indented") == 0) style = json::Style::Indented;
        else return fail(std::string("unknown option ") + argv[i]);
    }
    // Read after the options are checked, so a wrong option fails without waiting for input. An
    // unknown record name is noticed further down, after the input has been consumed.
    std::string input = read_stdin();

    if (what == "library-index") {
        auto items = deserialize_capture_asset_list(input);
        // The JSON error is wrapped as a corrupt index, so the printed sentence is the library's
        // message for an unreadable index and not the bare parser error.
        if (!items.ok()) return fail(LibraryError::corrupt_index(items.error()).message());
        std::string out;
        auto written = serialize_library_index(out, *items);
        if (!written.ok()) return fail(written.error().message());
        return done(out);
    }
    if (what == "asset-dtos") {
        auto items = deserialize_capture_asset_list(input);
        if (!items.ok()) return fail(LibraryError::corrupt_index(items.error()).message());
        std::vector<AssetDto> dtos;
        for (const auto& a : *items) dtos.push_back(asset_dto_from_capture_asset(a));
        return done(serialize_asset_dto_list(dtos));
    }
    if (what == "appearance-file") {
        // This reader hands back an appearance and not a result that could hold an error, so there
        // is no failure to check and the mode ends with status 0.
        auto kept = annotation_appearance_from_file(input);
        return done(style == json::Style::Indented ? serialize_annotation_appearance_pretty(kept)
                                                   : serialize_annotation_appearance(kept));
    }
    if (what == "value-tree") {
        auto v = json::parse_value(input);
        if (!v.ok()) return fail(v.error().message());
        std::string out;
        // The writer is a temporary that appends to out and is gone at the end of this statement,
        // before out is printed.
        json::Writer(out, style).value(*v);
        return done(out);
    }
    auto it = records_table().find(what);
    if (it == records_table().end()) return fail("unknown record " + what);
    // Called on the spot so that both ways of reading end in one Out and share the error handling
    // below. With --value the text is first parsed into a value tree and the record is read from
    // that, as for a command argument; otherwise it is read straight from the text. The same table
    // entry serves both, so a difference in output comes from the way of reading.
    Out out = [&]() -> Out {
        if (as_value) {
            auto v = json::parse_value(input);
            // Input that is not JSON fails here, before the record's own reader has run.
            if (!v.ok()) return err(v.error());
            return json::read_value(*v, [&](const json::Reader& r, const json::Node& n) { return it->second(r, n, style); });
        }
        return json::read_text(input, [&](const json::Reader& r, const json::Node& n) { return it->second(r, n, style); });
    }();
    if (!out.ok()) return fail(out.error().message());
    return done(*out);
}
