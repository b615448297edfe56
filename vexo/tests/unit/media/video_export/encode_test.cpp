// One cut of a generated source through the export encoder: its two inputs fed from the decoders
// on threads of their own, as the export's workers do, and the finished MP4 inspected and decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vexo/src/media/video_export_linux.h"
#include "vexo/tests/unit/media/video_export/pictures.h"

namespace vexo::media {
namespace {

namespace fs = std::filesystem;
using testing::mean_difference;
using testing::picture_at;
// A control nobody cancels.
VideoExportControl kNever;

// Gives each test a folder of its own and points TMPDIR into it. The environment belongs to the
// whole process, so these tests cannot run side by side on threads of one process.
class ExportEncodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the later setenv may invalidate the pointer from getenv. An
        // empty optional records that the variable was not set at all.
        if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
        // temp_directory_path() reads TMPDIR itself, so the folder has to be worked out before the
        // variable is changed.
        folder_ = fs::temp_directory_path() /
                  ("vexo-export-encode-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_ / "tmp");
        // The export's temporaries go here, so the test sees exactly what it leaves behind.
        ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // Has to be put back before the next test, whose own folder would otherwise be placed
        // under the one removed here.
        if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        fs::remove_all(folder_);
    }

    // Looks at the top level of the export's temporary folder only; generated sources lie one
    // level higher and do not count.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_ / "tmp")) names.push_back(e.path().filename());
        return names;
    }

    // Each request gets a control of its own, so a cancel in one cannot reach another. Tests that
    // watch progress or cancel midway replace it.
    ExportRequest request(const fs::path& source, std::vector<VideoSegment> segments) const {
        ExportRequest r;
        r.source = source;
        r.segments = std::move(segments);
        r.control = std::make_shared<VideoExportControl>();
        return r;
    }

    // `extra` comes after the default options, and ffmpeg takes the last of a repeated option, so
    // "-pix_fmt yuv444p" passed here overrides yuv420p.
    fs::path generate(const std::string& name, const std::string& video, bool audio, const std::string& extra = "") {
        const fs::path path = folder_ / name;
        std::string command = "ffmpeg -v error -y -f lavfi -i " + video;
        // The sine input has no duration and would run forever; -shortest ends the file with the
        // video.
        if (audio) command += " -f lavfi -i sine=frequency=440:sample_rate=48000 -c:a aac -shortest";
        command += " -c:v libx264 -g 10 -pix_fmt yuv420p " + extra + " '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // All the sound of `path` as S16LE stereo frames at 48 kHz.
    std::vector<std::int16_t> sound_of(const fs::path& path, double duration) {
        std::atomic<bool> stopped{false};
        auto decoder = start_export_decoder(path, kExportAudioTail, kNever, 0, duration, stopped, nullptr, false);
        EXPECT_TRUE(decoder.ok()) << decoder.error().chain();
        std::vector<std::int16_t> out;
        if (!decoder.ok()) return out;
        while (GstSample* raw = gst_app_sink_try_pull_sample(GST_APP_SINK(decoder->sink.get()), 10 * GST_SECOND)) {
            GstMiniRef<GstSample> sample(raw);
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
            // map.size counts bytes, so half of it is the number of 16-bit samples. Each frame
            // adds two entries, left and right, which is why callers divide the size by 2 to get
            // frames.
            out.insert(out.end(), samples, samples + map.size / 2);
            // The samples have been copied out by now; the mapped memory must not be used after
            // this.
            gst_buffer_unmap(buffer, &map);
        }
        return out;
    }

    fs::path folder_;
    std::optional<std::string> saved_tmpdir_;
};

TEST_F(ExportEncodeTest, ThreeCutsBecomeOneMp4OfExactlyTheKeptRanges) {
    const fs::path source = generate("source.mp4", "testsrc=size=160x120:rate=25:duration=6", true);
    auto info = inspect_export_source(source);
    ASSERT_TRUE(info.ok()) << info.error().chain();
    EXPECT_EQ(info->width, 160u);
    EXPECT_TRUE(info->has_audio);

    // Cuts of 1 s, 2 s and 1.5 s: 4.5 s; the last starts between two pictures (at 25 fps).
    auto r = request(source, {{1.0, 2.0, 1}, {2.0, 4.0, 1}, {4.21, 5.71, 1}});
    std::vector<double> progress;
    // The recorder replaces the plain control from request(). It captures the vector by reference,
    // so the vector has to outlive the export.
    r.control = std::make_shared<VideoExportControl>([&](const VideoExportProgress& p) {
        EXPECT_EQ(p.phase, VideoExportPhase::rendering);
        progress.push_back(p.value);
    });
    auto exported = export_video_linux(r);
    ASSERT_TRUE(exported.ok()) << exported.error().chain();
    EXPECT_EQ(exported->width, 160u);
    EXPECT_EQ(exported->height, 120u);
    EXPECT_NEAR(exported->duration_seconds, 4.5, 0.01);
    EXPECT_EQ(exported->path.parent_path(), folder_ / "tmp");
    // The name carries the process ID and a 36-character part of lower-case hex digits and dashes.
    EXPECT_TRUE(std::regex_match(exported->path.filename().string(),
                                 std::regex("vexo-export-" + std::to_string(::getpid()) + "-[0-9a-f-]{36}\\.mp4")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{exported->path.filename()});  // the private folder is gone
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1);
    // Equal neighbours pass: progress may stand still across the three cuts but must not fall back
    // when a new one begins.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    auto result = inspect_export_source(exported->path);
    ASSERT_TRUE(result.ok()) << result.error().chain();
    EXPECT_TRUE(result->has_audio);

    // Each kept cut's first picture is the source's picture at its start, not the key frame before it.
    const ExportSize size{160, 120};
    // The first number is the place in the copy: the 1 s and 2 s cuts put the third at 3.0 s. The
    // second is the place in the source.
    const std::vector<std::pair<double, double>> starts = {{0.0, 1.0}, {1.0, 2.0}, {3.0, 4.2}};  // 4.21 shows 4.2
    for (const auto& [at, from] : starts) {
        const auto first = picture_at(exported->path, at, size);
        const double to_cut = mean_difference(first, picture_at(source, from, size));
        // 0.2 s earlier is the key frame at 0.8 s for the first cut and at 4.0 s for the third.
        // The second cut starts on a key frame, so there it is just an earlier picture.
        const double to_key = mean_difference(first, picture_at(source, from - 0.2, size));
        // Both encodings lose a little, so a mean difference under 4 of 255 counts as the same
        // picture. A picture that could not be read gives 255 and fails here.
        EXPECT_LT(to_cut, 4.0) << at;
        EXPECT_LT(to_cut, to_key) << at;
    }
}

// Takes positions in frames and looks at both channels, hence the doubling. The end is clipped to
// the sound there is, and an empty range gives 0, so a quiet result means something only once the
// length has been checked. Widening to int first lets -32768 be negated.
int loudest(const std::vector<std::int16_t>& sound, std::size_t from_frame, std::size_t to_frame) {
    int peak = 0;
    for (std::size_t i = from_frame * 2; i < std::min(sound.size(), to_frame * 2); ++i)
        peak = std::max(peak, std::abs(int(sound[i])));
    return peak;
}

TEST_F(ExportEncodeTest, SoundIsPlacedOnTheCutsTimeline) {
    // The sound track begins 1.5 s into the source; before that there is no sound at all.
    const fs::path path = folder_ / "late.mp4";
    // -itsoffset applies to the input that follows it, so only the tone is delayed and the
    // pictures still start at 0.
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25:duration=4 -itsoffset 1.5 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac "
        "-shortest '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // Cut 1 is silent (0.5 … 1.5 s), cut 2 holds the tone (2 … 3 s): the tone starts at frame 48000.
    auto exported = export_video_linux(request(path, {{0.5, 1.5, 1}, {2.0, 3.0, 1}}));
    ASSERT_TRUE(exported.ok()) << exported.error().chain();
    const auto sound = sound_of(exported->path, 2.0);
    // Two seconds are 96,000 frames; the tolerance is one AAC frame. Without this check a missing
    // track would pass the silence test below.
    EXPECT_NEAR(double(sound.size()) / 2, 96'000, 1024);
    // Both windows keep 2,000 frames (about 42 ms) away from the boundary at 48,000, where lossy
    // coding can smear the start of the tone. For the same reason silence is judged as a peak
    // below 300, not as exact zero.
    EXPECT_LT(loudest(sound, 0, 46'000), 300);
    EXPECT_GT(loudest(sound, 50'000, 94'000), 5'000);
}

TEST_F(ExportEncodeTest, SilentSourceGivesSilentCopyAtThePresetSize) {
    // 4:2:0 pictures need even sides, so an odd-sized source can only be made in 4:4:4.
    const fs::path source = generate("silent.mp4", "testsrc=size=1001x601:rate=25:duration=2", false, "-pix_fmt yuv444p");
    auto r = request(source, {{0.4, 1.2, 1}});
    auto exported = export_video_linux(r);
    ASSERT_TRUE(exported.ok()) << exported.error().chain();
    // Odd sides lose one pixel each, 1001 × 601 becoming 1000 × 600, so the copy can be stored
    // with halved colour planes.
    EXPECT_EQ(exported->width, 1000u);
    EXPECT_EQ(exported->height, 600u);
    auto result = inspect_export_source(exported->path);
    ASSERT_TRUE(result.ok()) << result.error().chain();
    EXPECT_FALSE(result->has_audio);
    EXPECT_NEAR(result->duration_seconds, 0.8, 0.01);

    r.preset = ExportPreset::Small;
    auto small = export_video_linux(r);
    ASSERT_TRUE(small.ok()) << small.error().chain();
    EXPECT_EQ(small->width, 720u);
    // The longer side goes from 1001 to 720, so the height is 601 × 720 / 1001 = 432.3, brought
    // down to the even 432.
    EXPECT_EQ(small->height, 432u);
}

TEST_F(ExportEncodeTest, RefusalsAndCancelLeaveNothingBehind) {
    const fs::path source = generate("source.mp4", "testsrc=size=160x120:rate=25:duration=3", true);
    const std::string plain_only =
        "Linux export supports normal-speed cuts only; speed changes, effects, privacy masks, annotations and "
        "stickers are not supported";
    // Speed 2 lies within the 0.25 to 4 that the plan accepts, so this refusal comes from the rule
    // on plain cuts.
    auto fast = request(source, {{0, 1, 2}});
    auto refused = export_video_linux(fast);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, plain_only);

    // The annotation has valid timing and size, and its text is valid Base64 but no PNG. Since the
    // message is about the PNG and not about unsupported annotations, pictures are decoded before
    // the plain-cuts rule is applied.
    auto broken = request(source, {{0, 1, 1}});
    broken.annotations.resize(1);
    broken.annotations[0].end = 1;
    broken.annotations[0].width = broken.annotations[0].height = 0.5;
    broken.annotations[0].image_base64 = "aGVsbG8=";
    auto picture = export_video_linux(broken);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message, "Invalid or oversized video annotation PNG");

    // The end lies 0.2 s past the 3 s source, more than the small overshoot that is clipped
    // instead of refused.
    auto beyond = export_video_linux(request(source, {{0, 3.2, 1}}));
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().message, "Video segment is outside the source duration");

    // Cancelled once pictures are being encoded.
    auto cancel = request(source, {{0, 2.5, 1}});
    // The callback is handed over while its control is being built, so it reaches the control
    // through this pointer. It must be set before the export starts, as the callback uses it
    // unchecked.
    VideoExportControl* control = nullptr;
    cancel.control = std::make_shared<VideoExportControl>([&](const VideoExportProgress& p) {
        if (p.value > 0.2) control->request_cancel();
    });
    control = cancel.control.get();
    auto stopped = export_video_linux(cancel);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "VIDEO_EXPORT_CANCELLED");
    // Covers every attempt of this test, since they all share one temporary folder: neither the
    // refusals nor the cancelled encoding may leave a file or folder.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportEncodeTest, SourcesAnExportCannotTake) {
    const auto outcome = [](const fs::path& path) {
        auto r = inspect_export_source(path);
        return r.ok() ? std::string("ok") : r.error().message;
    };
    // Pixels of 4:3 shape would look distorted in an export that treats every pixel as square.
    EXPECT_EQ(outcome(generate("anamorphic.mp4", "testsrc=size=160x96:rate=25:duration=1", false,
                               "-vf setsar=4/3")),
              "Linux editing requires square-pixel video; anamorphic input is not supported");
    EXPECT_EQ(outcome(generate("interlaced.mp4", "testsrc=size=160x96:rate=25:duration=1", false,
                               "-flags +ildct+ilme -x264opts interlaced=1")),
              "Interlaced video is not supported by Linux editing");
    // 8194 is even, so the encoder can still make this file and only the inspection turns it down.
    // At 5 fps, 0.4 s is just two pictures.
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
    // 200,000 bytes are refused even though the queue is empty: a block above the limit would
    // never fit, so waiting for room could not end.
    auto big = push_export_audio(encoder->audio.get(), sound, 0, kNever, stopped, nullptr);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message, "A decoded media buffer exceeds the export queue limit");

    // Not playing, so the queue never drains: the waits end on cancel and on a stopped partner.
    sound.resize(100'000);
    auto first = push_export_audio(encoder->audio.get(), sound, 0, kNever, stopped, nullptr);
    ASSERT_TRUE(first.ok()) << first.error().chain();
    // 100,000 bytes are 25,000 frames of 4 bytes. The result is the position after the block,
    // which the next push takes as its start.
    EXPECT_EQ(first.value(), 25'000u);
    VideoExportControl cancel;
    std::thread canceller([&] {
        // The delay gives the push below time to be waiting in earnest when the cancel arrives. A
        // second 100,000 bytes would bring the queue to the size refused above, so that push
        // cannot finish by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        cancel.request_cancel();
    });
    auto cancelled = push_export_audio(encoder->audio.get(), sound, first.value(), cancel, stopped, nullptr);
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().message, "VIDEO_EXPORT_CANCELLED");
    stopped = true;
    auto partner = push_export_audio(encoder->audio.get(), sound, first.value(), kNever, stopped, nullptr);
    ASSERT_FALSE(partner.ok());
    EXPECT_EQ(partner.error().message, "Linux video export worker stopped");
}

TEST_F(ExportEncodeTest, AnInputThatCannotEndIsAFailureNotASilentWait) {
    const fs::path output = folder_ / "export.mp4";
    std::ofstream(output).close();
    auto encoder = prepare_export_encoder(output, {64, 48}, true);
    ASSERT_TRUE(encoder.ok()) << encoder.error().chain();
    // An encoder that has not been started takes an end of stream, so the refusal below comes from
    // its having been stopped.
    ASSERT_TRUE(end_export_input(encoder->audio.get(), "Could not finish the Linux audio stream").ok());
    // A stopped encoder flushes its inputs: ending one then is refused, and says so at once instead
    // of leaving the export to wait for an end of stream that never comes.
    ASSERT_TRUE(encoder->pipeline.set_state(GST_STATE_PLAYING));
    ASSERT_TRUE(encoder->pipeline.set_state(GST_STATE_NULL));
    auto refused = end_export_input(encoder->video.get(), "Could not finish the Linux video stream");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Could not finish the Linux video stream");
    // Asserted before it is followed, since an error may come without a cause. The cause holds
    // GStreamer's name for the flow result, while the message is the caller's own text.
    ASSERT_TRUE(refused.error().cause);
    EXPECT_EQ(refused.error().cause->message, "flushing");
}

}  // namespace
}  // namespace vexo::media
