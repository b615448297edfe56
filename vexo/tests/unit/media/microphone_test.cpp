// The microphone level meter: its level scale, and a check against the session's null microphone
// that reports silence and ends when the generation moves on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "vexo/src/microphone.h"

namespace vexo::media {
namespace {

TEST(MicrophoneLevel, DecibelScale) {
    EXPECT_EQ(microphone_level(0.0f), 0.0f);
    EXPECT_EQ(microphone_level(0.001f), 0.0f);
    EXPECT_FLOAT_EQ(microphone_level(1.0f), 1.0f);
    EXPECT_NEAR(microphone_level(0.01f), 1.0f / 3.0f, 1e-4);
    EXPECT_EQ(microphone_level(4.0f), 1.0f);
    const float samples[] = {0.25f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity()};
    EXPECT_EQ(sample_peak(samples, 4), 0.5f);
}

TEST(MicrophoneCheck, ReportsSilenceAndEndsQuietlyWhenTheGenerationMoves) {
    microphone_check_running() = true;
    MicrophoneCheck check;
    check.generation = microphone_check_generation().load();
    int messages = 0;
    check.send = [&](const LevelMessage& m) -> MediaResult<void> {
        EXPECT_EQ(m.level, 0.0f);
        EXPECT_FALSE(m.device.empty());
        if (++messages == 3) microphone_check_generation().fetch_add(1);
        return {};
    };
    auto result = run_audio_level_task(check);
    EXPECT_TRUE(result.ok()) << result.error().chain();
    EXPECT_EQ(messages, 3);
    EXPECT_FALSE(microphone_check_running());

    check.generation = microphone_check_generation().load();
    check.device_id = "pulse:vexo_test_sink.monitor";
    EXPECT_EQ(run_audio_level_task(check).error().message, kMicrophoneUnavailable);
}

}  // namespace
}  // namespace vexo::media
