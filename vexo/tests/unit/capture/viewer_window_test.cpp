// The viewer window's size, title and options as open_asset derives them from the item.
#include <gtest/gtest.h>

#include "vexo/src/capture/viewer_window.h"
#include "vexo/src/commands/viewer_commands.h"

namespace vexo {
namespace {

TEST(ViewerWindow, WidthFollowsTheAspectWithinItsBounds) {
    struct Case {
        std::int64_t w, h;
        double want;
    };
    const Case cases[] = {
        {1000, 1000, 640},
        {1280, 720, 640 * 1280.0 / 720.0},  // about 1137.8
        {3000, 1000, 1200},                 // 2.6 × 640 = 1664, capped
        {500, 1000, 360},                   // 0.5 × 640 = 320, raised
        {10000, 1, 1200},                   // the aspect capped at 2.6 first
        {1, 10000, 360},                    // and floored at 0.4 (256, then 360)
        {0, 720, 960},
        {1280, 0, 960},
        {-5, 100, 960},
        {100, -1, 960},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto size = viewer_commands::viewer_window_size(c.w, c.h);
        EXPECT_DOUBLE_EQ(size.width, c.want);
        EXPECT_DOUBLE_EQ(size.height, 640);
    }
    EXPECT_NEAR(viewer_commands::viewer_window_size(1280, 720).width, 1137.8, 0.05);
}

TEST(ViewerWindow, APictureShownAtFullSizeGetsAWindowOfItsSizeWithinTheWorkArea) {
    using viewer_commands::ViewerSize;
    struct Case {
        std::int64_t w, h;
        std::optional<ViewerSize> work;
        ViewerSize want;
    };
    const Case cases[] = {
        {606, 348, std::nullopt, {654, 444}},              // no black field around it
        {100, 50, std::nullopt, {360, 360}},               // the minimum kept
        {1092, 544, std::nullopt, {1140, 640}},            // just fits the aspect's window
        {606, 545, std::nullopt, {640 * 606.0 / 545, 640}},  // a pixel too high: scaled as before
        {606, 348, ViewerSize{500, 400}, {500, 400}},      // a small work area bounds it
        {1280, 720, ViewerSize{1024, 600}, {1024, 600}},
        {100, 50, ViewerSize{300, 200}, {300, 200}},       // even below the minimum
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto size = viewer_commands::viewer_window_size(c.w, c.h, c.work);
        EXPECT_DOUBLE_EQ(size.width, c.want.width);
        EXPECT_DOUBLE_EQ(size.height, c.want.height);
    }
}

// A video's page keeps its header and its timeline with the playback row below the picture: a
// video that fits gets that room, and one that would not fit is scaled as any other.
TEST(ViewerWindow, AVideoGetsRoomForItsTimeline) {
    using viewer_commands::ViewerSize;
    using records::AssetKind;
    struct Case {
        std::int64_t w, h;
        AssetKind kind;
        ViewerSize want;
    };
    const Case cases[] = {
        {320, 240, AssetKind::Video, {360, 552}},
        {320, 240, AssetKind::Image, {368, 360}},
        {320, 240, AssetKind::Gif, {368, 360}},
        {600, 300, AssetKind::Video, {624, 612}},
        {600, 340, AssetKind::Video, {640 * 600.0 / 340, 640}},  // no room for the timeline: scaled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto size = viewer_commands::viewer_window_size(c.w, c.h, std::nullopt, c.kind);
        EXPECT_DOUBLE_EQ(size.width, c.want.width);
        EXPECT_DOUBLE_EQ(size.height, c.want.height);
    }
}

// At 200 % a picture is shown at 100 % in half as many page pixels; the page's own measures grow
// with the page zoom of the text resolution, and the window is in the toolkit's units.
TEST(ViewerWindow, SizedInPagePixelsAtTheDesktopsScale) {
    using viewer_commands::ViewerScale;
    using viewer_commands::ViewerSize;
    using records::AssetKind;
    struct Case {
        std::int64_t w, h;
        AssetKind kind;
        ViewerScale scale;
        std::optional<ViewerSize> work;
        ViewerSize want;
    };
    const Case cases[] = {
        {1212, 696, AssetKind::Image, {2, 1}, std::nullopt, {654, 444}},       // 606 x 348 page pixels
        {1212, 696, AssetKind::Image, {1, 1}, std::nullopt, {640 * 1212.0 / 696, 640}},  // too large at 100 %
        {2424, 1392, AssetKind::Image, {2, 2}, std::nullopt, {1308, 888}},     // zoom 2: twice the units
        {640, 480, AssetKind::Video, {2, 2}, std::nullopt, {720, 864}},        // 160 x 120: the minimum width
        {606, 348, AssetKind::Image, {1, 1.5}, std::nullopt, {678, 540}},      // 404 x 232: the minimum height
        {2424, 1392, AssetKind::Image, {2, 2}, ViewerSize{1000, 800}, {1000, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.scale.toolkit) + " x " +
                     std::to_string(c.scale.zoom));
        const auto size = viewer_commands::viewer_window_size(c.w, c.h, c.work, c.kind, c.scale);
        EXPECT_DOUBLE_EQ(size.width, c.want.width);
        EXPECT_DOUBLE_EQ(size.height, c.want.height);
    }
}

TEST(ViewerWindow, TitleIsTheItemsTitleElseItsFileName) {
    records::CaptureAsset item;
    item.filename = "20260101-120000-abc.png";
    EXPECT_EQ(viewer_commands::viewer_window_title(item), "20260101-120000-abc.png — Vexo");
    item.title = "Quarterly chart";
    EXPECT_EQ(viewer_commands::viewer_window_title(item), "Quarterly chart — Vexo");
    item.title = "";
    EXPECT_EQ(viewer_commands::viewer_window_title(item), " — Vexo");
}

TEST(ViewerWindow, OptionsNameTheItemInLowerCase) {
    capture::ViewerWindowRequest request;
    request.item_id = *records::Uuid::parse("6F1C2A7E-1111-4222-8333-944455556666");
    request.label = "viewer-6f1c2a7e-1111-4222-8333-944455556666";
    request.title = "clip.mp4 — Vexo";
    request.width = 1137.5;
    request.height = 640;
    const fw::WindowOptions options = capture::viewer_window_options(request);
    EXPECT_EQ(options.label, request.label);
    EXPECT_EQ(options.url, "index.html?window=viewer&id=6f1c2a7e-1111-4222-8333-944455556666");
    EXPECT_EQ(options.title, "clip.mp4 — Vexo");
    EXPECT_DOUBLE_EQ(options.width, 1137.5);
    EXPECT_DOUBLE_EQ(options.height, 640);
    EXPECT_FALSE(options.min_width.has_value());
    EXPECT_FALSE(options.min_height.has_value());
    EXPECT_TRUE(options.resizable);
    EXPECT_TRUE(options.decorations);
    EXPECT_TRUE(options.visible);
    EXPECT_FALSE(options.always_on_top);
}

}  // namespace
}  // namespace vexo
