// The `vexo` URI scheme that pages load pictures and media through: a library item's image, any
// item's thumbnail, an item's file in single byte ranges, the frozen screenshot behind the capture
// overlay, and the source image of an item's annotation project. Every request is answered, on
// the blocking pool; a refusal is a bare 404 that carries no error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/uri_scheme.h"
#include "vexo/records/library.h"
#include "vexo/src/library/library.h"
#include "vexo/src/serving/protocol_store.h"

namespace vexo {
struct LibraryState;
}

namespace vexo::protocol {

inline constexpr std::string_view kSchemeName = "vexo";
inline constexpr std::string_view kLogTarget = "vexo_lib::protocol";
inline constexpr std::uint64_t kMaxRangeChunk = 1'048'576;

// --- byte ranges (shared with the loopback media server) --------------------------------------

struct ByteRange {
    enum class Kind { absent, satisfiable, unsatisfiable };
    Kind kind = Kind::absent;
    std::uint64_t start = 0, end = 0;  // both inclusive, when satisfiable
    bool operator==(const ByteRange&) const = default;
};

// How far an open range ("bytes=N-") reaches. A caller that holds the answer in memory caps it;
// one that streams in bounded chunks answers to the end of the file, since a media element takes
// the answer's end for where the file ends and seeks by a wrong guess of its length otherwise.
enum class OpenRange { capped, to_end };

// One range of "bytes=", limited to kMaxRangeChunk bytes (an open one to the end of the file with
// OpenRange::to_end). Several ranges, another unit or any text outside the grammar count as absent.
ByteRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size,
                           OpenRange open = OpenRange::capped);

// "image/png", "image/gif", or for a video "video/quicktime" (extension mov in any case) or
// "video/mp4".
std::string_view protocol_content_type(records::AssetKind kind, const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

// --- responses --------------------------------------------------------------------------------

fw::SchemeResponse protocol_png_response(Bytes bytes);
fw::SchemeResponse protocol_range_not_satisfiable(std::uint64_t size);
fw::SchemeResponse protocol_not_found();

// Answers from an open file descriptor (closed in every case), honouring HEAD and one range; a
// video is never sent whole. A failure (metadata, seek, read, short read) answers nothing.
std::optional<fw::SchemeResponse> protocol_file_response(const fw::SchemeRequest& request, int fd,
                                                         std::string_view content_type);

// --- routing ----------------------------------------------------------------------------------

struct ParsedRoute {
    std::string route;  // one of the five route names
    std::string rest;   // decoded, checked segment by segment
    std::optional<std::string> query;  // raw, without "?"
};
// The route and rest of a `vexo` URI in either form (vexo://route/rest or
// vexo://localhost/route/rest); none when the URL is refused.
std::optional<ParsedRoute> parse_protocol_url(std::string_view uri);

// The source image of an item's annotation project and the project's editor revision (64
// lowercase hexadecimal digits): the project's source image when the project is valid, else the
// item's own image. Installed as managed state by the module that owns annotation projects; until
// it is, the annotation-source route refuses every request.
struct AnnotationSource {
    std::string revision;
    Bytes png;
};
struct AnnotationSourceLoader {
    std::function<Result<AnnotationSource, std::string>(core::OpenLibrary&, const records::Uuid&)> load;
};

// What the router reads; any of them may be missing (the request is then refused).
struct ProtocolContext {
    LibraryState* library = nullptr;
    ProtocolStore* store = nullptr;
    const AnnotationSourceLoader* annotations = nullptr;
};
ProtocolContext protocol_context(const fw::App& app);

fw::SchemeResponse serve_protocol_request(const ProtocolContext& context, const fw::SchemeRequest& request);
fw::SchemeResponse serve_protocol_request(const fw::App& app, const fw::SchemeRequest& request);

// The scheme handler: queues the request on the runtime's blocking pool and returns at once.
void handle_protocol_request(const fw::App& app, fw::SchemeRequest request, fw::SchemeResponder responder);

}  // namespace vexo::protocol
