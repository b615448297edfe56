/*
 * Round-trips a tiny generated picture through the PNG encoder and decoder, then checks pixels,
 * header fields, read limits and error kinds. The tests share one byte pattern, so expected pixels
 * are computed again instead of being stored. The limit cases depend on the picture being 3 × 2,
 * since each sits just below what it needs or exactly on it.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vexo/src/util/png.h"

namespace vexo::test {
namespace {

using util::PngReadError;
using Kind = PngReadError::Kind;

// A 3 × 2 picture whose every byte differs.
std::vector<std::uint8_t> pixels(int channels) {
    std::vector<std::uint8_t> out(3 * 2 * channels);
    // The largest index is 23, for four channels, and 23 * 11 + 1 = 254 still fits a byte.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i * 11 + 1);
    return out;
}

std::vector<std::uint8_t> encoded(int channels, const util::PngWriteOptions& options = util::kFastPng) {
    const auto p = pixels(channels);
    return util::encode_png({p.data(), 3, 2, std::size_t(3 * channels), channels}, options).value();
}

// Searches the raw file, so it finds only what PNG leaves uncompressed, such as chunk types and a
// profile's name.
bool contains(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(Png, WrittenPixelsReadBackAsRgba) {
    const auto rgba = pixels(4);
    auto read = util::read_png(encoded(4), {});
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->header.width, 3u);
    EXPECT_EQ(read->header.height, 2u);
    EXPECT_TRUE(read->header.stored_as_rgba8());
    EXPECT_EQ(read->rgba, rgba);

    // RGB gains an opaque alpha.
    const auto rgb = pixels(3);
    read = util::read_png(encoded(3), {});
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->header.stored_as_rgba8());
    // Row bytes describe the stored file, 3 pixels * 3 channels = 9, while the decoded pixels are
    // always four channels wide: 6 * 4 = 24.
    EXPECT_EQ(read->header.row_bytes, 9u);
    ASSERT_EQ(read->rgba.size(), 24u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::vector(read->rgba.begin() + i * 4, read->rgba.begin() + i * 4 + 3),
                  std::vector(rgb.begin() + i * 3, rgb.begin() + i * 3 + 3));
        EXPECT_EQ(read->rgba[i * 4 + 3], 0xff);
    }

    // Only checked: the header, no pixels.
    read = util::read_png(encoded(4), {}, util::PngPixels::checked_only);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->header.width, 3u);
    EXPECT_TRUE(read->rgba.empty());
}

TEST(Png, ReadingLimits) {
    const auto png = encoded(4);
    auto truncated = png;
    // The last 12 bytes are the IEND chunk, so dropping 20 also cuts 8 bytes from what comes
    // before it.
    truncated.resize(png.size() - 20);
    auto garbled = png;
    garbled[40] ^= 0xff;  // inside the compressed rows
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        util::PngReadLimits limits;
        Kind kind;
    };
    // The positional limits are width, height and decoded bytes. Each failing one is a single step
    // short: width 2 for 3, height 1 for 2, and 23 bytes for 3 * 2 * 4 = 24.
    const Case cases[] = {
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, {}, Kind::not_png},
        {"too wide", png, {2, 10}, Kind::too_large},
        {"too tall", png, {10, 1}, Kind::too_large},
        {"too many bytes", png, {10, 10, 23}, Kind::too_many_bytes},
        {"refused", png, {.accept = [](const util::PngHeader& h) { return h.width != 3; }}, Kind::refused},
        {"no memory for the decoder", png, {.memory_budget = 64}, Kind::no_decoder},
        {"truncated", truncated, {}, Kind::corrupt},
        {"garbled", garbled, {}, Kind::corrupt},
    };
    for (const auto& c : cases) {
        auto read = util::read_png(c.bytes, c.limits);
        ASSERT_FALSE(read.ok()) << c.what;
        EXPECT_EQ(read.error().kind, c.kind) << c.what << ": " << read.error().message;
        // A message must be present for corrupt input and absent for every other kind.
        EXPECT_EQ(read.error().message.empty(), c.kind != Kind::corrupt) << c.what;
    }
    // Exactly at every limit, and within a budget.
    EXPECT_TRUE(util::read_png(png, {3, 2, 24}).ok());
    EXPECT_TRUE(util::read_png(png, {.memory_budget = 1 << 20}, util::PngPixels::checked_only).ok());
}

TEST(Png, WriteOptions) {
    const auto fast = encoded(4);
    const auto plain = encoded(4, {});
    EXPECT_NE(fast, plain);  // another level and filter choice
    // Write options may change the file's bytes but not the pixels that come back.
    EXPECT_EQ(util::read_png(plain, {})->rgba, util::read_png(fast, {})->rgba);
    EXPECT_FALSE(contains(fast, "iCCP"));

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number length = 0;
    // With a null buffer this call only reports the size needed; the second call fills the string.
    cmsSaveProfileToMem(srgb, nullptr, &length);
    std::string profile(length, '\0');
    cmsSaveProfileToMem(srgb, profile.data(), &length);
    cmsCloseProfile(srgb);
    const auto with_profile = encoded(4, {.icc_profile = profile});
    // In an iCCP chunk the profile's name directly follows the chunk type, so one search checks
    // both.
    EXPECT_TRUE(contains(with_profile, "iCCPsRGB"));
    EXPECT_EQ(util::read_png(with_profile, {})->rgba, pixels(4));

    const auto p = pixels(4);
    // A sink that returns false must turn the whole write into an error.
    auto refused = util::write_png({p.data(), 3, 2, 12, 4}, util::kFastPng,
                                   [](std::span<const std::uint8_t>) { return false; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Write Error");
}

}  // namespace
}  // namespace vexo::test
