// The recording flow's geometry: where the control panel goes beside the recorded region, and the
// even pixel size a save job announces, and the moves a session may make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vexo/src/capture/recording_flow.h"
#include "vexo/src/media/recording_save.h"

namespace vexo::recording_flow {
namespace {

// One row of the placement table. `preferred` is the corner a dragged panel was left at; without
// it the position is worked out from the region.
struct PlacementCase {
    const char* name;
    ControlsRect area, region;
    std::optional<std::pair<double, double>> preferred;
    double width, height;
    ControlsRect want;
};

TEST(ControlsPlacement, TriesBelowAboveBesideThenInsideAndStaysInsideTheInsets) {
    const ControlsRect screen{0, 0, 1920, 1080};
    // The panel stays 8 from the region and from the area's edges, its right edge in line with the
    // region's when below or above. Below: x = 900 − 300 = 600, y = 700 + 8 = 708. Above: y = 100
    // − 8 − 48 = 44. Beside or inside, it sits at the bottom inset, y = 1080 − 8 − 48 = 1024. In
    // the 20 × 20 area the inset is 5, which leaves 10 × 10 for the panel.
    const PlacementCase cases[] = {
        {"below fits", screen, {100, 100, 800, 600}, std::nullopt, 300, 48, {600, 708, 300, 48}},
        {"above when below would leave the area", screen, {100, 100, 800, 980}, std::nullopt, 300, 48, {600, 44, 300, 48}},
        {"right of it, lowered to the bottom inset", screen, {100, 30, 800, 1050}, std::nullopt, 300, 48, {908, 1024, 300, 48}},
        {"left of it when the right is full", screen, {1000, 30, 920, 1050}, std::nullopt, 300, 48, {692, 1024, 300, 48}},
        {"inside the lower right corner of a full-screen region", screen, screen, std::nullopt, 300, 48, {1612, 1024, 300, 48}},
        {"a tiny area cuts the panel", {0, 0, 20, 20}, {0, 0, 20, 20}, std::nullopt, 300, 48, {5, 5, 10, 10}},
        {"a dragged panel is pulled back inside", screen, {100, 100, 800, 600}, std::pair{1800.0, -40.0}, 300, 48, {1612, 8, 300, 48}},
        {"a second monitor's work area", {1920, 0, 1280, 1024}, {2000, 100, 400, 300}, std::nullopt, 300, 48, {2100, 408, 300, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlsRect got = inset_controls_rect(c.area, c.region, c.preferred, c.width, c.height);
        EXPECT_DOUBLE_EQ(got.x, c.want.x);
        EXPECT_DOUBLE_EQ(got.y, c.want.y);
        EXPECT_DOUBLE_EQ(got.width, c.want.width);
        EXPECT_DOUBLE_EQ(got.height, c.want.height);
    }
}

// The inset is a quarter of the shorter side, capped at 8: 20 / 4 = 5 and 12 / 4 = 3, while 1080 /
// 4 is far above the cap. Two insets thus take at most half of a side.
TEST(ControlsPlacement, InsetIsAQuarterOfASmallArea) {
    EXPECT_DOUBLE_EQ(controls_inset({0, 0, 1920, 1080}), 8);
    EXPECT_DOUBLE_EQ(controls_inset({0, 0, 20, 20}), 5);
    EXPECT_DOUBLE_EQ(controls_inset({0, 0, 400, 12}), 3);
}

TEST(ControlsPlacement, WindowPixelsRoundHalfAwayFromZeroAndClampToTheirRanges) {
    struct Case {
        ControlsRect rect;
        double scale;
        ControlsPixels want;
    } cases[] = {
        {{600, 708, 300, 48}, 1, {600, 708, 300, 48}},
        {{600.25, 44.25, 150.25, 24}, 2, {1201, 89, 301, 48}},
        {{-0.25, -10.75, 0.25, 0.2}, 2, {-1, -22, 1, 0}},
        {{1e10, -1e10, 1e10, -5}, 1, {2147483647, -2147483648.0, 4294967295.0, 0}},
    };
    for (const auto& c : cases) {
        const ControlsPixels got = controls_window_pixels(c.rect, c.scale);
        EXPECT_DOUBLE_EQ(got.x, c.want.x) << c.rect.x;
        EXPECT_DOUBLE_EQ(got.y, c.want.y) << c.rect.y;
        EXPECT_DOUBLE_EQ(got.width, c.want.width) << c.rect.width;
        EXPECT_DOUBLE_EQ(got.height, c.want.height) << c.rect.height;
    }
}

// Rounding comes before evening: 641 × 1.5 = 961.5 gives 962, while 3.4 gives 3 and then 2. A
// scale below 1 counts as 1, so 100 at 0.5 stays 100. Zero, negative and NaN sizes end at the
// minimum of 2, and 1e300 at the largest even signed 64-bit value.
TEST(SaveJobSize, RoundsAtTheScaleAndKeepsSidesEvenAndAtLeastTwo) {
    struct Case {
        double logical, scale;
        std::int64_t want;
    } cases[] = {
        {1.2, 2, 2},      {3.4, 1, 2},       {641, 1.5, 962},   {321, 1, 320},      {0, 1, 2},
        {-50, 1, 2},      {100.5, 1, 100},   {100, 0.5, 100},   {std::nan(""), 1, 2}, {1e300, 1, 9223372036854775806},
    };
    for (const auto& c : cases) EXPECT_EQ(recording_pixel_size(c.logical, c.scale), c.want) << c.logical << " at " << c.scale;
}

TEST(StartFailureText, KeepsWhatTheUserCanActOnAndNamesEverythingElseAStartFailure) {
    const std::string mic = "The selected microphone is unavailable. Choose another microphone and try again.";
    const std::string display = "The selected display is ambiguous. Select it again.";
    const std::string could_not = "Could not start screen recording.";
    struct Case {
        std::string text;
        bool paused;
        std::string want;
    } cases[] = {
        {"PulseAudio: " + mic + " (device gone)", false, mic},
        {"No microphone input device is available.", false, "No microphone input device is available."},
        {"No system-audio output device is available.", true, "No system-audio output device is available."},
        {"Recorder: No microphone input device is available. Retry.", false, could_not},
        {display, false, "The selected display is no longer available. Start a new capture."},
        {"The selected display changed or is no longer uniquely available. Select it again.", true,
         "The selected display changed or is no longer available. Stop and save the paused recording, then start a new capture."},
        {"Recorder: " + display, false, could_not},
        {"Could not start the Linux recorder: Resource temporarily unavailable", false, could_not},
    };
    // The known sentences are not matched alike. The unavailable microphone is found inside a
    // longer message and cut out of it, while the missing microphone and the ambiguous display
    // must be the whole text: with a prefix they become the general start failure. When paused,
    // the changed display's text also tells the user to save the recording first.
    for (const auto& c : cases) EXPECT_EQ(user_facing_recording_error(c.text, c.paused), c.want) << c.text;

    const std::string service =
        "Linux audio is unavailable. Check the PulseAudio or PipeWire audio service and the selected sound devices.";
    const std::string stopped = "Audio recording stopped. Check the sound devices and audio service, then start a new recording.";
    // With two known sentences in one message the audio service wins although it comes second, so
    // the choice does not follow their position in the text.
    EXPECT_EQ(check_audio_sources("encoder: " + stopped + " " + service), service);
    EXPECT_EQ(check_audio_sources("encoder: " + mic), mic);
    EXPECT_EQ(check_audio_sources("x264enc is missing"), "Could not start the video encoder.");
}


// Every pair of phases against the moves a session may make; a refused move leaves the phase.
TEST(RecordingPhases, OnlyTheTablesMovesAreMade) {
    using P = RecordingPhase;
    const P all[] = {P::starting, P::recording, P::pausing, P::paused, P::resuming, P::finalizing};
    // Finalizing has no move out, and no phase may move to itself. Resuming can fall back to
    // paused, but pausing cannot return to recording directly.
    const std::pair<P, P> allowed[] = {{P::starting, P::recording}, {P::recording, P::pausing},
                                       {P::recording, P::finalizing}, {P::pausing, P::paused},
                                       {P::paused, P::resuming}, {P::paused, P::finalizing},
                                       {P::resuming, P::recording}, {P::resuming, P::paused}};
    for (P from : all)
        for (P to : all) {
            const bool want = std::find(std::begin(allowed), std::end(allowed), std::pair{from, to}) != std::end(allowed);
            // Each of the 36 pairs gets a fresh session with its phase set directly, so a move
            // made for one pair cannot affect the next.
            RecordingSession s;
            s.phase = from;
            EXPECT_EQ(move_recording_to(s, to), want) << recording_phase_name(from) << " -> " << recording_phase_name(to);
            EXPECT_EQ(s.phase, want ? to : from) << recording_phase_name(from) << " -> " << recording_phase_name(to);
        }
}

// The encoder's smallest picture is 16 × 16: a region is measured in the pixels it records.
TEST(RecordingRegion, TooSmallForTheEncoderIsRefused) {
    // Each side is scaled and rounded before it is compared, and both must reach 16: 15.4 gives 15
    // and fails, 15.5 gives 16 and fits, 7.7 × 2 = 15.4 fails. A scale below 1 counts as 1, so 16
    // at 0.5 still fits.
    struct Case {
        double width, height, scale;
        bool fits;
    } cases[] = {
        {16, 16, 1, true},   {1, 1, 1, false},     {3.4, 50, 1, false}, {15.4, 100, 1, false},
        {15.5, 100, 1, true}, {100, 15, 1, false}, {8, 8, 2, true},     {7.7, 8, 2, false},
        {16, 16, 0.5, true},  {800, 600, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recording_region_fits_encoder(c.width, c.height, c.scale), c.fits)
            << c.width << " x " << c.height << " at " << c.scale;
}

// A failed section's notice says what happened and what was kept, never more than was kept.
TEST(SectionFailureNotice, NamesTheCauseAndWhatWasKept) {
    const std::string audio = "Audio recording stopped. Check the sound devices and audio service, then start a new recording.";
    // The first text is the cause: a known sentence cut out of the failure, or else the general
    // one. The second depends on the save: saved means a partial recording, a save error means the
    // sections were kept, and neither means there was nothing to save. A full disk, reported by
    // the save, replaces the cause and leaves the second text empty.
    struct Case {
        std::string failure;
        std::optional<std::string> save_error;
        bool saved;
        SectionFailureNotice want;
    } cases[] = {
        {"Linux encoder failed: " + audio + " [stream ended]", std::nullopt, true,
         {audio, "What was recorded until then was saved as a partial recording."}},
        {audio, std::nullopt, false, {audio, "Nothing was recorded that could be saved."}},
        {"Internal data stream error", std::nullopt, true,
         {"Screen recording stopped unexpectedly.", "What was recorded until then was saved as a partial recording."}},
        {"Internal data stream error", std::string("rename failed"), false,
         {"Screen recording stopped unexpectedly.", "Vexo kept the recorded sections so they are not lost."}},
        {"Internal data stream error", std::nullopt, false,
         {"Screen recording stopped unexpectedly.", "Nothing was recorded that could be saved."}},
        {"Internal data stream error", std::string(recording_save::kDiskFull), false,
         {std::string(recording_save::kDiskFull), ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(section_failure_notice(c.failure, c.save_error, c.saved), c.want) << c.failure;
}

}  // namespace
}  // namespace vexo::recording_flow
