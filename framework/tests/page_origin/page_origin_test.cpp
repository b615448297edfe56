/*
 * Checks how Brotli-compressed embedded files become responses: which entry answers a path, which
 * headers go with it and what a damaged entry yields. One static table owns the compressed bytes,
 * and `assets()` wraps it in an AssetTable with an exact lookup and fixed script hashes. The tests
 * hand that to `serve_page_asset` and compare status, headers and decompressed body, or call the
 * policy, content type and decompression helpers directly.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/page_origin.h"

namespace {

using vexo::fw::AssetTable;
using vexo::fw::EmbeddedAsset;

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // the resize below trims to.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table: the page, a second page, a folder page, a script and a corrupt entry.
struct Table {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<EmbeddedAsset> entries;
};

Table& table() {
    // Built once, on the first call, and kept until the program ends, so pointers to its entries
    // stay valid between tests.
    static Table t = [] {
        Table t;
        t.files = {{"/index.html", compress("<p>page</p>")},
                   {"/about.html", compress("<p>about</p>")},
                   {"/docs/index.html", compress("<p>docs</p>")},
                   {"/assets/app-1a2b3c4d.js", compress("console.log(1)")},
                   {"/broken.css", {0x1b, 0xff, 0x00, 0x12}}};
        // Runs only after `files` is complete, so no later growth of that vector can move the
        // strings and bytes the entries are built from.
        for (auto& [path, data] : t.files) t.entries.push_back({path, data});
        return t;
    }();
    return t;
}

AssetTable assets() {
    AssetTable a;
    a.entries = table().entries;
    // Answers with a pointer into the static table, not into `a.entries`, so it outlives this
    // AssetTable. The comparison is exact and case-sensitive, and null means a miss.
    a.lookup = [](std::string_view path) -> const EmbeddedAsset* {
        for (const auto& entry : table().entries)
            if (entry.path == path) return &entry;
        return nullptr;
    };
    // The same two hashes for whatever path is asked, which lets a test spell out the full policy
    // header.
    a.page_hashes = [](std::string_view) { return std::vector<std::string>{"'sha256-AAAA'", "'sha256-BBBB'"}; };
    return a;
}

std::string header(const vexo::fw::SchemeResponse& r, std::string_view name) {
    auto v = vexo::fw::find_header(r.headers, name);
    // The marker keeps a missing header apart from one that is present but empty.
    return v ? std::string(*v) : std::string("<none>");
}

TEST(PageOrigin, FallsBackInTheDocumentedOrder) {
    struct Case {
        std::string path, body;
    } cases[] = {
        {"/index.html", "<p>page</p>"},
        {"/about", "<p>about</p>"},         // + ".html"
        {"/docs", "<p>docs</p>"},           // + "/index.html"
        {"/about.html", "<p>about</p>"},    // exact wins
        {"/", "<p>page</p>"},               // nothing matches: the page
        {"/INDEX.HTML", "<p>page</p>"},     // lookup is exact, the page is the last resort
        {"/no/such/route", "<p>page</p>"},
        {"/assets/app-1a2b3c4d.js", "console.log(1)"},
    };
    for (const auto& c : cases) {
        auto r = vexo::fw::serve_page_asset(assets(), "default-src 'self'", c.path);
        // An unknown route is also a 200 with the page as its body, not a 404.
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.path;
    }
}

TEST(PageOrigin, HtmlCarriesThePolicyWithHashesOtherTypesDoNot) {
    // This policy has no script-src, so one is appended from default-src's 'self' plus both
    // hashes, while img-src stays as it was.
    auto page = vexo::fw::serve_page_asset(assets(), "default-src 'self'; img-src 'self' vexo:", "/index.html");
    EXPECT_EQ(header(page, "content-type"), "text/html");
    EXPECT_EQ(header(page, "content-security-policy"),
              "default-src 'self'; img-src 'self' vexo:; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
    auto script = vexo::fw::serve_page_asset(assets(), "default-src 'self'", "/assets/app-1a2b3c4d.js");
    EXPECT_EQ(header(script, "content-type"), "text/javascript");
    EXPECT_EQ(header(script, "content-security-policy"), "<none>");
}

TEST(PageOrigin, CorruptEntryIsAServerErrorNotAnEmptyPage) {
    auto r = vexo::fw::serve_page_asset(assets(), "", "/broken.css");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(std::string(r.body.begin(), r.body.end()).find("/broken.css"), std::string::npos);
    // A truncated stream is refused too.
    auto whole = compress(std::string(5000, 'x'));
    // Half of the stream lacks its end, so decompression has to notice the missing rest instead of
    // returning what it has so far.
    whole.resize(whole.size() / 2);
    EXPECT_FALSE(vexo::fw::brotli_decompress(whole).ok());
}

TEST(PageOrigin, SecurityPolicyExtension) {
    struct Case {
        std::string policy, expected;
    } cases[] = {
        // An existing script-src gets the hashes; nothing else changes.
        {"default-src 'self'; script-src 'self' vexo:", "default-src 'self'; script-src 'self' vexo: 'sha256-A'"},
        // Without one, scripts keep default-src's sources plus the hashes.
        {"default-src 'self' data:; object-src 'none'", "default-src 'self' data:; object-src 'none'; script-src 'self' data: 'sha256-A'"},
        {"object-src 'none';", "object-src 'none'; script-src 'self' 'sha256-A'"},
    };
    for (const auto& c : cases) EXPECT_EQ(vexo::fw::extend_security_policy(c.policy, {"'sha256-A'"}), c.expected) << c.policy;
    // With no hashes the policy comes back unchanged, without an added script-src.
    EXPECT_EQ(vexo::fw::extend_security_policy("default-src 'self'", {}), "default-src 'self'");
}

TEST(PageOrigin, ContentTypesByExtension) {
    struct Case {
        std::string path, type;
    } cases[] = {{"/index.html", "text/html"},     {"/a/b.js", "text/javascript"}, {"/s.CSS", "text/css"},
                 {"/assets/128x128.png", "image/png"}, {"/x.svg", "image/svg+xml"},  {"/noext", "application/octet-stream"},
                 {"/dir.js/file", "application/octet-stream"}};
    // Case is ignored, so "/s.CSS" is text/css, and only the last path segment counts: the ".js"
    // in "/dir.js/file" belongs to a folder.
    for (const auto& c : cases) EXPECT_EQ(vexo::fw::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
