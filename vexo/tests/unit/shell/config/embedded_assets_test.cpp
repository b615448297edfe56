/*
 * Checks the embedded UI assets against the built page on disk, so the directory in VEXO_UI_DIST
 * must come from the same build as the table. The helpers supply the two sides: one lists the
 * built files, one reads them raw, and one unpacks an entry's Brotli stream for comparison. The
 * other tests cover the shape of the file names, exact path lookup and the script hashes given for
 * a page.
 */
#include "vexo/ui/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

// The page as Vite built it into the build tree; the table must be exactly these files.
const fs::path dist = VEXO_UI_DIST;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty, which
// shows up as a mismatch with any entry that has content.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string decompress(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    // Set so that the loop runs at least once. It goes on only while the decoder has more to
    // write; a truncated stream asks for more input instead, which ends the loop and fails the
    // success check below.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[4096];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is what remains free in the buffer, so only the written part is added:
        // 5000 bytes arrive as 4096 and then 904.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(available_in, 0u) << "bytes after the end of the stream";
    return out;
}

std::set<std::string> built_paths() {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        // Brought to the table's form, with a leading slash and forward slashes, so that the two
        // sets can be compared directly.
        if (item.is_regular_file()) paths.insert("/" + fs::relative(item.path(), dist).generic_string());
    }
    return paths;
}

}  // namespace

TEST(EmbeddedAssets, TheTableHoldsEveryBuiltFileByteForByte) {
    const auto table = vexo::ui::embedded_assets();
    std::set<std::string> embedded;
    for (const auto& entry : table.entries) {
        embedded.insert(std::string(entry.path));
        // The leading slash is cut off because joining an absolute path to dist would replace dist
        // altogether.
        EXPECT_EQ(decompress(entry.brotli), read_file(dist / std::string(entry.path.substr(1)))) << entry.path;
    }
    // Equal sets work both ways: a built file missing from the table fails, and so does an entry
    // whose file is gone.
    EXPECT_EQ(embedded, built_paths());
    EXPECT_TRUE(embedded.count("/index.html"));
}

TEST(EmbeddedAssets, OutputNamesAreHashedUnderAssets) {
    for (const auto& path : built_paths()) {
        if (path == "/index.html") continue;
        const fs::path name = fs::path(path).filename();
        const std::string stem = name.stem().string();
        EXPECT_TRUE(path.starts_with("/assets/")) << path;
        // Room for at least one character, a dash and eight more. In "index-AbCd1234" the stem has
        // 14 characters and the dash is at 14 - 9 = 5. The ASSERT keeps that subtraction from
        // going below zero.
        ASSERT_GT(stem.size(), 9u) << path;
        EXPECT_EQ(stem[stem.size() - 9], '-') << path;
        const std::set<std::string> kinds{".js", ".css", ".png"};
        EXPECT_TRUE(kinds.count(name.extension().string())) << path;
    }
}

TEST(EmbeddedAssets, EveryPathFindsItsOwnEntryAndNearMissesFindNothing) {
    const auto table = vexo::ui::embedded_assets();
    ASSERT_FALSE(table.entries.empty());
    for (const auto& entry : table.entries) {
        EXPECT_EQ(table.lookup(entry.path), &entry) << entry.path;
        const std::string path(entry.path);
        std::vector<std::string> misses{path + "/", path.substr(0, path.size() - 1), path + "?window=toast",
                                        path.substr(1), "/" + path};
        for (std::size_t i = 1; i < path.size(); ++i) {
            std::string changed = path;
            // Flipping the lowest bit turns 'j' into 'k' and keeps the length, so a lookup that
            // compared only lengths or part of the path would be caught.
            changed[i] = static_cast<char>(changed[i] ^ 0x01);
            misses.push_back(changed);
            const char c = path[i];
            if (std::isalpha(static_cast<unsigned char>(c))) {
                changed = path;
                changed[i] = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
                misses.push_back(changed);
            }
        }
        for (const auto& miss : misses) EXPECT_EQ(table.lookup(miss), nullptr) << miss;
    }
    for (std::string_view other : {"/", "", "index.html", "/index", "/assets/", "/INDEX.HTML"}) {
        EXPECT_EQ(table.lookup(other), nullptr) << other;
    }
}

TEST(EmbeddedAssets, PageHashesAreTheScriptHashes) {
    const auto table = vexo::ui::embedded_assets();
    std::size_t scripts = 0;
    // Each comparison adds 1 or 0, which counts the scripts.
    for (const auto& entry : table.entries) scripts += entry.path.ends_with(".js");
    const auto hashes = table.page_hashes("/index.html");
    EXPECT_EQ(hashes.size(), scripts);
    std::set<std::string> unique(hashes.begin(), hashes.end());
    EXPECT_EQ(unique.size(), hashes.size());
    for (const auto& hash : hashes) {
        // The opening quote and "sha256-" take 8 characters, the Base64 of a 32-byte digest 44
        // with its single '=', and the closing quote 1: 53 in all.
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
    // The page has no inline script or style, so any path gives the same list.
    EXPECT_EQ(table.page_hashes("/assets/missing.html"), hashes);
    EXPECT_EQ(table.page_hashes("/"), hashes);
}
