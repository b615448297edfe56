// Real recordings of a moving picture with sound: the file must hold the motion that was on the
// screen (nearly every recorded picture differs from the one before, also while audio is recorded)
// and its sound must line up with its picture (each flash within one frame of its tick).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "media_fixture.h"
#include "moving_picture.h"
#include "vexo/tools/media-probe/record_section.h"
#include "vexo/tools/media-probe/recording_check.h"

namespace vexo::media {
namespace {

using namespace std::chrono_literals;

struct AudioInputs {
    const char* name;
    bool system_audio, microphone;
};
void PrintTo(const AudioInputs& inputs, std::ostream* os) { *os << inputs.name; }

class MovingPictureRecording : public ::testing::TestWithParam<AudioInputs> {};

TEST_P(MovingPictureRecording, KeepsTheMotionAndTheSoundInStep) {
    const AudioInputs inputs = GetParam();
    auto picture = testing::MovingPicture::show();
    ASSERT_TRUE(picture);
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto out = testing::scratch_dir() / "moving.mp4";
    const EncoderConfig config{std::nullopt, testing::kPictureWidth, testing::kPictureHeight, 2'000'000,
                               inputs.system_audio, inputs.microphone, 30};
    auto published = record_x11_section(*runtime, {0, 0, 1920, 1080, 1.0},
                                        {0, 0, double(testing::kPictureWidth), double(testing::kPictureHeight)},
                                        config, out, 4500ms);
    ASSERT_TRUE(published.ok()) << published.error().chain();

    auto decoded = decode_pictures(out);
    ASSERT_TRUE(decoded.ok()) << decoded.error().chain();
    const DecodedPictures& pictures = *decoded;
    ASSERT_GT(pictures.frames, 120u);
    EXPECT_GE(pictures.distinct * 10, (pictures.frames - 1) * 9)
        << pictures.distinct << " of " << pictures.frames << " frames differ from the one before";

    auto tones = decode_tick_onsets(out);
    ASSERT_TRUE(tones.ok()) << tones.error().chain();
    const std::vector<std::uint64_t>& ticks = *tones;
    ASSERT_GE(pictures.flash_onsets.size(), 3u);
    ASSERT_GE(ticks.size(), 3u);
    std::string offsets;
    for (std::uint64_t flash : pictures.flash_onsets) {
        auto nearest = std::min_element(ticks.begin(), ticks.end(), [&](std::uint64_t a, std::uint64_t b) {
            return std::llabs(std::int64_t(a - flash)) < std::llabs(std::int64_t(b - flash));
        });
        const std::int64_t offset = std::int64_t(flash - *nearest);
        offsets += fmt::format(" {:+.1f}", offset / 1e6);
        EXPECT_LE(std::llabs(offset), 33'333'333) << "flash at " << flash / 1e6 << " ms";
    }
    ::testing::Test::RecordProperty("flash_minus_tick_ms", offsets);
    std::printf("flash - tick (ms):%s\n", offsets.c_str());
}

INSTANTIATE_TEST_SUITE_P(AudioInputs, MovingPictureRecording,
                         ::testing::Values(AudioInputs{"SystemAudio", true, false},
                                           AudioInputs{"Microphone", false, true},
                                           AudioInputs{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::media
