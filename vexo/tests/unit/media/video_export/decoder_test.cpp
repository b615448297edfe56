// The decoders of a cut export on a real generated source: each is positioned on one cut before it
// plays, and every wait gives way to a cancel, a stopped partner worker or an encoder error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vexo/src/media/video_export_linux.h"

namespace vexo::media {
namespace {

namespace fs = std::filesystem;
// Times are compared in nanoseconds, GStreamer's unit, so 800 * kMs stands for 0.8 s.
constexpr std::uint64_t kMs = 1'000'000;

// A control nobody cancels.
VideoExportControl kNever;

// Three seconds of test pattern at 25 fps with a key frame every 10 pictures, and a 48 kHz tone.
class ExportDecoderTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one generated file and must not change it.
    // The process ID in the folder name keeps two test processes running at once from deleting
    // each other's source.
    static void SetUpTestSuite() {
        folder_ = new fs::path(fs::temp_directory_path() / ("vexo-export-decoder-" + std::to_string(::getpid())));
        fs::create_directories(*folder_);
        // -sc_threshold 0 turns off extra key frames at scene changes, so with both intervals at
        // 10 pictures the key frames fall at exactly 0, 0.4, 0.8 s and so on. The expected first
        // picture time below rests on that.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 "
            "-pix_fmt yuv420p -c:a aac -shortest '" +
            (*folder_ / "source.mp4").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete folder_;
    }
    static fs::path source() { return *folder_ / "source.mp4"; }

    struct Pulled {
        std::vector<std::uint64_t> times;
        std::size_t bytes = 0, largest = 0;
    };
    // Drains the decoder to its end, so it can be used once per decoder. A null sample means
    // either the end of the stream or ten seconds without data; the end-of-stream check after the
    // loop tells the two apart.
    static Pulled pull_all(ExportDecoder& decoder) {
        Pulled out;
        auto* sink = GST_APP_SINK(decoder.sink.get());
        while (GstSample* raw = gst_app_sink_try_pull_sample(sink, 10 * GST_SECOND)) {
            // The pulled sample comes with a reference the caller has to drop; the wrapper takes
            // it over, so each round releases its own sample.
            GstMiniRef<GstSample> sample(raw);
            auto time = sample_stream_time(sample.get());
            EXPECT_TRUE(time.ok()) << time.error().message;
            if (time.ok()) out.times.push_back(time.value());
            const std::size_t size = gst_buffer_get_size(gst_sample_get_buffer(sample.get()));
            out.bytes += size;
            out.largest = std::max(out.largest, size);
        }
        EXPECT_TRUE(gst_app_sink_is_eos(sink));
        return out;
    }

    static inline fs::path* folder_ = nullptr;
    // Stands for the flag a partner worker raises. gtest builds a new fixture for each test, so it
    // starts out false every time.
    std::atomic<bool> stopped_{false};
};

TEST_F(ExportDecoderTest, PicturesStartAtTheKeyFrameBeforeTheCutAndStopAtItsEnd) {
    auto decoder = start_export_decoder(source(), export_video_tail({64, 48}), kNever, 1.0, 2.0, stopped_, nullptr,
                                        true);
    ASSERT_TRUE(decoder.ok()) << decoder.error().chain();
    const Pulled pulled = pull_all(decoder.value());
    ASSERT_FALSE(pulled.times.empty());
    EXPECT_EQ(pulled.times.front(), 800 * kMs);  // key frames at 0.4 s steps
    // Pictures are 40 ms apart, so 1.96 s is the last one before the end; the picture at 2.0 s
    // itself does not belong to the cut.
    EXPECT_EQ(pulled.times.back(), 1960 * kMs);
    // (1960 - 800) / 40 + 1 = 30 pictures, of which the five from 800 to 960 ms lie before the cut
    // and come along because decoding has to begin at a key frame.
    EXPECT_EQ(pulled.times.size(), 30u);
    EXPECT_EQ(pulled.largest, std::size_t{64} * 48 * 4);  // scaled BGRA
}

TEST_F(ExportDecoderTest, SoundStartsExactlyAtTheCut) {
    // The last argument is false here and true in the picture test: without it the output begins
    // at the cut itself instead of at the key frame before it.
    auto decoder = start_export_decoder(source(), kExportAudioTail, kNever, 1.0, 1.5, stopped_, nullptr, false);
    ASSERT_TRUE(decoder.ok()) << decoder.error().chain();
    // Half a second is 24,000 frames of 4 bytes (two 16-bit channels), so about 96,000 bytes are
    // expected.
    const Pulled pulled = pull_all(decoder.value());
    ASSERT_FALSE(pulled.times.empty());
    EXPECT_EQ(pulled.times.front(), 1000 * kMs);
    // The end is met to within one AAC frame of 1024 samples.
    EXPECT_NEAR(double(pulled.bytes), 0.5 * 48000 * 4, 1024 * 4);
}

// The klass of every element the decoder's decodebin plugged, e.g. "Codec/Decoder/Video".
std::vector<std::string> plugged_classes(const ExportDecoder& decoder) {
    std::vector<std::string> out;
    // The walk has to be recursive, because decodebin keeps the elements it plugs inside itself,
    // below the top level of the pipeline.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(decoder.pipeline.get()));
    GValue item = G_VALUE_INIT;
    // Every result but OK ends the loop, including the resync reported when the pipeline changes
    // during the walk, so call this on a decoder that has settled, as the test does after
    // pull_all().
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (GstElementFactory* factory = gst_element_get_factory(element))
            out.emplace_back(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS));
        // Drops the element reference the iterator stored but keeps the value's type, so the next
        // round can fill it again.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return out;
}

bool has_class(const std::vector<std::string>& classes, std::string_view part) {
    return std::any_of(classes.begin(), classes.end(), [&](const std::string& c) { return c.find(part) != std::string::npos; });
}

TEST_F(ExportDecoderTest, EachWorkerDecodesOnlyTheStreamItFeeds) {
    // The sound worker's decoder once decoded every picture of the cut as well, only to drop them.
    auto sound = start_export_decoder(source(), kExportAudioTail, kNever, 1.0, 2.0, stopped_, nullptr, false);
    ASSERT_TRUE(sound.ok()) << sound.error().chain();
    // Draining first shows that the pipeline really worked, so the missing video decoder below is
    // not just the sign of one that never got going.
    EXPECT_GT(pull_all(sound.value()).bytes, 0u);
    const auto sound_classes = plugged_classes(sound.value());
    EXPECT_TRUE(has_class(sound_classes, "Decoder/Audio"));
    EXPECT_FALSE(has_class(sound_classes, "Decoder/Video"));

    auto pictures = start_export_decoder(source(), export_video_tail({64, 48}), kNever, 1.0, 2.0, stopped_, nullptr,
                                         true);
    ASSERT_TRUE(pictures.ok()) << pictures.error().chain();
    EXPECT_EQ(pull_all(pictures.value()).times.size(), 30u);
    const auto picture_classes = plugged_classes(pictures.value());
    EXPECT_TRUE(has_class(picture_classes, "Decoder/Video"));
    EXPECT_FALSE(has_class(picture_classes, "Decoder/Audio"));
}

TEST_F(ExportDecoderTest, WaitsGiveWayToCancelStopAndEncoderErrors) {
    VideoExportControl cancel;
    // The cancel is already set when the decoder is started, so the start itself has to report it,
    // not a later pull.
    cancel.request_cancel();
    auto cancelled = start_export_decoder(source(), kExportAudioTail, cancel, 0, 1, stopped_, nullptr,
                                          false);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message, "VIDEO_EXPORT_CANCELLED");

    stopped_ = true;
    auto stopped = start_export_decoder(source(), kExportAudioTail, kNever, 0, 1, stopped_, nullptr, false);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "Linux video export worker stopped");
    // Lowered again, or the next case would end with the stop message before its encoder error
    // could count.
    stopped_ = false;

    // An error on the encoder's bus, behind other messages that are dropped.
    GstRef<GstBus> bus(gst_bus_new());
    gst_bus_post(bus.get(), gst_message_new_eos(nullptr));
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_ENCODE, "encoder broke");
    // The message keeps its own copy of the error, so ours is freed right after. The null debug
    // text is what appears as "(no details)" in the expected message.
    gst_bus_post(bus.get(), gst_message_new_error(nullptr, error, nullptr));
    g_error_free(error);
    auto failed = start_export_decoder(source(), kExportAudioTail, kNever, 0, 1, stopped_, bus.get(), false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Linux video export failed: encoder broke (no details)");
    EXPECT_TRUE(check_export_bus(bus.get()).ok());  // the error was taken off the bus
}

TEST_F(ExportDecoderTest, UnusableSources) {
    const auto outcome = [&](const fs::path& path, std::string_view tail) {
        auto d = start_export_decoder(path, tail, kNever, 0, 1, stopped_, nullptr, false);
        return d.ok() ? std::string("ok") : d.error().message;
    };
    EXPECT_EQ(outcome(*folder_ / "missing.mp4", kExportAudioTail), "Could not prepare the Linux video decoder");
    EXPECT_EQ(outcome(source(), "no-such-element"),
              "Could not prepare Linux video export; check the installed GStreamer plugins");
    // The byte 0xff never occurs in UTF-8. No such file exists either, yet the message differs
    // from the one for missing.mp4, so the path's bytes are checked before the file is opened.
    EXPECT_EQ(outcome(fs::path("bad-\xff.mp4"), kExportAudioTail), "The media path is not UTF-8");
}

}  // namespace
}  // namespace vexo::media
