// vexo-records-probe: reads a named record from standard input and prints its written form, or the
// reading error with exit status 1. Test-only; the tests drive the record forms through it.
//
//   vexo-records-probe RECORD [--value] [--indented]   JSON text (or, with --value, a command
//                                                      argument value) in, the record written out
//   vexo-records-probe library-index                   library.json in, the bytes written back
//   vexo-records-probe asset-dtos                      library.json in, the items as the page gets them
//   vexo-records-probe value-tree                      any JSON in, its canonical value, compact
//   vexo-records-probe message TYPE VARIANT [PAYLOAD]  an error's message
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "vexo/records/annotation.h"
#include "vexo/records/errors.h"
#include "vexo/records/library.h"
#include "vexo/records/recording.h"

using namespace vexo;
using namespace vexo::records;

namespace {

using Out = Result<std::string, json::Error>;
using RecordFn = std::function<Out(const json::Reader&, const json::Node&, json::Style)>;

template <class T, class R, class W>
RecordFn record(R read, W write) {
    return [read, write](const json::Reader& r, const json::Node& n, json::Style style) -> Out {
        T value = TRY(read(r, n));
        std::string out;
        json::Writer w(out, style);
        write(w, value);
        return out;
    };
}

const std::map<std::string, RecordFn>& records_table() {
    static const std::map<std::string, RecordFn> table = {
        {"CaptureAsset", record<CaptureAsset>(read_capture_asset, [](json::Writer& w, const CaptureAsset& a) {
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
             w.value(annotation_document_to_json_value(d));
         })},
        {"PrepareCaptureAnnotationRequest",
         record<PrepareCaptureAnnotationRequest>(read_prepare_capture_annotation_request,
                                                 [](json::Writer& w, const PrepareCaptureAnnotationRequest& q) {
                                                     w.begin_object().key("selection");
                                                     write_rect_dto(w, q.selection);
                                                     w.key("documentJson").string(q.document_json).end_object();
                                                 })},
        {"EditorCropPixels", record<EditorCropPixels>(read_editor_crop_pixels, [](json::Writer& w, const EditorCropPixels& c) {
             w.begin_object().key("x").u64(c.x).key("y").u64(c.y).key("width").u64(c.width).key("height").u64(c.height);
             w.end_object();
         })},
    };
    return table;
}

std::string read_stdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int fail(const std::string& message) {
    std::fputs(message.c_str(), stdout);
    std::fputc('\n', stdout);
    return 1;
}

int done(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

template <class Make>
std::string find_message(std::string_view variant, std::size_t count, Make make, std::string& diag) {
    for (std::size_t i = 0; i < count; ++i) {
        auto e = make(i);
        std::string d = e.diagnostic();
        if (d.substr(0, d.find_first_of("( ")) == variant) {
            diag = d;
            return e.message();
        }
    }
    return {};
}

int message(int argc, char** argv) {
    if (argc < 4) return fail("usage: message TYPE VARIANT [PAYLOAD]");
    std::string type = argv[2], variant = argv[3], payload = argc > 4 ? argv[4] : "";
    auto library_error = [&](std::size_t i, const std::string& p) {
        auto kind = static_cast<LibraryError::Kind>(i);
        switch (kind) {
            case LibraryError::Kind::Io: return LibraryError::io_error(IoError{0, p});
            case LibraryError::Kind::CorruptIndex: return LibraryError::corrupt_index(json::Error{p});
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
                    std::string inner_payload = payload.find(':') == std::string::npos ? "" : payload.substr(payload.find(':') + 1);
                    for (std::size_t k = 0; k < 26; ++k) {
                        auto e = library_error(k, inner_payload);
                        std::string d = e.diagnostic();
                        if (d.substr(0, d.find_first_of("( ")) == inner) return LibraryLocationError::from_library(e);
                    }
                    return LibraryLocationError::from_library(LibraryError::of(LibraryError::Kind::AssetNotFound));
                }
                default: return LibraryLocationError::of(kind);
            }
        }, diag);
    } else if (type == "RemoteOcrError" && variant == "HttpStatus") {
        text = RemoteOcrError{RemoteOcrError::Kind::HttpStatus, static_cast<std::uint16_t>(std::atoi(payload.c_str()))}.message();
    } else {
        return fail("unknown error type or variant");
    }
    if (text.empty() && diag.empty()) return fail("unknown variant " + variant);
    return done(text + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: vexo-records-probe RECORD [--value] [--indented] | library-index | asset-dtos | value-tree | message TYPE VARIANT [PAYLOAD]");
    std::string what = argv[1];
    if (what == "message") return message(argc, argv);
    bool as_value = false;
    json::Style style = json::Style::Compact;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--value") == 0) as_value = true;
        else if (std::strcmp(argv[i], "--indented") == 0) style = json::Style::Indented;
        else return fail(std::string("unknown option ") + argv[i]);
    }
    std::string input = read_stdin();

    if (what == "library-index") {
        auto items = deserialize_capture_asset_list(input);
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
    if (what == "value-tree") {
        auto v = json::parse_value(input);
        if (!v.ok()) return fail(v.error().message());
        std::string out;
        json::Writer(out, style).value(*v);
        return done(out);
    }
    auto it = records_table().find(what);
    if (it == records_table().end()) return fail("unknown record " + what);
    Out out = [&]() -> Out {
        if (as_value) {
            auto v = json::parse_value(input);
            if (!v.ok()) return err(v.error());
            return json::read_value(*v, [&](const json::Reader& r, const json::Node& n) { return it->second(r, n, style); });
        }
        return json::read_text(input, [&](const json::Reader& r, const json::Node& n) { return it->second(r, n, style); });
    }();
    if (!out.ok()) return fail(out.error().message());
    return done(*out);
}
