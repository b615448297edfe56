// Thumbnail rendering from real files: sizes, video frames decoded at the thumbnail size, the
// pixel cap, the frame wait, PNG output that decodes back to the same pixels, and why a file gave
// no thumbnail.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "vexo/src/serving/protocol_thumbnail.h"
#include "vexo/tests/unit/media/media_fixture.h"
#include "vexo/tests/unit/serving/protocol/library_fixture.h"

namespace vexo::protocol {
namespace {

using records::AssetKind;
namespace fs = std::filesystem;

// A size is fitted into a 640 by 640 box with its shape kept. Only images are enlarged: 600x400
// stays as it is for video, but as an image becomes 640 by 400 * 640 / 600 = 426.67, rounded to
// 427. A side never falls below 1, so 10000x1 gives 640x1 although 1 * 640 / 10000 would round to
// 0.
TEST(ThumbnailSize, VideoAndImageRules) {
    struct Case {
        std::uint64_t w, h;
        PixelSize video, image;
    } cases[] = {
        {1920, 1080, {640, 360}, {640, 360}},
        {1080, 1920, {360, 640}, {360, 640}},
        {600, 400, {600, 400}, {640, 427}},
        {100, 50, {100, 50}, {640, 320}},
        {640, 640, {640, 640}, {640, 640}},
        {10000, 1, {640, 1}, {640, 1}},
        {1, 10000, {1, 640}, {1, 640}},
        {0, 480, {1, 1}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(video_thumbnail_size(c.w, c.h), c.video) << c.w << "x" << c.h;
        // The image rule is asked only when both sides are non-zero, so the empty image size in
        // the 0x480 row is never compared. The video rule is asked for that row too and must
        // answer 1x1.
        if (c.w && c.h) EXPECT_EQ(image_thumbnail_size(c.w, c.h), c.image) << c.w << "x" << c.h;
    }
}

TEST(EncodePng, RoundTripsRgbAndRgba) {
    // Four pixels, row by row, with a different alpha in each. The third keeps blue at 255 under
    // alpha 0, so an encoder that multiplied colour by alpha or dropped the colour of see-through
    // pixels would fail the comparison below.
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
    // The 8 is the length of a row in bytes and the 4 is the bytes per pixel: 2 pixels * 4 = 8.
    auto png = encode_png(rgba, 2, 2, 8, 4);
    ASSERT_TRUE(png.ok());
    auto dir = testing::fresh_dir("encode");
    testing::write_bytes(dir / "a.png", png.value());
    GdkPixbuf* back = gdk_pixbuf_new_from_file((dir / "a.png").c_str(), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(back));
    const guchar* p = gdk_pixbuf_read_pixels(back);
    const int stride = gdk_pixbuf_get_rowstride(back);
    // The decoded rows are stepped by the pixbuf's own stride, which may include padding, while
    // the source rows are exactly 8 bytes apart. Using 8 for both could read padding as pixels.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(p[y * stride + i], rgba[y * 8 + i]);
    g_object_unref(back);
    fs::remove_all(dir);
    // The same picture with a 4-byte row: two RGBA pixels need 8, so the encoder has to refuse it
    // rather than read rows that overlap.
    auto short_rows = encode_png(rgba, 2, 2, 4, 4);
    ASSERT_FALSE(short_rows.ok());
    EXPECT_EQ(short_rows.error().failure, ThumbnailFailure::invalid_picture);
}

TEST(ThumbnailError, EachFailureHasItsText) {
    using F = ThumbnailFailure;
    const std::pair<F, std::string_view> fixed[] = {
        {F::no_decoder_for_extension, "no image decoder for this file extension"},
        {F::size_unreadable, "the image size could not be read"},
        {F::too_many_pixels, "the image has too many pixels for a thumbnail"},
        {F::not_opened, "the image could not be opened"},
        {F::no_decoder, "no decoder"},
        {F::not_read, "the image could not be read"},
        {F::no_picture, "the image has no picture"},
        {F::unsupported_layout, "unsupported pixel layout"},
        {F::not_scaled, "the image could not be scaled"},
        {F::video_not_probed, "the video could not be probed"},
        {F::no_message_bus, "the decoder has no message bus"},
        {F::no_frame_in_time, "no video frame was decoded in time"},
        {F::frame_too_small, "the decoded frame is too small"},
        {F::invalid_picture, "invalid picture for PNG encoding"},
        {F::no_png_encoder, "PNG encoder unavailable"},
        {F::png_encoding_failed, "PNG encoding failed"},
    };
    // The text is checked by both routes, the free function and an error object built from the
    // failure alone, so the two cannot drift apart.
    for (const auto& [failure, text] : fixed) {
        EXPECT_EQ(fixed_message(failure), text);
        EXPECT_EQ(ThumbnailError(failure).message(), text);
    }
    // The wrapping ones show what they wrap: the decoder's words, a media error's whole chain.
    EXPECT_EQ(fixed_message(F::decoder), "");
    EXPECT_EQ(fixed_message(F::media), "");
    EXPECT_EQ(ThumbnailError::decoder_text("Not a PNG file").message(), "Not a PNG file");
    EXPECT_EQ(ThumbnailError(media::media_error("Decoding failed", media::media_error("no element"))).message(),
              "Decoding failed: no element");
}

TEST(ImageThumbnail, FormatsAndRefusals) {
    auto dir = testing::fresh_dir("images");
    testing::write_bytes(dir / "wide.png", testing::make_png(100, 50));
    testing::write_bytes(dir / "pixel.gif", testing::tiny_gif());
    // Valid GIF bytes under a .png name, and below it a valid PNG with no extension. The contents
    // of both are good, so only the name can cause the refusals expected further down.
    testing::write_bytes(dir / "gif-named.png", testing::tiny_gif());
    testing::write_bytes(dir / "noext", testing::make_png(10, 10));
    testing::write_bytes(dir / "picture.svg", {'<', 's', 'v', 'g', '/', '>'});

    auto wide = make_thumbnail_png(AssetKind::Image, dir / "wide.png");
    ASSERT_TRUE(wide.ok()) << wide.error().message();
    // Enlarged by 640 / 100 = 6.4, which takes the height from 50 to 320.
    EXPECT_EQ(testing::png_size(wide.value()), (PixelSize{640, 320}));
    auto gif = make_thumbnail_png(AssetKind::Gif, dir / "pixel.gif");
    ASSERT_TRUE(gif.ok()) << gif.error().message();
    EXPECT_EQ(testing::png_size(gif.value()), (PixelSize{640, 640}));
    auto spoiled = testing::make_png(64, 64);  // its pixel data no longer matches the checksum
    // The PNG signature and header chunk end at offset 33, so bytes 50 to 59 lie beyond them and
    // the size can still be read. That is why this file is expected to fail in the decoder and not
    // as size_unreadable. XOR with a non-zero value changes every byte it touches.
    for (std::size_t i = 50; i < 60; ++i) spoiled[i] ^= 0x55;
    testing::write_bytes(dir / "spoiled.png", spoiled);
    struct Case {
        const char* file;
        ThumbnailFailure failure;
    } cases[] = {
        // The decoder is the one the extension names, not a guess from the content.
        {"gif-named.png", ThumbnailFailure::decoder},
        {"noext", ThumbnailFailure::no_decoder_for_extension},
        {"picture.svg", ThumbnailFailure::no_decoder_for_extension},
        {"missing.png", ThumbnailFailure::size_unreadable},
        {"spoiled.png", ThumbnailFailure::decoder},
    };
    // The rows stop at different stages. missing.png is never written, but its extension names a
    // decoder, so it gets as far as reading the size; noext and picture.svg are turned away on
    // their names.
    for (const auto& c : cases) {
        auto r = make_thumbnail_png(AssetKind::Image, dir / c.file);
        ASSERT_FALSE(r.ok()) << c.file;
        EXPECT_EQ(r.error().failure, c.failure) << c.file << ": " << r.error().message();
        // This matters most for the decoder rows: that failure has no fixed text, so an empty
        // message would mean the decoder's own words were lost.
        EXPECT_FALSE(r.error().message().empty()) << c.file;
    }
    fs::remove_all(dir);
}

// A PNG whose header claims 20000 × 20000 pixels: refused from the header, before any decoding.
TEST(ImageThumbnail, PixelCapRefusesHugeImages) {
    auto dir = testing::fresh_dir("bomb");
    auto png = testing::make_png(1, 1);
    // PNG integers are big-endian, so the highest byte goes first: 20000 is 0x4E20 and is stored
    // as 00 00 4E 20.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    // Width starts at 16, after the 8-byte signature, the 4-byte chunk length and the 4-byte type.
    // Height follows at 20, and the checksum sits at 29, after the 13 data bytes.
    put32(16, 20000);
    put32(20, 20000);
    // The header's checksum covers the type and the 13 data bytes.
    put32(29, std::uint32_t(crc32(0, png.data() + 12, 17)));
    testing::write_bytes(dir / "bomb.png", png);
    int w = 0, h = 0;
    // Shows that gdk-pixbuf still accepts the altered header and reports the claimed width.
    // Without this, a refusal below could come from a broken file instead of the pixel cap.
    ASSERT_NE(gdk_pixbuf_get_file_info((dir / "bomb.png").c_str(), &w, &h), nullptr);
    ASSERT_EQ(w, 20000);
    auto r = make_thumbnail_png(AssetKind::Image, dir / "bomb.png");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().failure, ThumbnailFailure::too_many_pixels);
    fs::remove_all(dir);
}

// The clips are encoded once for the whole suite and shared by its tests, which may add files to
// the directory but must leave the three clips alone.
class VideoThumbnail : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GStreamer has to be initialised before any pipeline is built, so this comes ahead of the
        // clips.
        gst_init(nullptr, nullptr);
        dir_ = new fs::path(testing::fresh_dir("videos"));
        media::testing::make_media(media::testing::mp4_description(1920, 1080, 3), *dir_ / "wide.mp4");
        media::testing::make_media(media::testing::mp4_description(1080, 1920, 3), *dir_ / "tall.mp4");
        media::testing::make_media(media::testing::mp4_description(600, 400, 3), *dir_ / "small.mp4");
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    // A pointer, so that the directory is made in SetUpTestSuite and not during static
    // initialisation; TearDownTestSuite deletes the files first and then the path.
    static fs::path* dir_;
};
fs::path* VideoThumbnail::dir_ = nullptr;

// The expected sizes follow the video rule: the two large clips shrink to a longest side of 640,
// and 600x400 is not enlarged.
TEST_F(VideoThumbnail, OneFrameAtTheThumbnailSize) {
    struct Case {
        const char* file;
        PixelSize size;
    } cases[] = {{"wide.mp4", {640, 360}}, {"tall.mp4", {360, 640}}, {"small.mp4", {600, 400}}};
    for (const auto& c : cases) {
        auto png = make_thumbnail_png(AssetKind::Video, *dir_ / c.file);
        ASSERT_TRUE(png.ok()) << c.file << ": " << png.error().message();
        EXPECT_EQ(testing::png_size(png.value()), c.size) << c.file;
    }
}

TEST_F(VideoThumbnail, FailuresFail) {
    testing::write_bytes(*dir_ / "junk.mp4", {'j', 'u', 'n', 'k'});
    // A file that is no video and a path that does not exist must end in the same failure.
    for (const char* file : {"junk.mp4", "absent.mp4"}) {
        auto r = make_thumbnail_png(AssetKind::Video, *dir_ / file);
        ASSERT_FALSE(r.ok()) << file;
        EXPECT_EQ(r.error().failure, ThumbnailFailure::video_not_probed) << file << ": " << r.error().message();
    }
    // No frame within the wait: a failure, not a hang.
    auto late = make_thumbnail_png(AssetKind::Video, *dir_ / "wide.mp4", std::chrono::milliseconds(0));
    // wide.mp4 gives a thumbnail in the test above with the default wait, so the zero wait is the
    // only thing that can make it fail here.
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().failure, ThumbnailFailure::no_frame_in_time) << late.error().message();
}

}  // namespace
}  // namespace vexo::protocol
