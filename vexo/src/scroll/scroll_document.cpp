/*
 * Keeps the tall image as tiles of rows in document coordinates, where row r of a frame at
 * position p is document row p + r. New rows arrive as tiles; rows seen again are compared with
 * the stored ones, and an established row is replaced only once a differing view has stood for a
 * while. Functions that rewrite stored rows also refresh their samples and rebuild the row index,
 * because lookups go by hashes of those rows. Rendering picks the range worth keeping and copies
 * it out, putting back the edge columns that matching had blanked.
 */
#include "vexo/src/scroll/scroll_document.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace vexo::core {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

size_t row_bytes(uint32_t width) { return static_cast<size_t>(width) * 4; }

// Tiles are ordered by first_row and cover [top, bottom) without gaps.
template <class Doc>
auto locate(Doc& doc, int64_t row) {
    using TilePtr = decltype(&doc.tiles.front());
    // A null tile means the document does not hold the row, so callers test it before they use k.
    // TilePtr follows the constness of doc, which lets one search serve readers and writers.
    struct Found {
        TilePtr tile = nullptr;
        uint32_t k = 0;
        size_t index = 0;
    } found;
    if (doc.tiles.empty() || row < doc.top || row >= doc.bottom) return found;
    // Finds the first tile that starts after the row, then steps back one. With tiles starting at
    // 0, 100 and 250, row 120 finds 250, steps back to 100 and gets k = 20.
    auto it = std::upper_bound(doc.tiles.begin(), doc.tiles.end(), row,
                               [](int64_t r, const DocumentTile& t) { return r < t.first_row; });
    if (it == doc.tiles.begin()) return found;
    --it;
    if (row >= it->first_row + static_cast<int64_t>(it->rows)) return found;
    found.tile = &*it;
    found.k = static_cast<uint32_t>(row - it->first_row);
    found.index = static_cast<size_t>(it - doc.tiles.begin());
    return found;
}

}  // namespace

// Measures a row's brightness spread on first use and caches it; -1 marks a row not yet measured.
// Whoever changes the pixels must clear the cache, as restrict_image_columns does. This const
// method writes to the image, so threads sharing one image need a lock around it.
int ScrollImage::row_luma_range(uint32_t r) const {
    if (row_luma_ranges.size() != height) row_luma_ranges.assign(height, -1);
    int16_t& range = row_luma_ranges[r];
    if (range < 0) {
        int lo = 255, hi = 0;
        const uint8_t* p = row(r);
        for (uint32_t x = 0; x < width; ++x) {
            const int luma = scroll_luma(p + static_cast<size_t>(x) * 4);
            lo = std::min(lo, luma);
            hi = std::max(hi, luma);
        }
        // With a width of 0 the loop leaves hi - lo at -255; raising it to 0 keeps the result from
        // reading as not yet measured.
        range = static_cast<int16_t>(std::max(hi - lo, 0));
    }
    return range;
}

// Hashes 24 evenly spaced pixels in each third of the row, so a change in one third leaves the
// other two lanes usable for matching. A width of 100 gives lanes starting at 0, 33 and 66, the
// last one taking the spare column. In the middle lane the samples run from x = 33 to x = 65, its
// first and last columns.
RowSample sample_scroll_row(const uint8_t* rgba, uint32_t width) {
    const uint32_t t = width / 3;
    const uint32_t u = static_cast<uint32_t>((2ull * width) / 3);
    const uint32_t starts[3] = {0, t, u};
    const uint64_t widths[3] = {t, u - t, width - u};
    uint64_t hash[3] = {kFnvOffset, kFnvOffset, kFnvOffset};
    int lo[3] = {255, 255, 255};
    int hi[3] = {0, 0, 0};
    // The three lanes advance together: three independent multiply chains instead of one long one.
    for (uint32_t i = 0; i < 24; ++i) {
        for (int lane = 0; lane < 3; ++lane) {
            const uint32_t x = starts[lane] + static_cast<uint32_t>((widths[lane] * (2 * i + 1)) / 48);
            const uint8_t* px = rgba + static_cast<size_t>(x) * 4;
            uint64_t h = hash[lane];
            // Dropping the low three bits lets slight colour noise hash alike: 200 and 207 both
            // become 25, though 208 becomes 26. Alpha is left out of the hash.
            h = (h ^ (px[0] >> 3)) * kFnvPrime;
            h = (h ^ (px[1] >> 3)) * kFnvPrime;
            hash[lane] = (h ^ (px[2] >> 3)) * kFnvPrime;
            const int luma = scroll_luma(px);
            lo[lane] = std::min(lo[lane], luma);
            hi[lane] = std::max(hi[lane], luma);
        }
    }
    RowSample sample;
    for (uint8_t lane = 0; lane < 3; ++lane)
        sample.lanes[lane] = {hash[lane], lane, hi[lane] - lo[lane] >= kScrollDetailLuma, true};
    return sample;
}

// Joins the samples of rows r, r + 2 and r + 5 into one key per lane, so the array must reach at
// least r + 5. A key built from several rows is rarer on a page than the hash of a single row.
RowKey scroll_row_key(const RowSample* samples, size_t r) {
    RowKey key;
    for (uint8_t lane = 0; lane < 3; ++lane) {
        const LaneSample& a = samples[r].lanes[lane];
        const LaneSample& b = samples[r + 2].lanes[lane];
        const LaneSample& c = samples[r + 5].lanes[lane];
        const bool flat = !a.detail && !b.detail && !c.detail;
        const bool all_absent = !a.present && !b.present && !c.present;
        const bool all_same = a.present && b.present && c.present && a.hash == b.hash && b.hash == c.hash;
        // Flat, repeated rows make no key: they would vote everywhere.
        if (flat && (all_absent || all_same)) continue;
        const uint64_t ha = a.present ? a.hash : 0;
        const uint64_t hb = b.present ? b.hash : 0;
        const uint64_t hc = c.present ? c.hash : 0;
        // The different rotations make the order of the rows count. With a plain xor, two equal
        // hashes would cancel out and swapped rows would give the same key.
        key.lanes[lane] = {ha ^ std::rotl(hb, 21) ^ std::rotl(hc, 43), lane, true};
    }
    return key;
}

// An ambiguous entry is found like any other but holds no rows, so a caller has to look at its
// flag as well as at the pointer.
const ScrollRowIndex::Entry* ScrollRowIndex::find(const LaneKey& key) const {
    auto it = map_.find({key.hash, key.lane});
    return it == map_.end() ? nullptr : &it->second;
}

void ScrollRowIndex::add(const LaneKey& key, int64_t row) {
    Entry& entry = map_[{key.hash, key.lane}];
    if (entry.ambiguous) return;
    // The row that would exceed kMaxRows turns the key ambiguous. The swap frees the list's
    // memory, which clear would keep, and the entry stays behind so that later rows with this key
    // are ignored until the index is cleared.
    if (entry.rows.size() >= kMaxRows) {
        entry.ambiguous = true;
        std::vector<int64_t>().swap(entry.rows);
        return;
    }
    entry.rows.push_back(row);
}

Result<ScrollDocument, std::string> new_scroll_document(uint32_t width, uint32_t height) {
    if (width < kScrollMinWidth || height < kScrollMinHeight) return err(std::string(kScrollRegionTooSmall));
    // Widened to 64 bits before multiplying, so a huge region cannot wrap round to a small count
    // and pass the limits below.
    const uint64_t pixels = uint64_t{width} * height;
    // A frame above the queue's byte budget could never reach the stitcher, so such a region is
    // refused here rather than started and then failing on every frame.
    if (width > kScrollMaxWidth || height > kScrollMaxHeight || pixels > kScrollMaxPixels ||
        pixels * 4 > kScrollFrameQueueMaxBytes)
        return err(std::string(kScrollRegionTooLarge));
    ScrollDocument doc;
    doc.frame_width = width;
    doc.frame_height = height;
    // Until a narrower band is found, the whole height of the frame counts as scrolling content.
    doc.band = {0, height, 0, height};
    doc.match_right = width;
    return doc;
}

const uint8_t* document_row_at(const ScrollDocument& doc, int64_t row) {
    auto found = locate(doc, row);
    return found.tile ? found.tile->row(found.k) : nullptr;
}

// Treats a provisional row as absent. Such a row came from outside the frame's content band and
// still waits for a view from inside it; document_row_at returns it all the same.
const uint8_t* settled_row_at(const ScrollDocument& doc, int64_t row) {
    auto found = locate(doc, row);
    if (!found.tile || found.tile->provisional[found.k]) return nullptr;
    return found.tile->row(found.k);
}

// The settled flag chooses between the two views of the document: with it, provisional rows are
// absent; without it, each stored row has a sample.
const RowSample* document_sample_at(const ScrollDocument& doc, int64_t row, bool settled) {
    auto found = locate(doc, row);
    if (!found.tile || (settled && found.tile->provisional[found.k])) return nullptr;
    return &found.tile->samples[found.k];
}

void keep_unmatched_frame(ScrollDocument& doc, ScrollImage frame) {
    // A frame over the limit is dropped and the one kept earlier stays; a frame within it takes
    // that one's place.
    if (uint64_t{frame.width} * frame.height > kScrollUnmatchedMaxPixels) return;
    doc.unmatched_frame = std::move(frame);
}

// Cuts the first frame down to the moving part of the band. It needs a document whose only tile is
// that frame, because top and bottom are set from the band alone and each source position becomes
// 0. For a tile of rows 0 to 799 and a moving part from 100 to 700, s is 100 and h is 600, leaving
// document rows 100 to 699.
void recrop_first_frame(ScrollDocument& doc, const ContentBand& band) {
    DocumentTile& tile = doc.tiles.front();
    const size_t bytes = row_bytes(tile.width);
    const int64_t want = static_cast<int64_t>(band.moving_top) - tile.first_row;
    const uint32_t s = static_cast<uint32_t>(std::clamp<int64_t>(want, 0, tile.rows));
    const uint32_t h = std::min(band.moving_bottom - band.moving_top, tile.rows - s);
    std::vector<uint8_t> pixels(tile.pixels.begin() + static_cast<ptrdiff_t>(s * bytes),
                                tile.pixels.begin() + static_cast<ptrdiff_t>((s + h) * bytes));
    tile.pixels = std::move(pixels);
    if (!tile.edges.empty()) {
        // The strip size comes from the tile's own data, so tile.rows must still be the old count
        // here; it is changed only after the pixels, edges and samples are cut.
        const size_t edge = tile.edges.size() / std::max<uint32_t>(tile.rows, 1);
        tile.edges = std::vector<uint8_t>(tile.edges.begin() + static_cast<ptrdiff_t>(s * edge),
                                          tile.edges.begin() + static_cast<ptrdiff_t>((s + h) * edge));
    }
    tile.samples = std::vector<RowSample>(tile.samples.begin() + s, tile.samples.begin() + s + h);
    tile.rows = h;
    tile.first_row = band.moving_top;
    tile.confirmed.assign(h, 0);
    tile.source_position.assign(h, 0);
    tile.provisional.assign(h, 0);
    for (uint32_t k = 0; k < h; ++k) {
        const int64_t r = static_cast<int64_t>(band.moving_top) + k;
        // Rows in the moving part but outside the band proper stay provisional, so the first later
        // frame that shows them inside the band can replace them at once.
        tile.provisional[k] = r < band.band_top || r >= band.band_bottom;
    }
    doc.band = band;
    doc.top = band.moving_top;
    doc.bottom = band.moving_bottom;
    rebuild_scroll_index(doc);
}

namespace {

// Bytes of edge pixels kept per row: width 1000 with matched columns 100 to 950 leaves 100 + 50
// pixels, or 600 bytes. Zero stands both for an invalid range and for one that covers the full
// width, and callers take it as no edges at all.
size_t edge_bytes(uint32_t width, uint32_t left, uint32_t right) {
    return left < right && right <= width ? static_cast<size_t>(left + (width - right)) * 4 : 0;
}

// A strip holds the left columns first and the right ones straight after them; restore_edges
// relies on this layout. Neither checks the range, so callers first make sure that edge_bytes is
// not zero.
void save_edges(const uint8_t* row, uint8_t* out, uint32_t width, uint32_t left, uint32_t right) {
    std::memcpy(out, row, static_cast<size_t>(left) * 4);
    std::memcpy(out + static_cast<size_t>(left) * 4, row + static_cast<size_t>(right) * 4,
                static_cast<size_t>(width - right) * 4);
}

void restore_edges(uint8_t* row, const uint8_t* edges, uint32_t width, uint32_t left, uint32_t right) {
    std::memcpy(row, edges, static_cast<size_t>(left) * 4);
    std::memcpy(row + static_cast<size_t>(right) * 4, edges + static_cast<size_t>(left) * 4,
                static_cast<size_t>(width - right) * 4);
}

// The edge pixels of frame row r, or null when the frame keeps none.
const uint8_t* frame_edges(const ScrollDocument& doc, const ScrollImage& frame, uint32_t r) {
    const size_t bytes = edge_bytes(frame.width, doc.match_left, doc.match_right);
    // A frame whose columns were never restricted has too few edge bytes, and gives null rather
    // than a pointer past its data.
    if (bytes == 0 || frame.edges.size() < static_cast<size_t>(r + 1) * bytes) return nullptr;
    return frame.edges.data() + static_cast<size_t>(r) * bytes;
}

// Stores a frame's view of a row over tile row k: its matched pixels and its real edge pixels.
void store_row(const ScrollDocument& doc, DocumentTile& tile, uint32_t k, const uint8_t* shown, const uint8_t* edges) {
    // Only pixels, sample and edges are written here. The row's flags and source position are left
    // to the caller, as is the index, which is rebuilt once after a whole batch of rows.
    std::memcpy(tile.row(k), shown, static_cast<size_t>(tile.width) * 4);
    tile.samples[k] = sample_scroll_row(tile.row(k), tile.width);
    const size_t bytes = edge_bytes(tile.width, doc.match_left, doc.match_right);
    if (edges && bytes && tile.edges.size() == static_cast<size_t>(tile.rows) * bytes)
        std::memcpy(tile.edges.data() + static_cast<size_t>(k) * bytes, edges, bytes);
}

// Column intervals of the boxes covering either row, sorted and merged; at most a few.
size_t box_columns(const std::vector<MovingBox>& boxes, int64_t row_a, int64_t row_b,
                   std::array<std::pair<uint32_t, uint32_t>, 2 * kScrollMaxMovingBoxes>& out) {
    size_t n = 0;
    for (const MovingBox& b : boxes)
        if (((row_a >= b.top && row_a < b.bottom) || (row_b >= b.top && row_b < b.bottom)) && n < out.size())
            out[n++] = {b.left, b.right};
    std::sort(out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        // Sorting puts overlapping or touching intervals side by side, so one pass merges them:
        // 10-20, 15-30 and 40-50 become 10-30 and 40-50, and 2 is returned.
        if (m > 0 && out[i].first <= out[m - 1].second)
            out[m - 1].second = std::max(out[m - 1].second, out[i].second);
        else
            out[m++] = out[i];
    }
    return m;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> differing_columns_outside(const std::vector<MovingBox>& boxes,
                                                                       int64_t row_a, int64_t row_b,
                                                                       const uint8_t* a, const uint8_t* b,
                                                                       uint32_t width) {
    if (boxes.empty()) return differing_columns(a, b, width);
    std::array<std::pair<uint32_t, uint32_t>, 2 * kScrollMaxMovingBoxes> cols;
    const size_t n = box_columns(boxes, row_a, row_b, cols);
    if (n == 0) return differing_columns(a, b, width);
    std::optional<std::pair<uint32_t, uint32_t>> span;
    // Walks the gaps between the boxes, with x as the end of the last box passed. For width 100
    // and a box over 40-60 it compares 0-40 and 60-100; differences at 5 and 70 give the span 5 to
    // 71, which runs across the box between them.
    uint32_t x = 0;
    for (size_t i = 0; i <= n; ++i) {
        const uint32_t end = i < n ? std::min(cols[i].first, width) : width;
        if (end > x)
            if (auto part = differing_columns(a + static_cast<size_t>(x) * 4, b + static_cast<size_t>(x) * 4, end - x))
                span = std::pair{span ? span->first : part->first + x, part->second + x};
        if (i < n) x = std::max(x, std::min(cols[i].second, width));
    }
    return span;
}

bool rows_equal_outside(const std::vector<MovingBox>& boxes, int64_t row_a, int64_t row_b, const uint8_t* a,
                        const uint8_t* b, uint32_t width) {
    const size_t bytes = row_bytes(width);
    // Equality here is exact in all four channels, stricter than the sample hashes. Only rows that
    // differ somewhere pay for the walk around the boxes.
    if (std::memcmp(a, b, bytes) == 0) return true;
    return !boxes.empty() && !differing_columns_outside(boxes, row_a, row_b, a, b, width);
}

// Widens the box by a margin and adds it to the document. The left side is tested before
// subtracting because it is unsigned; top and bottom are signed document rows and may go below
// zero.
bool add_moving_box(ScrollDocument& doc, MovingBox box) {
    box.left = box.left > kScrollBoxMargin ? box.left - kScrollBoxMargin : 0;
    box.right = std::min(doc.frame_width, box.right + kScrollBoxMargin);
    box.top -= kScrollBoxMargin;
    box.bottom += kScrollBoxMargin;
    // A remembered view has the size of the old box, so it would no longer compare after the box
    // grows.
    box.last_view.clear();
    // Boxes that meet become one, so a thing found in parts is kept out whole.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = doc.moving_boxes.begin(); it != doc.moving_boxes.end(); ++it) {
            // The comparisons are strict, so boxes that merely touch also merge. Each merge
            // restarts the search, since the grown box may now reach one that was passed over
            // before.
            if (it->left > box.right || box.left > it->right || it->top > box.bottom || box.top > it->bottom) continue;
            box.left = std::min(box.left, it->left);
            box.right = std::max(box.right, it->right);
            box.top = std::min(box.top, it->top);
            box.bottom = std::max(box.bottom, it->bottom);
            doc.moving_boxes.erase(it);
            merged = true;
            break;
        }
    }
    // A merge has freed a place, so false comes back only for a box that met no other while the
    // list was full.
    if (doc.moving_boxes.size() >= kScrollMaxMovingBoxes) return false;
    doc.moving_boxes.push_back(std::move(box));
    return true;
}

namespace {

// Whether the stored rows of a box came from frames at different positions.
bool stored_from_two_frames(const ScrollDocument& doc, const MovingBox& box) {
    // Compares the positions the rows were taken at; two frames taken at the same position count
    // as one.
    std::optional<int64_t> source;
    for (int64_t g = std::max(box.top, doc.top); g < std::min(box.bottom, doc.bottom); ++g) {
        auto found = locate(doc, g);
        if (!found.tile) continue;
        const int64_t from = found.tile->source_position[found.k];
        if (source && *source != from) return true;
        source = from;
    }
    return false;
}

}  // namespace

// Replaces what is stored inside a moving box with a view from a single frame, so the saved image
// does not show the thing half in one state and half in another. The frame's row for document row
// g is g - p.
bool settle_moving_boxes(ScrollDocument& doc, const ScrollImage& frame, int64_t p) {
    bool changed = false;
    for (MovingBox& box : doc.moving_boxes) {
        // A box that holds a view two frames agreed on keeps it: a spinner that goes on turning
        // changes nothing saved, and costs no new preview or index.
        if (box.kept) continue;
        // Only a frame that shows the whole box can give such a view, and the document must
        // already hold all its rows.
        if (box.top < p || box.bottom > p + frame.height || box.top < doc.top || box.bottom > doc.bottom) continue;
        const size_t run = static_cast<size_t>(box.right - box.left) * 4;
        std::vector<uint8_t> view(run * static_cast<size_t>(box.bottom - box.top));
        for (int64_t g = box.top; g < box.bottom; ++g)
            std::memcpy(view.data() + static_cast<size_t>(g - box.top) * run,
                        frame.row(static_cast<uint32_t>(g - p)) + static_cast<size_t>(box.left) * 4, run);
        if ((box.last_view.empty() && stored_from_two_frames(doc, box)) || view == box.last_view) {
            // Stays false when the view was taken only because the stored rows were mixed, so two
            // later views that agree can still replace it.
            box.kept = view == box.last_view;
            // A box first seen whole keeps that view if it held parts of two, so it never does;
            // later, two frames in a row that agree give the view kept.
            for (int64_t g = box.top; g < box.bottom; ++g) {
                auto found = locate(doc, g);
                if (!found.tile) continue;
                uint8_t* stored = found.tile->row(found.k) + static_cast<size_t>(box.left) * 4;
                const uint8_t* shown = view.data() + static_cast<size_t>(g - box.top) * run;
                if (std::memcmp(stored, shown, run) == 0) continue;
                std::memcpy(stored, shown, run);
                // The sample covers the full width, so it is taken again even though only the
                // columns of the box changed.
                found.tile->samples[found.k] = sample_scroll_row(found.tile->row(found.k), doc.frame_width);
                changed = true;
            }
        }
        // Waits for comparison with the next frame that shows the box whole; frames that show it
        // in part leave this view alone.
        box.last_view = std::move(view);
    }
    if (changed) rebuild_scroll_index(doc);
    return changed;
}

// Compares the stored rows with a frame placed at p, confirms those that agree and queues or
// replaces those that differ. Returns whether stored pixels changed.
bool reconcile_overlap_rows(ScrollDocument& doc, const ScrollImage& frame, int64_t p) {
    const size_t bytes = row_bytes(frame.width);
    uint64_t live = 0;
    for (const auto& [row, pending] : doc.pending_replacements) live += pending.candidate.has_value();
    // Dividing the pixel budget by the width makes it a number of rows, the unit live is counted
    // in.
    const uint64_t budget = kScrollCandidatePixels / frame.width;
    const uint64_t this_frame = doc.frames_received;
    bool changed = false;

    // Limits the work to rows that both the document and the frame's band hold. For a document of
    // rows 0 to 1000, a band of 50 to 750 and p = 400, this gives 450 to 1000, and r runs from 50
    // to 599.
    const int64_t from = std::max(doc.top, p + doc.band.band_top);
    const int64_t to = std::min(doc.bottom, p + static_cast<int64_t>(doc.band.band_bottom));
    auto erase_pending = [&](std::map<int64_t, PendingRow>::iterator it) {
        if (it->second.candidate) --live;
        doc.pending_replacements.erase(it);
    };
    auto keep_candidate = [&](PendingRow& row, const uint8_t* shown, const uint8_t* edges) {
        if (!row.candidate) {
            // Over budget, the entry already made for this row stays without a candidate. The row
            // then still counts as pending, and kept_scroll_rows ends the image above it. A row
            // that already has a candidate refreshes it at no extra cost.
            if (live >= budget) return;
            ++live;
        }
        row.candidate.emplace(shown, shown + bytes);
        // Without edges both ends of the range are null, which leaves the strip empty.
        row.candidate_edges.assign(edges, edges ? edges + edge_bytes(frame.width, doc.match_left, doc.match_right) : edges);
        row.source_position = p;
        row.source_frame = this_frame;
        row.seen_ms = doc.frame_time_ms;
    };
    for (int64_t i = from; i < to; ++i) {
        auto found = locate(doc, i);
        if (!found.tile) continue;
        DocumentTile& tile = *found.tile;
        const uint32_t k = found.k;
        uint8_t* stored = tile.row(k);
        const uint32_t r = static_cast<uint32_t>(i - p);
        const uint8_t* shown = frame.row(r);
        const uint8_t* edges = frame_edges(doc, frame, r);
        auto pending = doc.pending_replacements.find(i);
        if (rows_equal_outside(doc.moving_boxes, i, i, stored, shown, frame.width)) {
            // Seen alike from another position: confirmed. A candidate that did not come back
            // was a passing view.
            if (tile.source_position[k] != p) tile.confirmed[k] = 1;
            tile.provisional[k] = 0;
            if (pending != doc.pending_replacements.end()) erase_pending(pending);
            continue;
        }
        if (tile.provisional[k]) {
            // A provisional row takes the new view without waiting, because r lies inside the band
            // here.
            store_row(doc, tile, k, shown, edges);
            tile.provisional[k] = 0;
            tile.source_position[k] = p;
            if (pending != doc.pending_replacements.end()) erase_pending(pending);
            changed = true;
            continue;
        }
        // An established row seen differently (a picture fading in, a lazy picture, a
        // placeholder swapped): the newest view waits until the next frame shows it the same.
        if (pending == doc.pending_replacements.end()) {
            keep_candidate(doc.pending_replacements[i], shown, edges);
        } else if (pending->second.candidate && pending->second.source_frame != this_frame &&
                   rows_equal_outside(doc.moving_boxes, i, i, pending->second.candidate->data(), shown, frame.width)) {
            // The same view again, settled once it has stood a while, also seen from another
            // place: a browser painting slower than the page scrolls shows one half-sharpened
            // paint at two places.
            if (doc.frame_time_ms - pending->second.seen_ms < kScrollSettleMs) continue;
            store_row(doc, tile, k, shown, edges);
            tile.confirmed[k] = 1;
            tile.source_position[k] = p;
            erase_pending(pending);
            changed = true;
        } else {
            // A different view takes the place of the waiting one, and its time starts anew.
            keep_candidate(pending->second, shown, edges);
        }
    }
    if (changed) rebuild_scroll_index(doc);
    return changed;
}

// Spreads the nearest matched column over the columns left out. Rows that agree in the matched
// columns then agree across the full width, so samples and comparisons need not know about the
// range. With width 6 and range 1 to 5, column 0 copies column 1 and column 5 copies column 4.
void fill_unmatched_columns(uint8_t* row, uint32_t width, uint32_t left, uint32_t right) {
    if (left >= right || right > width) return;
    for (uint32_t x = 0; x < left; ++x) std::memcpy(row + x * 4, row + left * 4, 4);
    for (uint32_t x = right; x < width; ++x) std::memcpy(row + x * 4, row + (right - 1) * 4, 4);
}

void restrict_image_columns(ScrollImage& image, uint32_t left, uint32_t right) {
    const size_t bytes = edge_bytes(image.width, left, right);
    if (bytes == 0) return;
    image.edges.resize(bytes * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        // The real pixels are saved before the fill overwrites them; a second call on the same
        // image would save filled ones.
        save_edges(image.row(y), image.edges.data() + y * bytes, image.width, left, right);
        fill_unmatched_columns(image.row(y), image.width, left, right);
    }
    // The cached spreads were measured with the old edge pixels.
    image.row_luma_ranges.clear();
}

// Narrows the columns that matching looks at. Tiles, the reference frame and waiting candidates
// must all get the same fill, or unchanged rows would compare as different against frames
// restricted later.
void restrict_match_columns(ScrollDocument& doc, uint32_t left, uint32_t right) {
    const uint32_t w = doc.frame_width;
    const size_t bytes = edge_bytes(w, left, right);
    if (bytes == 0) return;
    doc.match_left = left;
    doc.match_right = right;
    for (DocumentTile& tile : doc.tiles) {
        tile.edges.resize(bytes * tile.rows);
        for (uint32_t k = 0; k < tile.rows; ++k) {
            save_edges(tile.row(k), tile.edges.data() + k * bytes, w, left, right);
            fill_unmatched_columns(tile.row(k), w, left, right);
            tile.samples[k] = sample_scroll_row(tile.row(k), w);
        }
    }
    if (doc.reference_frame) {
        restrict_image_columns(*doc.reference_frame, left, right);
        // One frame's edges are kept together with its position, and copy_scroll_rows takes the
        // edge columns of the whole image from them.
        doc.edge_view = doc.reference_frame->edges;
        doc.edge_view_position = doc.position;
    }
    doc.unmatched_frame.reset();
    for (auto it = doc.pending_replacements.begin(); it != doc.pending_replacements.end();) {
        PendingRow& pending = it->second;
        if (pending.candidate) {
            pending.candidate_edges.resize(bytes);
            save_edges(pending.candidate->data(), pending.candidate_edges.data(), w, left, right);
            fill_unmatched_columns(pending.candidate->data(), w, left, right);
            // A row that differed only in those columns did not change.
            const uint8_t* stored = document_row_at(doc, it->first);
            if (stored && rows_equal_outside(doc.moving_boxes, it->first, it->first, stored, pending.candidate->data(), w)) {
                // erase already returns the next entry, so the step at the end of the loop is
                // skipped.
                it = doc.pending_replacements.erase(it);
                continue;
            }
        }
        ++it;
    }
    rebuild_scroll_index(doc);
}

// Returns the half-open span from the first differing pixel to the last; equal pixels may lie
// inside it. Differences at 3 and 7 give 3 to 8, and equal rows give none.
std::optional<std::pair<uint32_t, uint32_t>> differing_columns(const uint8_t* a, const uint8_t* b, uint32_t width) {
    uint32_t x = 0;
    while (x < width && std::memcmp(a + x * 4, b + x * 4, 4) == 0) ++x;
    if (x == width) return std::nullopt;
    uint32_t end = width;
    while (end > x && std::memcmp(a + (end - 1) * 4, b + (end - 1) * 4, 4) == 0) --end;
    return std::pair{x, end};
}

// Settles changed rows while the page stands at doc.position. In contrast to
// reconcile_overlap_rows it sets no confirmed flag, since the rows are not seen from a new place,
// provisional rows wait like the others, and no candidate budget applies.
bool settle_rows_in_place(ScrollDocument& doc, const ScrollImage& frame) {
    const size_t bytes = row_bytes(frame.width);
    const int64_t p = doc.position;
    const uint64_t this_frame = doc.frames_received;
    bool changed = false;
    for (uint32_t k = doc.band.band_top; k < doc.band.band_bottom; ++k) {
        const int64_t g = p + k;
        auto found = locate(doc, g);
        if (!found.tile) continue;
        DocumentTile& tile = *found.tile;
        uint8_t* stored = tile.row(found.k);
        const uint8_t* shown = frame.row(k);
        auto pending = doc.pending_replacements.find(g);
        if (rows_equal_outside(doc.moving_boxes, g, g, stored, shown, frame.width)) {
            // The row is back to its stored look, so the waiting view was a passing one.
            if (pending != doc.pending_replacements.end()) doc.pending_replacements.erase(pending);
            continue;
        }
        if (pending != doc.pending_replacements.end() && pending->second.candidate &&
            pending->second.source_frame != this_frame &&
            rows_equal_outside(doc.moving_boxes, g, g, pending->second.candidate->data(), shown, frame.width)) {
            // The same view, at the same place: settled once it has stood a while.
            if (doc.frame_time_ms - pending->second.seen_ms < kScrollSettleMs) continue;
            store_row(doc, tile, found.k, shown, frame_edges(doc, frame, k));
            tile.provisional[found.k] = 0;
            tile.source_position[found.k] = p;
            doc.pending_replacements.erase(pending);
            changed = true;
            continue;
        }
        // Still changing: the newest view waits for the next frame.
        PendingRow& row = doc.pending_replacements[g];
        // The queue time restarts with each new view, so a row that keeps animating goes on
        // waiting.
        row.candidate.emplace(shown, shown + bytes);
        const uint8_t* edges = frame_edges(doc, frame, k);
        row.candidate_edges.assign(edges, edges ? edges + edge_bytes(frame.width, doc.match_left, doc.match_right) : edges);
        row.source_position = p;
        row.source_frame = this_frame;
        row.seen_ms = doc.frame_time_ms;
    }
    if (changed) rebuild_scroll_index(doc);
    return changed;
}

// Settles waiting views by the passage of time alone, for a page that has stopped sending frames.
// It takes no frame and relies on the reference frame as the last one seen.
bool settle_standing_views(ScrollDocument& doc, int64_t now_ms) {
    if (!doc.reference_frame || now_ms - doc.frame_time_ms < kScrollSettleMs) return false;
    const ScrollImage& frame = *doc.reference_frame;
    bool changed = false;
    for (auto it = doc.pending_replacements.begin(); it != doc.pending_replacements.end();) {
        const PendingRow& row = it->second;
        // Only a view the last frame showed, from where it stands, has stood still since.
        const int64_t r = it->first - doc.position;
        // The candidate must come from the current position, be old enough and match the reference
        // frame byte for byte; otherwise it stays queued for a later call.
        if (!row.candidate || row.source_position != doc.position || now_ms - row.seen_ms < kScrollSettleMs ||
            r < 0 || r >= frame.height ||
            std::memcmp(row.candidate->data(), frame.row(static_cast<uint32_t>(r)), row_bytes(frame.width)) != 0) {
            ++it;
            continue;
        }
        auto found = locate(doc, it->first);
        if (found.tile) {
            store_row(doc, *found.tile, found.k, row.candidate->data(),
                      row.candidate_edges.empty() ? frame_edges(doc, frame, static_cast<uint32_t>(r))
                                                  : row.candidate_edges.data());
            found.tile->provisional[found.k] = 0;
            found.tile->source_position[found.k] = doc.position;
            changed = true;
        }
        // Dropped even when no tile holds the row, since there is then nothing left to replace.
        it = doc.pending_replacements.erase(it);
    }
    for (DocumentTile& tile : doc.tiles)
        if (tile.changing && tile.first_row < doc.position + frame.height && tile.first_row + tile.rows > doc.position) {
            // The tile overlaps what the standing frame shows, so kept_scroll_rows need no longer
            // trim its unconfirmed rows. At position 500 with height 800, a tile starting at 1200
            // qualifies and one starting at 1300 does not.
            tile.changing = false;
            changed = true;
        }
    if (changed) rebuild_scroll_index(doc);
    return changed;
}

void index_scroll_rows(ScrollDocument& doc, int64_t from, int64_t to) {
    if (to <= from) return;
    const size_t count = static_cast<size_t>(to - from);
    // Five extra samples, because the key of the last row looks up to five rows ahead. Rows that
    // cannot be read stand in as absent ones, which keeps the positions in step.
    std::vector<RowSample> samples(count + 5);
    for (size_t i = 0; i < samples.size(); ++i) {
        const RowSample* sample = document_sample_at(doc, from + static_cast<int64_t>(i));
        samples[i] = sample ? *sample : absent_scroll_row();
    }
    for (size_t g = 0; g < count; ++g) {
        const RowKey key = scroll_row_key(samples.data(), g);
        for (const LaneKey& lane : key.lanes)
            if (lane.present) doc.row_index.add(lane, from + static_cast<int64_t>(g));
    }
}

void rebuild_scroll_index(ScrollDocument& doc) {
    doc.row_index.clear();
    // The last five rows get no key of their own: in a document of rows 0 to 99 the last one
    // indexed is 94, which reads 94, 96 and 99. Clearing first also forgets which keys were
    // ambiguous.
    index_scroll_rows(doc, doc.top, doc.bottom - 5);
}

// Copies rows of a frame into a new tile at either end. The caller must choose first_row so that
// the tiles stay in order without gaps, and must itself move doc.top or doc.bottom and index the
// rows; until the bounds cover them, locate does not find them.
void add_scroll_tile(ScrollDocument& doc, const ScrollImage& frame, uint32_t first_frame_row, uint32_t count,
                     int64_t first_row, int64_t source_position, bool at_front, const RowSample* frame_samples) {
    const size_t bytes = row_bytes(frame.width);
    DocumentTile tile;
    tile.width = frame.width;
    tile.rows = count;
    tile.first_row = first_row;
    tile.pixels.assign(frame.row(first_frame_row), frame.row(first_frame_row) + count * bytes);
    tile.source_position.assign(count, source_position);
    tile.confirmed.assign(count, 0);
    tile.provisional.assign(count, 0);
    tile.samples.resize(count);
    // When matching is narrowed, the tile always gets a full set of edge strips, zeros if the
    // frame has none, because store_row writes edges only into a set of the full size.
    const size_t edge = edge_bytes(frame.width, doc.match_left, doc.match_right);
    if (edge && frame.edges.size() >= static_cast<size_t>(first_frame_row + count) * edge)
        tile.edges.assign(frame.edges.begin() + static_cast<ptrdiff_t>(first_frame_row * edge),
                          frame.edges.begin() + static_cast<ptrdiff_t>((first_frame_row + count) * edge));
    else if (edge)
        tile.edges.assign(count * edge, 0);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t r = first_frame_row + k;
        tile.provisional[k] = r < doc.band.band_top || r >= doc.band.band_bottom;
        // Ready-made samples are indexed by frame row, not by tile row, so the caller passes those
        // of the whole frame.
        tile.samples[k] = frame_samples ? frame_samples[r] : sample_scroll_row(frame.row(r), frame.width);
    }
    if (at_front)
        doc.tiles.push_front(std::move(tile));
    else
        doc.tiles.push_back(std::move(tile));
}

// Builds an image from document rows first to first + count. Rows the document does not hold stay
// zero, which is transparent black.
ScrollImage copy_scroll_rows(const ScrollDocument& doc, int64_t first, uint32_t count) {
    ScrollImage image;
    image.width = doc.frame_width;
    image.height = count;
    const size_t bytes = row_bytes(doc.frame_width);
    const size_t edge = edge_bytes(doc.frame_width, doc.match_left, doc.match_right);
    image.pixels.assign(bytes * count, 0);
    // The edge columns from the one edge view: its rows where it showed them, its commonest row
    // elsewhere.
    const bool edge_view = edge && !doc.edge_view.empty() && doc.edge_view.size() % edge == 0;
    const uint8_t* common = nullptr;
    if (edge_view) {
        const size_t rows = doc.edge_view.size() / edge;
        // The keys view the strips in place without copying them, which works because the document
        // does not change during the copy.
        std::unordered_map<std::string_view, uint32_t> seen;
        uint32_t most = 0;
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* strip = doc.edge_view.data() + r * edge;
            const uint32_t n = ++seen[std::string_view(reinterpret_cast<const char*>(strip), edge)];
            // Only a higher count takes over, so on a tie the strip that reached it first stays:
            // A, B, B, A gives B.
            if (n > most) {
                most = n;
                common = strip;
            }
        }
    }
    uint32_t i = 0;
    while (i < count) {
        auto found = locate(doc, first + i);
        if (!found.tile) {
            ++i;
            continue;
        }
        // Copy the whole run this tile holds at once.
        const DocumentTile& tile = *found.tile;
        const uint32_t run = std::min(count - i, tile.rows - found.k);
        std::memcpy(image.row(i), tile.row(found.k), run * bytes);
        if (edge_view) {
            const int64_t rows = static_cast<int64_t>(doc.edge_view.size() / edge);
            for (uint32_t y = 0; y < run; ++y) {
                // Turns the document row into a row of the edge view. For a view of 600 rows taken
                // at 300, row 350 uses strip 50, while row 950 falls outside and gets the
                // commonest strip.
                const int64_t r = first + i + y - doc.edge_view_position;
                restore_edges(image.row(i + y), r >= 0 && r < rows ? doc.edge_view.data() + r * edge : common,
                              doc.frame_width, doc.match_left, doc.match_right);
            }
        } else if (edge && tile.edges.size() == static_cast<size_t>(tile.rows) * edge)
            for (uint32_t y = 0; y < run; ++y)
                restore_edges(image.row(i + y), tile.edges.data() + (found.k + y) * edge, doc.frame_width,
                              doc.match_left, doc.match_right);
        i += run;
    }
    return image;
}

// Finds the range of rows fit for saving: unsure rows are trimmed from both ends, then the range
// is cut at the first pending row. An empty document gives an empty range, not an error.
std::pair<int64_t, int64_t> kept_scroll_rows(const ScrollDocument& doc) {
    if (doc.tiles.empty() || doc.bottom <= doc.top) return {doc.top, doc.top};
    // Rows at an end that only a frame whose other rows were changing saw once may be half
    // changed themselves: they are kept only once a later frame showed them unchanged.
    auto seen_once = [&](int64_t row) {
        auto found = locate(doc, row);
        return found.tile && found.tile->changing && !found.tile->confirmed[found.k];
    };
    int64_t top = doc.top, bottom = doc.bottom;
    while (top < bottom && seen_once(top)) ++top;
    while (bottom > top && seen_once(bottom - 1)) --bottom;
    // A row still changing has no settled view yet: the image ends above it rather than join the
    // rows around it into a page that never was.
    auto pending = doc.pending_replacements.lower_bound(top);
    // With rows 0 to 1000 and pending rows at 700 and 820, the result is 0 to 700. A pending row
    // right at the top leaves nothing, and an entry without a candidate cuts just the same.
    if (pending != doc.pending_replacements.end() && pending->first < bottom) bottom = pending->first;
    return {top, bottom};
}

int64_t kept_row_count(const ScrollDocument& doc) {
    const auto [first, end] = kept_scroll_rows(doc);
    return end - first;
}

int64_t left_out_row_count(const ScrollDocument& doc) {
    // Counts trimmed ends and all that lies below the first pending row, settled or not: 1000 rows
    // with 700 kept give 300.
    return doc.tiles.empty() ? 0 : (doc.bottom - doc.top) - kept_row_count(doc);
}

Result<ScrollImage, std::string> render_scroll_document(const ScrollDocument& doc) {
    if (doc.tiles.empty() || doc.bottom <= doc.top) return err(std::string("the scrolling capture has no rows"));
    const auto [first, end] = kept_scroll_rows(doc);
    // Reached when rows exist but none can be kept yet; the separate message tells this apart from
    // a capture that never stored a row.
    if (end <= first) return err(std::string("the scrolling capture has no settled rows"));
    return copy_scroll_rows(doc, first, static_cast<uint32_t>(end - first));
}

}  // namespace vexo::core
