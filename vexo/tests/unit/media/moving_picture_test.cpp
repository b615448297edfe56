// Real recordings of a moving picture with sound: the file must hold the motion that was on the
// screen (nearly every recorded picture differs from the one before, also while audio is recorded)
// and its sound must line up with its picture (flashes within one frame of their tones), also across
// the joints of sections.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "media_fixture.h"
#include "moving_picture.h"
#include "vexo/tools/media-probe/record_section.h"
#include "vexo/src/media/linux_media_merge.h"
#include "vexo/tools/media-probe/recording_check.h"

namespace vexo::media {
namespace {

using namespace std::chrono_literals;

struct AudioInputs {
    const char* name;
    bool system_audio, microphone;
};
void PrintTo(const AudioInputs& inputs, std::ostream* os) { *os << inputs.name; }

// Each flash of `file`'s picture less the onset of the tone nearest to it: within a frame and the
// screen's few milliseconds for the typical flash, within two frames for every one.
void expect_flashes_on_their_tones(const std::filesystem::path& file, const DecodedPictures& pictures,
                                   std::size_t at_least) {
    auto tones = decode_tone_onsets(file);
    ASSERT_TRUE(tones.ok()) << tones.error().chain();
    const std::vector<std::uint64_t>& tones_at = *tones;
    // A flash or tone that began before the clock started has no onset in the file: only flashes
    // with a tone nearby are compared.
    std::vector<std::int64_t> offsets;
    std::string shown;
    for (std::uint64_t flash : pictures.flash_onsets) {
        auto nearest = std::min_element(tones_at.begin(), tones_at.end(), [&](std::uint64_t a, std::uint64_t b) {
            return std::llabs(std::int64_t(a - flash)) < std::llabs(std::int64_t(b - flash));
        });
        if (nearest == tones_at.end() || std::llabs(std::int64_t(flash - *nearest)) > std::int64_t(testing::kFlashPeriodNs / 2))
            continue;
        offsets.push_back(std::int64_t(flash - *nearest));
        shown += fmt::format(" {:+.1f}@{:.0f}", offsets.back() / 1e6, flash / 1e6);
    }
    ASSERT_GE(offsets.size(), at_least) << "flash - tone (ms):" << shown;
    // The picture is captured every 33 ms, so a flash reaches the file up to one frame after its
    // tone, plus the screen's own few milliseconds of drawing and grabbing: the typical offset (the
    // median of some nine flashes, spread over a frame's phases) must stay within that; a single late
    // capture on a busy machine may take a second frame, while a shift of picture against sound
    // would move them all.
    constexpr std::int64_t kFrame = 33'333'333, kScreenDelay = 10'000'000;
    std::vector<std::int64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    const std::int64_t median = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    EXPECT_LE(std::llabs(median), kFrame + kScreenDelay) << "flash - tone (ms):" << shown;
    for (std::int64_t offset : offsets) EXPECT_LE(std::llabs(offset), 2 * kFrame) << "flash - tone (ms):" << shown;
    std::printf("flash - tone (ms):%s\n", shown.c_str());
}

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
    ASSERT_GT(pictures.frames, 90u);
    EXPECT_GE(pictures.distinct * 10, (pictures.frames - 1) * 9)
        << pictures.distinct << " of " << pictures.frames << " frames differ from the one before";

    expect_flashes_on_their_tones(out, pictures, 6);
}

// Three sections joined: the sound of each later section starts with its own pictures, so the
// flashes after each joint keep to their tones as those before it.
TEST(JoinedRecording, KeepsTheMotionAndTheSoundInStepAcrossItsJoints) {
    auto picture = testing::MovingPicture::show();
    ASSERT_TRUE(picture);
    auto runtime = std::move(fw::Runtime::start()).value();
    const auto dir = testing::scratch_dir();
    const EncoderConfig config{std::nullopt, testing::kPictureWidth, testing::kPictureHeight, 2'000'000, true, false, 30};
    std::vector<std::filesystem::path> sections;
    for (int i = 0; i < 3; ++i) {
        const auto path = dir / fmt::format("section-{}.mp4", i);
        auto published = record_x11_section(*runtime, {0, 0, 1920, 1080, 1.0},
                                            {0, 0, double(testing::kPictureWidth), double(testing::kPictureHeight)},
                                            config, path, 2200ms);
        ASSERT_TRUE(published.ok()) << published.error().chain();
        sections.push_back(path);
    }
    const auto out = dir / "joined.mp4";
    auto merged = merge_section_files(sections, out);
    ASSERT_TRUE(merged.ok()) << merged.error().chain();
    auto decoded = decode_pictures(out);
    ASSERT_TRUE(decoded.ok()) << decoded.error().chain();
    expect_flashes_on_their_tones(out, *decoded, 9);
}

INSTANTIATE_TEST_SUITE_P(AudioInputs, MovingPictureRecording,
                         ::testing::Values(AudioInputs{"SystemAudio", true, false},
                                           AudioInputs{"Microphone", false, true},
                                           AudioInputs{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::media
