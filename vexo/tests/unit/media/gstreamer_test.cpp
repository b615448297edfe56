// The GStreamer layer against real pipelines and files: launch and bus errors, the finished-file
// check, probing, decoding, the capture loop and element checks with a plugin hidden.
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "media_fixture.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_decode.h"
#include "vexo/src/media/linux_media_recorder.h"

namespace vexo::media {
namespace {

using testing::make_media;
using testing::mp4_description;
using testing::scratch_dir;

// Checks the wording of failures from building a pipeline through waiting on its bus. The label
// given by the caller must appear in the text, since it tells the user which activity failed.
TEST(Pipelines, LaunchAndBusErrorsNameTheActivity) {
    auto missing = launch_pipeline("nosuchelement ! fakesink", "X11 capture");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Could not prepare X11 capture; check the installed GStreamer plugins");
    ASSERT_TRUE(missing.error().cause);

    // A description with one element parses to that bare element and not to a pipeline, so there
    // is no pipeline object to run and the launch is refused.
    auto single = launch_pipeline("fakesrc", "video decoding");
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(single.error().message, "GStreamer did not return a pipeline for video decoding.");

    // A bus with nothing on it: the wait ends after the silence limit.
    auto idle = launch_pipeline("fakesrc ! fakesink", "idle");
    ASSERT_TRUE(idle.ok());
    auto bus = pipeline_bus(*idle);
    ASSERT_TRUE(bus.ok());
    // The pipeline is never set to playing, so neither an end-of-stream nor an error message can
    // arrive and only the limit of 1 ends the wait.
    auto waited = wait_pipeline_eos(bus->get(), 1, "Recording segment merge");
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message, "Recording segment merge timed out before finalizing its output.");

    // An error message becomes "<label> failed: <message> (<detail>)".
    auto failing = launch_pipeline("filesrc name=input ! fakesink", "Thumbnail decoding");
    ASSERT_TRUE(failing.ok());
    // The location must be set before the state change, because filesrc opens its file on the way
    // to playing.
    ASSERT_TRUE(set_element_location(*failing, "input", scratch_dir() / "absent.mp4").ok());
    auto fbus = pipeline_bus(*failing);
    // The result of the state change is not looked at; the failure to open the file is read from
    // the bus, as it would be for an error in mid-stream.
    failing->set_state(GST_STATE_PLAYING);
    auto failed = wait_pipeline_eos(fbus->get(), 5, "Thumbnail decoding");
    ASSERT_FALSE(failed.ok());
    // rfind with position 0 tests whether the text starts with the label. The rest comes from
    // GStreamer and can vary with its version and language.
    EXPECT_EQ(failed.error().message.rfind("Thumbnail decoding failed: ", 0), 0u) << failed.error().message;
    EXPECT_EQ(set_element_location(*failing, "nothere", "/tmp/x").error().message,
              "The media pipeline is missing nothere.");
    EXPECT_EQ(set_element_location(*failing, "input", std::string("/tmp/\xff")).error().message,
              "The media path is not valid UTF-8.");
}

// Gives the check one file for each way a recording can be wrong, along with two good ones, with
// and without sound.
TEST(FinalizedCheck, RefusesWhatTheRecorderNeverWrites) {
    const auto dir = scratch_dir();
    // The arguments are width, height and frame count, then the audio sample rate and channels.
    // Leaving out the last two gives a file with no audio track.
    make_media(mp4_description(64, 48, 15, 48000, 2), dir / "good.mp4");
    make_media(mp4_description(64, 48, 15), dir / "silent.mp4");
    make_media(mp4_description(64, 48, 15, 44100, 2), dir / "44k.mp4");
    make_media(mp4_description(64, 48, 15, 48000, 1), dir / "mono.mp4");
    std::ofstream(dir / "empty.mp4").close();
    std::ofstream(dir / "text.mp4") << "this is not a movie at all";

    // A null error means the file must pass; otherwise the message must match exactly.
    struct Case {
        const char* file;
        std::uint32_t w, h;
        bool audio;
        const char* error;
    } cases[] = {
        {"good.mp4", 64, 48, true, nullptr},
        {"silent.mp4", 64, 48, false, nullptr},
        {"good.mp4", 64, 48, false, "The Linux recording contains unexpected media tracks."},
        {"silent.mp4", 64, 48, true, "The Linux recording contains unexpected media tracks."},
        {"44k.mp4", 64, 48, true, "The finalized recording has an invalid AAC audio track."},
        {"mono.mp4", 64, 48, true, "The finalized recording has an invalid AAC audio track."},
        {"good.mp4", 66, 48, true, "The finalized recording has invalid dimensions."},
        {"empty.mp4", 64, 48, true, "failed to fill whole buffer"},
        {"text.mp4", 64, 48, true, "The recording is not an MP4 container."},
    };
    // The same file can pass or fail depending on what is expected of it: good.mp4 is refused when
    // no audio is announced and when the width is given as 66.
    for (const Case& c : cases) {
        auto r = verify_finalized_mp4(dir / c.file, c.w, c.h, c.audio);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().chain();
            // Fifteen frames at 30 a second last 0.5 seconds. The tolerance of 0.04 is a little
            // over one frame, 0.033 seconds.
            EXPECT_NEAR(r->duration_seconds, 0.5, 0.04);
        } else {
            ASSERT_FALSE(r.ok()) << c.file;
            EXPECT_EQ(r.error().message, c.error) << c.file;
        }
    }
    // A missing file keeps its I/O kind, so callers can tell it from a damaged recording without
    // comparing texts.
    EXPECT_EQ(verify_finalized_mp4(dir / "none.mp4", 1, 1, false).error().io, IoKind::not_found);
}

// Probing answers with a value or nothing. A file with sound only and a file that does not exist
// both give nothing, so a caller cannot tell the two apart from the result.
TEST(Probe, VideoSizeAndDurationAudioOnlyIsNothing) {
    const auto dir = scratch_dir();
    make_media(mp4_description(64, 48, 6), dir / "video.mp4");
    make_media("audiotestsrc num-buffers=20 ! avenc_aac ! aacparse ! mp4mux ! filesink name=output", dir / "audio.m4a");
    auto video = probe_media_info(dir / "video.mp4");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 64u);
    EXPECT_EQ(video->height, 48u);
    ASSERT_TRUE(video->duration_seconds);
    // Six frames at 30 a second make 0.2 seconds.
    EXPECT_NEAR(*video->duration_seconds, 0.2, 0.04);
    EXPECT_FALSE(probe_media_info(dir / "audio.m4a"));
    EXPECT_FALSE(probe_media_info(dir / "missing.mp4"));
}

// Decodes a whole file at the requested size and returns the number of frames, or -1 if the
// decoder does not start. It uses EXPECT and leaves by hand because the ASSERT macros work only in
// functions that return void.
int count_frames(const std::filesystem::path& file, std::uint32_t w, std::uint32_t h, bool gif_rate) {
    auto decoder = start_video_decoder(file, w, h, gif_rate);
    EXPECT_TRUE(decoder.ok()) << decoder.error().chain();
    if (!decoder.ok()) return -1;
    auto bus = pipeline_bus(decoder->pipeline);
    std::atomic<bool> cancel{false};
    auto last = std::chrono::steady_clock::now();
    int frames = 0;
    for (;;) {
        // One pull yields either a frame or EndOfVideo. An error also ends the loop, after being
        // recorded, so a broken stream cannot keep it running.
        auto pulled = pull_gif_frame(decoder->sink.get(), bus->get(), cancel, last);
        EXPECT_TRUE(pulled.ok()) << pulled.error().chain();
        if (!pulled.ok() || std::holds_alternative<EndOfVideo>(*pulled)) break;
        // Asking for the full w by h region doubles as a check of the scaling, since a region
        // outside the frame is refused.
        auto bytes = map_frame_region(std::get<0>(*pulled).get(), PixelRegion{0, 0, w, h});
        EXPECT_TRUE(bytes.ok());
        // Four bytes per pixel with no row padding: 160 by 120 gives 76800 bytes. The width is
        // widened first so that the product is not computed in 32 bits.
        if (bytes.ok()) EXPECT_EQ(bytes->size(), std::size_t{w} * h * 4);
        ++frames;
    }
    return frames;
}

// Decodes one two-second clip with and without the GIF rate, then covers cancelling and a file
// that is not a video.
TEST(Decoding, ResamplesToTheGifRateAtTheRequestedSize) {
    const auto dir = scratch_dir();
    make_media(mp4_description(320, 240, 60), dir / "two-seconds.mp4");
    EXPECT_EQ(count_frames(dir / "two-seconds.mp4", 160, 120, false), 60);
    // Without the GIF rate all 60 frames come through; with it about 24 remain for the two
    // seconds, which is 12 a second. One frame of slack allows for rounding at the ends.
    EXPECT_NEAR(count_frames(dir / "two-seconds.mp4", 96, 72, true), 24, 1);

    auto decoder = start_video_decoder(dir / "two-seconds.mp4", 32, 24, true);
    ASSERT_TRUE(decoder.ok());
    auto bus = pipeline_bus(decoder->pipeline);
    // The flag is set before the first pull, so the pull must report the cancellation even though
    // frames are on their way.
    std::atomic<bool> cancel{true};
    auto last = std::chrono::steady_clock::now();
    EXPECT_EQ(pull_gif_frame(decoder->sink.get(), bus->get(), cancel, last).error().message, "GIF_CONVERSION_CANCELLED");

    // A container whose stream no decoder reads fails through the bus under "GIF decoding".
    std::ofstream(dir / "garbage.mp4") << std::string(4096, 'x');
    auto broken = start_video_decoder(dir / "garbage.mp4", 32, 24, true);
    // The decoder may refuse the file at the start or only once data flows. Both are accepted, and
    // the message is checked only in the second case.
    if (broken.ok()) {
        auto bbus = pipeline_bus(broken->pipeline);
        // The flag is still set from the check above and would turn the expected decoding error
        // into a cancellation.
        cancel = false;
        auto pulled = pull_gif_frame(broken->sink.get(), bbus->get(), cancel, last);
        ASSERT_FALSE(pulled.ok());
        EXPECT_EQ(pulled.error().message.rfind("GIF decoding failed: ", 0), 0u) << pulled.error().message;
    }
}

// Feeds hand-made frames to the crop, so each expected byte can be worked out from its position.
TEST(FrameCrop, CopiesRowsOfTheRegionAndRefusesOutside) {
    // GStreamer has to be initialised before caps, buffers or samples are made, and this test
    // launches no pipeline that could do it.
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    // A 4x2 picture whose bytes count up, cropped to its right half; BGRx is what the capture takes.
    for (const char* format : {"BGRA", "BGRx"}) {
        SCOPED_TRACE(format);
        // Four by two pixels at four bytes each make 32 bytes, 16 to a row, and each byte holds
        // its own offset.
        std::vector<std::uint8_t> pixels(4 * 2 * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
        GstBuffer* buffer = gst_buffer_new_memdup(pixels.data(), pixels.size());
        const std::string text = fmt::format("video/x-raw,format={},width=4,height=2,framerate=30/1", format);
        GstCaps* caps = gst_caps_from_string(text.c_str());
        GstMiniRef<GstSample> sample(gst_sample_new(buffer, caps, nullptr, nullptr));
        // The sample holds its own references to buffer and caps, so the local ones are released
        // here and the sample alone keeps them alive.
        gst_buffer_unref(buffer);
        gst_caps_unref(caps);
        // The region is x, y, width, height. Starting at pixel 2 skips 8 bytes in each row, so the
        // crop holds bytes 8 to 15 and then 24 to 31.
        auto crop = map_frame_region(sample.get(), PixelRegion{2, 0, 2, 2});
        ASSERT_TRUE(crop.ok());
        std::vector<std::uint8_t> expected;
        for (int row = 0; row < 2; ++row)
            for (int b = 8; b < 16; ++b) expected.push_back(static_cast<std::uint8_t>(row * 16 + b));
        EXPECT_EQ(*crop, expected);
        // Starting at pixel 3 with a width of 2 would reach column 5 of a picture 4 wide; the
        // region is refused and not cut to fit.
        EXPECT_EQ(map_frame_region(sample.get(), PixelRegion{3, 0, 2, 2}).error().message,
                  "The video frame does not contain the selected region.");
    }
}

// Runs the capture on the calling thread while a second thread takes frames from the queue, counts
// them and decides when to stop. The count is written only by that thread and may be read once
// this returns, because the thread is joined first.
MediaResult<void> run_test_capture(const char* description, std::chrono::milliseconds deadline, int* received) {
    auto pipeline = launch_pipeline(description, "test capture");
    if (!pipeline) return err(std::move(pipeline).error());
    // Only descriptions with an element named "zero" get the probe; the other captures keep their
    // real timestamps.
    if (GstRef<GstElement> zero = pipeline->element("zero")) {
        GstRef<GstPad> pad = element_static_pad(zero.get(), "src");
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
                          +[](GstPad*, GstPadProbeInfo* info, gpointer) {
                              // Making the buffer writable may replace it with a copy, so the
                              // result must be stored back into the probe info below. Otherwise
                              // the pipeline would go on with a buffer this probe no longer owns.
                              GstBuffer* b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                              GST_BUFFER_PTS(b) = 0;
                              GST_PAD_PROBE_INFO_DATA(info) = b;
                              return GST_PAD_PROBE_OK;
                          },
                          nullptr, nullptr);
    }
    auto [sender, receiver] = make_frame_queue();
    std::atomic<bool> stop{false};
    // The receiver moves into the thread and is dropped with it. The lambda is mutable because
    // receiving changes the receiver it holds.
    std::thread reader([&, rx = std::move(receiver)]() mutable {
        // The reader gives up 500 ms after the first-frame deadline. The margin lets the
        // deadline's own error come first, and the limit keeps a capture that never ends from
        // hanging the test.
        const auto until = std::chrono::steady_clock::now() + deadline + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            // The short wait brings the loop back to its time check even when no frame arrives.
            auto got = rx.receive(std::chrono::milliseconds(20));
            if (got.status == FrameQueue::RecvStatus::closed) break;
            // The count goes up only for real frames, not for timeouts. From the tenth on the
            // capture is asked to stop, and the loop goes on until the queue closes or time runs
            // out.
            if (got.status == FrameQueue::RecvStatus::frame && ++*received >= 10) stop = true;
        }
        // Set on every way out of the loop, so the capture also ends when too few frames came.
        stop = true;
    });
    CaptureTiming timing;
    timing.first_frame_deadline = deadline;
    auto result = start_screen_capture(std::move(*pipeline), 64, 48, PixelRegion{0, 0, 64, 48}, std::move(sender), stop,
                                       timing);
    // The thread uses locals of this function by reference, so it must finish before they go out
    // of scope.
    reader.join();
    return result;
}

// Runs a source that behaves, one whose frames are all stamped at zero, and one with the wrong
// size.
TEST(CaptureLoop, ForwardsPacedFramesAndAlwaysEarlySourcesMeetTheDeadline) {
    int received = 0;
    auto ok = run_test_capture(
        "videotestsrc is-live=true ! video/x-raw,format=BGRA,width=64,height=48,framerate=60/1 ! "
        "appsink name=sink max-buffers=2 drop=true sync=false",
        std::chrono::seconds(5), &received);
    EXPECT_TRUE(ok.ok()) << ok.error().chain();
    EXPECT_GE(received, 10);

    // Every buffer stamped at 0 ("early"): the warm-up never ends, and the deadline still fires.
    received = 0;
    // Timed to show that the 800 ms deadline ended the capture; 3 seconds leave ample room for a
    // slow machine.
    const auto started = std::chrono::steady_clock::now();
    auto early = run_test_capture(
        "videotestsrc is-live=true ! video/x-raw,format=BGRA,width=64,height=48,framerate=30/1 ! identity name=zero ! "
        "appsink name=sink max-buffers=2 drop=true sync=false",
        std::chrono::milliseconds(800), &received);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().message, "The screen sharing session did not deliver a video frame.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Frames seen during the warm-up are dropped and not forwarded, so the reader must have
    // counted none.
    EXPECT_EQ(received, 0);

    // The source is 80 pixels wide while the capture is told 64, as if the display had been
    // resized. The generous deadline leaves the size as the only reason to fail.
    auto resized = run_test_capture(
        "videotestsrc is-live=true ! video/x-raw,format=BGRA,width=80,height=48,framerate=30/1 ! "
        "appsink name=sink max-buffers=2 drop=true sync=false",
        std::chrono::seconds(5), &received);
    ASSERT_FALSE(resized.ok());
    EXPECT_EQ(resized.error().message.rfind("The shared display size changed", 0), 0u);
}

// Hides the H.264 encoder from GStreamer to act out a system without that plugin.
TEST(ElementChecks, HiddenEncoderPluginFailsExportChecksAndEncoderLaunch) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    // Both checks must pass beforehand, so that the later failure can be put down to the removed
    // encoder.
    EXPECT_TRUE(check_gstreamer_elements());
    EXPECT_TRUE(check_export_plugins());
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* x264 = gst_registry_lookup_feature(registry, "x264enc");
    ASSERT_NE(x264, nullptr);
    // The registry belongs to the whole process, so the encoder stays hidden for whatever runs
    // after this in the same process.
    gst_registry_remove_feature(registry, x264);
    // The lookup handed over a reference, which is released only after the removal has used the
    // pointer.
    gst_object_unref(x264);
    EXPECT_FALSE(check_export_plugins());
    // The general check does not ask for the encoder, so its loss takes away exporting alone.
    EXPECT_TRUE(check_gstreamer_elements());

    auto [sender, receiver] = make_frame_queue();
    EncoderConfig config;
    config.width = 64;
    config.height = 48;
    config.bitrate = 1'000'000;
    auto started = start_linux_encoder(config, scratch_dir() / "out.mp4", std::move(receiver));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "Could not prepare H.264 MP4 encoding; check the installed GStreamer plugins");
}

// Walks through the refusals in the order they are made: sizes that do not fit the type, then the
// allowed ranges, then the output file.
TEST(EncoderStart, ConfigurationIsCheckedBeforeAnythingIsCreated) {
    const auto dir = scratch_dir();
    // Sizes and bitrate are signed 64-bit here, so that negative and oversized numbers reach the
    // check instead of being wrapped on the way in.
    struct Case {
        std::int64_t w, h, bitrate;
        std::uint32_t fps;
        const char* error;
    } cases[] = {
        {1, 48, 1'000'000, 30, "Invalid Linux H.264 encoder configuration."},
        {1281, 720, 1'000'000, 30, "Invalid Linux H.264 encoder configuration."},
        {64, 48, 1'000'000, 0, "Invalid Linux H.264 encoder configuration."},
        {64, 48, 1'000'000, 121, "Invalid Linux H.264 encoder configuration."},
        {64, 48, 999, 30, "Invalid Linux H.264 encoder configuration."},
        {-2, 48, 999, 30, "Invalid encoder width"},
        {4294967296, -1, 999, 30, "Invalid encoder width"},
        {64, -1, 1'000'000, 30, "Invalid encoder height"},
    };
    // The rows with two faults show the order. A width of -2 with bitrate 999 reports the width,
    // and 4294967296, which is 2 to the power 32 and would wrap to 0 in 32 bits, is reported
    // before the height of -1.
    for (const Case& c : cases) {
        auto [sender, receiver] = make_frame_queue();
        EncoderConfig config{std::nullopt, c.w, c.h, c.bitrate, false, false, c.fps};
        auto r = start_linux_encoder(config, dir / "out.mp4", std::move(receiver));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error) << c.w << "x" << c.h;
    }
    auto [sender, receiver] = make_frame_queue();
    EXPECT_EQ(start_linux_encoder({}, dir / "out.mp4", std::move(receiver), true).error().message,
              "Linux audio must use the shared-clock capture pipeline.");
    auto [s2, r2] = make_frame_queue();
    // This configuration passes, with bitrate 1000 right above the refused 999, so the failure
    // comes from the folder, which cannot be made under /proc.
    EXPECT_EQ(start_linux_encoder({std::nullopt, 64, 48, 1000, false, false, 30}, "/proc/no/such/dir/out.mp4",
                                  std::move(r2))
                  .error()
                  .message,
              "Could not create a temporary media output");
    // Bits per second become whole thousands by cutting off the rest: 7372800 gives 7372. The key
    // frame distance of 60 is two seconds at 30 frames.
    EXPECT_NE(encoder_description(1280, 720, 30, 7'372'800, 0).find("bitrate=7372 key-int-max=60 "), std::string::npos);
    // The space after the digit matters: without it the search would also match "bitrate=1000".
    EXPECT_NE(encoder_description(64, 48, 30, 1000, 0).find("bitrate=1 "), std::string::npos);
    EXPECT_EQ(encoder_description(64, 48, 30, 1000, 0).find("audio"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir));  // nothing left behind by any refusal
}

// Follows two temporary files in one folder: the first is published under its final name, the
// second is dropped.
TEST(TempMediaFiles, PrivateExclusiveAndRemovedUnlessPublished) {
    const auto dir = scratch_dir();
    auto a = TempMediaFile::create(dir, ".vexo-media-", ".mp4");
    auto b = TempMediaFile::create(dir, ".vexo-media-", ".mp4");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->path(), b->path());
    // The name is the prefix, six generated characters and the suffix; the suffix stays last, so
    // the file keeps its .mp4 ending.
    EXPECT_EQ(a->path().filename().string().size(), std::string(".vexo-media-XXXXXX.mp4").size());
    EXPECT_EQ(std::filesystem::status(a->path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The path is copied now because b gives up its value in the block below, at whose end the
    // unpublished file has to disappear.
    const auto b_path = b->path();
    ASSERT_TRUE(a->publish(dir / "kept.mp4").ok());
    { auto drop = std::move(b).value(); }
    EXPECT_TRUE(std::filesystem::exists(dir / "kept.mp4"));
    EXPECT_FALSE(std::filesystem::exists(b_path));
}

}  // namespace
}  // namespace vexo::media
