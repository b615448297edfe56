/*
 * Tests the packer's steps one by one: policy hashes, the inline script and style scan, the
 * perfect-hash search, file collection and compression. The slot test repeats the lookup with the
 * shared asset_path_hash, so it also checks that the generator and a reader agree on seed, mask
 * and slot numbering. Compression is checked by decoding with the Brotli library, and collection
 * runs on a small tree in the test's temporary directory.
 */
#include "vexo/ui/asset_hash.h"
#include "vexo/ui/tools/asset_pack.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace pack = vexo::ui::pack;
using Kind = pack::PolicyHash::Kind;

namespace {

// The size argument is the output capacity; the decoder replaces length with the bytes it really
// wrote, and the string is cut to that.
std::string decompress(const std::string& stream, std::size_t size) {
    std::string out(size, '\0');
    std::size_t length = size;
    EXPECT_EQ(BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &length,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(length);
    return out;
}

}  // namespace

TEST(AssetPack, PolicySourceIsTheBase64DigestInQuotes) {
    // SHA-256 of "" and of "abc", the standard test vectors.
    EXPECT_EQ(pack::policy_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(pack::policy_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // 32 digest bytes become 44 base64 characters; the 8 of 'sha256- with its opening quote and
    // the closing quote make 53.
    EXPECT_EQ(pack::policy_source("abc").size(), 53u);
}

TEST(AssetPack, InlineScriptsAndStylesAreHashedAsWritten) {
    const std::string html =
        "<html><head><SCRIPT type=\"module\">let a = 1;</SCRIPT>"
        "<script type=\"module\" crossorigin src=\"/assets/index-1a2b3c4d.js\"></script>"
        "<script data-src=\"x\">b()</script>"
        "<style>body{margin:0}</style>"
        "<scripts>not a script</scripts><stylesheet>no</stylesheet>"
        "<script>\n</script></head></html>";
    const auto hashes = pack::inline_hashes(html);
    // Hashes come in document order. The script with a src and the two elements whose names merely
    // begin with script or style add none; data-src does not count as src.
    ASSERT_EQ(hashes.size(), 4u);
    EXPECT_EQ(hashes[0].kind, Kind::script);
    EXPECT_EQ(hashes[0].source, pack::policy_source("let a = 1;"));
    EXPECT_EQ(hashes[1].source, pack::policy_source("b()"));
    EXPECT_EQ(hashes[2].kind, Kind::style);
    EXPECT_EQ(hashes[2].source, pack::policy_source("body{margin:0}"));
    EXPECT_EQ(hashes[3].source, pack::policy_source("\n"));

    EXPECT_TRUE(pack::inline_hashes("<script src=/a.js></script><link rel=stylesheet href=/b.css>").empty());
    // An unterminated element is not content the browser would run either.
    EXPECT_TRUE(pack::inline_hashes("<script>never closed").empty());
}

TEST(AssetPack, EveryKeyGetsASlotOfItsOwn) {
    // The fixed seed makes the same keys on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Covers no keys at all, which still gets a table of 2 slots, and sizes that are not powers of
    // two: 53 keys need at least 106 slots, so the search starts at 128.
    for (std::size_t count : {0u, 1u, 2u, 53u, 300u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i) keys.push_back("/assets/view" + std::to_string(random()) + ".js");
        const auto table = pack::perfect_hash(keys);
        ASSERT_TRUE(table) << count;
        const std::size_t slots = table->slots.size();
        // A power of two is what lets the mask slots - 1 pick a slot in range.
        ASSERT_EQ(slots & (slots - 1), 0u);
        ASSERT_GE(slots, 2 * count);
        std::set<std::size_t> used;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::size_t slot = vexo::ui::asset_path_hash(keys[i], table->seed) & (slots - 1);
            // Slots hold the key's index plus one, because 0 marks an empty slot.
            EXPECT_EQ(table->slots[slot], i + 1);
            used.insert(slot);
        }
        EXPECT_EQ(used.size(), count);
    }
    // Equal keys share a slot under every seed, so the search could never end; they have to be
    // refused before it starts.
    EXPECT_FALSE(pack::perfect_hash({"/a", "/b", "/a"}));
}

TEST(AssetPack, CollectsEveryFileUnderItsUrlPath) {
    const auto root = std::filesystem::path(testing::TempDir()) / "asset-pack-collect";
    // A failed ASSERT leaves the test before its final cleanup, so files from an earlier run may
    // still be here.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "assets" / "deep");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // collect reads them.
    std::ofstream(root / "index.html") << "<!doctype html>";
    std::ofstream(root / "assets" / "index-AbC_-123.js") << "export{}";
    // The explicit length keeps the NUL byte and what follows it, which a plain literal would cut
    // off.
    std::ofstream(root / "assets" / "deep" / "x.png", std::ios::binary) << std::string("\x89PNG\0\1", 6);
    const auto files = pack::collect(root);
    ASSERT_EQ(files.size(), 3u);
    // The order is by path, not by directory walk: "/assets/deep" sorts before "/assets/index",
    // and both before "/index.html".
    EXPECT_EQ(files[0].path, "/assets/deep/x.png");
    EXPECT_EQ(files[0].content, std::string("\x89PNG\0\1", 6));
    EXPECT_EQ(files[1].path, "/assets/index-AbC_-123.js");
    EXPECT_EQ(files[2].path, "/index.html");
    std::filesystem::remove_all(root);
}

TEST(AssetPack, CompressesToARawStreamThatDecodesToTheContent) {
    std::string content;
    // The lines repeat every 97, which makes the quarter-size bound below easy to reach.
    for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i % 97) + '\n';
    content += std::string("\0\xff binary", 9);
    const auto stream = pack::brotli_compress(content);
    EXPECT_LT(stream.size(), content.size() / 4);
    // One spare byte of capacity lets a stream that decodes to too much show up as a difference.
    EXPECT_EQ(decompress(stream, content.size() + 1), content);
    EXPECT_EQ(decompress(pack::brotli_compress(""), 1), "");
}
