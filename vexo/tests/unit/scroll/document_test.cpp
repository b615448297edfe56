#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexo/src/scroll/scroll_document.h"
#include "vexo/src/scroll/scroll_stitcher.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace {

using namespace vexo::core;
namespace sc = vexo::scroll_scenes;

TEST(ScrollDocument, CreationRefusesRegionsOutsideTheLimits) {
    struct Case {
        uint32_t w, h;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {15, 600, kScrollRegionTooSmall},
        {16, 31, kScrollRegionTooSmall},
        {16, 32, nullptr},
        {8193, 100, kScrollRegionTooLarge},
        {16, 32769, kScrollRegionTooLarge},
        // A frame above the 96 MiB frame-queue budget could never be queued: refused up front,
        // although it is within the pixel limit.
        {8192, 4096, kScrollRegionTooLarge},
        {8192, 3073, kScrollRegionTooLarge},
        {8192, 3072, nullptr},
        {5120, 2880, nullptr},
        {1024, 24577, kScrollRegionTooLarge},
        {1024, 24576, nullptr},
    };
    for (const Case& c : cases) {
        auto doc = new_scroll_document(c.w, c.h);
        if (c.error) {
            ASSERT_FALSE(doc.ok()) << c.w << "x" << c.h;
            EXPECT_EQ(doc.error(), c.error) << c.w << "x" << c.h;
        } else {
            ASSERT_TRUE(doc.ok()) << c.w << "x" << c.h;
            EXPECT_EQ(doc->band, (ContentBand{0, c.h, 0, c.h}));
            EXPECT_TRUE(doc->tiles.empty());
            EXPECT_EQ(doc->top, 0);
            EXPECT_EQ(doc->bottom, 0);
        }
    }
}

// A document holding the first frame of a generated page, as the stitcher leaves it.
struct Fixture {
    static constexpr uint32_t w = 96, h = 120;
    ScrollImage page = sc::make_page(11, w, 800, sc::PageKind::Code);
    ScrollStitcher stitcher = new_scroll_stitcher(w, h).value();
    ScrollStatusCell status;

    Fixture() { EXPECT_TRUE(push_scroll_frame(stitcher, sc::to_grabbed(view(0), w * 4, 1, {1, 0}), status).ok()); }
    ScrollDocument& doc() { return stitcher.document; }
    // The page seen from `offset`; rows above the page are blank.
    ScrollImage view(int64_t offset) const {
        ScrollImage v{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
        for (uint32_t j = 0; j < h; ++j)
            if (offset + j >= 0) std::memcpy(v.row(j), page_row(offset + j), w * 4);
        return v;
    }
    const uint8_t* page_row(int64_t r) const { return page.row(static_cast<uint32_t>(r)); }
    DocumentTile& tile_of(int64_t row) {
        for (DocumentTile& t : doc().tiles)
            if (row >= t.first_row && row < t.first_row + t.rows) return t;
        throw std::runtime_error("row outside the document");
    }
};

TEST(ScrollDocument, RowLookupCoversTopToBottomAndSettledSkipsProvisionalRows) {
    Fixture f;
    ScrollDocument& doc = f.doc();
    EXPECT_EQ(document_row_at(doc, -1), nullptr);
    EXPECT_EQ(document_row_at(doc, Fixture::h), nullptr);
    ASSERT_NE(document_row_at(doc, 0), nullptr);
    EXPECT_EQ(std::memcmp(document_row_at(doc, Fixture::h - 1), f.page_row(Fixture::h - 1), Fixture::w * 4), 0);

    doc.tiles.front().provisional[7] = 1;
    EXPECT_NE(document_row_at(doc, 7), nullptr);
    EXPECT_EQ(settled_row_at(doc, 7), nullptr);
    EXPECT_NE(settled_row_at(doc, 8), nullptr);
}

TEST(ScrollDocument, RowsAreConfirmedFromTwoPositionsAndReplacedOnceAViewHasStood) {
    Fixture f;
    ScrollDocument& doc = f.doc();
    const size_t bytes = Fixture::w * 4;
    // Each call stands for a frame of its own, as the stitcher counts them, 66 ms after the last.
    auto next_frame = [&](int64_t ms = 66) {
        ++doc.frames_received;
        doc.frame_time_ms += ms;
    };

    // The same frame at its own position says nothing new.
    next_frame();
    EXPECT_FALSE(reconcile_overlap_rows(doc, f.view(0), 0));
    for (uint8_t c : doc.tiles.front().confirmed) EXPECT_EQ(c, 0);

    // Shown again from position 10: rows 10..119 agree and are confirmed.
    next_frame();
    EXPECT_FALSE(reconcile_overlap_rows(doc, f.view(10), 10));
    EXPECT_FALSE(f.tile_of(9).confirmed[9]);
    EXPECT_TRUE(f.tile_of(10).confirmed[10]);

    // A picture coming in over document row 25 (confirmed): each frame shows it further in, so
    // no two agree and the stored row stays, whichever positions they stand at.
    for (int step = 0; step < 3; ++step) {
        ScrollImage fading = f.view(20 + step);
        std::memset(fading.row(5 - step), 0x30 + step, bytes);
        next_frame();
        EXPECT_FALSE(reconcile_overlap_rows(doc, fading, 20 + step)) << step;
        EXPECT_EQ(std::memcmp(document_row_at(doc, 25), f.page_row(25), bytes), 0) << step;
        EXPECT_EQ(doc.pending_replacements.count(25), 1u) << step;
    }
    // The next frame shows it as the one before, from another place, 66 ms later: a browser that
    // paints slower than the page scrolls shows one half-come-in paint at two places, so the row
    // keeps waiting.
    ScrollImage settled = f.view(23);
    std::memset(settled.row(2), 0x32, bytes);
    next_frame();
    EXPECT_FALSE(reconcile_overlap_rows(doc, settled, 23));
    EXPECT_EQ(std::memcmp(document_row_at(doc, 25), f.page_row(25), bytes), 0);
    EXPECT_EQ(doc.pending_replacements.count(25), 1u);
    // Shown alike once more, 150 ms after it was first seen: it has settled, and its view
    // replaces the row.
    next_frame(84);
    EXPECT_TRUE(reconcile_overlap_rows(doc, settled, 23));
    EXPECT_EQ(document_row_at(doc, 25)[0], 0x32);
    EXPECT_TRUE(f.tile_of(25).confirmed[25]);
    EXPECT_EQ(doc.pending_replacements.count(25), 0u);

    // One frame showing document row 30 otherwise, then the stored view again: a passing view,
    // dropped; the row keeps its content.
    ScrollImage still = f.view(24);
    std::memset(still.row(1), 0x32, bytes);  // document row 25 as now stored
    ScrollImage passing = still;
    std::memset(passing.row(6), 0x44, bytes);
    next_frame();
    EXPECT_FALSE(reconcile_overlap_rows(doc, passing, 24));
    EXPECT_EQ(doc.pending_replacements.count(30), 1u);
    next_frame();
    EXPECT_FALSE(reconcile_overlap_rows(doc, still, 24));
    EXPECT_EQ(doc.pending_replacements.count(30), 0u);
    EXPECT_EQ(std::memcmp(document_row_at(doc, 30), f.page_row(30), bytes), 0);
}

TEST(ScrollDocument, ProvisionalRowTakesTheFirstDifferentContent) {
    Fixture f;
    ScrollDocument& doc = f.doc();
    const size_t bytes = Fixture::w * 4;
    doc.tiles.front().provisional[2] = 1;
    doc.tiles.front().source_position[2] = 7;
    ScrollImage frame = f.view(0);
    for (uint32_t j = 0; j < Fixture::h; ++j) std::memcpy(frame.row(j), document_row_at(doc, j), bytes);
    std::memset(frame.row(2), 0x55, bytes);
    ++doc.frames_received;
    EXPECT_TRUE(reconcile_overlap_rows(doc, frame, 0));
    EXPECT_EQ(document_row_at(doc, 2)[0], 0x55);
    EXPECT_FALSE(doc.tiles.front().provisional[2]);
    EXPECT_EQ(doc.tiles.front().source_position[2], 0);
    EXPECT_TRUE(doc.pending_replacements.empty());
}

TEST(ScrollDocument, CandidateCopiesStopAtTheBudget) {
    // Candidate pixels are kept for 4,194,304 / W rows at a time: 512 rows at W = 8192.
    const uint32_t w = 8192, h = 600;
    auto stitcher = new_scroll_stitcher(w, h);
    ASSERT_TRUE(stitcher.ok());
    ScrollStatusCell status;
    ScrollImage a{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 10)};
    for (uint32_t y = 0; y < h; ++y) a.row(y)[(y * 4) % (w * 4)] = static_cast<uint8_t>(y);
    ASSERT_TRUE(push_scroll_frame(*stitcher, sc::to_grabbed(a, w * 4, 1, {1, 0}), status).ok());
    ScrollDocument& doc = stitcher->document;
    // Every stored row differs from what position 1 shows.
    ScrollImage b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200)};
    reconcile_overlap_rows(doc, b, 1);
    size_t with_pixels = 0;
    for (const auto& [row, pending] : doc.pending_replacements) with_pixels += pending.candidate.has_value();
    EXPECT_EQ(doc.pending_replacements.size(), h - 1u);
    EXPECT_EQ(with_pixels, 512u);
}

TEST(ScrollDocument, OnlyUnmatchedFramesUpToSixteenMebibytesAreKept) {
    auto doc = new_scroll_document(2048, 2049);
    ASSERT_TRUE(doc.ok());
    keep_unmatched_frame(*doc, ScrollImage{2048, 2049, std::vector<uint8_t>(2048u * 2049 * 4, 1)});
    EXPECT_FALSE(doc->unmatched_frame.has_value());
    keep_unmatched_frame(*doc, ScrollImage{2048, 2048, std::vector<uint8_t>(2048u * 2048 * 4, 2)});
    ASSERT_TRUE(doc->unmatched_frame.has_value());
    keep_unmatched_frame(*doc, ScrollImage{2048, 2049, std::vector<uint8_t>(2048u * 2049 * 4, 3)});
    ASSERT_TRUE(doc->unmatched_frame.has_value());
    EXPECT_EQ(doc->unmatched_frame->pixels[0], 2) << "a larger frame leaves the slot as it was";
}

TEST(ScrollDocument, RecropCutsTheFirstFrameToTheMovingExtent) {
    Fixture f;
    ScrollDocument& doc = f.doc();
    const size_t bytes = Fixture::w * 4;
    recrop_first_frame(doc, ContentBand{20, 100, 10, 110});
    ASSERT_EQ(doc.tiles.size(), 1u);
    const DocumentTile& t = doc.tiles.front();
    EXPECT_EQ(t.first_row, 10);
    EXPECT_EQ(t.rows, 100u);
    EXPECT_EQ(doc.top, 10);
    EXPECT_EQ(doc.bottom, 110);
    EXPECT_EQ(doc.band, (ContentBand{20, 100, 10, 110}));
    EXPECT_EQ(std::memcmp(document_row_at(doc, 10), f.page_row(10), bytes), 0);
    EXPECT_EQ(document_row_at(doc, 9), nullptr);
    EXPECT_EQ(document_row_at(doc, 110), nullptr);
    for (int64_t r = 10; r < 110; ++r)
        EXPECT_EQ(settled_row_at(doc, r) == nullptr, r < 20 || r >= 100) << r;
    // The index was rebuilt for the cut rows only: nothing points outside them.
    std::vector<RowSample> samples;
    for (int64_t r = 30; r < 36; ++r) samples.push_back(sample_scroll_row(f.page_row(r), Fixture::w));
    const RowKey key = scroll_row_key(samples.data(), 0);
    bool found = false;
    for (const LaneKey& lane : key.lanes)
        if (const auto* e = lane.present ? doc.row_index.find(lane) : nullptr)
            found |= std::find(e->rows.begin(), e->rows.end(), 30) != e->rows.end();
    EXPECT_TRUE(found);
}

TEST(ScrollDocument, RenderAppendsTheTilesInRowOrder) {
    Fixture f;
    ScrollStatusCell& status = f.status;
    auto outcome = push_scroll_frame(f.stitcher, sc::to_grabbed(f.view(50), Fixture::w * 4, 2, {1, 1}), status);
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->kind, ScrollFrameOutcome::Kind::Extended);
    auto image = render_scroll_document(f.doc());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->height, Fixture::h + 50);
    EXPECT_EQ(std::memcmp(image->pixels.data(), f.page.pixels.data(), image->pixels.size()), 0);
    auto empty = new_scroll_document(100, 100);
    EXPECT_FALSE(render_scroll_document(*empty).ok());
}

}  // namespace
