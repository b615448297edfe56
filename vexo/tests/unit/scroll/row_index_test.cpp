/*
 * Scroll rows are reduced to hashes so that equal content can be found again in a growing
 * document, and these tests pin down each stage of that. A pixel row becomes a RowSample with
 * three lanes, samples of rows r, r+2 and r+5 combine into a RowKey, and ScrollRowIndex maps a
 * lane's key to the rows that carry it. The last test runs the stages together by pushing two
 * overlapping frames through a stitcher and looking up keys computed from the page itself.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "vexo/src/scroll/scroll_document.h"
#include "vexo/src/scroll/scroll_stitcher.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace {

using namespace vexo::core;

std::vector<uint8_t> row_of(uint32_t width, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> row(width * 4);
    for (uint32_t x = 0; x < width; ++x) {
        row[x * 4] = r;
        row[x * 4 + 1] = g;
        row[x * 4 + 2] = b;
        row[x * 4 + 3] = 255;
    }
    return row;
}

// Rebuilds a lane's expected hash from a list of sampled columns: FNV-1a over the top five bits of
// red, green and blue, leaving alpha out. Order and repeats matter, as a column listed five times
// is mixed in five times.
uint64_t fnv_of_pixels(const std::vector<uint8_t>& row, const std::vector<int>& xs) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int x : xs)
        for (int c = 0; c < 3; ++c) h = (h ^ (row[x * 4 + c] >> 3)) * 0x100000001b3ull;
    return h;
}

TEST(ScrollRowSample, SixteenPixelRowSamplesCellCentresOfEachThird) {
    // Every pixel its own colour, distinct in the top five bits.
    std::vector<uint8_t> row(16 * 4);
    // Steps of 8 survive the shift by three: red becomes x and green 31 - x, so a wrongly chosen
    // column changes the hash. Alpha is 0 here and still must not matter.
    for (int x = 0; x < 16; ++x) {
        row[x * 4] = static_cast<uint8_t>(x * 8);
        row[x * 4 + 1] = static_cast<uint8_t>(255 - x * 8);
        row[x * 4 + 2] = 7;
        row[x * 4 + 3] = 0;
    }
    // Cell i of lane 0 samples the pixel under its centre, (i + 0.5) * 5 / 24. Cell 4 lies at 0.94
    // and takes pixel 0, cell 5 at 1.15 takes pixel 1. Pixel 2 gets four cells, 10 to 13, and the
    // others five.
    const RowSample s = sample_scroll_row(row.data(), 16);
    // Lane 0 is pixels 0-4: 24 cells of 5/24 pixel each.
    EXPECT_EQ(s.lanes[0].hash, fnv_of_pixels(row, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4}));
    for (int lane = 0; lane < 3; ++lane) {
        EXPECT_EQ(s.lanes[lane].lane, lane);
        EXPECT_TRUE(s.lanes[lane].present);
    }
    // Which lane a pixel feeds: 0-4, 5-9, 10-15.
    struct Case {
        int x;
        int lane;
    };
    // 16 does not divide by three: the lanes start at 0, 16 / 3 = 5 and 32 / 3 = 10, which leaves
    // the last one a pixel wider. The cases sit on both sides of these borders.
    for (Case c : {Case{4, 0}, Case{5, 1}, Case{9, 1}, Case{10, 2}, Case{15, 2}}) {
        std::vector<uint8_t> changed = row;
        // Flips the top bit of red, which the hash keeps. A flip in the low three bits would go
        // unnoticed.
        changed[c.x * 4] ^= 0x80;
        const RowSample t = sample_scroll_row(changed.data(), 16);
        for (int lane = 0; lane < 3; ++lane)
            EXPECT_EQ(t.lanes[lane].hash != s.lanes[lane].hash, lane == c.lane) << "pixel " << c.x << " lane " << lane;
    }
}

TEST(ScrollRowSample, DetailNeedsTwentyFourLevelsOfLumaAndHashIgnoresLowBits) {
    struct Case {
        uint8_t dark;
        uint8_t light;
        // The threshold is inclusive: 124 - 100 = 24 is detail, 123 - 100 = 23 is not.
        bool detail;
    };
    // Grey pixels: luma equals the grey level.
    for (Case c : {Case{100, 124, true}, Case{100, 123, false}, Case{0, 255, true}, Case{50, 50, false}}) {
        std::vector<uint8_t> row = row_of(300, c.dark, c.dark, c.dark);
        // Lightens every second pixel and leaves alpha alone. With lanes 100 pixels wide the cell
        // centres fall on even and odd columns (2, 6, 10 and later 27), so both greys get sampled.
        for (uint32_t x = 0; x < 300; x += 2) std::fill_n(row.begin() + x * 4, 3, c.light);
        const RowSample s = sample_scroll_row(row.data(), 300);
        for (const LaneSample& lane : s.lanes) EXPECT_EQ(lane.detail, c.detail) << int(c.dark) << "-" << int(c.light);
    }
    // 0x40 and 0x47 both shift down to 8, and the other two channels likewise keep their values.
    // In the third row red 0x48 becomes 9, and this one step has to change the hash.
    const std::vector<uint8_t> a = row_of(90, 0x40, 0x80, 0xc0);
    const std::vector<uint8_t> b = row_of(90, 0x47, 0x87, 0xc7);
    const std::vector<uint8_t> c = row_of(90, 0x48, 0x80, 0xc0);
    for (int lane = 0; lane < 3; ++lane) {
        EXPECT_EQ(sample_scroll_row(a.data(), 90).lanes[lane].hash, sample_scroll_row(b.data(), 90).lanes[lane].hash);
        EXPECT_NE(sample_scroll_row(a.data(), 90).lanes[lane].hash, sample_scroll_row(c.data(), 90).lanes[lane].hash);
    }
}

TEST(ScrollRowKey, FlatRepeatedRowsMakeNoKey) {
    const std::vector<uint8_t> flat = row_of(60, 200, 200, 200);
    const std::vector<uint8_t> other = row_of(60, 90, 90, 90);
    const RowSample f = sample_scroll_row(flat.data(), 60);
    const RowSample o = sample_scroll_row(other.data(), 60);
    const RowSample x = absent_scroll_row();
    struct Case {
        const char* name;
        // Six rows because the key reaches down to r+5, though it reads just r, r+2 and r+5. In
        // these cases it is missing when those three are the same flat colour or all absent.
        std::vector<RowSample> rows;  // rows r .. r+5
        bool present;
    };
    const Case cases[] = {
        {"same flat colour", {f, f, f, f, f, f}, false},
        {"all absent", {x, x, x, x, x, x}, false},
        {"row r+5 differs", {f, f, f, f, f, o}, true},
        {"row r+2 differs", {f, f, o, f, f, f}, true},
        {"rows between do not count", {f, o, f, o, o, f}, false},
        {"absent beside present", {f, f, f, f, f, x}, true},
    };
    for (const Case& c : cases) {
        const RowKey key = scroll_row_key(c.rows.data(), 0);
        // The rows have one colour across their width, so the three lanes must agree.
        for (const LaneKey& lane : key.lanes) EXPECT_EQ(lane.present, c.present) << c.name;
    }
    // Absent samples hash as 0 and the rotations keep the three rows apart.
    const std::vector<RowSample> rows{f, x, o, x, x, x};
    const RowKey key = scroll_row_key(rows.data(), 0);
    // Row r enters unrotated, row r+2 rotated by 21, and the absent row r+5 adds 0. Without the
    // rotation, swapping two rows would give the same key.
    EXPECT_EQ(key.lanes[1].hash, f.lanes[1].hash ^ std::rotl(o.lanes[1].hash, 21));
}

TEST(ScrollRowIndex, KeySeenOnMoreThanFortyEightRowsTurnsAmbiguous) {
    ScrollRowIndex index;
    const LaneKey key{0x1234, 1, true};
    const LaneKey other_lane{0x1234, 2, true};
    // Fills the entry exactly to its limit, with rows 0 to 470.
    for (int64_t row = 0; row < 48; ++row) index.add(key, row * 10);
    index.add(other_lane, 5);
    ASSERT_NE(index.find(key), nullptr);
    EXPECT_FALSE(index.find(key)->ambiguous);
    EXPECT_EQ(index.find(key)->rows.size(), 48u);
    EXPECT_EQ(index.find(key)->rows.back(), 470);

    // The 49th row tips the entry over: it is marked ambiguous and its list is emptied.
    index.add(key, 1000);
    EXPECT_TRUE(index.find(key)->ambiguous);
    EXPECT_TRUE(index.find(key)->rows.empty());
    // Ambiguity lasts. A later row must not start a new list, which would make a common key look
    // rare.
    index.add(key, 1010);
    EXPECT_TRUE(index.find(key)->ambiguous);
    EXPECT_TRUE(index.find(key)->rows.empty());
    // The same hash in another lane is another key.
    EXPECT_EQ(index.find(other_lane)->rows, std::vector<int64_t>{5});
    // A key that was never added gives null, while an ambiguous one still has an entry.
    EXPECT_EQ(index.find(LaneKey{0x9999, 1, true}), nullptr);
}

// A row's key needs the row five below it. In a document of 200 rows the last row that can be
// listed is therefore 194, and rows 195 to 199 stay out of the index until a second frame extends
// the document downwards.
TEST(ScrollRowIndex, LastFiveRowsWaitForRowsBelowThem) {
    namespace sc = vexo::scroll_scenes;
    const uint32_t w = 120, h = 200;
    const ScrollImage page = sc::make_page(4, w, 600, sc::PageKind::Code);
    auto stitcher = new_scroll_stitcher(w, h);
    ASSERT_TRUE(stitcher.ok());
    ScrollStatusCell status;
    ScrollImage first{w, h, {page.pixels.begin(), page.pixels.begin() + w * 4 * h}};
    ASSERT_TRUE(push_scroll_frame(*stitcher, sc::to_grabbed(first, w * 4, 1, {1, 0}), status).ok());
    const ScrollDocument& doc = stitcher->document;

    // The key a row has once the rows below it exist.
    auto listed = [&](int64_t row) {
        // The key is computed from the page, not from the document. This works because the first
        // frame starts at page row 0, so both use the same row numbers.
        std::vector<RowSample> samples;
        for (int64_t r = row; r < row + 6; ++r) samples.push_back(sample_scroll_row(page.row(static_cast<uint32_t>(r)), w));
        const RowKey key = scroll_row_key(samples.data(), 0);
        for (const LaneKey& lane : key.lanes) {
            if (!lane.present) continue;
            const ScrollRowIndex::Entry* entry = doc.row_index.find(lane);
            // One lane is enough. An ambiguous entry has no rows and so counts as not listed.
            if (entry && std::find(entry->rows.begin(), entry->rows.end(), row) != entry->rows.end()) return true;
        }
        return false;
    };
    EXPECT_TRUE(listed(h - 6));
    for (int64_t row = h - 5; row < h; ++row) EXPECT_FALSE(listed(row)) << row;

    // Page rows 100 to 299: the upper 100 overlap the first frame, the lower 100 are new.
    ScrollImage next{w, h, {page.pixels.begin() + w * 4 * 100, page.pixels.begin() + w * 4 * (100 + h)}};
    auto outcome = push_scroll_frame(*stitcher, sc::to_grabbed(next, w * 4, 2, {1, 1}), status);
    ASSERT_TRUE(outcome.ok());
    // Had the frame not extended the document, the waiting rows would still lack the rows below
    // them.
    ASSERT_EQ(outcome->kind, ScrollFrameOutcome::Kind::Extended);
    // Row 199 needs row 204, which the second frame brought.
    for (int64_t row = h - 5; row < h; ++row) EXPECT_TRUE(listed(row)) << row;
}

}  // namespace
