/*
 * Generated pixel patterns go through encode_scroll_png and come back through libpng's own reader,
 * so the encoder is checked against independent code. The preview tests build on that round trip:
 * a request carries a pattern seeded from its revision, the handler puts the encoded picture into
 * a ScrollStatusCell, and the test reads it from a snapshot. The idle flag has to be true again
 * after a request, whether its picture was stored or not. The last test runs a thread that pulls
 * requests from a callback until it returns nothing.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <png.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "vexo/src/scroll/scroll_png.h"

namespace {

using namespace vexo::core;

// The first three bytes are widened before the shift, because a byte promoted to int could reach
// the sign bit at << 24. The bytes 00 00 01 2c give 300.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The chunk types of a PNG file, in order.
std::vector<std::string> chunks_of(const std::vector<uint8_t>& png) {
    std::vector<std::string> names;
    // Starts after the 8 signature bytes. A chunk is its data plus 12 bytes (length, type and CRC,
    // four each), so the bound keeps the length and type reads inside the buffer.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(&png[at]);
        names.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + length;
    }
    return names;
}

ScrollImage decode(const std::vector<uint8_t>& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE works from the format, so the format has to be set first. A 37 x 19 picture
    // in RGBA needs 2812 bytes.
    ScrollImage out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
    return out;
}

ScrollImage pattern(uint32_t w, uint32_t h, uint8_t seed) {
    ScrollImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    // Alpha varies like the colours, so a round trip also shows a change to alpha. With seed 3 the
    // bytes start 3, 40, 77, and byte 7 is 259 + 3 + 1 = 263, which wraps to 7.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 37 + seed + i / 7);
    return img;
}

TEST(ScrollPng, EncodesRgbaWithoutAncillaryChunks) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {37, 19}, {300, 2}}) {
        const ScrollImage image = pattern(w, h, 3);
        auto png = encode_scroll_png(image);
        ASSERT_TRUE(png.ok()) << png.error();
        const std::vector<uint8_t>& bytes = *png;
        // The signature takes 8 bytes and the IHDR chunk 12 + 13 = 25, which covers the fixed
        // offsets read below.
        ASSERT_GE(bytes.size(), 8u + 25u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 1, 3), "PNG");
        // IHDR: width, height, bit depth 8, colour type 6, no interlacing.
        EXPECT_EQ(be32(&bytes[16]), w);
        EXPECT_EQ(be32(&bytes[20]), h);
        EXPECT_EQ(bytes[24], 8);
        EXPECT_EQ(bytes[25], 6);
        EXPECT_EQ(bytes[28], 0);
        for (const std::string& name : chunks_of(bytes))
            EXPECT_TRUE(name == "IHDR" || name == "IDAT" || name == "IEND") << name;
        EXPECT_EQ(chunks_of(bytes).back(), "IEND");
        EXPECT_EQ(decode(bytes), image);
    }
}

TEST(ScrollPng, RefusesABufferThatDoesNotMatchTheSize) {
    ScrollImage image = pattern(4, 4, 1);
    // Leaves 63 bytes where 4 x 4 x 4 = 64 are needed.
    image.pixels.pop_back();
    EXPECT_FALSE(encode_scroll_png(image).ok());
    // The empty buffer does match 0 x 0, so this case is refused for its size alone.
    EXPECT_FALSE(encode_scroll_png(ScrollImage{0, 0, {}}).ok());
}

ScrollPreviewRequest request(uint64_t revision, int64_t top = 0) {
    return ScrollPreviewRequest{pattern(8, 3, static_cast<uint8_t>(revision)), revision, top, 2.0, 0};
}

TEST(ScrollPreview, KeepsTheNewestRevisionAndAlwaysReturnsToIdle) {
    ScrollStatusCell status;
    std::atomic<bool> idle{false};

    handle_scroll_preview_request(request(0, 5), status, idle);
    EXPECT_TRUE(idle.load());
    auto stored = status.snapshot().detail_preview;
    ASSERT_TRUE(stored) << "the first preview is stored whatever its revision";
    EXPECT_EQ(status.snapshot().preview_generation, 1u);
    EXPECT_EQ(stored->revision, 0u);
    EXPECT_EQ(stored->top, 5);
    EXPECT_EQ(stored->width, 8u);
    EXPECT_EQ(stored->height, 3u);
    EXPECT_EQ(stored->display_scale, 2.0);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(stored->image.rfind(prefix, 0), 0u);
    const std::string b64 = stored->image.substr(prefix.size());
    // Base64 text is longer than what it decodes to, so its length is enough room.
    std::vector<uint8_t> png(b64.size());
    const int n = EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    ASSERT_GT(n, 0);
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is cut for each trailing '='. For
    // "QQ==" it returns 3, the padding is 4 - 1 - 1 = 2, and one byte stays.
    png.resize(static_cast<size_t>(n) - (b64.size() - b64.find_last_not_of('=') - 1));
    EXPECT_EQ(decode(png), pattern(8, 3, 0));

    struct Step {
        uint64_t revision;
        bool bad;
        uint64_t stored;
    };
    // Revision 8 stored; a late 7 is dropped; another 8 replaces it; a failed encoding keeps it.
    for (Step s : {Step{8, false, 8}, Step{7, false, 8}, Step{8, false, 8}, Step{9, true, 8}}) {
        ScrollPreviewRequest r = request(s.revision, static_cast<int64_t>(s.revision) * 10);
        // With no pixels the buffer no longer matches 8 x 3, which makes the encoding fail.
        if (s.bad) r.image.pixels.clear();
        // Reset before each step, or the true left by the step before would satisfy the check.
        idle = false;
        handle_scroll_preview_request(std::move(r), status, idle);
        EXPECT_TRUE(idle.load()) << s.revision;
        EXPECT_EQ(status.snapshot().detail_preview->revision, s.stored) << s.revision;
    }
    // Revision 0 and the two 8s count; the dropped 7 and the failed 9 do not.
    EXPECT_EQ(status.snapshot().preview_generation, 3u) << "one generation for every preview stored";
    EXPECT_EQ(status.snapshot().detail_preview->top, 80) << "the second revision 8 replaced the first";
}

TEST(ScrollPreview, ThreadHandlesPendingRequestsThenEnds) {
    auto status = std::make_shared<ScrollStatusCell>();
    auto idle = std::make_shared<std::atomic<bool>>(false);
    std::deque<ScrollPreviewRequest> queue;
    queue.push_back(request(1));
    queue.push_back(request(2, 20));
    // The queue needs no lock: it is filled before the thread starts and is not touched here
    // again. The captures are references, so the join has to come before they leave scope.
    std::thread thread([&] {
        run_scroll_preview_thread(
            [&]() -> std::optional<ScrollPreviewRequest> {
                // Returning nothing is what ends the thread and lets the join return.
                if (queue.empty()) return std::nullopt;
                ScrollPreviewRequest r = std::move(queue.front());
                queue.pop_front();
                return r;
            },
            status, idle);
    });
    thread.join();
    EXPECT_TRUE(idle->load());
    ASSERT_TRUE(status->snapshot().detail_preview);
    EXPECT_EQ(status->snapshot().detail_preview->revision, 2u);
    EXPECT_EQ(status->snapshot().detail_preview->top, 20);
}

}  // namespace
