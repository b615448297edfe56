// The scrolling capture's region grabber on a real X server: a window painted in known colours at
// the screen's corner is what the grabs show.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "vexo/src/scroll/scroll_frame_grab.h"

namespace {

using vexo::scroll::ScrollRegionGrabber;

constexpr std::uint32_t kWidth = 200, kHeight = 160;

struct Painter {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;

    Painter() {
        window = xcb_generate_id(conn);
        const std::uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        gc = xcb_generate_id(conn);
        xcb_create_gc(conn, gc, window, 0, nullptr);
        xcb_map_window(conn, window);
        // The window is on the screen once the server sends its first exposure.
        xcb_flush(conn);
        while (auto* event = xcb_wait_for_event(conn)) {
            const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
            free(event);
            if (exposed) break;
        }
    }
    ~Painter() { xcb_disconnect(conn); }

    // Fills rows [top, top + rows) of the window with an 0xRRGGBB colour and waits until it is drawn.
    void fill(std::uint32_t rgb, std::int16_t top, std::uint16_t rows) {
        xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t box{0, top, kWidth, rows};
        xcb_poly_fill_rectangle(conn, window, gc, 1, &box);
        free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }
};

// The blue, green and red bytes of the pixel at (x, y) of a grab, as one 0xRRGGBB value.
std::uint32_t pixel(const std::vector<std::uint8_t>& frame, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = frame.data() + (std::size_t(y) * kWidth + x) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

TEST(ScrollRegionGrabber, HandsOverChangesAndWatchesStripsDownTheRegionWhileStill) {
    Painter painter;
    ASSERT_FALSE(xcb_connection_has_error(painter.conn));
    painter.fill(0x336699, 0, kHeight);
    auto opened = ScrollRegionGrabber::open(painter.conn, painter.screen->root, kWidth, kHeight);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ScrollRegionGrabber& grabber = **opened;
    ASSERT_TRUE(grabber.uses_shm());

    auto first = grabber.grab(0, 0);
    ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "no frame" : first.error());
    ASSERT_EQ((*first)->size(), std::size_t(kWidth) * kHeight * 4);
    EXPECT_EQ(pixel(**first, 0, 0), 0x336699u);
    EXPECT_EQ(pixel(**first, kWidth - 1, kHeight - 1), 0x336699u);

    // A still picture is handed over once more, then no more; the strips see no change.
    auto again = grabber.grab(0, 0);
    ASSERT_TRUE(again.ok() && *again);
    auto repeated = grabber.grab(0, 0);
    ASSERT_TRUE(repeated.ok());
    EXPECT_FALSE(*repeated);
    auto strip = grabber.strip_changed(0, 0);
    ASSERT_TRUE(strip.ok()) << strip.error();
    EXPECT_FALSE(*strip);

    // Five strips of a fortieth of the rows each, centred in the fifths of the height: rows 14 to
    // 17, 46 to 49, ..., 142 to 145 here. A change on the first strip's last row and one on the
    // last strip's first row are each seen; a whole grab between hands them over.
    for (std::int16_t row : {17, 142}) {
        painter.fill(0xcc0000, row, 1);
        strip = grabber.strip_changed(0, 0);
        ASSERT_TRUE(strip.ok());
        EXPECT_TRUE(*strip) << "a change on row " << row;
        auto seen = grabber.grab(0, 0);
        ASSERT_TRUE(seen.ok() && *seen);
        EXPECT_EQ(pixel(**seen, 5, static_cast<std::uint32_t>(row)), 0xcc0000u);
    }
    auto changed = grabber.grab(0, 0);
    ASSERT_TRUE(changed.ok() && *changed);
    EXPECT_EQ(pixel(**changed, 5, 89), 0x336699u);

    // Rows between the strips change unseen by them; the next whole grab hands them over.
    painter.fill(0x00cc00, 0, 10);
    strip = grabber.strip_changed(0, 0);
    ASSERT_TRUE(strip.ok());
    EXPECT_FALSE(*strip);
    // A buffer handed back is filled in place, with the whole new picture.
    std::vector<std::uint8_t> recycled = std::move(**changed);
    std::fill(recycled.begin(), recycled.end(), 0);
    const std::uint8_t* storage = recycled.data();
    auto top = grabber.grab(0, 0, std::move(recycled));
    ASSERT_TRUE(top.ok() && *top);
    EXPECT_EQ((*top)->data(), storage);
    EXPECT_EQ(pixel(**top, kWidth / 2, 9), 0x00cc00u);
    EXPECT_EQ(pixel(**top, 5, 142), 0xcc0000u);
    EXPECT_EQ(pixel(**top, kWidth - 1, kHeight - 1), 0x336699u);
}

// A page with a blank stretch of 68 % of the region (546 rows of 800), scrolled under it in steps
// of 15 % (a browser's wheel step): every step changes a watched strip while the stretch stands
// anywhere in the region, so no step's picture is missed while the grabber watches a still one.
TEST(ScrollRegionGrabber, SeesEveryStepBesideABlankStretch) {
    Painter painter;
    ASSERT_FALSE(xcb_connection_has_error(painter.conn));
    constexpr std::int32_t kGapTop = 200, kGap = kHeight * 68 / 100, kStep = kHeight * 15 / 100;
    // Page rows of 12 in colours of their own, white across the stretch.
    auto paint = [&](std::int32_t offset) {
        for (std::int32_t y = 0; y < std::int32_t(kHeight);) {
            const std::int32_t row = y + offset;
            const bool blank = row >= kGapTop && row < kGapTop + kGap;
            const std::int32_t end = blank ? kGapTop + kGap : (row >= kGapTop + kGap ? row - (row - kGapTop - kGap) % 12 + 12
                                                                                      : row - row % 12 + 12);
            const std::int32_t rows = std::min(end - row, std::int32_t(kHeight) - y);
            painter.fill(blank ? 0xffffffu : 0x204060u + std::uint32_t(row / 12) * 0x0b1d07u, static_cast<std::int16_t>(y),
                         static_cast<std::uint16_t>(rows));
            y += rows;
        }
    };
    paint(0);
    auto opened = ScrollRegionGrabber::open(painter.conn, painter.screen->root, kWidth, kHeight);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ScrollRegionGrabber& grabber = **opened;
    ASSERT_TRUE(grabber.uses_shm());
    for (std::int32_t offset = kStep; offset <= kGapTop + kGap; offset += kStep) {
        // Still: handed over twice, then watched.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(grabber.grab(0, 0).ok());
        auto still = grabber.strip_changed(0, 0);
        ASSERT_TRUE(still.ok() && !*still) << "offset " << offset - kStep;
        paint(offset);
        auto moved = grabber.strip_changed(0, 0);
        ASSERT_TRUE(moved.ok()) << moved.error();
        EXPECT_TRUE(*moved) << "the step to page row " << offset;
    }
}

}  // namespace
