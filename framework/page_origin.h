// The page origin: the embedded assets of Context::assets served as "vexo-page://localhost/…".
// A missing path falls back to path + ".html", then path + "/index.html", then "/index.html";
// the content is the Brotli-decompressed entry with a content type by extension, and HTML pages
// carry the security policy extended with the table's hashes for that page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "framework/context.h"
#include "framework/uri_scheme.h"

namespace vexo::fw {

// The whole content of one raw Brotli stream.
Result<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// "text/html", "text/javascript", "text/css", "image/png", … by the path's extension.
std::string_view content_type_for(std::string_view path);

// The policy with `hashes` added to the sources that govern scripts: to script-src when the
// policy has one, else to a new script-src holding default-src's sources (so nothing else
// changes).
std::string extend_security_policy(std::string_view policy, const std::vector<std::string>& hashes);

// The table entry serving `path` (a URL path, no query), after the fallbacks; null when even the
// page is missing.
const EmbeddedAsset* resolve_page_asset(const AssetTable& assets, std::string_view path);

// The full response for a GET of `path` on the page origin.
SchemeResponse serve_page_asset(const AssetTable& assets, std::string_view security_policy, std::string_view path);

}  // namespace vexo::fw
