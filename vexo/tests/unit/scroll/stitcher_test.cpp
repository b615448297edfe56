/*
 * Feeds the stitcher frames cut from a generated page at known row offsets, so expected sizes and
 * positions follow from the offsets by arithmetic. A push returns an outcome and also changes two
 * pieces of shared state, the stitcher's document and the status, and the tests check these
 * against each other. The first accepted frame fixes document row 0, and later frames are placed
 * relative to it, so each test starts with one. Refused, unplaceable and over-limit frames are
 * then tried to see what they leave untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexo/src/scroll/scroll_stitcher.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace {

using namespace vexo::core;
namespace sc = vexo::scroll_scenes;
using Kind = ScrollFrameOutcome::Kind;

// `height` is the height of a frame and `rows` that of the page, so view(o) shows page rows o up
// to o + height. The page must reach past the largest offset plus the frame height.
struct Capture : sc::PageCapture {
    Capture(uint32_t width, uint32_t height, uint32_t rows, sc::PageKind kind = sc::PageKind::Code)
        : PageCapture(sc::make_page(21, width, rows, kind), height) {}
    // A refused frame fails the test here and comes back as Unmatched, so a caller expecting
    // Unmatched cannot mistake an error for a pass.
    Kind push_kind(int64_t offset) {
        auto outcome = push(view(offset));
        EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error());
        return outcome.ok() ? outcome->kind : Kind::Unmatched;
    }
};

TEST(ScrollStitcher, FirstFrameStartsTheDocument) {
    Capture c(200, 150, 1000);
    auto outcome = c.push(c.view(0));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, ScrollFrameOutcome{Kind::Started});
    const ScrollCaptureStatus s = c.status.snapshot();
    // Revisions count from 1 at the first frame; later tests rely on this when they compare
    // revisions.
    EXPECT_EQ(s.revision, 1u);
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(s.width, 200u);
    EXPECT_EQ(s.height, 150u);
    EXPECT_EQ(s.viewport_top, 0u);
    EXPECT_EQ(s.viewport_height, 150u);
    EXPECT_EQ(s.content_origin, 0);
    EXPECT_EQ(s.phase, ScrollPhase::capturing);
    EXPECT_FALSE(s.can_save_partial);
    EXPECT_FALSE(s.message.has_value());
    EXPECT_TRUE(c.stitcher.connected);
}

TEST(ScrollStitcher, RefusesFramesOutOfOrderIncompleteOrResized) {
    Capture c(200, 150, 1000);
    ScrollFrame zero = c.frame(c.view(0));
    zero.sequence = 0;
    auto first = push_scroll_frame(c.stitcher, std::move(zero), c.status);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), kScrollFramesOutOfOrder) << "sequence 0 is out of order even first";
    EXPECT_EQ(c.status.snapshot().phase, ScrollPhase::starting);

    // Resets the helper's counter after the refused frame, so that the first accepted frame starts
    // the numbering afresh.
    c.sequence = 0;
    ASSERT_EQ(c.push_kind(0), Kind::Started);
    // One snapshot serves every case below, because no refused frame may change it.
    const ScrollCaptureStatus before = c.status.snapshot();

    struct Case {
        const char* name;
        // Receives the last accepted sequence and time and damages one property of an otherwise
        // good frame, so the error can come only from that property.
        void (*spoil)(ScrollFrame&, uint64_t last_sequence, ScrollTime last_time);
        const char* error;
    };
    // The overflowing stride is 2^63 - 1; multiplied by 150 rows it does not fit in 64 bits, so
    // the size check must not depend on a plain product.
    const Case cases[] = {
        {"same sequence", [](ScrollFrame& f, uint64_t last, ScrollTime) { f.sequence = last; }, kScrollFramesOutOfOrder},
        {"earlier capture time",
         [](ScrollFrame& f, uint64_t, ScrollTime t) { f.captured_at = {t.seconds - 1, t.nanos}; },
         kScrollFramesOutOfOrder},
        {"stride one byte short", [](ScrollFrame& f, uint64_t, ScrollTime) { f.stride = f.width * 4 - 1; },
         kScrollFrameIncomplete},
        {"buffer shorter than stride x height", [](ScrollFrame& f, uint64_t, ScrollTime) { f.pixels.pop_back(); },
         kScrollFrameIncomplete},
        {"overflowing stride", [](ScrollFrame& f, uint64_t, ScrollTime) { f.stride = ~uint64_t{0} / 2; },
         kScrollFrameIncomplete},
        {"other size",
         [](ScrollFrame& f, uint64_t, ScrollTime) {
             // The buffer shrinks with the height, keeping the frame complete in itself. Otherwise
             // it would be refused as incomplete before its size was compared.
             f.height -= 1;
             f.pixels.resize(f.stride * f.height);
         },
         kScrollFrameSizeChanged},
    };
    for (const Case& k : cases) {
        const uint64_t last = c.stitcher.last_sequence;
        const ScrollTime last_time = *c.stitcher.last_capture_time;
        // Offset 30 overlaps the first frame by 120 rows and is accepted when left unspoiled, as
        // the end of this test shows.
        ScrollFrame f = c.frame(c.view(30));
        k.spoil(f, last, last_time);
        auto outcome = push_scroll_frame(c.stitcher, std::move(f), c.status);
        ASSERT_FALSE(outcome.ok()) << k.name;
        EXPECT_EQ(outcome.error(), k.error) << k.name;
        EXPECT_EQ(c.stitcher.document.frames_received, 1u) << k.name << ": a refused frame is not counted";
        const ScrollCaptureStatus after = c.status.snapshot();
        EXPECT_EQ(after.frames, before.frames) << k.name;
        EXPECT_EQ(after.revision, before.revision) << k.name;
        // Had the frame been stitched, the bottom would be 180.
        EXPECT_EQ(c.stitcher.document.bottom, 150) << k.name;
    }
    // A later sequence number with the capture time of the last frame is accepted.
    ScrollFrame same_time = c.frame(c.view(30));
    // Time may stand still between frames but not run backwards, whereas the sequence must grow.
    same_time.captured_at = *c.stitcher.last_capture_time;
    EXPECT_TRUE(push_scroll_frame(c.stitcher, std::move(same_time), c.status).ok());
}

TEST(ScrollStitcher, RepeatedPictureIsUnchangedWithoutRevision) {
    Capture c(200, 150, 1000);
    ASSERT_EQ(c.push_kind(0), Kind::Started);
    const ScrollTime changed = c.stitcher.last_change;
    EXPECT_EQ(c.push_kind(0), Kind::Unchanged);
    EXPECT_EQ(c.status.snapshot().revision, 1u);
    EXPECT_EQ(c.status.snapshot().frames, 2u);
    // A repeated picture raises the frame count but neither the revision nor the time of the last
    // change, so stillness can be told from movement.
    EXPECT_EQ(c.stitcher.last_change, changed);
}

// Page row 500 becomes document row 0. The frame at 600 covers rows 100 to 400 and adds 100 below;
// the one at 450 starts at row -50 and adds 50 above, giving 400 + 50 = 450 rows.
TEST(ScrollStitcher, ScrollingExtendsBelowAndAbove) {
    Capture c(240, 300, 2000);
    ASSERT_EQ(c.push_kind(500), Kind::Started);
    auto down = c.push(c.view(600));
    ASSERT_TRUE(down.ok());
    EXPECT_EQ(*down, (ScrollFrameOutcome{Kind::Extended, 0, 100}));
    EXPECT_EQ(down->debug_text(), "Extended { top: 0, bottom: 100 }");
    EXPECT_FALSE(c.stitcher.moving_up);
    ScrollCaptureStatus s = c.status.snapshot();
    EXPECT_EQ(s.height, 400u);
    EXPECT_EQ(s.revision, 2u);
    EXPECT_EQ(s.viewport_top, 100u);
    EXPECT_EQ(s.viewport_height, 300u);

    // Back up past the first frame: rows are added above, with negative row numbers.
    auto up = c.push(c.view(450));
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(*up, (ScrollFrameOutcome{Kind::Extended, 50, 0}));
    EXPECT_TRUE(c.stitcher.moving_up);
    s = c.status.snapshot();
    EXPECT_EQ(s.content_origin, -50);
    EXPECT_EQ(s.height, 450u);
    // The viewport is counted from the top of the document and not from row 0: -50 - (-50) = 0.
    EXPECT_EQ(s.viewport_top, 0u);

    // Inside what is already stitched: only the position moves.
    EXPECT_EQ(c.push_kind(520), Kind::Located);
    EXPECT_FALSE(c.stitcher.moving_up);
    // Revision 3 comes from the start and two extensions; a frame that is merely located adds
    // none.
    EXPECT_EQ(c.status.snapshot().revision, 3u);
    auto image = render_scroll_document(c.stitcher.document);
    ASSERT_TRUE(image.ok());
    // The stitched rows run from page row 450 to 900 and must match the page byte for byte, across
    // both seams.
    EXPECT_EQ(std::memcmp(image->pixels.data(), c.page.row(450), image->pixels.size()), 0);
}

TEST(ScrollStitcher, UnplaceableFramesReconnect) {
    Capture c(200, 150, 3000);
    ASSERT_EQ(c.push_kind(0), Kind::Started);
    // Rows 1000 to 1150 share nothing with the stitched rows 0 to 150, so there is no place for
    // the frame.
    EXPECT_EQ(c.push_kind(1000), Kind::Unmatched);
    ScrollCaptureStatus s = c.status.snapshot();
    EXPECT_EQ(s.phase, ScrollPhase::reconnecting);
    EXPECT_TRUE(s.can_save_partial);
    EXPECT_FALSE(c.stitcher.connected);
    ASSERT_TRUE(c.stitcher.document.unmatched_frame.has_value());
    // Repeating the lost picture is still Unmatched and not Unchanged, and it still counts as a
    // received frame.
    EXPECT_EQ(c.push_kind(1000), Kind::Unmatched);
    EXPECT_EQ(c.status.snapshot().frames, 3u);
    // Back over the stitched rows: placed again.
    EXPECT_EQ(c.push_kind(40), Kind::Extended);
    EXPECT_EQ(c.status.snapshot().phase, ScrollPhase::capturing);
    // The frame at 40 overlaps 110 stitched rows, which is enough to place it; the kept unmatched
    // frame is then dropped.
    EXPECT_FALSE(c.stitcher.document.unmatched_frame.has_value());
}

TEST(ScrollStitcher, FinishingPhaseIsLeftAloneWhileSizeUpdates) {
    Capture c(200, 150, 1000);
    ASSERT_EQ(c.push_kind(0), Kind::Started);
    c.status.update([](ScrollCaptureStatus& s) {
        // The done event puts the status into the finishing phase. A failed ASSERT here leaves
        // just this lambda, not the test.
        ASSERT_TRUE(move_scroll_phase(s, {ScrollPhaseEvent::Kind::done}));
        s.message = "kept";
    });
    ASSERT_EQ(c.push_kind(60), Kind::Extended);
    const ScrollCaptureStatus s = c.status.snapshot();
    EXPECT_EQ(s.phase, ScrollPhase::finishing);
    EXPECT_EQ(s.message, std::optional<std::string_view>("kept"));
    // 150 rows plus 60 new ones: late frames still enlarge the document, while phase and message
    // belong to whoever is finishing it.
    EXPECT_EQ(s.height, 210u);
}

// Each case climbs exactly to its limit and then tries to pass it. For width 64, 24508 + 8192 =
// 32700 fits and 24608 + 8192 = 32800 does not. For width 2000, 15777 + 1000 = 16777 fits and one
// row more is refused.
TEST(ScrollStitcher, DocumentStopsAtTheSizeLimits) {
    struct Case {
        uint32_t w, h;
        std::vector<int64_t> offsets;  // the last one would pass the limit
        int64_t rows_kept;
    };
    const Case cases[] = {
        // 32,700 rows, then 100 more.
        {64, 8192, {0, 8000, 16000, 24000, 24508, 24608}, 32700},
        // W = 2000: at most 16,777 rows.
        {2000, 1000, {0, 800, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 7200, 8000, 8800, 9600, 10400, 11200,
                      12000, 12800, 13600, 14400, 15200, 15700, 15777, 15778},
         16777},
    };
    for (const Case& k : cases) {
        // The page has one row more than the last frame needs, so that frame is real content and
        // fails on the limit alone.
        Capture c(k.w, k.h, static_cast<uint32_t>(k.offsets.back() + k.h + 1), sc::PageKind::Text);
        for (size_t i = 0; i + 1 < k.offsets.size(); ++i) {
            const Kind kind = c.push_kind(k.offsets[i]);
            ASSERT_TRUE(kind == Kind::Started || kind == Kind::Extended) << k.w << ": frame " << i;
        }
        ASSERT_EQ(c.stitcher.document.bottom - c.stitcher.document.top, k.rows_kept);
        // Kept to show that a frame refused for size does not move the position.
        const int64_t position = c.stitcher.document.position;
        EXPECT_EQ(c.push_kind(k.offsets.back()), Kind::LimitReached) << k.w;
        const ScrollCaptureStatus s = c.status.snapshot();
        EXPECT_EQ(s.phase, ScrollPhase::limit);
        EXPECT_TRUE(s.can_save_partial);
        EXPECT_FALSE(c.stitcher.connected);
        EXPECT_TRUE(c.stitcher.limit_reached);
        EXPECT_EQ(s.height, static_cast<uint32_t>(k.rows_kept));
        EXPECT_EQ(c.stitcher.document.position, position);
        // A frame that stays inside the document is still placed.
        EXPECT_EQ(c.push_kind(k.offsets[k.offsets.size() - 3]), Kind::Located) << k.w;
        // The third offset from the end stays inside: 24000 + 8192 = 32192 and 15700 + 1000 =
        // 16700. Placing such a frame also clears the limit flag.
        EXPECT_FALSE(c.stitcher.limit_reached);
    }
}

}  // namespace
