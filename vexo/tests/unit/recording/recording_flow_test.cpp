// The recording flow's geometry: where the control panel goes beside the recorded region, and the
// even pixel size a save job announces.
#include <gtest/gtest.h>

#include <cmath>

#include "vexo/src/capture/recording_flow.h"

namespace vexo::recording_flow {
namespace {

// preferred is the top left point of a panel the user has dragged, and nullopt leaves the choice
// of place to the function. width and height are the wanted panel size; want can come out smaller
// when the area is too small.
struct PlacementCase {
    const char* name;
    ControlsRect area, region;
    std::optional<std::pair<double, double>> preferred;
    double width, height;
    ControlsRect want;
};

// With an 8 pixel inset and gap, the first case puts the panel at y 100 + 600 + 8 = 708, its right
// edge on the region's: 900 - 300 = 600. Above gives 100 - 8 - 48 = 44, and the left side 1000 - 8
// - 300 = 692. The last case keeps the monitor's own origin, so results are desktop coordinates.
TEST(ControlsPlacement, TriesBelowAboveBesideThenInsideAndStaysInsideTheInsets) {
    const ControlsRect screen{0, 0, 1920, 1080};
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

// The inset is 8 until a quarter of the shorter side is less, so a 400 by 12 area gives 12 / 4 =
// 3.
TEST(ControlsPlacement, InsetIsAQuarterOfASmallArea) {
    EXPECT_DOUBLE_EQ(controls_inset({0, 0, 1920, 1080}), 8);
    EXPECT_DOUBLE_EQ(controls_inset({0, 0, 20, 20}), 5);
    EXPECT_DOUBLE_EQ(controls_inset({0, 0, 400, 12}), 3);
}

// Scaling comes before rounding: 44.25 * 2 = 88.5 becomes 89, and -0.25 * 2 = -0.5 becomes -1.
// Positions clamp to the signed 32-bit range and sizes to the unsigned one, so a height of -5 ends
// as 0.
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

// The product is rounded first and then lowered to an even number: 641 * 1.5 = 961.5 gives 962,
// while 321 gives 320. A scale of 0.5 counts as 1, NaN falls to the minimum of 2, and a huge size
// stops at the largest even 64-bit value.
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

}  // namespace
}  // namespace vexo::recording_flow
