// Where a pinned screenshot opens: the fallback size in 680 × 480, the fit on a monitor, the
// reuse of a capture's placement and its lookup by item and pixel size.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vexo/src/capture/pin_window.h"

namespace vexo {
namespace {

TEST(PinFit, FallbackSizesInTheBox) {
    struct Case {
        std::int64_t w, h;
        fw::Rect want;
    };
    const Case cases[] = {
        {1920, 1080, {0, 48.75, 680, 382.5}},
        {600, 400, {40, 40, 600, 400}},
        {300, 600, {220, 0, 240, 480}},   // exactly twice as tall: scaled as a whole
        {400, 1200, {140, 0, 400, 480}},  // taller: the height clamped alone
        {50, 20, {300, 210, 80, 60}},     // raised to the minimum
        {0, 0, {300, 210, 80, 60}},       // 0 counts as 1
        {300, 200, {190, 140, 300, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(capture::fit_pinned_window_size(c.w, c.h, {0, 0, 680, 480}), c.want);
    }
}

TEST(PinFit, OnAMonitorNeverMoreThanOneImagePixelPerPhysicalPixel) {
    struct Case {
        fw::Monitor monitor;
        std::uint64_t w, h;
        fw::Rect want;
    };
    auto monitor = [](double x, double y, double w, double h, double scale) {
        fw::Monitor m;
        m.geometry = {x, y, w, h};
        m.scale_factor = scale;
        return m;
    };
    const Case cases[] = {
        // 3840 × 2160 physical at scale 2: k = min(0.68, 0.6, 0.5).
        {monitor(0, 0, 1920, 1080, 2), 1000, 800, {710, 340, 500, 400}},
        {monitor(0, 0, 1920, 1080, 1), 4000, 100, {620, 510, 680, 60}},
        {monitor(0, 0, 1920, 1080, 1), 100, 1000, {910, 300, 100, 480}},
        // A second monitor: centred on it, not on the desktop.
        {monitor(1920, 0, 1280, 1024, 1), 300, 200, {1920 + 490, 412, 300, 200}},
        // A monitor smaller than the minimum: the minimum gives way to it.
        {monitor(0, 0, 50, 40, 1), 10, 10, {0, 0, 50, 40}},
        // A scale below 1 still shows at most one image pixel per logical pixel.
        {monitor(0, 0, 1920, 1080, 0.5), 300, 200, {810, 440, 300, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto g = capture::fit_pin_on_monitor(c.monitor, c.w, c.h);
        EXPECT_EQ((fw::Rect{g.x, g.y, g.width, g.height}), c.want);
        EXPECT_EQ(g.pixel_width, c.w);
        EXPECT_EQ(g.scale, c.monitor.scale_factor);
    }
}

TEST(PinFit, AScaleThatIsNoNumberLimitsAtOneToOne) {
    fw::Monitor m;
    m.geometry = {0, 0, 1920, 1080};
    m.scale_factor = NAN;
    auto g = capture::fit_pin_on_monitor(m, 300, 200);
    EXPECT_EQ((fw::Rect{g.x, g.y, g.width, g.height}), (fw::Rect{810, 440, 300, 200}));
}

TEST(PinPlacement, MatchesOnlyItsDisplayAtTheSameScale) {
    const auto id = records::random_uuid();
    fw::Monitor left, right;
    left.geometry = {0, 0, 1536, 864};  // 1920 × 1080 physical at 1.25
    left.scale_factor = 1.25;
    right.geometry = {1536, 0, 1920, 1080};
    right.scale_factor = 1;
    const std::vector<fw::Monitor> both{left, right};

    capture::CapturePlacement p{id, 100, 100, 200, 100, 250, 125, 1.25};
    auto got = capture::match_capture_placement(p, both, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (capture::PinGeometry{100, 100, 200, 100, 250, 125, 1.25}));

    // The display changed to scale 1: fitted instead.
    fw::Monitor rescaled = left;
    rescaled.scale_factor = 1;
    EXPECT_FALSE(capture::match_capture_placement(p, std::vector<fw::Monitor>{rescaled}, 1));
    EXPECT_FALSE(capture::match_capture_placement(std::nullopt, both, 1));
    EXPECT_FALSE(capture::match_capture_placement(p, {}, 1));

    // One physical pixel beyond the right edge still matches, two do not.
    capture::CapturePlacement edge{id, 1536 + 1720, 0, 201, 100, 201, 100, 1};
    EXPECT_TRUE(capture::match_capture_placement(edge, both, 1));
    edge.width = 202;
    EXPECT_FALSE(capture::match_capture_placement(edge, both, 1));

    // A 200 % desktop with the text at 192 dpi: four device pixels per page pixel, and the window
    // placed in the toolkit's units, twice the page's.
    fw::Monitor hidpi;
    hidpi.geometry = {0, 0, 1920, 1080};  // 3840 × 2160 physical
    hidpi.scale_factor = 2;
    capture::CapturePlacement big{id, 100, 100, 200, 100, 800, 400, 4};
    auto placed = capture::match_capture_placement(big, std::vector<fw::Monitor>{hidpi}, 2);
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, (capture::PinGeometry{200, 200, 400, 200, 800, 400, 4}));
    EXPECT_FALSE(capture::match_capture_placement(big, std::vector<fw::Monitor>{hidpi}, 1)) << "the text resolution changed";
}

TEST(PinPlacement, FoundByItemAndPixelSize) {
    std::vector<capture::CapturePlacement> list;
    std::vector<records::Uuid> ids;
    for (int i = 0; i < 65; ++i) {
        ids.push_back(records::random_uuid());
        capture::remember_capture_placement(list, {ids.back(), double(i), 0, 100, 100, 100, 100, 1});
    }
    // The first of 65 was pushed out: its item is fitted.
    EXPECT_FALSE(capture::find_capture_placement(list, ids[0], 100, 100));
    auto found = capture::find_capture_placement(list, ids[7], 100, 100);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->x, 7);
    // An image edited to another size is not found.
    EXPECT_FALSE(capture::find_capture_placement(list, ids[7], 100, 99));
}

TEST(PinItem, OnlyActiveScreenshots) {
    records::CaptureAsset image;
    EXPECT_TRUE(capture::is_pinnable(image));
    struct Case {
        const char* what;
        void (*change)(records::CaptureAsset&);
    };
    const Case refused[] = {
        {"trashed", [](records::CaptureAsset& a) { a.trashed_at = 1.0; }},
        {"video", [](records::CaptureAsset& a) { a.kind = records::AssetKind::Video; }},
        {"GIF", [](records::CaptureAsset& a) { a.kind = records::AssetKind::Gif; }},
        {"recognised text", [](records::CaptureAsset& a) { a.ocr_text = ""; }},
    };
    for (const auto& c : refused) {
        records::CaptureAsset item;
        c.change(item);
        EXPECT_FALSE(capture::is_pinnable(item)) << c.what;
    }
}

}  // namespace
}  // namespace vexo
