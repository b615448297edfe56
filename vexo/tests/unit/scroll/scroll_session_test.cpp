/*
 * These tests cover the decisions around a scroll capture, from the choice of region to the answer
 * to Done, largely as calculations on plain values. Tables of cases check how a selection becomes
 * device pixels, where the panel, frame and hint may stand, which monitor is the frozen one and
 * how the preview is cropped and reduced. The frame queue is checked by what it keeps when full,
 * and the Done gate by stepping a fake clock. The session tests use real concurrency: a finish
 * call blocks in another thread until a cancel, made under the session's mutex, answers it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "vexo/src/scroll/scroll_frame_source.h"
#include "vexo/src/scroll/scroll_panel.h"
#include "vexo/src/scroll/scroll_region_frame.h"
#include "vexo/src/scroll/scroll_worker.h"

namespace {

using vexo::ScrollCaptureSession;
using vexo::capture::SelectionRect;
using namespace vexo::scroll;

TEST(ScrollRegion, ChecksTheDisplayAndRoundsToDevicePixels) {
    const ScrollDisplay plain{1, 1920, 1080, 1920, 1080};
    // The scale comes first, then the logical size, then the frozen image in pixels: 1536 x 1.25 =
    // 1920 and 864 x 1.25 = 1080.
    const ScrollDisplay scaled{1.25, 1536, 864, 1920, 1080};
    const double nan = std::nan("");
    struct Case {
        ScrollDisplay display;
        SelectionRect region;
        // The edges are rounded and the size is their difference. At 1.25 a selection from y 1.8
        // to 11.8 has edges 2.25 and 14.75, which become 2 and 15, a height of 13. From 0.1 to 0.2
        // both edges become 0, and an empty result is an error. Without a value here, the error
        // text is compared instead.
        std::optional<ScrollPixelRegion> want;
        std::string_view error;
    } cases[] = {
        {plain, {0, 0, 1920, 1080}, ScrollPixelRegion{0, 0, 1920, 1080}, ""},
        {plain, {100, 200, 600, 400}, ScrollPixelRegion{100, 200, 600, 400}, ""},
        {plain, {1, 0, 1920, 1080}, std::nullopt, kOutsideDisplay},
        {plain, {-1, 0, 10, 10}, std::nullopt, kOutsideDisplay},
        {plain, {0, 0, 0, 10}, std::nullopt, kOutsideDisplay},
        {plain, {nan, 0, 10, 10}, std::nullopt, kOutsideDisplay},
        {ScrollDisplay{0.5, 1920, 1080, 1920, 1080}, {0, 0, 10, 10}, std::nullopt, kOutsideDisplay},
        {ScrollDisplay{1, 1920, 1080, 0, 1080}, {0, 0, 10, 10}, std::nullopt, kOutsideDisplay},
        // 1.25: 0.2 → 0.25 → 0, 10.2 → 12.75 → 13, 1.8 → 2.25 → 2 ... halves away from zero.
        {scaled, {0.2, 1.8, 10, 10}, ScrollPixelRegion{0, 2, 13, 13}, ""},
        {scaled, {0.4, 0.4, 1, 1}, ScrollPixelRegion{1, 1, 1, 1}, ""},
        {scaled, {0.1, 0.1, 0.1, 0.1}, std::nullopt, kInvalidPixels},
        // A logical size that fits but whose pixels run past the frozen image.
        {ScrollDisplay{1.25, 1536, 864, 1900, 1080}, {0, 0, 1536, 10}, std::nullopt, kInvalidPixels},
        // 4096 × 3072 × 4 is exactly the limit.
        {ScrollDisplay{1, 5000, 5000, 5000, 5000}, {0, 0, 4096, 3072}, ScrollPixelRegion{0, 0, 4096, 3072}, ""},
        {ScrollDisplay{1, 5000, 5000, 5000, 5000}, {0, 0, 4097, 3072}, std::nullopt, kRegionTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.region.x << "," << c.region.y << " " << c.region.width << "x"
                                        << c.region.height << " @" << c.display.scale);
        auto got = check_scroll_region(c.display, c.region);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// The screen after the overlay closed: the region counts as repainted only once every one of its
// pixels is the frozen screen's again.
TEST(ScrollRegion, ShowsTheFrozenScreenOnlyWhenEveryPixelIsBack) {
    vexo::platform::RgbaImage frozen{8, 6, std::vector<std::uint8_t>(8 * 6 * 4)};
    // The picture has 192 bytes and 7 is odd, so no byte value occurs twice. A crop shifted by one
    // pixel therefore cannot match by chance.
    for (std::size_t i = 0; i < frozen.pixels.size(); ++i) frozen.pixels[i] = static_cast<std::uint8_t>(i * 7);
    const ScrollPixelRegion region{2, 1, 4, 3};
    // Cuts a rectangle out of the frozen picture row by row. For x 2 and y 1 the first row starts
    // at byte (1 * 8 + 2) * 4 = 40.
    const auto crop = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        vexo::platform::RgbaImage out{w, h, {}};
        for (std::uint32_t r = 0; r < h; ++r) {
            const auto* row = frozen.pixels.data() + (std::size_t(y + r) * frozen.width + x) * 4;
            out.pixels.insert(out.pixels.end(), row, row + std::size_t(w) * 4);
        }
        return out;
    };
    auto leftover = crop(2, 1, 4, 3);
    // The flipped bit is the lowest one of the last alpha byte, so a comparison with any
    // tolerance, or one that leaves out alpha or the last pixel, would fail here.
    leftover.pixels[leftover.pixels.size() - 1] ^= 1;  // one channel of the last pixel: the overlay's edge
    struct Case {
        std::string_view what;
        vexo::platform::RgbaImage grabbed;
        ScrollPixelRegion region;
        // The last case is refused for its bounds, as 6 + 4 = 10 runs past the width of 8,
        // although the picture itself has the right size.
        bool want;
    } cases[] = {
        {"the region's own pixels", crop(2, 1, 4, 3), region, true},
        {"one pixel still the overlay's", leftover, region, false},
        {"the neighbouring pixels", crop(3, 1, 4, 3), region, false},
        {"a picture of another size", crop(2, 1, 4, 2), region, false},
        {"a region beyond the frozen screen", crop(2, 1, 4, 3), ScrollPixelRegion{6, 1, 4, 3}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(shows_frozen_region(frozen, c.region, c.grabbed), c.want) << c.what;
}

TEST(ScrollPanel, StandsBesideTheSelectionOnTheDisplay) {
    struct Case {
        // The display's x offset, width and height; its y offset is 0 throughout. The selection is
        // relative to the display and the placement is not: with dx 1920 the same selection moves
        // the panel from 910 to 2830.
        double dx, dw, dh;
        SelectionRect selection;
        // The panel keeps a gap of 10 and tries the right, then the left, below and above. Right
        // of the first selection is 100 + 800 + 10 = 910. In the third case that side would end at
        // 2230, so it goes left to 1000 - 10 - 320 = 670. On the display 300 high the full panel
        // of 400 does not fit and the compact one is used. A selection of the whole display leaves
        // no place.
        std::optional<ScrollPanelPlacement> want;
    } cases[] = {
        {0, 1920, 1080, {100, 100, 800, 600}, ScrollPanelPlacement{910, 100, 320, 400, false}},
        {1920, 1920, 1080, {100, 100, 800, 600}, ScrollPanelPlacement{2830, 100, 320, 400, false}},
        {0, 1920, 1080, {1000, 100, 900, 600}, ScrollPanelPlacement{670, 100, 320, 400, false}},
        {0, 1920, 1080, {0, 100, 1920, 500}, ScrollPanelPlacement{0, 610, 320, 400, false}},
        {0, 1920, 1080, {0, 500, 1920, 560}, ScrollPanelPlacement{0, 90, 320, 400, false}},
        {0, 1000, 300, {100, 50, 500, 200}, ScrollPanelPlacement{610, 50, 220, 76, true}},
        {0, 1920, 1080, {0, 0, 1920, 1080}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selection.x << "," << c.selection.y << " " << c.selection.width << "x"
                                        << c.selection.height);
        auto got = place_scroll_panel(c.dx, 0, c.dw, c.dh, c.selection);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        // Both are empty here, so there is nothing more to compare.
        if (!got) continue;
        EXPECT_EQ(got->x, c.want->x);
        EXPECT_EQ(got->y, c.want->y);
        EXPECT_EQ(got->width, c.want->width);
        EXPECT_EQ(got->height, c.want->height);
        EXPECT_EQ(got->compact, c.want->compact);
    }
}

// The frame snaps the selection outwards to device pixels and draws just outside it, never on it.
TEST(ScrollRegionFrame, SnapsOutwardsAndBordersOutsideTheSelection) {
    struct Case {
        SelectionRect selection;
        // Logical pixels times this ratio give the window's pixels. At 1.5 the selection from 10.2
        // to 310.3 covers 15.3 to 465.45 and snaps outwards to 15 and 466, a width of 451.
        double ratio;
        std::optional<FrameRect> snapped;  // left, top, right - left, bottom - top
        // Line thickness in window pixels; it grows with the ratio, and 1.5 already gives 2.
        int border;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{10, 20, 300, 200}, 1, FrameRect{10, 20, 300, 200}, 1},
        {{10.2, 100.2, 300.1, 200}, 1.5, FrameRect{15, 150, 451, 301}, 2},
        {{10, 20, 300, 200}, 2, FrameRect{20, 40, 600, 400}, 2},
        {{0, 0, 800, 600}, 1, FrameRect{0, 0, 800, 600}, 1},
        {{700, 500, 300, 300}, 1, FrameRect{700, 500, 100, 100}, 1},
        {{10, 20, 0, 200}, 1, std::nullopt, 0},
        {{nan, 20, 300, 200}, 1, std::nullopt, 0},
        {{900, 20, 300, 200}, 1, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selection.x << "," << c.selection.y << " @" << c.ratio);
        // The window is 800 x 600. A selection reaching past it is cut off, so 300 x 300 at (700,
        // 500) becomes 100 x 100, and one that starts at 900 has no layout.
        auto got = region_frame_layout(c.selection, c.ratio, 800, 600);
        ASSERT_EQ(got.has_value(), c.snapped.has_value());
        if (!got) continue;
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((FrameRect{got->left, got->top, got->right - got->left, got->bottom - got->top}), *c.snapped);
        EXPECT_EQ(got->border, c.border);
        const FrameRect inside{got->left, got->top, got->right - got->left, got->bottom - got->top};
        for (const auto& r : region_frame_border(*got)) {
            // The comparisons are strict, so a line that merely touches the selection's edge does
            // not overlap it.
            const bool overlaps = r.x < inside.x + inside.width && inside.x < r.x + r.width &&
                                  r.y < inside.y + inside.height && inside.y < r.y + r.height;
            EXPECT_FALSE(overlaps) << r.x << "," << r.y << " " << r.width << "x" << r.height;
            // This must hold even when the selection fills the window and there is no room outside
            // it for lines.
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= 800 && r.y + r.height <= 600);
        }
        // Compares areas: a gap between the dimmed rectangles would make the sum too small, an
        // overlap too large. For the first case it is 480000 - 60000 = 420000.
        long dimmed = 0;
        for (const auto& r : region_frame_dim(*got)) dimmed += long(r.width) * r.height;
        EXPECT_EQ(dimmed, 800L * 600 - long(inside.width) * inside.height);
    }
    // Lines on every side: top and bottom reach over the corners.
    auto whole = region_frame_border(*region_frame_layout({10, 20, 300, 200}, 1, 800, 600));
    // The top line starts at 10 - 1 = 9 and is 300 + 2 = 302 wide. The side lines are just the
    // selection's 200 high, so no corner is painted twice.
    EXPECT_EQ(whole, (std::vector<FrameRect>{{9, 19, 302, 1}, {9, 220, 302, 1}, {9, 20, 1, 200}, {310, 20, 1, 200}}));
}

// The hint stands above the selection when 36 px are free there, else below it, else nowhere;
// centred over the selection, 8 px inside the window's edges, at most 320 px wide.
TEST(ScrollRegionFrame, PutsTheHintAboveElseBelowTheSelection) {
    struct Case {
        const char* what;
        SelectionRect selection;
        double ratio;
        int window_width, window_height;
        // The 36 px are a hint of 28 and a gap of 8, so a selection at y 200 puts it at 164. Its x
        // is the selection's centre less half the width, 400 - 160 = 240. Below, it starts at 35 +
        // 400 + 8 = 443. A selection ending at 764 just leaves room, since 772 + 28 = 800, and one
        // ending at 780 does not. At ratio 2 these distances double: 400 - 72 = 328.
        std::optional<FrameRect> slot;
    };
    const Case cases[] = {
        {"above", {100, 200, 600, 400}, 1, 1280, 800, FrameRect{240, 164, 320, 28}},
        {"36 px free above is enough", {100, 36, 600, 400}, 1, 1280, 800, FrameRect{240, 0, 320, 28}},
        {"below when the top is near", {100, 35, 600, 400}, 1, 1280, 800, FrameRect{240, 443, 320, 28}},
        {"below at the display's top", {0, 0, 600, 764}, 1, 1280, 800, FrameRect{140, 772, 320, 28}},
        {"no room above or below", {0, 20, 600, 760}, 1, 1280, 800, std::nullopt},
        {"kept 8 px inside the left edge", {0, 200, 100, 100}, 1, 1280, 800, FrameRect{8, 164, 320, 28}},
        {"kept 8 px inside the right edge", {1200, 200, 80, 100}, 1, 1280, 800, FrameRect{952, 164, 320, 28}},
        {"narrow window: 16 px less than it", {10, 100, 50, 50}, 1, 200, 400, FrameRect{8, 64, 184, 28}},
        {"window of 16 px: none", {2, 100, 10, 50}, 1, 16, 400, std::nullopt},
        {"page pixels of a 2x display", {100, 200, 600, 400}, 2, 2560, 1600, FrameRect{480, 328, 640, 56}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = region_frame_layout(c.selection, c.ratio, c.window_width, c.window_height);
        // The slot is worked out from the layout, so a missing layout has to stop the test before
        // it is dereferenced.
        ASSERT_TRUE(layout);
        EXPECT_EQ(region_frame_hint_slot(*layout), c.slot);
    }
}

TEST(ScrollRegionFrame, SaysTheHintInTheInterfaceLanguage) {
    EXPECT_EQ(region_hint_text("en"), "Scroll up or down");
    EXPECT_EQ(region_hint_text("de"), "Nach oben oder unten scrollen");
    EXPECT_EQ(region_hint_text("zh-Hant"), "向上或向下捲動");
    // A language without a translation of its own falls back to English.
    EXPECT_EQ(region_hint_text("pt"), "Scroll up or down");
}

vexo::core::ScrollFrame frame_of(uint64_t sequence, std::size_t bytes) {
    vexo::core::ScrollFrame f;
    f.sequence = sequence;
    // The queue counts the size of this buffer against its byte limit; the content does not matter
    // here.
    f.pixels.resize(bytes);
    return f;
}

std::vector<uint64_t> sequences(ScrollFrameQueue& queue) {
    std::vector<uint64_t> out;
    for (const auto& f : queue.frames) out.push_back(f.sequence);
    return out;
}

// A full queue drops the middle frame closest in sequence to its neighbours, never the oldest or
// the newest; by bytes with two frames the older one goes.
TEST(ScrollFrameQueue, ThinsTheFrameThatCarriesTheLeastMotion) {
    ScrollFrameQueue queue;
    // The ninth frame exceeds the limit of eight. Frame 2 lies between 1 and 3, a span of 2, and
    // so do 9, 10 and 11 between their neighbours. The earliest of these equals is dropped, while
    // 3 and 5 survive with wider gaps.
    for (uint64_t s : {1, 2, 3, 5, 8, 9, 10, 11, 12}) queue.push(frame_of(s, 16));
    EXPECT_EQ(sequences(queue), (std::vector<uint64_t>{1, 3, 5, 8, 9, 10, 11, 12}));
    EXPECT_EQ(queue.drops, 1u);
    EXPECT_EQ(queue.bytes, 8u * 16);
    // Eight more frames cost eight more drops, and still the first frame and the newest stay.
    for (uint64_t s = 13; s <= 20; ++s) queue.push(frame_of(s, 16));
    EXPECT_EQ(queue.frames.front().sequence, 1u);
    EXPECT_EQ(queue.frames.back().sequence, 20u);
    EXPECT_EQ(queue.frames.size(), 8u);
    auto first = queue.take(0);
    ASSERT_TRUE(first);
    // The count handed out with a frame covers the 1 + 8 drops so far.
    EXPECT_EQ(first->drops, 9u);

    ScrollFrameQueue big;
    // Two such frames together are over the byte limit. With two there is no middle frame to thin
    // out, so the older one has to go.
    const std::size_t mib60 = 60u << 20;
    big.push(frame_of(1, mib60));
    big.push(frame_of(2, mib60));
    EXPECT_EQ(sequences(big), (std::vector<uint64_t>{2}));
    EXPECT_EQ(big.drops, 1u);
    EXPECT_EQ(big.bytes, mib60);
}

TEST(ScrollDisplayMatch, FindsTheFrozenDisplayOnlyWhenItIsUnique) {
    using vexo::platform::DisplayIdentity;
    using vexo::platform::X11Monitor;
    const DisplayIdentity left{11, "DP-1", 0, 0, 1920, 1080, 1};
    // The position is logical while the size is in pixels. X11 reports pixels for both, so x 1536
    // at scale 1.25 has to be found at 1920.
    const DisplayIdentity scaled{12, "DP-2", 1536, 0, 2560, 1440, 1.25};
    const X11Monitor dp1{11, "DP-1", 0, 0, 1920, 1080};
    const X11Monitor dp2{12, "DP-2", 1920, 0, 2560, 1440};
    struct Case {
        const char* name;
        DisplayIdentity identity;
        std::vector<X11Monitor> monitors;
        // The display's present scale, which may be left out. When it is given and differs from
        // the recorded one, the display counts as changed, even though id, name and size still
        // agree.
        std::optional<double> scale;
        std::optional<uint32_t> want;
        // Id, name, position and size must agree; a difference in one of them gives the changed
        // error. Two equal entries give the ambiguous error instead of a silent choice of the
        // first.
        std::string_view error;
    } cases[] = {
        {"the same monitor", left, {dp2, dp1}, std::nullopt, 11, ""},
        {"position over the scale", scaled, {dp1, dp2}, 1.25, 12, ""},
        {"scale changed", scaled, {dp1, dp2}, 1.0, std::nullopt, kDisplayChanged},
        {"resized", left, {X11Monitor{11, "DP-1", 0, 0, 1280, 1024}}, std::nullopt, std::nullopt, kDisplayChanged},
        {"moved", left, {X11Monitor{11, "DP-1", 10, 0, 1920, 1080}}, std::nullopt, std::nullopt, kDisplayChanged},
        {"renamed", left, {X11Monitor{11, "DP-1-1", 0, 0, 1920, 1080}}, std::nullopt, std::nullopt, kDisplayChanged},
        {"other id", left, {X11Monitor{13, "DP-1", 0, 0, 1920, 1080}}, std::nullopt, std::nullopt, kDisplayChanged},
        {"no monitors", left, {}, std::nullopt, std::nullopt, kDisplayChanged},
        {"listed twice", left, {dp1, dp2, dp1}, std::nullopt, std::nullopt, kDisplayAmbiguous},
        // A scale below 1 counts as 1, as the capture recorded it.
        {"scale below one", DisplayIdentity{12, "DP-2", 1920, 0, 2560, 1440, 1}, {dp2}, 0.5, 12, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = match_scroll_display(c.identity, c.monitors, c.scale);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->id, *c.want);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(ScrollPanel, MovesToTheNearestAllowedPlace) {
    // The order is the display's rectangle, the selected region's rectangle, the panel's size and
    // the scale. The left box thus ends at 600 - 10 - 200 = 390, and the right one starts at 600 +
    // 400 + 10 = 1010.
    const ScrollPanelBounds one{0, 0, 1920, 1080, 600, 300, 400, 300, 200, 100, 1};
    ScrollPanelBounds two = one;
    // The bounds stay logical while the request and the answer are in scaled pixels: the left box
    // now ends at 2 * 390 = 780.
    two.scale = 2;
    ScrollPanelBounds tall = one;  // touches the top and the bottom: only left and right remain
    tall.region_y = 0;
    tall.region_height = 1080;
    ScrollPanelBounds wide = one;  // touches both side edges: only above and below remain
    wide.region_x = 0;
    wide.region_width = 1920;
    ScrollPanelBounds full = wide;
    full.region_y = 0;
    full.region_height = 1080;
    ScrollPanelBounds broken = one;
    broken.scale = std::nan("");
    ScrollPanelBounds outside = one;
    // The region would end at 1800 + 400 = 2200, past the display's 1920.
    outside.region_x = 1800;
    using P = std::pair<int32_t, int32_t>;
    struct Case {
        const char* name;
        ScrollPanelBounds bounds;
        double x, y;
        // The request is clamped into each box beside the region, and the nearest result wins.
        // From (700, 350) the place above is 160 away, the one below 260 and the sides 310. At
        // scale two, (1100, 700) is 320 away from both the left box and the one above, and left
        // wins the tie. Results are rounded with halves away from zero.
        std::optional<P> want;
    } cases[] = {
        // Candidates (390, 350), (1010, 350), (700, 190), (700, 610): above is nearest.
        {"nearest box", one, 700, 350, P{700, 190}},
        {"scale two: left box ends at 780", two, 0, 700, P{0, 700}},
        {"scale two: right box", two, 3000, 700, P{3000, 700}},
        {"scale two: clamped to the left box", two, 1100, 700, P{780, 700}},
        // Left (390, 500) and right (1010, 500) are both 310 away.
        {"equal distance goes left", tall, 700, 500, P{390, 500}},
        {"far away is clamped onto the display", one, -5000, -5000, P{0, 0}},
        {"far right bottom", one, 99999, 99999, P{1720, 980}},
        {"only above or below", wide, 900, 250, P{900, 190}},
        {"half rounds away from zero", one, 2.5, 2.5, P{3, 3}},
        {"negative half", one, -2.5, 600, P{0, 600}},
        {"a full selection leaves no place", full, 10, 10, std::nullopt},
        {"non-finite scale", broken, 10, 10, std::nullopt},
        {"request not finite", one, std::nan(""), 10, std::nullopt},
        {"region past the display", outside, 10, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scroll_panel_move(c.bounds, c.x, c.y), c.want);
    }

    const std::optional<PanelPoint> none[] = {std::nullopt, std::nullopt};
    EXPECT_EQ(nearest_panel_position(none, {0, 0}), std::nullopt);
    // The empty entry is skipped. The other two are both 3 away, and the earlier one is expected.
    const std::optional<PanelPoint> tie[] = {std::nullopt, PanelPoint{-3, 0}, PanelPoint{3, 0}};
    EXPECT_EQ(nearest_panel_position(tie, {0, 0}), (PanelPoint{-3, 0}));
}

TEST(ScrollPreview, CropFollowsTheViewportWithinTheLimits) {
    struct Case {
        uint64_t width;
        // Height of the document, height of the visible band and the band's top row, all in
        // document pixels.
        int64_t height, band, view;
        // Decides which end of the band the crop holds on to. Moving up, it starts at the view.
        // Moving down, it ends at the band's bottom: 2000 + 600 - 1536 = 1064. Either way it is
        // then kept inside the document, so a view of 0 moving down gives 0 and not -936.
        bool moving_up;
        // Top row and height. The height is at most 1536, and less when width times height would
        // pass 4194304 pixels: a width of 8192 allows 512 rows. At 4194305 not even one row fits,
        // so there is no crop.
        std::optional<ScrollPreviewCrop> want;
    } cases[] = {
        {8192, 2000, 600, 0, true, ScrollPreviewCrop{0, 512}},
        {1000, 5000, 600, 0, true, ScrollPreviewCrop{0, 1536}},
        {1000, 800, 600, 100, true, ScrollPreviewCrop{0, 800}},
        {1000, 4000, 600, 2000, false, ScrollPreviewCrop{1064, 1536}},
        {1000, 4000, 600, 100, true, ScrollPreviewCrop{100, 1536}},
        // Near the bottom the crop stops at the document's end.
        {1000, 4000, 600, 3800, true, ScrollPreviewCrop{2464, 1536}},
        {1000, 4000, 600, 0, false, ScrollPreviewCrop{0, 1536}},
        {4194305, 10, 5, 0, true, std::nullopt},
        {1000, 0, 600, 0, true, std::nullopt},
        {1000, 100, 0, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " view " << c.view);
        EXPECT_EQ(scroll_preview_crop(c.width, c.height, c.band, c.view, c.moving_up), c.want);
    }
}

// The preview is made smaller by a whole factor until it is at most the panel's 320 logical
// pixels wide at the display's scale; each pixel is the mean of its block, and the status keeps
// the size in document pixels the picture stands for.
TEST(ScrollPreview, PictureIsMadeSmallerToThePanelsWidthOnce) {
    struct Case {
        uint32_t width, height;
        double scale;
        // The factor is the width over 320 times the scale, rounded up. 8192 / 320 = 25.6 gives
        // 26, and 8192 / 26 and 64 / 26 round down to 315 and 2. At scale 2 the divisor is 640, so
        // 900 needs a factor of 2 and not 3.
        uint32_t want_width, want_height;
    } cases[] = {
        {300, 40, 1.0, 300, 40},   // narrow enough already
        {600, 40, 1.0, 300, 20},   // a factor of 2
        {900, 41, 1.0, 300, 13},   // 3: the last row that fills no block is dropped
        {900, 40, 2.0, 450, 20},   // at scale 2 the panel shows 640 pixels
        {8192, 64, 1.0, 315, 2},   // 26
    };
    for (const Case& c : cases) {
        vexo::core::ScrollImage image{c.width, c.height, std::vector<uint8_t>(size_t{c.width} * c.height * 4)};
        // Columns alternate black and white, rows too: every 2 x 2 block averages to mid grey.
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                for (int ch = 0; ch < 4; ++ch) image.row(y)[x * 4 + ch] = ((x + y) % 2) ? 255 : 0;
        const vexo::core::ScrollImage small = scroll_preview_image(image, c.scale);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        EXPECT_EQ(small.width, c.want_width);
        EXPECT_EQ(small.height, c.want_height);
        ASSERT_EQ(small.pixels.size(), size_t{small.width} * small.height * 4);
        // Applies to a factor of 2, where a block holds two white and two black pixels: 510 / 4 =
        // 127.5 is cut to 127. A 3 x 3 block has four or five white ones, so no single value would
        // hold there.
        if (c.want_width * 2 == c.width) {
            for (uint8_t v : small.pixels) EXPECT_EQ(v, 127);
        }
    }
}

// The Done gate on a fake clock: a request is judged once the worker caught up and the request is
// 150 ms old, and then only when the picture is still, the capture is not connected, stopped,
// partial or at its limit, or 1.5 s have passed.
TEST(ScrollDoneGate, WaitsForAStillPictureOnAFakeClock) {
    struct Clock {
        double now = 0;
    };
    struct Scenario {
        const char* name;
        // The five flags are, in order: caught up, stopped, partial, connected, at the limit.
        ScrollGateInput base;  // request_age and since_change are filled from the clock
        double change_every;   // the picture changes on this period (0: never after t = 0)
        double first_taken;    // when the gate first opens (s), -1 never within 3 s
        // At the limit the gate opens early, yet the moving picture still gets this answer. A
        // partial, stopped or unconnected capture does not.
        bool stop_scrolling;   // the taken request is answered "Stop scrolling briefly…"
    } scenarios[] = {
        {"still picture", {true, false, false, true, false}, 0, 0.15, false},
        {"keeps scrolling", {true, false, false, true, false}, 0.05, 1.5, true},
        {"partial does not wait", {true, false, true, true, false}, 0.05, 0.15, false},
        {"not connected", {true, false, false, false, false}, 0.05, 0.15, false},
        {"at the limit", {true, false, false, true, true}, 0.05, 0.15, true},
        {"stopped", {true, true, false, true, false}, 0.05, 0.15, false},
        {"never caught up", {false, false, false, true, false}, 0, -1, false},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        Clock clock;
        const double filed = 0;
        double changed = 0;
        double taken = -1;
        ScrollGateInput in = sc.base;
        // 121 cycles reach from 0 to 3 s, well past the 1.5 s after which waiting ends.
        for (int cycle = 0; cycle <= 120; ++cycle) {  // 25 ms cycles
            clock.now = cycle * 0.025;
            // True on every second cycle for a period of 0.05 s, so the picture is never older
            // than 25 ms. The small offsets make up for multiples of 0.025 that are not exact in
            // binary and could fall just short of a period.
            if (sc.change_every > 0 && std::fmod(clock.now + 1e-9, sc.change_every) < 0.025 - 1e-9) changed = clock.now;
            in.request_age = clock.now - filed;
            in.since_change = clock.now - changed;
            if (scroll_finish_gate(in)) {
                taken = clock.now;
                // Leaving at once keeps the values of the moment the gate opened, and the check
                // after the loop judges those.
                break;
            }
        }
        if (sc.first_taken < 0) {
            EXPECT_EQ(taken, -1);
            continue;
        }
        // One cycle of tolerance plus a little, since rounding can push a threshold such as 0.15
        // into the next cycle.
        EXPECT_NEAR(taken, sc.first_taken, 0.026);
        EXPECT_EQ(scroll_still_scrolling(in), sc.stop_scrolling);
    }

    // A clock that went backwards makes the request young and the picture fresh.
    ScrollGateInput back{true, false, false, true, false, -1, -1};
    // An age of -1 is below 0.15, so the request is not judged yet.
    EXPECT_FALSE(scroll_finish_gate(back));
    back.request_age = 0.2;
    // The request is now old enough, but a change -1 s ago counts as recent, so the gate goes on
    // waiting for a still picture.
    EXPECT_FALSE(scroll_finish_gate(back));
    EXPECT_TRUE(scroll_still_scrolling(back));
}

// Done and cancel meet at the session's control record: a cancel answers a waiting Done, a second
// Done is refused while one waits, and a saving capture cannot be cancelled.
TEST(ScrollSession, FinishAndCancelRaces) {
    auto session = std::make_shared<ScrollCaptureSession>();
    // The call blocks until somebody answers the request, hence the second thread. No worker runs
    // in this test, so the answer can come from the cancel below.
    auto waiting = std::async(std::launch::async, [&] { return finish_scroll_session(session, false, false); });
    // Waits up to 200 * 5 ms = 1 s for the request to be filed. The lock is dropped before each
    // sleep so that the other thread can take it.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(session->mutex);
            if (session->pending_finish) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(session->status->snapshot().phase, vexo::core::ScrollPhase::finishing);
    // Has to return at once with an error. It runs on this thread, and if it waited like the first
    // call, the cancel would never be reached.
    auto second = finish_scroll_session(session, false, false);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kAlreadyFinishing);
    {
        // cancel_scroll_session is called with the session's mutex held, here and below. The scope
        // ends before the wait for the answer, so the finishing thread is not kept from the mutex.
        std::lock_guard lock(session->mutex);
        ASSERT_TRUE(cancel_scroll_session(*session).ok());
    }
    auto answer = waiting.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kNoLongerActive);

    auto saving = std::make_shared<ScrollCaptureSession>();
    // Setting the flag by hand stands for a save in progress.
    saving->saving = true;
    std::lock_guard lock(saving->mutex);
    auto refused = cancel_scroll_session(*saving);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kAlreadySaving);
    // A refused cancel must leave no mark on the session, or the save would later look cancelled.
    EXPECT_FALSE(saving->cancelled);
}

TEST(ScrollSession, PinOfAPartialCaptureIsRefused) {
    auto session = std::make_shared<ScrollCaptureSession>();
    auto got = finish_scroll_session(session, true, true);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), kPinPartial);
    // The refusal comes before the session is touched: the phase has not moved to finishing, and
    // the call returns although nothing is there to answer it.
    EXPECT_EQ(session->status->snapshot().phase, vexo::core::ScrollPhase::starting);
}

}  // namespace
