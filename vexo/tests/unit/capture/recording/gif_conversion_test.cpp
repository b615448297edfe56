// Video to GIF with real pipelines: the output size rule, the frame delays that keep 12 fps exact,
// a whole conversion read back with the GIF decoder, and a cancel that leaves no file.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "vexo/src/capture/gif_conversion.h"
#include "vexo/tests/unit/media/media_fixture.h"

namespace vexo::gif {
namespace {

namespace fs = std::filesystem;

// GIF delays are whole hundredths of a second and 100 / 12 is 8.33, so no constant delay keeps the
// rate. Differences between rounded running totals do: 8.33, 16.67 and 25 round to 8, 17 and 25,
// which gives the delays 8, 9, 8, and the rounding error does not pile up.
TEST(GifTiming, DelaysRun898AndAddUpToTheFrameCount) {
    GifFrameTiming timing(12);
    std::vector<std::uint32_t> delays;
    std::uint32_t sum = 0;
    for (int i = 0; i < 12; ++i) sum += delays.emplace_back(timing.next_delay());
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8}));
    EXPECT_EQ(sum, 100u);
    // The same object runs on, since it carries its position from frame to frame: 1200 more frames
    // must add exactly 1200 × 100 / 12 = 10000.
    for (int i = 12; i < 1212; ++i) sum += timing.next_delay();
    EXPECT_EQ(sum, 10100u);  // 1212 frames at 12 fps: 101 s
}

// The longer side comes down to 720 and the other follows: 1080 × 720 / 1920 = 405. A picture
// already within the limit keeps its size. A side that would round to 0 becomes 1 (2000 × 1 would
// give 0.36), and 0 × 50 gives 1 × 1 rather than keeping its 50.
TEST(GifSizeRule, LongestEdgeAtMost720) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    } cases[] = {{1920, 1080, 720, 405}, {1080, 1920, 405, 720}, {2000, 1, 720, 1}, {1, 2000, 1, 720},
                 {640, 480, 640, 480},   {720, 720, 720, 720},   {0, 50, 1, 1},     {721, 720, 720, 719}};
    for (const auto& c : cases) {
        const GifSize got = gif_output_size(c.w, c.h);
        EXPECT_EQ(got.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(got.height, c.want_h) << c.w << "x" << c.h;
    }
}

TEST(GifQuantizer, KeepsFewColoursExactAndMapsEachPixelToItsNearest) {
    // Four flat colours: each must come back as itself within the quantizer's rounding.
    const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {250, 250, 250}};
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 64 * 64; ++i) {
        // i / 64 is the row, so the picture is four flat bands of 16 rows: row 20 takes
        // colours[1]. The check below has to use the same expression.
        const auto* c = colours[(i / 64 / 16) % 4];
        rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    }
    const QuantizedFrame q = quantize_rgba(rgba);
    ASSERT_EQ(q.indices.size(), 64u * 64u);
    // The palette is full size even for four colours, so a one-byte index cannot run past its end.
    ASSERT_EQ(q.palette.size(), 256u * 3u);
    for (std::size_t i = 0; i < q.indices.size(); ++i) {
        const auto* want = colours[(i / 64 / 16) % 4];
        for (int ch = 0; ch < 3; ++ch)
            ASSERT_NEAR(q.palette[q.indices[i] * 3 + ch], want[ch], 6) << "pixel " << i << " channel " << ch;
    }
}

// The quantizer's exact output for generated pictures, pinned: a faster training loop must give the
// same palette and the same index for every pixel, so the GIFs made keep their bytes.
std::uint64_t fnv1a(std::uint64_t h, const std::vector<std::uint8_t>& bytes) {
    // h comes from the caller, so the hash of one buffer can be the start for the next. The
    // product wraps at 64 bits, which unsigned arithmetic defines.
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// The picture follows from the arguments alone, in integer arithmetic, so the pinned hashes can be
// reproduced. Changing a formula here changes the input they were taken from.
std::vector<std::uint8_t> generated_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The step is taken at each pixel, also where the noise goes unused. Moving it into
            // the branch that reads it would give other noise and other hashes.
            seed = seed * 1103515245u + 12345u;
            // Smooth ramps, flat blocks and noise: every branch of the training and the search.
            const bool block = (x / 24 + y / 16) % 3 == 0;
            const auto r = static_cast<std::uint8_t>(block ? 40 : x * 255 / w);
            const auto g = static_cast<std::uint8_t>(block ? 200 : y * 255 / h);
            // Noise comes from the seed's top byte, because the low bits of such a generator
            // repeat after short periods.
            const auto b = static_cast<std::uint8_t>((x + y) % 7 == 0 ? seed >> 24 : (x ^ y) & 0xff);
            rgba.insert(rgba.end(), {r, g, b, 255});
        }
    return rgba;
}

TEST(GifQuantizer, PaletteAndIndicesOfGeneratedPicturesArePinned) {
    struct Case {
        std::uint32_t w, h, seed;
        int factor;
        std::uint64_t want;
    } cases[] = {
        {160, 90, 1, 10, 0xba67016726e7f286}, // a frame's usual sampling, stepping by a prime
        {160, 90, 2, 1, 0x39277888fdecdec8},  // every pixel trained on
        {20, 20, 3, 10, 0x62504bef44f816b8},  // fewer pixels than the smallest prime step
        {499, 2, 4, 10, 0x1609e8905885928},   // a count the first prime divides
    };
    for (const auto& c : cases) {
        const QuantizedFrame q = quantize_rgba(generated_picture(c.w, c.h, c.seed), c.factor);
        // One chained hash covers both parts, palette first; swapping them would need new pinned
        // values.
        const std::uint64_t got = fnv1a(fnv1a(0xcbf29ce484222325ull, q.palette), q.indices);
        EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " factor " << c.factor << std::hex << " got 0x" << got;
    }
}

class GifConversion : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
        // The converter puts its temporary GIF under TMPDIR, so pointing that at the scratch
        // directory lets gif_files() see a leftover.
        dir_ = media::testing::scratch_dir();
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<fs::path> gif_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".gif") out.push_back(e.path());
        return out;
    }
    fs::path dir_;
};

TEST_F(GifConversion, OneSecondOf1080pBecomes720x405WithTwelveTimedFramesLoopingForever) {
    const fs::path video = dir_ / "source.mp4";
    media::testing::make_media(media::testing::mp4_description(1920, 1080, 30), video);
    std::vector<std::string> phases;
    double last_encoding = -1;
    auto made = convert_video_to_gif(video, new_cancel_flag(),
                                     [&](std::string_view phase, std::optional<double> progress) {
                                         // A phase is reported many times as progress moves, so it
                                         // is stored when it changes. The list then shows the
                                         // order and that no phase comes back.
                                         if (phases.empty() || phases.back() != phase) phases.emplace_back(phase);
                                         if (phase == "encoding" && progress) last_encoding = *progress;
                                     });
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(phases, (std::vector<std::string>{"checking", "encoding", "finalizing"}));
    EXPECT_DOUBLE_EQ(last_encoding, 1.0);
    EXPECT_EQ(made.value().width, 720u);
    EXPECT_EQ(made.value().height, 405u);
    EXPECT_DOUBLE_EQ(made.value().duration_seconds, 1.0);
    const fs::path path = made.value().file.path();
    EXPECT_EQ(path.filename().string().rfind("vexo-linux-gif-", 0), 0u);

    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 720);
    EXPECT_EQ(gif->SHeight, 405);
    ASSERT_EQ(gif->ImageCount, 12);
    std::vector<int> delays;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
        delays.push_back(control.DelayTime);
        EXPECT_EQ(control.DisposalMode, DISPOSE_BACKGROUND);
    }
    EXPECT_EQ(delays, (std::vector<int>{8, 9, 8, 8, 9, 8, 8, 9, 8, 8, 9, 8}));
    // The decoder files the blocks before the first image with that image.
    bool loops = false;
    const SavedImage& first = gif->SavedImages[0];
    // The loop block is an application extension whose data follows as the next extension block,
    // so the search stops one short of the end. The three data bytes are an id and the loop count,
    // low byte first; a count of 0 repeats forever.
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i)
        if (first.ExtensionBlocks[i].Function == APPLICATION_EXT_FUNC_CODE &&
            std::string(reinterpret_cast<const char*>(first.ExtensionBlocks[i].Bytes), 11) == "NETSCAPE2.0")
            loops = first.ExtensionBlocks[i + 1].ByteCount == 3 && first.ExtensionBlocks[i + 1].Bytes[1] == 0 &&
                    first.ExtensionBlocks[i + 1].Bytes[2] == 0;
    EXPECT_TRUE(loops) << "the NETSCAPE loop block";
    DGifCloseFile(gif, &error);

    { auto dropped = std::move(made.value().file); }
    EXPECT_TRUE(gif_files().empty()) << "the result's file goes when it is dropped";
}

TEST_F(GifConversion, CancelDuringEncodingLeavesNoFileAndAVideoWithoutDurationIsRefused) {
    const fs::path video = dir_ / "source.mp4";
    media::testing::make_media(media::testing::mp4_description(320, 240, 60), video);
    auto cancel = new_cancel_flag();
    auto made = convert_video_to_gif(video, cancel, [&](std::string_view phase, std::optional<double> progress) {
        // Cancelling from inside the progress callback makes sure that encoding is under way.
        // Later reports may cancel again, which the flag accepts, so the result is ignored.
        if (phase == "encoding" && progress && *progress > 0.2) (void)move_gif_cancel(*cancel, GifCancelEvent::cancel);
    });
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), kCancelled);
    EXPECT_TRUE(gif_files().empty());

    (void)move_gif_cancel(*cancel, GifCancelEvent::cancel);
    // A flag that is already cancelled at the start ends the conversion the same way, and an empty
    // callback is accepted.
    EXPECT_EQ(convert_video_to_gif(video, cancel, {}).error(), kCancelled);

    // A raw H.264 byte stream has no container to state a duration. How far its inspection gets
    // decides the message, so the check below accepts either one.
    const fs::path raw = dir_ / "stream.h264";
    media::testing::make_media(
        "videotestsrc num-buffers=10 ! x264enc ! video/x-h264,stream-format=byte-stream ! filesink name=output", raw);
    auto refused = convert_video_to_gif(raw, nullptr, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error() == "The source video has no positive duration." ||
                refused.error() == "Could not inspect the source video.")
        << refused.error();
}

}  // namespace
}  // namespace vexo::gif
