#include <gtest/gtest.h>

#include <cstring>

#include "vexo/src/scroll/scroll_band.h"
#include "vexo/src/scroll/scroll_placement.h"
#include "vexo/src/scroll/scroll_stitcher.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace {

using namespace vexo::core;
namespace sc = vexo::scroll_scenes;
using Kind = ScrollFrameOutcome::Kind;

struct Capture : sc::PageCapture {
    using PageCapture::PageCapture;
    Kind push(const ScrollImage& image) {
        auto outcome = PageCapture::push(image);
        EXPECT_TRUE(outcome.ok());
        return outcome.ok() ? outcome->kind : Kind::Unmatched;
    }
    Kind push(int64_t offset) { return push(view(offset)); }
};

TEST(ScrollPlacement, WindowsFollowTheBandAndTheFirstScroll) {
    struct Case {
        uint32_t h;
        ContentBand band;
        bool scrolled;
        ScrollWindows expected;
    };
    const Case cases[] = {
        {600, {0, 600, 0, 600}, false, {120, 40, 5, 13}},
        {600, {50, 550, 40, 560}, true, {100, 100, 12, 33}},
        {100, {0, 100, 0, 100}, false, {20, 16, 3, 8}},
        {2000, {0, 2000, 0, 2000}, true, {192, 192, 12, 64}},
    };
    for (const Case& c : cases) {
        ScrollDocument doc = new_scroll_document(100, c.h).value();
        doc.band = c.band;
        doc.scrolled = c.scrolled;
        const ScrollWindows win = scroll_windows(doc);
        EXPECT_EQ(win.match, c.expected.match) << c.h;
        EXPECT_EQ(win.vote, c.expected.vote) << c.h;
        EXPECT_EQ(win.min_votes, c.expected.min_votes) << c.h;
        EXPECT_EQ(win.min_span, c.expected.min_span) << c.h;
    }
}

TEST(ScrollPlacement, NothingDistinctiveIsNotPlaced) {
    Capture c(sc::make_page(3, 200, 2000, sc::PageKind::Code), 300);
    ASSERT_EQ(c.push(0), Kind::Started);
    ScrollImage flat{200, 300, std::vector<uint8_t>(200 * 300 * 4, 250)};
    EXPECT_EQ(c.push(flat), Kind::Unmatched);
    std::vector<RowSample> samples;
    for (uint32_t r = 0; r < 300; ++r) samples.push_back(sample_scroll_row(flat.row(r), 200));
    EXPECT_FALSE(search_frame_placement(c.stitcher.document, flat, samples, static_row_mask(c.stitcher.document, flat)).has_value());
}

TEST(ScrollPlacement, RepeatingContentIsRefused) {
    // A table of identical 30-row lines: every shift by whole lines fits exactly.
    ScrollImage page = sc::make_page(9, 200, 2000, sc::PageKind::Code);
    for (uint32_t r = 30; r < 2000; ++r) std::memcpy(page.row(r), page.row(r % 30), 200 * 4);
    Capture c(std::move(page), 300);
    ASSERT_EQ(c.push(0), Kind::Started);
    // Half a line down: the frame fits at every line.
    EXPECT_EQ(c.push(45), Kind::Unmatched);
    EXPECT_EQ(c.push(0), Kind::Unchanged);
}

TEST(ScrollPlacement, OverlapFoundAgainElsewhereIsRefused) {
    // Unique rows, a block R, unique rows, R again, unique rows.
    ScrollImage page = sc::make_page(13, 200, 1400, sc::PageKind::Code);
    const ScrollImage other = sc::make_page(14, 200, 1400, sc::PageKind::Code);
    for (uint32_t r = 650; r < 900; ++r) std::memcpy(page.row(r), page.row(r - 350), 200 * 4);
    for (uint32_t r = 900; r < 1400; ++r) std::memcpy(page.row(r), other.row(r), 200 * 4);
    Capture c(std::move(page), 200);
    for (int64_t offset : {0, 100, 200, 300, 400, 500, 600, 640}) ASSERT_NE(c.push(offset), Kind::Unmatched) << offset;
    ASSERT_EQ(c.stitcher.document.bottom, 840);
    // Only rows 760..839 of the document overlap, and they read the same 350 rows higher.
    EXPECT_EQ(c.push(760), Kind::Unmatched);
    // With unique rows in the overlap a frame is placed.
    EXPECT_NE(c.push(620), Kind::Unmatched);
    EXPECT_EQ(c.stitcher.document.position, 620);
}

TEST(ScrollPlacement, PeriodicRowsAtTheDocumentEdgeAreRefused) {
    // The first frame ends in 74 rows of a table with 18-row lines; the table goes on for 36 rows
    // more. A frame 322 rows down overlaps the document by 38 rows only, too few to be proposed,
    // while 286 rows down (two lines off) fits everything the document holds.
    ScrollImage page = sc::make_page(23, 480, 1400, sc::PageKind::Code);
    for (uint32_t r = 304; r < 396; ++r) std::memcpy(page.row(r), page.row(286 + (r - 286) % 18), 480 * 4);
    for (int noise : {0, 12}) {
        Capture c(page, 360);
        ASSERT_EQ(c.push(0), Kind::Started);
        ScrollImage frame = c.view(322);
        for (size_t i = 0; noise && i < frame.pixels.size(); i += 401 * 4)
            frame.pixels[i] = static_cast<uint8_t>(frame.pixels[i] > 127 ? frame.pixels[i] - noise : frame.pixels[i] + noise);
        EXPECT_EQ(c.push(frame), Kind::Unmatched) << "noise " << noise;
        EXPECT_EQ(c.stitcher.document.position, 0) << "noise " << noise;
    }
}

TEST(ScrollPlacement, ContentChangingInPlaceIsNotAScroll) {
    Capture c(sc::make_page(17, 240, 2000, sc::PageKind::Code), 300);
    ASSERT_EQ(c.push(100), Kind::Started);
    const ScrollImage first = render_scroll_document(c.stitcher.document).value();
    // A caret blinking: a small box differs, the rest is exactly where it was. The capture goes on
    // and keeps the view it stored first.
    ScrollImage blink = c.view(100);
    for (uint32_t y = 140; y < 156; ++y) std::memset(blink.row(y) + 120 * 4, 0, 8);
    EXPECT_EQ(c.push(blink), Kind::Unchanged);
    EXPECT_EQ(c.stitcher.document.position, 0);
    EXPECT_EQ(c.status.snapshot().phase, ScrollPhase::capturing);
    EXPECT_EQ(render_scroll_document(c.stitcher.document).value(), first);
    // Rows changing across their whole width (a picture fading in) wait until two frames agree,
    // then their settled view replaces the first one; the half-way view is never kept.
    ScrollImage half = c.view(100), settled = c.view(100);
    sc::fill_rows(half, 140, 144, 90, 90, 90);
    sc::fill_rows(settled, 140, 144, 0, 0, 0);
    EXPECT_EQ(c.push(half), Kind::Unchanged);
    // Every row is still placed: the capture goes on, and the size shown is the size saved, which
    // ends above the rows still changing and tells the rows below as left out.
    EXPECT_EQ(c.status.snapshot().phase, ScrollPhase::capturing);
    EXPECT_EQ(c.status.snapshot().height, 140u);
    EXPECT_EQ(c.status.snapshot().left_out, 160u);
    const ScrollImage partial = render_scroll_document(c.stitcher.document).value();
    ASSERT_EQ(partial.height, 140u);
    EXPECT_EQ(std::memcmp(partial.pixels.data(), first.pixels.data(), size_t{140} * 240 * 4), 0);
    // The settled view shown again from the same place replaces the row once it has stood 150 ms
    // (frames come 33 ms apart): one paint grabbed twice is no proof that the fade has ended.
    EXPECT_EQ(c.push(settled), Kind::Unchanged);
    int pushes = 1;
    while (pushes < 10 && c.push(settled) != Kind::Reframed) ++pushes;
    EXPECT_EQ(pushes, 5);
    EXPECT_EQ(c.status.snapshot().phase, ScrollPhase::capturing);
    EXPECT_FALSE(c.status.snapshot().message.has_value());
    EXPECT_EQ(render_scroll_document(c.stitcher.document).value(), settled);
    EXPECT_EQ(c.stitcher.document.position, 0);
}

// The grabber hands over only pictures that changed: a view that then stands 150 ms with no frame
// after it has settled, and rows the last frame alone showed count as seen unchanged.
TEST(ScrollPlacement, ViewThatStandsWithoutANewFrameSettles) {
    Capture c(sc::make_page(17, 240, 2000, sc::PageKind::Code), 300);
    ASSERT_EQ(c.push(100), Kind::Started);
    ScrollImage faded = c.view(100);
    sc::fill_rows(faded, 140, 144, 0, 0, 0);
    EXPECT_EQ(c.push(faded), Kind::Unchanged);
    ASSERT_EQ(c.stitcher.document.pending_replacements.size(), 4u);
    auto later = [&](uint32_t ms) {
        ScrollTime t = c.at;
        t.nanos += ms * 1'000'000u;
        t.seconds += t.nanos / 1'000'000'000u;
        t.nanos %= 1'000'000'000u;
        return t;
    };
    const uint64_t revision = c.status.snapshot().revision;
    EXPECT_FALSE(settle_standing_rows(c.stitcher, later(100), c.status));
    EXPECT_EQ(c.status.snapshot().height, 140u);
    EXPECT_TRUE(settle_standing_rows(c.stitcher, later(160), c.status));
    EXPECT_TRUE(c.stitcher.document.pending_replacements.empty());
    EXPECT_EQ(c.status.snapshot().height, 300u);
    EXPECT_EQ(c.status.snapshot().left_out, 0u);
    EXPECT_FALSE(c.status.snapshot().message.has_value());
    EXPECT_EQ(c.status.snapshot().revision, revision + 1);
    EXPECT_EQ(render_scroll_document(c.stitcher.document).value(), faded);
    EXPECT_FALSE(settle_standing_rows(c.stitcher, later(400), c.status));
}

TEST(ScrollPlacement, NoiseBelowTheToleranceStillPlaces) {
    Capture c(sc::make_page(19, 300, 2000, sc::PageKind::Code), 300);
    ASSERT_EQ(c.push(0), Kind::Started);
    struct Case {
        int64_t offset;
        int amount;  // channel change of every 500th pixel
        bool placed;
    };
    // Small changes (up to the 20-level tolerance) are placed approximately at the right row;
    // large ones on many pixels are refused, never placed elsewhere.
    for (Case k : {Case{40, 12, true}, Case{80, 18, true}, Case{120, 90, false}}) {
        ScrollImage frame = c.view(k.offset);
        const int step = k.placed ? 500 : 9;
        for (size_t i = 0; i < frame.pixels.size(); i += static_cast<size_t>(step) * 4)
            frame.pixels[i] = static_cast<uint8_t>(std::clamp(frame.pixels[i] + (frame.pixels[i] > 127 ? -k.amount : k.amount), 0, 255));
        const Kind kind = c.push(frame);
        if (k.placed) {
            EXPECT_NE(kind, Kind::Unmatched) << k.offset;
            EXPECT_EQ(c.stitcher.document.position, k.offset);
        } else {
            EXPECT_EQ(kind, Kind::Unmatched) << k.offset;
        }
    }
}

}  // namespace
