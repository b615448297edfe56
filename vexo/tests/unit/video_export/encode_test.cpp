// One cut of a generated source through the export encoder: its two inputs fed from the decoders
// on threads of their own, as the export's workers do, and the finished MP4 inspected and decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vexo/src/media/video_export_linux.h"

namespace vexo::media {
namespace {

namespace fs = std::filesystem;
// For calls that must not be cancelled: it answers false every time it is asked.
const ExportCancelled kNever = [] { return false; };

// Gives each test a folder of its own and the steps of an export: generate a source with ffmpeg,
// export a cut of it, and decode single pictures for comparison. The ffmpeg command must be on the
// path, with libx264 and, for sound, AAC.
class ExportEncodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test's name keep test processes running side by side out of each other's
        // folders.
        folder_ = fs::temp_directory_path() /
                  ("vexo-export-encode-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path generate(const std::string& name, const std::string& video, bool audio, const std::string& extra = "") {
        const fs::path path = folder_ / name;
        // The command goes through the shell. The path is quoted, but `extra` is not, so it can
        // carry several options; it stands after the inputs and therefore applies to the output.
        std::string command = "ffmpeg -v error -y -f lavfi -i " + video;
        if (audio) command += " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -c:a aac -shortest";
        // A key frame comes at least every 10 pictures. At 25 pictures a second that is every 0.4
        // s, so a cut at 1.0 s starts between key frames, which the first test needs.
        command += " -c:v libx264 -g 10 -pix_fmt yuv420p " + extra + " '" + path.string() + "'";
        // EXPECT and not ASSERT, since gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // The first picture at or after `at` seconds, decoded as BGRA of `size`.
    std::vector<std::uint8_t> picture_at(const fs::path& path, double at, ExportSize size) {
        std::atomic<bool> stopped{false};
        // The window of 0.2 s spans five pictures at 25 a second, though only the first one is
        // pulled.
        auto decoder = start_export_decoder(path, export_video_tail(size), kNever, at, at + 0.2, stopped, nullptr,
                                            false);
        EXPECT_TRUE(decoder.ok()) << decoder.error().chain();
        if (!decoder.ok()) return {};
        // The timeout turns a stalled decoder into an empty result instead of a hang.
        // mean_difference scores an empty picture as 255, so the comparison then fails.
        GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(decoder->sink.get()), 10 * GST_SECOND));
        if (!sample) return {};
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        // The bytes are copied out while the buffer is mapped; the mapped pointer must not be used
        // after the unmap.
        std::vector<std::uint8_t> out(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        return out;
    }

    // Exports [start, end) of `source` at `size`, feeding pictures and sound from two threads.
    MediaResult<void> export_cut(const fs::path& source, const fs::path& output, double start, double end,
                                 ExportSize size, bool audio) {
        std::ofstream(output).close();
        ExportEncoder encoder = TRY(prepare_export_encoder(output, size, audio));
        // The pipeline has to play before anything is fed. Otherwise its queues do not drain and
        // the feeding threads would wait on a full queue.
        if (!encoder.pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("could not play"));
        const std::uint64_t start_ns = TRY(seconds_to_nanoseconds(start));
        // Shared by both workers and their decoders, so that a failure on one side ends the waits
        // of the other.
        std::atomic<bool> stopped{false};
        // Each thread writes only its own result, and both are read only after the joins, so they
        // need no lock.
        MediaResult<void> pictures, sound;
        auto run = [&](MediaResult<void>& result, auto&& body) {
            result = body();
            if (!result.ok()) stopped = true;
        };
        std::thread video([&] {
            run(pictures, [&]() -> MediaResult<void> {
                ExportDecoder d = TRY(start_export_decoder(source, export_video_tail(size), kNever, start, end,
                                                           stopped, encoder.bus.get(), true));
                // The pull blocks until a sample arrives and returns null at the end of the
                // stream, which ends the loop.
                while (GstSample* raw = gst_app_sink_pull_sample(GST_APP_SINK(d.sink.get()))) {
                    GstMiniRef<GstSample> sample(raw);
                    const std::uint64_t t = TRY(sample_stream_time(sample.get()));
                    if (t < start_ns) continue;  // before the cut: decoded from the key frame only
                    // The sample's own buffer may be shared, so the new timestamps go on a copy.
                    GstBuffer* buffer = gst_buffer_copy(gst_sample_get_buffer(sample.get()));
                    // Output time starts at zero: with a cut from 1.0 s, the picture at 1.04 s is
                    // stamped 40 ms.
                    GST_BUFFER_PTS(buffer) = t - start_ns;
                    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
                    TRY(feed_export_encoder(encoder.video.get(), buffer, export_video_queue_bytes(size), kNever,
                                            stopped, encoder.bus.get()));
                }
                // Each input must be told that it has ended before the MP4 can be completed. A
                // worker that fails returns before this, and finish_export_mp4 is then not called.
                gst_app_src_end_of_stream(GST_APP_SRC(encoder.video.get()));
                return {};
            });
        });
        std::thread audio_thread([&] {
            // Without sound the result keeps its default value, which the check after the joins
            // accepts as success.
            if (!audio) return;
            run(sound, [&]() -> MediaResult<void> {
                ExportDecoder d = TRY(start_export_decoder(source, kExportAudioTail, kNever, start, end, stopped,
                                                           encoder.bus.get(), false));
                // Counts sample frames, not bytes, from the start of the cut. Each push returns
                // the position for the next one, so the sound starts at zero just as the pictures
                // do.
                std::uint64_t position = 0;
                while (GstSample* raw = gst_app_sink_pull_sample(GST_APP_SINK(d.sink.get()))) {
                    GstMiniRef<GstSample> sample(raw);
                    GstMapInfo map;
                    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
                    gst_buffer_map(buffer, &map, GST_MAP_READ);
                    auto pushed = push_export_audio(encoder.audio.get(), {map.data, map.size}, position, kNever,
                                                    stopped, encoder.bus.get());
                    gst_buffer_unmap(buffer, &map);
                    // Unwrapped only after the unmap, because TRY returns at once on an error and
                    // would leave the buffer mapped.
                    position = TRY(std::move(pushed));
                }
                gst_app_src_end_of_stream(GST_APP_SRC(encoder.audio.get()));
                return {};
            });
        });
        video.join();
        audio_thread.join();
        // When both workers failed, the picture error is the one reported.
        if (!pictures.ok()) return pictures;
        if (!sound.ok()) return sound;
        return finish_export_mp4(encoder.bus.get(), kNever);
    }

    fs::path folder_;
};

// Mean absolute difference per byte, from 0 for equal pictures to 255. Pictures of unequal size,
// or empty ones, get the maximum, so a failed decode cannot pass as a match.
double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

TEST_F(ExportEncodeTest, OneCutWithSoundBecomesAnMp4OfExactlyThatCut) {
    const fs::path source = generate("source.mp4", "testsrc=size=160x120:rate=25:duration=3", true);
    auto info = inspect_export_source(source);
    ASSERT_TRUE(info.ok()) << info.error().chain();
    EXPECT_EQ(info->width, 160u);
    EXPECT_TRUE(info->has_audio);

    const fs::path output = folder_ / "export.mp4";
    const ExportSize size{160, 120};
    auto exported = export_cut(source, output, 1.0, 2.0, size, true);
    ASSERT_TRUE(exported.ok()) << exported.error().chain();

    auto result = inspect_export_source(output);
    ASSERT_TRUE(result.ok()) << result.error().chain();
    EXPECT_EQ(result->width, 160u);
    EXPECT_EQ(result->height, 120u);
    EXPECT_TRUE(result->has_audio);
    // The tolerance is a little over one picture, which lasts 0.04 s at 25 a second.
    EXPECT_NEAR(result->duration_seconds, 1.0, 0.05);

    // The cut's first picture is the source's picture at 1 s, not the key frame decoded before it.
    const auto first = picture_at(output, 0, size);
    const double to_cut = mean_difference(first, picture_at(source, 1.0, size));
    // With a key frame every 10 pictures, picture 20 at 0.8 s is the one decoding starts from for
    // a cut at 1.0 s. The test picture changes little over 0.2 s, so the limit of 4.0 is backed by
    // a direct comparison of the two.
    const double to_key = mean_difference(first, picture_at(source, 0.8, size));
    EXPECT_LT(to_cut, 4.0);
    EXPECT_LT(to_cut, to_key);
}

TEST_F(ExportEncodeTest, SilentSourceGivesSilentCopy) {
    const fs::path source = generate("silent.mp4", "testsrc=size=96x64:rate=25:duration=2", false);
    const fs::path output = folder_ / "export.mp4";
    // This cut starts on a key frame, picture 10 at 0.4 s, and runs for 20 pictures or 0.8 s.
    auto exported = export_cut(source, output, 0.4, 1.2, {96, 64}, false);
    ASSERT_TRUE(exported.ok()) << exported.error().chain();
    auto result = inspect_export_source(output);
    ASSERT_TRUE(result.ok()) << result.error().chain();
    EXPECT_FALSE(result->has_audio);
    EXPECT_NEAR(result->duration_seconds, 0.8, 0.05);
}

TEST_F(ExportEncodeTest, SourcesAnExportCannotTake) {
    // Reduces an inspection to one string, so a source that is wrongly accepted shows up as "ok"
    // in the failed comparison.
    const auto outcome = [](const fs::path& path) {
        auto r = inspect_export_source(path);
        return r.ok() ? std::string("ok") : r.error().message;
    };
    EXPECT_EQ(outcome(generate("anamorphic.mp4", "testsrc=size=160x96:rate=25:duration=1", false,
                               "-vf setsar=4/3")),
              "Linux editing requires square-pixel video; anamorphic input is not supported");
    EXPECT_EQ(outcome(generate("interlaced.mp4", "testsrc=size=160x96:rate=25:duration=1", false,
                               "-flags +ildct+ilme -x264opts interlaced=1")),
              "Interlaced video is not supported by Linux editing");
    // The width is even because yuv420p halves it for colour. A height of 16 and only two pictures
    // (5 a second for 0.4 s) keep the oversized source small.
    EXPECT_EQ(outcome(generate("wide.mp4", "color=size=8194x16:rate=5:duration=0.4", false)),
              "Video dimensions exceed the Linux editing limit");
}

TEST_F(ExportEncodeTest, FeedingRefusesWhatCannotFitAndGivesWayToCancel) {
    const fs::path output = folder_ / "export.mp4";
    std::ofstream(output).close();
    auto encoder = prepare_export_encoder(output, {64, 48}, true);
    ASSERT_TRUE(encoder.ok()) << encoder.error().chain();
    std::atomic<bool> stopped{false};
    std::vector<std::uint8_t> sound(200'000);
    // A buffer larger than the whole queue could never fit, so it is refused at once instead of
    // waiting for room.
    auto big = push_export_audio(encoder->audio.get(), sound, 0, kNever, stopped, nullptr);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message, "A decoded media buffer exceeds the export queue limit");

    // Not playing, so the queue never drains: the waits end on cancel and on a stopped partner.
    sound.resize(100'000);
    auto first = push_export_audio(encoder->audio.get(), sound, 0, kNever, stopped, nullptr);
    ASSERT_TRUE(first.ok()) << first.error().chain();
    // Four bytes make one sample frame: 100,000 / 4 = 25,000. The queue now holds this buffer, and
    // a second one of the same size does not fit beside it.
    EXPECT_EQ(first.value(), 25'000u);
    std::atomic<int> asked{0};
    // The callback answers false three times and true on the fourth, so the push must keep asking
    // while it waits.
    auto cancelled = push_export_audio(encoder->audio.get(), sound, first.value(), [&] { return ++asked > 3; },
                                       stopped, nullptr);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message, "VIDEO_EXPORT_CANCELLED");
    // Set only after the cancel case. The next push is never cancelled, so this flag alone has to
    // end its wait, and with a different message.
    stopped = true;
    auto partner = push_export_audio(encoder->audio.get(), sound, first.value(), kNever, stopped, nullptr);
    ASSERT_FALSE(partner.ok());
    EXPECT_EQ(partner.error().message, "Linux video export worker stopped");
}

}  // namespace
}  // namespace vexo::media
