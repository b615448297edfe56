#include "vexo/src/scroll/scroll_document.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vexo::core {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

size_t row_bytes(uint32_t width) { return static_cast<size_t>(width) * 4; }

// Tiles are ordered by first_row and cover [top, bottom) without gaps.
template <class Doc>
auto locate(Doc& doc, int64_t row) {
    using TilePtr = decltype(&doc.tiles.front());
    struct Found {
        TilePtr tile = nullptr;
        uint32_t k = 0;
        size_t index = 0;
    } found;
    if (doc.tiles.empty() || row < doc.top || row >= doc.bottom) return found;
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
        range = static_cast<int16_t>(std::max(hi - lo, 0));
    }
    return range;
}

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
        key.lanes[lane] = {ha ^ std::rotl(hb, 21) ^ std::rotl(hc, 43), lane, true};
    }
    return key;
}

const ScrollRowIndex::Entry* ScrollRowIndex::find(const LaneKey& key) const {
    auto it = map_.find({key.hash, key.lane});
    return it == map_.end() ? nullptr : &it->second;
}

void ScrollRowIndex::add(const LaneKey& key, int64_t row) {
    Entry& entry = map_[{key.hash, key.lane}];
    if (entry.ambiguous) return;
    if (entry.rows.size() >= kMaxRows) {
        entry.ambiguous = true;
        std::vector<int64_t>().swap(entry.rows);
        return;
    }
    entry.rows.push_back(row);
}

Result<ScrollDocument, std::string> new_scroll_document(uint32_t width, uint32_t height) {
    if (width < kScrollMinWidth || height < kScrollMinHeight) return err(std::string(kScrollRegionTooSmall));
    const uint64_t pixels = uint64_t{width} * height;
    // A frame above the queue's byte budget could never reach the stitcher, so such a region is
    // refused here rather than started and then failing on every frame.
    if (width > kScrollMaxWidth || height > kScrollMaxHeight || pixels > kScrollMaxPixels ||
        pixels * 4 > kScrollFrameQueueMaxBytes)
        return err(std::string(kScrollRegionTooLarge));
    ScrollDocument doc;
    doc.frame_width = width;
    doc.frame_height = height;
    doc.band = {0, height, 0, height};
    doc.match_right = width;
    return doc;
}

const uint8_t* document_row_at(const ScrollDocument& doc, int64_t row) {
    auto found = locate(doc, row);
    return found.tile ? found.tile->row(found.k) : nullptr;
}

const uint8_t* settled_row_at(const ScrollDocument& doc, int64_t row) {
    auto found = locate(doc, row);
    if (!found.tile || found.tile->provisional[found.k]) return nullptr;
    return found.tile->row(found.k);
}

const RowSample* document_sample_at(const ScrollDocument& doc, int64_t row, bool settled) {
    auto found = locate(doc, row);
    if (!found.tile || (settled && found.tile->provisional[found.k])) return nullptr;
    return &found.tile->samples[found.k];
}

void keep_unmatched_frame(ScrollDocument& doc, ScrollImage frame) {
    if (uint64_t{frame.width} * frame.height > kScrollUnmatchedMaxPixels) return;
    doc.unmatched_frame = std::move(frame);
}

void recrop_first_frame(ScrollDocument& doc, const ContentBand& band) {
    DocumentTile& tile = doc.tiles.front();
    const size_t bytes = row_bytes(tile.width);
    const int64_t want = static_cast<int64_t>(band.moving_top) - tile.first_row;
    const uint32_t s = static_cast<uint32_t>(std::clamp<int64_t>(want, 0, tile.rows));
    const uint32_t h = std::min(band.moving_bottom - band.moving_top, tile.rows - s);
    std::vector<uint8_t> pixels(tile.pixels.begin() + static_cast<ptrdiff_t>(s * bytes),
                                tile.pixels.begin() + static_cast<ptrdiff_t>((s + h) * bytes));
    tile.pixels = std::move(pixels);
    tile.samples = std::vector<RowSample>(tile.samples.begin() + s, tile.samples.begin() + s + h);
    tile.rows = h;
    tile.first_row = band.moving_top;
    tile.confirmed.assign(h, 0);
    tile.source_position.assign(h, 0);
    tile.provisional.assign(h, 0);
    for (uint32_t k = 0; k < h; ++k) {
        const int64_t r = static_cast<int64_t>(band.moving_top) + k;
        tile.provisional[k] = r < band.band_top || r >= band.band_bottom;
    }
    doc.band = band;
    doc.top = band.moving_top;
    doc.bottom = band.moving_bottom;
    rebuild_scroll_index(doc);
}

bool reconcile_overlap_rows(ScrollDocument& doc, const ScrollImage& frame, int64_t p) {
    const size_t bytes = row_bytes(frame.width);
    uint64_t live = 0;
    for (const auto& [row, pending] : doc.pending_replacements) live += pending.candidate.has_value();
    const uint64_t budget = kScrollCandidatePixels / frame.width;
    bool changed = false;

    const int64_t from = std::max(doc.top, p + doc.band.band_top);
    const int64_t to = std::min(doc.bottom, p + static_cast<int64_t>(doc.band.band_bottom));
    auto erase_pending = [&](std::map<int64_t, PendingRow>::iterator it) {
        if (it->second.candidate) --live;
        doc.pending_replacements.erase(it);
    };
    for (int64_t i = from; i < to; ++i) {
        auto found = locate(doc, i);
        if (!found.tile) continue;
        DocumentTile& tile = *found.tile;
        const uint32_t k = found.k;
        if (tile.confirmed[k]) continue;
        uint8_t* stored = tile.row(k);
        const uint8_t* shown = frame.row(static_cast<uint32_t>(i - p));
        auto pending = doc.pending_replacements.find(i);
        const bool same = std::memcmp(stored, shown, bytes) == 0;
        // A few pixels changing in place (a spinner) keep the view stored first.
        if (!same && !tile.provisional[k] && rows_differ_in_place(stored, shown, frame.width)) continue;
        if (tile.source_position[k] == p) {
            // The same frame position says nothing new, unless it agrees with a candidate that
            // another position recorded.
            const bool seconds_candidate = pending != doc.pending_replacements.end() &&
                                           pending->second.source_position != p && pending->second.candidate &&
                                           std::memcmp(pending->second.candidate->data(), shown, bytes) == 0 && !same;
            if (!seconds_candidate) continue;
        }
        if (same) {
            tile.confirmed[k] = 1;
            tile.provisional[k] = 0;
            if (pending != doc.pending_replacements.end()) erase_pending(pending);
            continue;
        }
        if (tile.provisional[k]) {
            std::memcpy(stored, shown, bytes);
            tile.samples[k] = sample_scroll_row(stored, frame.width);
            tile.provisional[k] = 0;
            tile.source_position[k] = p;
            if (pending != doc.pending_replacements.end()) erase_pending(pending);
            changed = true;
            continue;
        }
        if (pending == doc.pending_replacements.end()) {
            PendingRow row{std::nullopt, p};
            if (live < budget) {
                row.candidate.emplace(shown, shown + bytes);
                ++live;
            }
            doc.pending_replacements.emplace(i, std::move(row));
        } else if (pending->second.source_position == p) {
        } else if (!pending->second.candidate) {
            if (live < budget) {
                pending->second.candidate.emplace(shown, shown + bytes);
                pending->second.source_position = p;
                ++live;
            }
        } else if (std::memcmp(pending->second.candidate->data(), shown, bytes) == 0) {
            // A second frame position agrees with the candidate: it wins over the stored row.
            std::memcpy(stored, shown, bytes);
            tile.samples[k] = sample_scroll_row(stored, frame.width);
            tile.confirmed[k] = 1;
            erase_pending(pending);
            changed = true;
        }
    }
    if (changed) rebuild_scroll_index(doc);
    return changed;
}

void fill_unmatched_columns(uint8_t* row, uint32_t width, uint32_t left, uint32_t right) {
    if (left >= right || right > width) return;
    for (uint32_t x = 0; x < left; ++x) std::memcpy(row + x * 4, row + left * 4, 4);
    for (uint32_t x = right; x < width; ++x) std::memcpy(row + x * 4, row + (right - 1) * 4, 4);
}

void restrict_match_columns(ScrollDocument& doc, uint32_t left, uint32_t right) {
    const uint32_t w = doc.frame_width;
    if (left >= right || right > w) return;
    if (doc.reference_frame) {
        doc.edge_frame = *doc.reference_frame;
        doc.edge_frame->row_luma_ranges.clear();
        doc.edge_position = doc.position;
    }
    doc.match_left = left;
    doc.match_right = right;
    for (DocumentTile& tile : doc.tiles)
        for (uint32_t k = 0; k < tile.rows; ++k) {
            fill_unmatched_columns(tile.row(k), w, left, right);
            tile.samples[k] = sample_scroll_row(tile.row(k), w);
        }
    auto fill_image = [&](std::optional<ScrollImage>& image) {
        if (!image) return;
        for (uint32_t y = 0; y < image->height; ++y) fill_unmatched_columns(image->row(y), w, left, right);
        image->row_luma_ranges.clear();
    };
    fill_image(doc.reference_frame);
    doc.unmatched_frame.reset();
    for (auto& [row, pending] : doc.pending_replacements)
        if (pending.candidate) fill_unmatched_columns(pending.candidate->data(), w, left, right);
    rebuild_scroll_index(doc);
}

std::optional<std::pair<uint32_t, uint32_t>> differing_columns(const uint8_t* a, const uint8_t* b, uint32_t width) {
    uint32_t x = 0;
    while (x < width && std::memcmp(a + x * 4, b + x * 4, 4) == 0) ++x;
    if (x == width) return std::nullopt;
    uint32_t end = width;
    while (end > x && std::memcmp(a + (end - 1) * 4, b + (end - 1) * 4, 4) == 0) --end;
    return std::pair{x, end};
}

bool rows_differ_in_place(const uint8_t* a, const uint8_t* b, uint32_t width) {
    const auto span = differing_columns(a, b, width);
    return span && span->second - span->first <= std::max<uint32_t>(width / 16, 2);
}

bool settle_rows_in_place(ScrollDocument& doc, const ScrollImage& frame) {
    const size_t bytes = row_bytes(frame.width);
    const int64_t p = doc.position;
    bool changed = false;
    for (uint32_t k = doc.band.band_top; k < doc.band.band_bottom; ++k) {
        const int64_t g = p + k;
        auto found = locate(doc, g);
        if (!found.tile) continue;
        DocumentTile& tile = *found.tile;
        uint8_t* stored = tile.row(found.k);
        const uint8_t* shown = frame.row(k);
        auto pending = doc.pending_replacements.find(g);
        if (std::memcmp(stored, shown, bytes) == 0 || rows_differ_in_place(stored, shown, frame.width)) {
            if (pending != doc.pending_replacements.end()) doc.pending_replacements.erase(pending);
            continue;
        }
        if (pending != doc.pending_replacements.end() && pending->second.candidate &&
            std::memcmp(pending->second.candidate->data(), shown, bytes) == 0) {
            // The same view twice in a row: the row has settled.
            std::memcpy(stored, shown, bytes);
            tile.samples[found.k] = sample_scroll_row(stored, frame.width);
            tile.provisional[found.k] = 0;
            tile.confirmed[found.k] = 0;
            tile.source_position[found.k] = p;
            doc.pending_replacements.erase(pending);
            changed = true;
            continue;
        }
        // Still changing: the newest view waits for the next frame.
        PendingRow& row = doc.pending_replacements[g];
        row.candidate.emplace(shown, shown + bytes);
        row.source_position = p;
    }
    if (changed) rebuild_scroll_index(doc);
    return changed;
}

void index_scroll_rows(ScrollDocument& doc, int64_t from, int64_t to) {
    if (to <= from) return;
    const size_t count = static_cast<size_t>(to - from);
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
    index_scroll_rows(doc, doc.top, doc.bottom - 5);
}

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
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t r = first_frame_row + k;
        tile.provisional[k] = r < doc.band.band_top || r >= doc.band.band_bottom;
        tile.samples[k] = frame_samples ? frame_samples[r] : sample_scroll_row(frame.row(r), frame.width);
    }
    if (at_front)
        doc.tiles.push_front(std::move(tile));
    else
        doc.tiles.push_back(std::move(tile));
}

ScrollImage copy_scroll_rows(const ScrollDocument& doc, int64_t first, uint32_t count) {
    ScrollImage image;
    image.width = doc.frame_width;
    image.height = count;
    const size_t bytes = row_bytes(doc.frame_width);
    image.pixels.assign(bytes * count, 0);
    uint32_t i = 0;
    while (i < count) {
        auto found = locate(doc, first + i);
        if (!found.tile) {
            ++i;
            continue;
        }
        // Copy the whole run this tile holds at once.
        const uint32_t run = std::min(count - i, found.tile->rows - found.k);
        std::memcpy(image.row(i), found.tile->row(found.k), run * bytes);
        i += run;
    }
    if (doc.edge_frame && doc.edge_frame->height > 0) {
        // The unmatched columns come from the one edge frame; rows beyond it repeat its edge rows.
        const ScrollImage& edge = *doc.edge_frame;
        const uint32_t left = doc.match_left, right = doc.match_right, w = doc.frame_width;
        for (uint32_t y = 0; y < count; ++y) {
            const int64_t at = std::clamp<int64_t>(first + y - doc.edge_position, 0, edge.height - 1);
            const uint8_t* from = edge.row(static_cast<uint32_t>(at));
            std::memcpy(image.row(y), from, static_cast<size_t>(left) * 4);
            std::memcpy(image.row(y) + static_cast<size_t>(right) * 4, from + static_cast<size_t>(right) * 4,
                        static_cast<size_t>(w - right) * 4);
        }
    }
    return image;
}

Result<ScrollImage, std::string> render_scroll_document(const ScrollDocument& doc) {
    if (doc.tiles.empty() || doc.bottom <= doc.top) return err(std::string("the scrolling capture has no rows"));
    // Rows still changing have no settled view yet: they are left out, with what lies beyond them
    // towards the nearer end, so no half-changed row is ever saved.
    int64_t top = doc.top, bottom = doc.bottom;
    const int64_t middle = doc.top + (doc.bottom - doc.top) / 2;
    for (const auto& [row, pending] : doc.pending_replacements) {
        if (row >= middle) bottom = std::min(bottom, row);
        else top = std::max(top, row + 1);
    }
    if (bottom <= top) return err(std::string("the scrolling capture has no settled rows"));
    return copy_scroll_rows(doc, top, static_cast<uint32_t>(bottom - top));
}

}  // namespace vexo::core
