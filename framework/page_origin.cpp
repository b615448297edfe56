/*
 * Turns a request path into a complete response from a table of Brotli-compressed assets. The path
 * is resolved to a table entry through a chain of fallbacks, the entry is decompressed in memory,
 * and the content type comes from the entry's own path. HTML answers also carry a security policy
 * widened by the hashes the table gives for that page. Nothing is kept between calls, so serving
 * the same asset twice decompresses it twice.
 */
#include "framework/page_origin.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>

namespace vexo::fw {

Result<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return err(std::string("the Brotli decoder could not be created"));
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    // All the input is offered at once, so a decoder that still wants more input afterwards means
    // the stream was cut short.
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    BrotliDecoderResult result;
    do {
        // Each round reuses the same 64 KiB chunk from its start, so an asset of 150,000 bytes
        // takes at least three rounds (65,536 + 65,536 + 18,928).
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // The error code is read from the decoder state, so this has to happen before the state is
    // destroyed.
    std::string error = result == BROTLI_DECODER_RESULT_ERROR
                            ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
                            : std::string();
    BrotliDecoderDestroyInstance(state);
    if (result == BROTLI_DECODER_RESULT_ERROR) return err(fmt::format("corrupt Brotli stream: {}", error));
    // Input left over after a finished stream is refused too: the bytes must be exactly one
    // stream.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return err(std::string("truncated or over-long Brotli stream"));
    return out;
}

// The result views a string literal, so it outlives the path. Only the path's letters are lowered,
// so new table extensions must be lower case: "/js/App.JS" gives ".JS", which then matches ".js".
std::string_view content_type_for(std::string_view path) {
    struct Entry {
        std::string_view extension, type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},         {".png", "image/png"},
        {".svg", "image/svg+xml"},     {".json", "application/json"}, {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},        {".webp", "image/webp"},
        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},     {".woff", "font/woff"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},       {".map", "application/json"},
    };
    // Cutting to the last segment first keeps a dot in a folder name from counting: "/v1.2/readme"
    // has no extension and ends as application/octet-stream.
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view extension = name.substr(dot);
        for (const auto& entry : kTypes) {
            if (extension.size() != entry.extension.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < extension.size(); ++i)
                same = same && std::tolower(static_cast<unsigned char>(extension[i])) == entry.extension[i];
            if (same) return entry.type;
        }
    }
    return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// A directive without blanks is all name. Callers compare the whole name, so "script-src-elem" is
// not taken for "script-src".
std::string_view directive_name(std::string_view directive) {
    return directive.substr(0, directive.find_first_of(" \t"));
}

}  // namespace

// Hashes are appended verbatim, so they must arrive already quoted. With the hash 'sha256-abc',
// "default-src 'self'; img-src *" becomes "default-src 'self'; img-src *; script-src 'self'
// 'sha256-abc'". Without hashes the policy comes back untouched; otherwise its directives are
// trimmed and rejoined with "; ".
std::string extend_security_policy(std::string_view policy, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return std::string(policy);
    std::string joined;
    for (const auto& hash : hashes) joined += " " + hash;

    std::vector<std::string_view> directives;
    // The last piece ends at policy.size(), which moves start one past it and ends the loop. Blank
    // pieces, such as the one after a trailing semicolon, are dropped.
    for (std::size_t start = 0; start <= policy.size();) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = trim(policy.substr(start, end - start));
        if (!directive.empty()) directives.push_back(directive);
        start = end + 1;
    }
    std::string out;
    bool extended = false;
    std::string_view default_sources;
    for (auto directive : directives) {
        // 11 is the length of "default-src"; what follows it is the source list.
        if (directive_name(directive) == "default-src") default_sources = trim(directive.substr(11));
    }
    for (auto directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
        if (directive_name(directive) == "script-src") {
            out += joined;
            extended = true;
        }
    }
    // Browsers stop consulting default-src for scripts once script-src exists, so its sources must
    // be repeated here or the page's own scripts would be blocked.
    if (!extended) {
        if (!out.empty()) out += "; ";
        std::string sources = default_sources.empty() ? std::string("'self'") : std::string(default_sources);
        out += "script-src " + sources + joined;
    }
    return out;
}

// "/about" tries "/about", "/about.html", "/about/index.html" and then "/index.html". An unknown
// path therefore gets the front page, and null is left for a table without a lookup or without
// "/index.html".
const EmbeddedAsset* resolve_page_asset(const AssetTable& assets, std::string_view path) {
    if (!assets.lookup) return nullptr;
    std::string candidate(path);
    if (const auto* found = assets.lookup(candidate)) return found;
    if (const auto* found = assets.lookup(candidate + ".html")) return found;
    if (const auto* found = assets.lookup(candidate + "/index.html")) return found;
    return assets.lookup("/index.html");
}

SchemeResponse serve_page_asset(const AssetTable& assets, std::string_view security_policy, std::string_view path) {
    SchemeResponse response;
    const EmbeddedAsset* asset = resolve_page_asset(assets, path);
    auto text = [&](int status, std::string message) {
        response.status = status;
        response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        response.body.assign(message.begin(), message.end());
        return response;
    };
    if (!asset) return text(404, fmt::format("{} is not part of the page", path));
    auto content = brotli_decompress(asset->brotli);
    if (!content) return text(500, fmt::format("{} could not be read: {}", asset->path, content.error()));
    // The entry's path decides, not the requested one: "/about" has no extension, but the
    // "/about.html" it resolved to is HTML.
    std::string_view type = content_type_for(asset->path);
    response.body = std::move(content).value();
    response.headers.push_back({"Content-Type", std::string(type)});
    response.headers.push_back({"Cache-Control", "no-cache"});
    if (type == "text/html") {
        std::vector<std::string> hashes = assets.page_hashes ? assets.page_hashes(asset->path) : std::vector<std::string>{};
        response.headers.push_back({"Content-Security-Policy", extend_security_policy(security_policy, hashes)});
    }
    return response;
}

}  // namespace vexo::fw
