// Small media files made on the spot with real pipelines, in a private folder per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "vexo/src/media/linux_media.h"

namespace vexo::media::testing {

// Named by the process too: two runs of the suite on one machine (two checkouts) would otherwise
// share a test's folder, and one's clean-up would remove the other's files.
inline std::filesystem::path scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp ? tmp : "/tmp") /
               (std::string("media-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs `description` (whose sink is "filesink name=output") to its end, writing `path`.
inline void make_media(const std::string& description, const std::filesystem::path& path) {
    auto pipeline = launch_pipeline(description, "fixture");
    ASSERT_TRUE(pipeline.ok()) << pipeline.error().chain();
    ASSERT_TRUE(set_element_location(*pipeline, "output", path).ok());
    auto bus = pipeline_bus(*pipeline);
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(pipeline->set_state(GST_STATE_PLAYING));
    auto done = wait_pipeline_eos(bus->get(), 30, "fixture");
    ASSERT_TRUE(done.ok()) << done.error().chain();
}

// An H.264 MP4 of `frames` frames at 30 fps, optionally with AAC of the given rate and channels.
inline std::string mp4_description(int width, int height, int frames, int audio_rate = 0, int channels = 2,
                                   const std::string& tags = "") {
    std::string d = "videotestsrc num-buffers=" + std::to_string(frames) + " ! video/x-raw,width=" +
                    std::to_string(width) + ",height=" + std::to_string(height) +
                    ",framerate=30/1 ! x264enc speed-preset=ultrafast ! video/x-h264,profile=constrained-baseline ! " +
                    tags + "mp4mux name=mux ! filesink name=output";
    if (audio_rate) {
        const int samples = frames * audio_rate / 30;
        d += " audiotestsrc num-buffers=" + std::to_string(samples / 1024) +
             " samplesperbuffer=1024 ! audio/x-raw,rate=" + std::to_string(audio_rate) +
             ",channels=" + std::to_string(channels) + " ! avenc_aac ! aacparse ! mux.";
    }
    return d;
}

}  // namespace vexo::media::testing
