#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "vexo/src/scroll/scroll_capture.h"

namespace {

using vexo::ScrollCaptureSession;
using vexo::capture::SelectionRect;
using namespace vexo::scroll;

TEST(ScrollRegion, ChecksTheDisplayAndRoundsToDevicePixels) {
    const ScrollDisplay plain{1, 1920, 1080, 1920, 1080};
    const ScrollDisplay scaled{1.25, 1536, 864, 1920, 1080};
    const double nan = std::nan("");
    struct Case {
        ScrollDisplay display;
        SelectionRect region;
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

TEST(ScrollPanel, StandsBesideTheSelectionOnTheDisplay) {
    struct Case {
        double dx, dw, dh;
        SelectionRect selection;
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
        if (!got) continue;
        EXPECT_EQ(got->x, c.want->x);
        EXPECT_EQ(got->y, c.want->y);
        EXPECT_EQ(got->width, c.want->width);
        EXPECT_EQ(got->height, c.want->height);
        EXPECT_EQ(got->compact, c.want->compact);
    }
}

TEST(ScrollPanel, RegionAddressCarriesTheSelection) {
    EXPECT_EQ(scroll_region_url({10, 20.5, 300, 400}),
              "index.html?window=scroll-capture-region&x=10&y=20.5&width=300&height=400");
}

TEST(ScrollFrameQueue, KeepsTheNewestEightAndCountsWhatItDrops) {
    ScrollFrameQueue queue;
    for (uint64_t i = 1; i <= 11; ++i) {
        vexo::core::ScrollFrame f;
        f.sequence = i;
        f.pixels.resize(16);
        queue.push(std::move(f));
    }
    auto first = queue.take(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sequence, 4u);
    EXPECT_EQ(first->drops, 3u);
    EXPECT_EQ(queue.bytes, 7u * 16);
}

// Done and cancel meet at the session's control record: a cancel answers a waiting Done, a second
// Done is refused while one waits, and a saving capture cannot be cancelled.
TEST(ScrollSession, FinishAndCancelRaces) {
    auto session = std::make_shared<ScrollCaptureSession>();
    auto waiting = std::async(std::launch::async, [&] { return finish_scroll_session(session, false, false); });
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(session->mutex);
            if (session->pending_finish) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(session->status->snapshot().phase, "finishing");
    auto second = finish_scroll_session(session, false, false);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kAlreadyFinishing);
    {
        std::lock_guard lock(session->mutex);
        ASSERT_TRUE(cancel_scroll_session(*session).ok());
    }
    auto answer = waiting.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kNoLongerActive);

    auto saving = std::make_shared<ScrollCaptureSession>();
    saving->saving = true;
    std::lock_guard lock(saving->mutex);
    auto refused = cancel_scroll_session(*saving);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kAlreadySaving);
    EXPECT_FALSE(saving->cancelled);
}

TEST(ScrollSession, PinOfAPartialCaptureIsRefused) {
    auto session = std::make_shared<ScrollCaptureSession>();
    auto got = finish_scroll_session(session, true, true);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), kPinPartial);
    EXPECT_EQ(session->status->snapshot().phase, "starting");
}

}  // namespace
