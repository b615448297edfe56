#include <gtest/gtest.h>

#include <cstring>

#include "vexo/src/scroll/scroll_band.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace {

using namespace vexo::core;
namespace sc = vexo::scroll_scenes;

// A document that holds `reference` as its last placed frame at position 0.
ScrollDocument document_with(const ScrollImage& reference, ContentBand band, bool scrolled) {
    ScrollDocument doc = new_scroll_document(reference.width, reference.height).value();
    doc.reference_frame = reference;
    doc.band = band;
    doc.scrolled = scrolled;
    doc.top = 0;
    doc.bottom = reference.height;
    return doc;
}

// Frames of a page with every row detailed, under optional fixed bars.
struct Bars {
    uint32_t w, h, header, footer;
    ScrollImage page;
    Bars(uint32_t width, uint32_t height, uint32_t header_rows, uint32_t footer_rows)
        : w(width), h(height), header(header_rows), footer(footer_rows),
          page(sc::make_page(5, width, height * 4, sc::PageKind::Code)) {}
    ScrollImage frame(int64_t offset) const {
        sc::Scene s;
        s.width = w;
        s.height = h;
        s.header = header;
        s.footer = footer;
        return sc::paint_frame(s, page, offset, 0, false);
    }
};

TEST(ScrollBand, NoShiftOrAShiftOfAWholeFrameKeepsTheStoredBand) {
    Bars bars(120, 200, 20, 0);
    const ContentBand stored{10, 190, 5, 195};
    const ScrollDocument doc = document_with(bars.frame(0), stored, false);
    for (int64_t a : {0, 200, -200, 260}) {
        const ScrollImage frame = bars.frame(std::max<int64_t>(a, 0));
        EXPECT_EQ(find_content_band(doc, frame, a, static_row_mask(doc, frame)), stored) << a;
    }
}

TEST(ScrollBand, FixedBarsFoundBeforeTheFirstScroll) {
    struct Case {
        uint32_t h, header, footer;
        int64_t shift;
        ContentBand expected;
    };
    const Case cases[] = {
        // A 60-row toolbar, scrolled by 100: the content moves from row 60 down.
        {600, 60, 0, 100, {60, 600, 60, 600}},
        {600, 60, 40, 100, {60, 560, 60, 560}},
        {600, 60, 40, -100, {60, 560, 60, 560}},
        // Bars beyond a third of the frame: the moving extent stops at the third, the band at
        // the content.
        {1000, 400, 350, 60, {400, 650, 333, 667}},
        // A band of 150 rows is below the 192-row minimum for a 1000-row band: refused.
        {1000, 400, 450, 60, {0, 1000, 0, 1000}},
    };
    for (const Case& c : cases) {
        Bars bars(160, c.h, c.header, c.footer);
        const ScrollDocument doc = document_with(bars.frame(400), {0, c.h, 0, c.h}, false);
        const ScrollImage frame = bars.frame(400 + c.shift);
        EXPECT_EQ(find_content_band(doc, frame, c.shift, static_row_mask(doc, frame)), c.expected)
            << c.h << " " << c.header << " " << c.footer << " " << c.shift;
    }
}

TEST(ScrollBand, AfterTheFirstScrollTheBandOnlyGrows) {
    const uint32_t w = 64, h = 700;
    const int64_t d = 10;
    ScrollImage reference{w, h, std::vector<uint8_t>(w * h * 4, 120)};
    // Only reference rows 60 and 610 carry detail; the frame shows them at rows 50 and 600.
    for (uint32_t row : {60u, 610u})
        for (uint32_t x = 0; x < w; x += 2) reference.row(row)[x * 4] = 250;
    ScrollImage frame{w, h, std::vector<uint8_t>(w * h * 4, 30)};
    for (uint32_t j = 0; j + d < h; ++j) std::memcpy(frame.row(j), reference.row(j + d), w * 4);

    const ScrollDocument doc = document_with(reference, {100, 500, 80, 520}, true);
    EXPECT_EQ(find_content_band(doc, frame, d, static_row_mask(doc, frame)), (ContentBand{58, 593, 50, 601}));
    // Nothing moving outside the band: it stays as it is, never shrinks.
    const ScrollDocument wide = document_with(reference, {40, 650, 30, 660}, true);
    EXPECT_EQ(find_content_band(wide, frame, d, static_row_mask(wide, frame)), (ContentBand{40, 650, 30, 660}));
}

TEST(ScrollBand, WideningTowardsAFooterStopsAtTheFirstContradictingRow) {
    Bars bars(120, 300, 0, 40);
    const ScrollDocument doc = document_with(bars.frame(0), {0, 300, 0, 300}, false);
    ScrollImage frame = bars.frame(50);
    struct Case {
        const char* name;
        ContentBand band;
        int spoil_row;  // frame row made different, or -1
        std::pair<uint32_t, uint32_t> expected;
    };
    const Case cases[] = {
        {"no footer", {0, 200, 0, 300}, -1, {0, 200}},
        {"every row agrees", {0, 200, 0, 260}, -1, {0, 200}},
        {"row 240 contradicts", {0, 200, 0, 260}, 190, {0, 232}},
        {"contradiction close to the band", {0, 200, 0, 260}, 153, {0, 200}},
    };
    for (const Case& c : cases) {
        ScrollImage f = frame;
        if (c.spoil_row >= 0) std::memset(f.row(static_cast<uint32_t>(c.spoil_row)), 7, 120 * 4);
        EXPECT_EQ(widen_band_bottom(doc, f, 50, c.band), c.expected) << c.name;
    }
    ScrollDocument scrolled = doc;
    scrolled.scrolled = true;
    EXPECT_EQ(widen_band_bottom(scrolled, frame, 50, {0, 200, 0, 260}), (std::pair<uint32_t, uint32_t>{0, 200}));
}

TEST(ScrollBand, EdgesAreFixedOnlyWithThreeConsecutiveStaticRows) {
    Bars bars(120, 300, 0, 0);
    const ScrollImage reference = bars.frame(100);
    const ScrollDocument doc = document_with(reference, {0, 300, 0, 300}, true);
    // Rows that stay put at the edge the content scrolls in from contradict the shift.
    struct Case {
        int64_t shift;
        int first_row;
    };
    for (Case c : {Case{20, 10}, Case{-20, 280}}) {
        for (auto [rows, fixed] : {std::pair<int, bool>{3, true}, {2, false}, {0, false}}) {
            ScrollImage frame = bars.frame(100 + c.shift);
            for (int j = c.first_row; j < c.first_row + rows; ++j) std::memcpy(frame.row(j), reference.row(j), 120 * 4);
            EXPECT_EQ(band_edges_fixed(doc, frame, c.shift, static_row_mask(doc, frame)), fixed)
                << "shift " << c.shift << " rows " << rows;
        }
    }
}

}  // namespace
