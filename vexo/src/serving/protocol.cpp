/*
 * Answers requests that pages make by URL for library images, thumbnails, media files, frozen
 * captures and annotation sources. A request moves to a blocking worker, its URL is cut into a
 * route, a rest and a query, and the route picks the handler, which builds the whole response in
 * memory. Library items are looked up and opened under the library mutex, and file bytes are then
 * read from that descriptor after the lock is gone. Where asset_lock is needed it is taken before
 * the library mutex, and the thumbnail mutex is held only around cache access. Apart from 416 for
 * ranges, refusals share one empty 404.
 */
#include "vexo/src/serving/protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/serving/protocol_thumbnail.h"
#include "vexo/src/util/files.h"

namespace vexo::protocol {
namespace {

using records::AssetKind;
using records::Uuid;
namespace fs = std::filesystem;

// The closed set of routes parse_protocol_url lets through. A name added here without its own
// branch in serve_protocol_request would end up in the thumbnail path.
constexpr std::array<std::string_view, 5> kRoutes{"asset", "thumbnail", "media", "capture", "annotation-source"};

using core::UniqueFd;

// Accepts both cases and gives -1 for any other character, so callers test for a negative result
// before using the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True for empty text as well, so the caller has to check the length itself.
bool is_lower_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// An unsigned decimal with an optional leading "+"; none on any other text or on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // Only one sign is dropped: "+5" gives 5, while "+" alone is empty afterwards and "++5" fails
    // on the second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently and turn a
        // huge number into a small, plausible offset.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Appends to the caller's headers, so those specific to a response come first. "no-store" keeps
// the client from reusing an answer after the item behind it changes or goes away.
fw::HttpHeaders common_headers(fw::HttpHeaders leading) {
    leading.push_back({"Access-Control-Allow-Origin", "*"});
    leading.push_back({"Cache-Control", "no-store"});
    return leading;
}

// Reads exactly `length` bytes at `offset`; none on an error or when the file ends first.
std::optional<Bytes> read_exact(int fd, std::uint64_t offset, std::uint64_t length) {
    // The buffer is allocated at full length up front, so `length` should already be limited to
    // the file size by the caller.
    Bytes out(length);
    std::uint64_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, hence the loop. It takes an explicit offset and
        // leaves the descriptor's own position alone.
        ssize_t n = ::pread(fd, out.data() + done, std::size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance because it shrank after its size was
        // taken. Failing here keeps a short body from going out under a longer Content-Length.
        if (n <= 0) return std::nullopt;
        done += std::uint64_t(n);
    }
    return out;
}

std::optional<Bytes> read_whole_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    auto read = core::read_fd_bytes(fd);
    if (!read) return std::nullopt;
    return std::move(read.value());
}

// Decodes once, left to right, and copies a malformed escape through unchanged. With
// plus_is_space, "a%20b+c" becomes "a b c" and "%zz" stays "%zz". Callers that must refuse bad
// escapes check for them beforehand.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Skips the two digits just used, so decoded output is not scanned again: "%2541"
            // gives "%41", not "A".
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Form-encoded pairs of a query; empty pieces between "&" are skipped.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    // Order and duplicates are kept, so a caller can detect a repeated key. "a=1&&b" gives ("a",
    // "1") and ("b", "").
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        // Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or
        // value.
        pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    return pairs;
}

// What a handler needs of an item once the library lock is released; it holds no pointer into the
// library.
struct ItemFile {
    AssetKind kind;
    fs::path path;
    UniqueFd fd;  // the checked file itself, opened under the lock
};

// Finds an item (trashed ones too) and its verified, opened file under the library lock; none
// when the library is not ready or open, the item is unknown, or its file fails the checks.
std::optional<ItemFile> lookup_item(LibraryState& state, const Uuid& id) {
    std::lock_guard lock(state.mutex);
    auto library = core::borrow_available_library(state.handle);
    if (!library.ok()) return std::nullopt;
    // The pointer refers into the library and is used only while the lock is held; kind is copied
    // out before returning.
    const records::CaptureAsset* item = library.value()->find(id);
    if (!item) return std::nullopt;
    auto file = core::open_asset_file(*library.value(), *item);
    if (!file.ok()) return std::nullopt;
    return ItemFile{item->kind, std::move(file.value().path), std::move(file.value().fd)};
}

fw::SchemeResponse serve_image_or_thumbnail(const ProtocolContext& ctx, bool full_image, const Uuid& id) {
    // asset_lock keeps this request apart from cache clears and forgets and from the workers that
    // replace or delete item files, so no stale thumbnail is cached after their forget.
    std::lock_guard assets(ctx.store->asset_lock);
    auto item = lookup_item(*ctx.library, id);
    if (!item) return protocol_not_found();
    // Videos and GIFs asked for as "asset" fall through and get their thumbnail, so this handler's
    // successful answers are all PNG.
    if (full_image && item->kind == AssetKind::Image) {
        auto bytes = read_whole_file(item->fd.get());
        if (!bytes) return protocol_not_found();
        return protocol_png_response(std::move(*bytes));
    }
    const std::string key = thumbnail_key(id);
    {
        // The mutex is dropped before the thumbnail is made, so other users of the cache do not
        // wait for that work. asset_lock is still held, so two requests here cannot build the same
        // thumbnail at once.
        std::lock_guard cache(ctx.store->thumbnails_mutex);
        if (auto hit = ctx.store->thumbnails.cached(key)) return protocol_png_response(std::move(*hit));
    }
    auto png = make_thumbnail_png(item->kind, item->path);
    // A failure is not cached, so the next request tries again.
    if (!png.ok()) return protocol_not_found();
    {
        std::lock_guard cache(ctx.store->thumbnails_mutex);
        ctx.store->thumbnails.store(key, png.value());
    }
    return protocol_png_response(std::move(png).value());
}

fw::SchemeResponse serve_media(const ProtocolContext& ctx, const fw::SchemeRequest& request, const Uuid& id) {
    auto item = lookup_item(*ctx.library, id);  // the library lock is released on return
    if (!item) return protocol_not_found();
    const std::string_view type = protocol_content_type(item->kind, item->path);
    // release() hands the descriptor over, and protocol_file_response closes it on every path.
    // Keeping it in `item` too would close it twice.
    auto answer = protocol_file_response(request, item->fd.release(), type);
    return answer ? std::move(*answer) : protocol_not_found();
}

// frozen/<token>.png is the picture as PNG; frozen/<token>.rgba its RGBA rows after an 8-byte
// head (width and height, big-endian 32-bit), which the overlay draws without decoding anything.
fw::SchemeResponse serve_capture(const ProtocolContext& ctx, std::string_view rest) {
    constexpr std::string_view kPrefix = "frozen/", kPng = ".png", kRgba = ".rgba";
    // One exit for all refusals; the log line says that a request was refused but leaves out the
    // token.
    auto rejected = [] {
        log::warn(kLogTarget, "[protocol] frozen capture request rejected");
        return protocol_not_found();
    };
    // The exact length is checked first: 7 + 32 + 4 = 43 characters for ".png", 44 for ".rgba".
    // That makes the fixed substr for the token below fall inside the text.
    const bool png = rest.size() == kPrefix.size() + 32 + kPng.size() && rest.ends_with(kPng);
    const bool rgba = rest.size() == kPrefix.size() + 32 + kRgba.size() && rest.ends_with(kRgba);
    if (!rest.starts_with(kPrefix) || (!png && !rgba)) return rejected();
    std::string_view token = rest.substr(kPrefix.size(), 32);
    for (char c : token)
        if (hex_value(c) < 0) return rejected();
    if (!ctx.store) return rejected();
    if (rgba) {
        auto pixels = frozen_capture_pixels(*ctx.store, token);
        if (!pixels.rgba) return rejected();
        fw::SchemeResponse answer{200, common_headers({{"Content-Type", "application/octet-stream"}}), {}};
        // Reserves the head and the pixels together, so the large pixel block is appended without
        // a reallocation.
        answer.body.reserve(8 + pixels.rgba->size());
        const auto head = frozen_pixels_head(pixels.width, pixels.height);
        answer.body.insert(answer.body.end(), head.begin(), head.end());
        answer.body.insert(answer.body.end(), pixels.rgba->begin(), pixels.rgba->end());
        log::info(kLogTarget, "[protocol] frozen capture served bytes={}", answer.body.size());
        return answer;
    }
    auto bytes = frozen_capture_png(*ctx.store, token);
    if (!bytes) return rejected();
    log::info(kLogTarget, "[protocol] frozen capture served bytes={}", bytes->size());
    return protocol_png_response(*bytes);
}

// Serves a source picture only at the revision the page names, so a page holding an outdated
// revision gets 404 rather than a different picture.
fw::SchemeResponse serve_annotation_source(const ProtocolContext& ctx, const ParsedRoute& route) {
    auto id = Uuid::parse(route.rest);
    if (!id || !route.query) return protocol_not_found();
    std::optional<std::string> revision;
    for (auto& [key, value] : query_pairs(*route.query)) {
        // The query must hold "revision" exactly once: another key or a second "revision" refuses
        // the request.
        if (key != "revision" || revision) return protocol_not_found();
        revision = std::move(value);
    }
    if (!revision || revision->size() != 64 || !is_lower_hex(*revision)) return protocol_not_found();
    if (!ctx.annotations || !ctx.annotations->load) return protocol_not_found();
    Bytes png;
    {
        // Loading and comparing the revision happen under one lock, so users of the library mutex
        // cannot change the library between the two. The picture is moved out and the response
        // built after release.
        std::lock_guard lock(ctx.library->mutex);
        auto library = core::borrow_available_library(ctx.library->handle);
        if (!library.ok()) return protocol_not_found();
        auto source = ctx.annotations->load(*library.value(), *id);
        if (!source.ok() || source.value().revision != *revision) return protocol_not_found();
        png = std::move(source.value().png);
    }
    return protocol_png_response(std::move(png));
}

}  // namespace

// Decodes each sequence to its code point and then checks the value. For E2 82 AC the lead byte
// gives 2 and the continuation bytes extend it to 0x20AC, which is accepted. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) { ++i; continue; }
        if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
        else return false;
        // A sequence cut off by the end of the text fails here, before its missing bytes would be
        // read.
        if (i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// Separates a header to ignore from one that cannot be met. Other units, several ranges, bad
// numbers and reversed bounds count as absent; a start at or past the end, or a suffix of zero
// bytes, is unsatisfiable. Start and end in the result are both inclusive.
ByteRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size, OpenRange open) {
    constexpr ByteRange kAbsent{}, kUnsatisfiable{ByteRange::Kind::unsatisfiable};
    if (!value || value->size() < 6 || !value->starts_with("bytes=")) return kAbsent;
    std::string_view spec = value->substr(6);
    if (spec.find(',') != std::string_view::npos) return kAbsent;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return kAbsent;
    std::string_view first = spec.substr(0, dash), second = spec.substr(dash + 1);
    if (second.find('-') != std::string_view::npos) return kAbsent;

    std::uint64_t start, end;
    // Suffix form, the last n bytes: "bytes=-200" on 1000 bytes gives 800 to 999. A longer suffix
    // than the file starts at 0, unless the chunk limit cuts it first; the cut keeps the tail of
    // the file.
    if (first.empty()) {
        auto n = parse_u64(second);
        if (!n) return kAbsent;
        if (size == 0 || *n == 0) return kUnsatisfiable;
        const std::uint64_t k = std::min({*n, size, kMaxRangeChunk});
        start = size - k;
        end = size - 1;
    } else {
        auto s = parse_u64(first);
        if (!s) return kAbsent;
        // Also catches every start on an empty file, so size - 1 below cannot wrap.
        if (*s >= size) return kUnsatisfiable;
        start = *s;
        if (second.empty()) {
            end = size - 1;
            // Returns before the chunk limit, so with to_end the span can be as long as the rest
            // of the file and the caller must not assume a bounded length.
            if (open == OpenRange::to_end) return ByteRange{ByteRange::Kind::satisfiable, start, end};
        } else {
            auto e = parse_u64(second);
            if (!e) return kAbsent;
            if (*e < start) return kAbsent;
            // An end past the file is clipped, not refused: "bytes=900-5000" on 1000 bytes gives
            // 900 to 999.
            end = std::min(*e, size - 1);
        }
    }
    // Last offset allowed by the chunk limit, held at the maximum where the addition would wrap.
    // The "- 1" is there because the end is inclusive, so the span has at most kMaxRangeChunk
    // bytes.
    const std::uint64_t limit = start > std::numeric_limits<std::uint64_t>::max() - (kMaxRangeChunk - 1)
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : start + kMaxRangeChunk - 1;
    return ByteRange{ByteRange::Kind::satisfiable, start, std::min(end, limit)};
}

// Only videos depend on the file name: "clip.MOV" is QuickTime, and any other or missing extension
// counts as MP4. The returned view points at a literal, so it outlives the path.
std::string_view protocol_content_type(AssetKind kind, const fs::path& path) {
    switch (kind) {
        case AssetKind::Image: return "image/png";
        case AssetKind::Gif: return "image/gif";
        case AssetKind::Video: break;
    }
    const std::string name = path.filename().string();
    const auto ext = core::name_extension(name);
    return ext && core::ascii_iequal(*ext, "mov") ? "video/quicktime" : "video/mp4";
}

fw::SchemeResponse protocol_png_response(Bytes bytes) {
    return fw::SchemeResponse{200, common_headers({{"Content-Type", "image/png"}}), std::move(bytes)};
}

fw::SchemeResponse protocol_range_not_satisfiable(std::uint64_t size) {
    return fw::SchemeResponse{
        416, common_headers({{"Content-Range", fmt::format("bytes */{}", size)}, {"Accept-Ranges", "bytes"}}), {}};
}

// Has no body and no reason, so an unknown item and a malformed URL look alike to the page.
fw::SchemeResponse protocol_not_found() { return fw::SchemeResponse{404, common_headers({}), {}}; }

// Takes ownership of raw_fd from the first statement on, so each return closes it. None means the
// file could not be examined or read, and serve_media turns that into 404.
std::optional<fw::SchemeResponse> protocol_file_response(const fw::SchemeRequest& request, int raw_fd,
                                                         std::string_view content_type) {
    UniqueFd fd(raw_fd);
    struct stat st {};
    // The negative check comes before the cast to unsigned, which would turn such a size into an
    // enormous one.
    if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    const auto size = std::uint64_t(st.st_size);
    const std::string type(content_type);
    // Describes the whole file without reading it; a Range header is not looked at for HEAD.
    if (request.method == "HEAD") {
        return fw::SchemeResponse{200,
                                  common_headers({{"Content-Type", type},
                                                  {"Content-Length", std::to_string(size)},
                                                  {"Accept-Ranges", "bytes"}}),
                                  {}};
    }
    std::optional<std::string_view> header = fw::find_header(request.headers, "range");
    if (header) {
        for (char c : *header) {
            auto b = static_cast<unsigned char>(c);
            // A header value with anything but tab or printable ASCII is treated as if it had not
            // been sent.
            if (!(b == '\t' || (b >= 32 && b <= 126))) {
                header.reset();
                break;
            }
        }
    }
    const ByteRange range = parse_byte_range(header, size);
    switch (range.kind) {
        case ByteRange::Kind::unsatisfiable: return protocol_range_not_satisfiable(size);
        case ByteRange::Kind::absent: {
            // A video is never read whole into memory; its element asks for spans itself.
            if (type.starts_with("video/")) return protocol_range_not_satisfiable(size);
            Bytes body;
            body.reserve(std::size_t(size));
            std::array<std::uint8_t, 65536> chunk;
            for (;;) {
                ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::nullopt;
                if (n == 0) break;
                body.insert(body.end(), chunk.data(), chunk.data() + n);
            }
            return fw::SchemeResponse{200,
                                      common_headers({{"Content-Type", type},
                                                      {"Content-Length", std::to_string(body.size())},
                                                      {"Accept-Ranges", "bytes"}}),
                                      std::move(body)};
        }
        case ByteRange::Kind::satisfiable: break;
    }
    // Both ends are inclusive, so 0 to 99 is 100 bytes.
    const std::uint64_t length = range.end - range.start + 1;
    auto body = read_exact(fd.get(), range.start, length);
    if (!body) return std::nullopt;
    return fw::SchemeResponse{
        206,
        common_headers({{"Content-Type", type},
                        {"Content-Length", std::to_string(length)},
                        {"Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.end, size)},
                        {"Accept-Ranges", "bytes"}}),
        std::move(*body)};
}

std::optional<ParsedRoute> parse_protocol_url(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view after = uri.substr(colon + 1);
    std::optional<std::string_view> host;
    if (after.starts_with("//")) {
        after.remove_prefix(2);
        std::size_t end = after.find_first_of("/?#");
        host = after.substr(0, end);
        after = end == std::string_view::npos ? std::string_view{} : after.substr(end);
        if (host->empty()) host.reset();
    }
    std::optional<std::string> query;
    // Whichever of "?" and "#" comes first ends the path, so a "?" inside a fragment does not
    // start a query. The query is kept encoded for query_pairs.
    std::size_t path_end = after.find_first_of("?#");
    std::string_view path = after.substr(0, path_end);
    if (path_end != std::string_view::npos && after[path_end] == '?') {
        std::string_view q = after.substr(path_end + 1);
        query = std::string(q.substr(0, q.find('#')));
    }
    if (path.empty()) path = "/";

    if (path.front() != '/' || (path.size() > 1 && path[1] == '/')) return std::nullopt;
    std::string_view encoded = path.substr(1);
    // Bad escapes must be refused here, since percent_decode would pass them through as plain
    // text.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') continue;
        if (i + 2 >= encoded.size() || hex_value(encoded[i + 1]) < 0 || hex_value(encoded[i + 2]) < 0)
            return std::nullopt;
    }
    std::string decoded = percent_decode(encoded, false);
    if (!is_valid_utf8(decoded)) return std::nullopt;

    ParsedRoute out;
    if (host == "localhost") {
        std::size_t slash = decoded.find('/');
        if (slash == std::string::npos) return std::nullopt;
        out.route = decoded.substr(0, slash);
        out.rest = decoded.substr(slash + 1);
    } else {
        if (!host) return std::nullopt;
        out.route = std::string(*host);
        out.rest = std::move(decoded);
    }
    if (std::find(kRoutes.begin(), kRoutes.end(), out.route) == kRoutes.end()) return std::nullopt;
    // Checked on the decoded text, so an escaped "?", "#" or backslash is refused too.
    if (out.rest.empty() || out.rest.find_first_of("#?\\") != std::string::npos) return std::nullopt;
    std::string_view rest = out.rest;
    // Also runs after decoding: "%2e%2e" is seen as ".." and "%2F" as a separator. Empty segments
    // are refused, which covers doubled and trailing slashes.
    for (;;) {
        std::size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    out.query = std::move(query);
    return out;
}

// Any of the three may be null when the application has not registered that state; the handlers
// test each one before using it.
ProtocolContext protocol_context(const fw::App& app) {
    return ProtocolContext{app.state<LibraryState>(), app.state<ProtocolStore>(), app.state<AnnotationSourceLoader>()};
}

fw::SchemeResponse serve_protocol_request(const ProtocolContext& ctx, const fw::SchemeRequest& request) {
    auto route = parse_protocol_url(request.uri);
    if (!route) return protocol_not_found();
    // Comes before the library check, because frozen captures live in the store and can be served
    // with no library state present.
    if (route->route == "capture") return serve_capture(ctx, route->rest);
    if (!ctx.library) return protocol_not_found();
    if (route->route == "annotation-source") return serve_annotation_source(ctx, *route);
    auto id = Uuid::parse(route->rest);
    if (!id) return protocol_not_found();
    if (route->route == "media") return serve_media(ctx, request, *id);
    if (!ctx.store) return protocol_not_found();
    // Only "asset" and "thumbnail" can reach this point; the flag asks for the original file,
    // which is given for images alone.
    return serve_image_or_thumbnail(ctx, route->route == "asset", *id);
}

fw::SchemeResponse serve_protocol_request(const fw::App& app, const fw::SchemeRequest& request) {
    return serve_protocol_request(protocol_context(app), request);
}

// Moves the lookup, file reads and thumbnail work off the calling thread. The closure owns its
// copies of the app handle, request and responder, so it does not depend on this call's arguments
// still existing.
void handle_protocol_request(const fw::App& app, fw::SchemeRequest request, fw::SchemeResponder responder) {
    (void)app::runtime(app).spawn_blocking([app, request = std::move(request), responder] {
        fw::SchemeResponse response;
        try {
            response = serve_protocol_request(app, request);
        } catch (...) {
            response = protocol_not_found();  // out of memory on a huge file: still one answer
        }
        responder.respond(std::move(response));
    });
}

}  // namespace vexo::protocol
