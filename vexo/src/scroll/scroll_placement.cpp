#include "vexo/src/scroll/scroll_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vexo/src/scroll/scroll_band.h"

namespace vexo::core {

namespace {

constexpr int kChannelTolerance = 20;
constexpr size_t kMaxPositions = 128;

struct Overlap {
    int64_t first = 0;
    int64_t end = 0;  // exclusive
    bool empty() const { return end <= first; }
};

Overlap overlap_of(const ScrollDocument& doc, int64_t o, uint32_t vt, uint32_t vb) {
    // Before the first scroll the single first frame counts only with its band rows.
    if (!doc.scrolled)
        return {std::max({doc.top, static_cast<int64_t>(vt), o + vt}),
                std::min({doc.bottom, static_cast<int64_t>(vb), o + vb})};
    return {std::max(doc.top, o + vt), std::min(doc.bottom, o + static_cast<int64_t>(vb))};
}

struct RowDiff {
    int64_t mismatched = 0;    // pixels with a channel more than the tolerance apart
    uint64_t difference = 0;   // sum of the absolute differences of all channels
};

// Compares two rows of `width` pixels; the hot loop of verifying approximate placements.
RowDiff diff_rows(const uint8_t* a, const uint8_t* b, uint32_t width) {
    RowDiff d;
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tolerance = _mm_set1_epi8(static_cast<char>(kChannelTolerance));
    __m128i sums = zero;
    for (; x + 4 <= width; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        const __m128i diff = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(diff, zero));
        // A pixel matches when none of its four channels exceeds the tolerance.
        const __m128i over = _mm_subs_epu8(diff, tolerance);
        const int matching = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(over, zero)));
        // Mismatching pixels of the four-bit mask; a table, as the baseline target has no popcount instruction.
        constexpr int8_t kClear[16] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};
        d.mismatched += kClear[matching];
    }
    d.difference = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; x < width; ++x) {
        const uint8_t* pa = a + x * 4;
        const uint8_t* pb = b + x * 4;
        bool over = false;
        for (int c = 0; c < 4; ++c) {
            const int diff = std::abs(pa[c] - pb[c]);
            d.difference += static_cast<uint64_t>(diff);
            over |= diff > kChannelTolerance;
        }
        d.mismatched += over;
    }
    return d;
}

bool pixel_mismatch(const uint8_t* a, const uint8_t* b) {
    return std::abs(a[0] - b[0]) > kChannelTolerance || std::abs(a[1] - b[1]) > kChannelTolerance ||
           std::abs(a[2] - b[2]) > kChannelTolerance || std::abs(a[3] - b[3]) > kChannelTolerance;
}

struct Vote {
    uint64_t hits = 0;
    uint64_t votes = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

struct Proposal {
    int64_t position;
    uint64_t hits;
};

std::vector<Proposal> vote_positions(const ScrollDocument& doc, const std::vector<RowSample>& samples,
                                     const ScrollWindows& win, bool& too_many) {
    const int64_t h = doc.frame_height;
    const int64_t lo = doc.top - h + win.match;
    const int64_t hi = doc.bottom - win.match;
    std::vector<Proposal> kept;
    if (hi < lo || h < 6) return kept;
    std::vector<Vote> votes(static_cast<size_t>(hi - lo + 1));
    std::vector<int64_t> touched;
    for (int64_t r = 0; r + 5 < h; ++r) {
        const RowKey key = scroll_row_key(samples.data(), static_cast<size_t>(r));
        for (const LaneKey& lane : key.lanes) {
            if (!lane.present) continue;
            const ScrollRowIndex::Entry* entry = doc.row_index.find(lane);
            if (!entry || entry->ambiguous) continue;
            for (int64_t q : entry->rows) {
                const int64_t o = q - r;
                if (o < lo || o > hi) continue;
                Vote& v = votes[static_cast<size_t>(o - lo)];
                if (v.hits == 0) {
                    v.first = v.last = static_cast<uint32_t>(r);
                    v.votes = 1;
                    touched.push_back(o);
                } else if (v.last != static_cast<uint32_t>(r)) {
                    // Rows arrive in increasing order, so the last voter is the last row.
                    ++v.votes;
                    v.last = static_cast<uint32_t>(r);
                }
                ++v.hits;
            }
        }
    }
    for (int64_t o : touched) {
        const Vote& v = votes[static_cast<size_t>(o - lo)];
        if (v.votes >= win.min_votes && static_cast<int64_t>(v.last) - v.first >= win.min_span)
            kept.push_back({o, v.hits});
    }
    std::sort(kept.begin(), kept.end(), [](const Proposal& a, const Proposal& b) {
        return a.hits != b.hits ? a.hits > b.hits : a.position < b.position;
    });
    if (kept.size() > kMaxPositions) {
        // Many equally supported positions mean repetitive content: nothing can be trusted.
        if (2 * kept[kMaxPositions].hits >= kept[0].hits) {
            too_many = true;
            return {};
        }
        kept.resize(kMaxPositions);
    }
    return kept;
}

PlacementCandidate candidate_for(const ScrollDocument& doc, const ScrollImage& frame, int64_t o,
                                 const std::vector<uint8_t>& mask) {
    PlacementCandidate c;
    c.position = o;
    c.band = find_content_band(doc, frame, o, mask);
    std::tie(c.verify_top, c.verify_bottom) = widen_band_bottom(doc, frame, o, c.band);
    return c;
}

// Whether a stored row and the frame's view of it show one picture at two stages within the
// columns [left, right) they differ in: the stored view flat there (a placeholder, or nothing
// drawn yet), or its coarse luma profile the frame's scaled towards what lies behind the picture
// (fading in, as `stored - b = a * (shown - b)`; a blurred view that sharpens has a = 1). Content
// of one place met at another shares no such profile: text beside other text, a photo beside
// another photo, a table row beside a paragraph.
bool shows_one_picture(const uint8_t* stored, const uint8_t* shown, uint32_t width, uint32_t left, uint32_t right) {
    constexpr uint32_t kCells = 16;
    const uint32_t span = right - left;
    if (span == 0) return true;
    // Stored view flat across the span: nothing to compare with.
    if (!scroll_luma_range_reaches(stored + static_cast<size_t>(left) * 4, span, std::max<uint32_t>(span / 96, 1),
                                   kScrollDetailLuma))
        return true;
    // What lies behind the picture: the row beside the span, where both views are the same.
    std::optional<double> behind;
    if (left > 0) behind = scroll_luma(stored + static_cast<size_t>(left - 1) * 4);
    else if (right < width) behind = scroll_luma(stored + static_cast<size_t>(right) * 4);
    const uint32_t cells = std::min(kCells, std::max<uint32_t>(span / 4, 1));
    double xs[kCells], xn[kCells];
    for (uint32_t i = 0; i < cells; ++i) {
        const uint32_t from = left + span * i / cells, to = left + span * (i + 1) / cells;
        double a = 0, b = 0;
        for (uint32_t x = from; x < to; ++x) {
            a += scroll_luma(stored + static_cast<size_t>(x) * 4);
            b += scroll_luma(shown + static_cast<size_t>(x) * 4);
        }
        xs[i] = a / std::max<uint32_t>(to - from, 1);
        xn[i] = b / std::max<uint32_t>(to - from, 1);
    }
    double ss = 0, nn = 0, sn = 0;
    for (uint32_t i = 0; i < cells; ++i) {
        if (behind) {
            xs[i] -= *behind;
            xn[i] -= *behind;
        }
        ss += xs[i] * xs[i];
        nn += xn[i] * xn[i];
        sn += xs[i] * xn[i];
    }
    // Without the row beside it only a sharpening view (a = 1) can be told.
    const double a = behind ? (nn > 0 ? sn / nn : 0.0) : 1.0;
    if (a < -0.05 || a > 1.5) return false;
    double residual = 0;
    for (uint32_t i = 0; i < cells; ++i) residual += (xs[i] - a * xn[i]) * (xs[i] - a * xn[i]);
    const double rms_shown = std::sqrt(nn / cells);
    return std::sqrt(residual / cells) <= std::max(6.0, 0.2 * rms_shown);
}

// How the settled overlap rows of a position compare with the frame, outside the moving boxes.
struct OverlapWalk {
    int64_t walked = 0;
    int64_t differing = 0;
    int64_t runs = 0;  // runs of differing rows, gaps of up to kRunGap rows bridged
    int64_t diff_top = 0, diff_bottom = 0;
    uint32_t diff_left = 0, diff_right = 0;
    int64_t detail = 0, first_detail = 0, last_detail = 0;  // equal rows with detail
    int64_t unlike = 0;  // differing rows whose two views are no one picture's (shows_one_picture)
    std::vector<MovingBox> run_extents;  // each run's rows and the columns its rows differ in
    bool gave_up = false;
};
constexpr int64_t kRunGap = 8;
// A fading picture, a lazy one or a swapped placeholder changes a block or two of rows, spinners
// one small box each; more runs than this are content at another place.
constexpr int64_t kMaxChangedRuns = 3;

OverlapWalk walk_overlap(const ScrollDocument& doc, const ScrollImage& frame, const PlacementCandidate& c) {
    const Overlap ov = overlap_of(doc, c.position, c.verify_top, c.verify_bottom);
    const uint32_t w = frame.width;
    const uint32_t detail_step = std::max<uint32_t>(w / 96, 1);
    OverlapWalk r;
    r.diff_left = w;
    for (int64_t q = ov.first; q < ov.end; ++q) {
        const uint8_t* stored = settled_row_at(doc, q);
        if (!stored) continue;
        ++r.walked;
        const uint8_t* shown = frame.row(static_cast<uint32_t>(q - c.position));
        const auto span = differing_columns_outside(doc.moving_boxes, q, q, stored, shown, w);
        if (!span) {
            if (scroll_luma_range_reaches(stored, w, detail_step, kScrollDetailLuma)) {
                if (r.detail++ == 0) r.first_detail = q;
                r.last_detail = q;
            }
            continue;
        }
        r.unlike += !shows_one_picture(stored, shown, w, span->first, span->second);
        if (r.differing == 0 || q - r.diff_bottom > kRunGap) {
            ++r.runs;
            r.run_extents.push_back({q, q, span->first, span->second, {}});
        }
        MovingBox& run = r.run_extents.back();
        run.bottom = q + 1;
        run.left = std::min(run.left, span->first);
        run.right = std::max(run.right, span->second);
        if (r.differing++ == 0) r.diff_top = q;
        r.diff_bottom = q + 1;
        r.diff_left = std::min(r.diff_left, span->first);
        r.diff_right = std::max(r.diff_right, span->second);
        if (r.runs > kMaxChangedRuns) {
            r.gave_up = true;
            return r;
        }
    }
    return r;
}

enum class Fit { none, exact, box, changed };


// Exact: every settled overlap row equals the frame. Box: the rows that differ do so within small
// boxes, one to a run (spinners, a caret that blinked), every other pixel equal. Changed: one to three
// blocks of rows differ (a picture fading in) and at least as many rows again, detailed ones spread
// over the overlap, are equal. Fewer than w1 compared rows fit nothing.
Fit classify(const ScrollDocument& doc, const ScrollImage& frame, const PlacementCandidate& c, const OverlapWalk& r,
             int64_t w1) {
    if (r.gave_up || r.walked < w1) return Fit::none;
    if (r.differing == 0) return Fit::exact;
    // Something changed in place only between frames of one scroll: the place must keep rows of
    // the last placed frame in view. Farther away, content that is partly alike is another place.
    if (std::abs(c.position - doc.position) > static_cast<int64_t>(frame.height) - w1) return Fit::none;
    const int64_t equal = r.walked - r.differing;
    if (equal < w1) return Fit::none;
    const int64_t min_rows = std::clamp<int64_t>((static_cast<int64_t>(c.verify_bottom) - c.verify_top) / 5, 16, 192);
    if (r.detail < std::clamp<int64_t>(min_rows / 8, 3, 12) || r.last_detail - r.first_detail < min_rows / 3)
        return Fit::none;
    const int64_t box_rows = std::min<int64_t>(std::max<int64_t>(frame.height / 8, 16), r.walked / 4);
    const uint32_t box_columns = std::max<uint32_t>(frame.width / 8, 16);
    // Each run a small box: spinners, one to a heading, several in view.
    if (std::all_of(r.run_extents.begin(), r.run_extents.end(), [&](const MovingBox& b) {
            return b.bottom - b.top <= box_rows && b.right - b.left <= box_columns;
        }))
        return Fit::box;
    // A picture that fades, sharpens or replaces its placeholder changes as one picture does.
    if (r.differing * 2 <= r.walked && r.unlike * 10 <= r.differing) return Fit::changed;
    return Fit::none;
}

// Rows of noisy frames that show the same content: no pixel differs by more than the noise
// tolerance in any channel. A short text that differs (a list's numbers) differs by far more.
bool rows_within_noise(const uint8_t* a, const uint8_t* b, uint32_t width) {
    return diff_rows(a, b, width).mismatched == 0;
}

// Whether the overlap's content is found again `delta` rows away, so the frame could sit there as
// well. Rows are the same when every pixel outside the moving boxes is, or, for a frame placed
// within the noise (`tolerant`), when they are within the noise of each other: rows of one layout that
// differ in a short text (a list, a log, a table) are different rows. Rows whose counterpart lies
// beyond the document's edge are not evidence either way: a periodic overlap cut off by the edge
// still repeats (a table whose true position leaves too short an overlap to be proposed at all
// would otherwise be placed one period off).
bool repeats_at(const ScrollDocument& doc, const Overlap& ov, int64_t delta, int64_t w1, bool tolerant) {
    constexpr int64_t kMinEdgeRepeat = 16;
    const uint32_t w = doc.frame_width;
    int64_t walked = 0;
    bool beyond_edge = false;
    for (int64_t k = ov.first; k < ov.end; ++k) {
        const uint8_t* row = settled_row_at(doc, k);
        if (!row) continue;
        if (k + delta < doc.top || k + delta >= doc.bottom) {
            beyond_edge = true;
            continue;
        }
        const uint8_t* other = settled_row_at(doc, k + delta);
        if (!other || !(rows_equal_outside(doc.moving_boxes, k, k + delta, row, other, w) ||
                        (tolerant && rows_within_noise(row, other, w))))
            return false;
        ++walked;
    }
    return walked >= w1 || (beyond_edge && walked >= kMinEdgeRepeat);
}

// Whether the best placement's overlap repeats elsewhere in the document. An exact placement is
// checked from the least frequent key of its overlap; an approximate one from every shift that
// several overlap keys agree on, since noise gives single rows keys of their own.
bool overlap_repeats(const ScrollDocument& doc, const PlacementCandidate& best, int64_t w1, bool tolerant) {
    const Overlap ov = overlap_of(doc, best.position, best.verify_top, best.verify_bottom);
    const uint32_t w = doc.frame_width;
    std::vector<RowSample> samples(static_cast<size_t>(std::max<int64_t>(ov.end - ov.first, 0)));
    for (size_t i = 0; i < samples.size(); ++i) {
        const RowSample* sample = document_sample_at(doc, ov.first + static_cast<int64_t>(i), true);
        samples[i] = sample ? *sample : absent_scroll_row();
    }
    const ScrollRowIndex::Entry* anchor = nullptr;
    int64_t anchor_row = 0;
    std::unordered_map<int64_t, uint32_t> shifts;
    for (size_t i = 0; i + 5 < samples.size(); ++i) {
        const RowKey key = scroll_row_key(samples.data(), i);
        const int64_t row = ov.first + static_cast<int64_t>(i);
        for (const LaneKey& lane : key.lanes) {
            if (!lane.present) continue;
            const ScrollRowIndex::Entry* entry = doc.row_index.find(lane);
            if (!entry || entry->ambiguous) continue;
            if (!anchor || entry->rows.size() < anchor->rows.size()) {
                anchor = entry;
                anchor_row = row;
            }
            if (tolerant)
                for (int64_t q : entry->rows)
                    if (q != row) ++shifts[q - row];
        }
    }
    if (!anchor) return true;
    for (int64_t q : anchor->rows)
        if (q != anchor_row && repeats_at(doc, ov, q - anchor_row, w1, tolerant)) return true;
    if (!tolerant) return false;
    constexpr uint32_t kMinShiftVotes = 3;
    constexpr size_t kMaxShifts = 16;
    std::vector<std::pair<uint32_t, int64_t>> ranked;
    for (const auto& [delta, votes] : shifts)
        if (votes >= kMinShiftVotes) ranked.emplace_back(votes, delta);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (ranked.size() > kMaxShifts) ranked.resize(kMaxShifts);
    for (const auto& [votes, delta] : ranked)
        if (repeats_at(doc, ov, delta, w1, true)) return true;
    return false;
}

}  // namespace

ScrollWindows scroll_windows(const ScrollDocument& doc) {
    ScrollWindows win;
    const int64_t band = static_cast<int64_t>(doc.band.band_bottom) - doc.band.band_top;
    win.match = std::clamp<int64_t>(band / 5, 16, 192);
    win.vote = doc.scrolled ? win.match : std::clamp<int64_t>(doc.frame_height / 15, 16, 192);
    win.min_votes = static_cast<uint64_t>(std::clamp<int64_t>(win.vote / 8, 3, 12));
    win.min_span = std::max<int64_t>(win.vote / 3, 8);
    return win;
}

namespace {

// `known_equal`: the exact walk has just compared every settled overlap row byte for byte.
std::optional<double> verify(const ScrollDocument& doc, const ScrollImage& frame, int64_t o, uint32_t vt, uint32_t vb,
                             bool known_equal) {
    const int64_t w = frame.width;
    const int64_t min_rows = std::clamp<int64_t>((static_cast<int64_t>(vb) - vt) / 5, 16, 192);
    const Overlap ov = overlap_of(doc, o, vt, vb);
    if (ov.empty()) return std::nullopt;
    int64_t present = 0;
    for (int64_t q = ov.first; q < ov.end; ++q) present += settled_row_at(doc, q) != nullptr;
    if (present < scroll_windows(doc).match) return std::nullopt;

    // Coarse: about 96 rows by 64 columns, so a wrong position fails before the full comparison.
    const int64_t row_step = std::max<int64_t>(present / 96, 1);
    const int64_t col_step = std::max<int64_t>(w / 64, 1);
    uint64_t sampled = 0, mismatched = 0;
    for (int64_t q = ov.first; !known_equal && q < ov.end; q += row_step) {
        const uint8_t* stored = settled_row_at(doc, q);
        if (!stored) continue;
        const uint8_t* shown = frame.row(static_cast<uint32_t>(q - o));
        for (int64_t x = 0; x < w; x += col_step) {
            ++sampled;
            mismatched += pixel_mismatch(stored + x * 4, shown + x * 4);
        }
    }
    if (!known_equal && mismatched * 100 > sampled * 4) return std::nullopt;

    // Fine: every settled row, with a budget of differing pixels and of bad rows.
    const size_t bytes = static_cast<size_t>(w) * 4;
    const uint32_t detail_step = static_cast<uint32_t>(std::max<int64_t>(w / 96, 1));
    const int64_t bad_row_pixels = std::max<int64_t>(w / 16, 2);
    const uint64_t max_mismatch = static_cast<uint64_t>(present * w / 40);
    const int64_t max_bad_rows = std::max<int64_t>(present / 12, 2);
    uint64_t total_mismatch = 0;
    uint64_t difference = 0;
    int64_t bad_rows = 0, detail_rows = 0, first_detail = 0, last_detail = 0;
    for (int64_t q = ov.first; q < ov.end; ++q) {
        const uint8_t* stored = settled_row_at(doc, q);
        if (!stored) continue;
        const uint8_t* shown = frame.row(static_cast<uint32_t>(q - o));
        bool detail = false;
        if (known_equal || std::memcmp(stored, shown, bytes) == 0) {
            detail = scroll_luma_range_reaches(stored, frame.width, detail_step, kScrollDetailLuma);
        } else {
            const RowDiff rd = diff_rows(stored, shown, frame.width);
            const int64_t m = rd.mismatched;
            const uint64_t row_difference = rd.difference;
            total_mismatch += static_cast<uint64_t>(m);
            difference += row_difference;
            if (m > bad_row_pixels)
                ++bad_rows;
            else
                detail = scroll_luma_range_reaches(stored, frame.width, 1, kScrollDetailLuma);
            if (total_mismatch > max_mismatch || bad_rows > max_bad_rows) return std::nullopt;
        }
        if (detail) {
            if (detail_rows == 0) first_detail = q;
            last_detail = q;
            ++detail_rows;
        }
    }
    if (detail_rows < std::clamp<int64_t>(min_rows / 8, 3, 12) || last_detail - first_detail < min_rows / 3)
        return std::nullopt;
    return static_cast<double>(difference) / (static_cast<double>(w) * static_cast<double>(present));
}

}  // namespace

std::optional<double> verify_placement(const ScrollDocument& doc, const ScrollImage& frame, int64_t o, uint32_t vt,
                                       uint32_t vb) {
    return verify(doc, frame, o, vt, vb, false);
}

namespace {

// Whether too few frame rows carry detail for any verification to pass, or a blank stretch fills
// half the frame or more, leaving too little beside it to match on.
bool mostly_blank(const ScrollImage& frame) {
    const uint32_t step = std::max<uint32_t>(frame.width / 96, 1);
    int64_t detail = 0, run = 0, longest = 0;
    for (uint32_t r = 0; r < frame.height; ++r) {
        const bool has = scroll_luma_range_reaches(frame.row(r), frame.width, step, kScrollDetailLuma);
        detail += has;
        run = has ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return detail < std::clamp<int64_t>(frame.height / 5 / 8, 3, 12) || longest * 2 >= frame.height;
}

// Whether most detailed rows stayed where they were: the frame changed in place rather than
// scrolled. Blank rows stay alike wherever the page stands and tell nothing.
bool mostly_static(const ScrollImage& frame, const std::vector<uint8_t>& mask) {
    const uint32_t step = std::max<uint32_t>(frame.width / 96, 1);
    int64_t detail = 0, still = 0;
    for (uint32_t r = 0; r < frame.height && r < mask.size(); ++r) {
        if (!scroll_luma_range_reaches(frame.row(r), frame.width, step, kScrollDetailLuma)) continue;
        ++detail;
        still += mask[r] != 0;
    }
    return detail > 0 && still * 2 > detail;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> find_moving_edges(const ScrollDocument& doc, const ScrollImage& frame,
                                                               const std::vector<RowSample>& samples) {
    constexpr size_t kProposals = 8;
    const uint32_t w = frame.width;
    if (!doc.reference_frame || doc.match_left != 0 || doc.match_right != w || w < 48) return std::nullopt;
    const ScrollWindows win = scroll_windows(doc);
    bool too_many = false;
    std::vector<Proposal> proposals = vote_positions(doc, samples, win, too_many);
    if (proposals.size() > kProposals) proposals.resize(kProposals);
    const ScrollImage& ref = *doc.reference_frame;
    const int64_t h = frame.height;
    int64_t bt = doc.band.band_top, bb = doc.band.band_bottom;
    // Rows at the band's ends that stand still whole are a fixed header or footer (before the
    // first scroll the band is the whole frame): they move against nothing.
    const size_t bytes = static_cast<size_t>(w) * 4;
    while (bt < bb && std::memcmp(frame.row(static_cast<uint32_t>(bt)), ref.row(static_cast<uint32_t>(bt)), bytes) == 0) ++bt;
    while (bb > bt && std::memcmp(frame.row(static_cast<uint32_t>(bb - 1)), ref.row(static_cast<uint32_t>(bb - 1)), bytes) == 0) --bb;
    const uint32_t side = w / 3;
    for (const Proposal& proposal : proposals) {
        const int64_t d = proposal.position - doc.position;
        // A shift of 0 is the content standing still while the edges change (a scrollbar repainted late).
        if (d >= h || -d >= h) continue;
        // Frame row j shows reference row j + d; both must lie in the band.
        const int64_t first = std::max(bt, bt - d), end = std::min(bb, bb - d);
        if (end - first < win.match) continue;
        std::vector<uint8_t> moved(w, 0);
        for (int64_t j = first; j < end; ++j) {
            const uint8_t* a = frame.row(static_cast<uint32_t>(j));
            const uint8_t* b = ref.row(static_cast<uint32_t>(j + d));
            for (uint32_t x = 0; x < w; ++x) moved[x] |= std::memcmp(a + x * 4, b + x * 4, 4) != 0;
        }
        uint32_t left = 0, right = w;
        for (uint32_t x = 0; x < side; ++x)
            if (moved[x]) left = x + 1;
        for (uint32_t x = w; x-- > w - side;)
            if (moved[x]) right = x;
        if (left == 0 && right == w) continue;
        // A side moves against the content when it does so down most of the band (a sticky
        // sidebar), or is a thin strip at the very edge (a scrollbar, whose thumb changes a few
        // rows only). A small thing changing further in (a spinner, a caret) is no reason to
        // leave the columns from the edge to it out: it gets a box of its own.
        auto side_moves = [&](uint32_t from, uint32_t to) {
            if (from >= to) return true;
            const uint32_t thin = std::max<uint32_t>(w / 48, 16);
            const bool at_edge = from == 0 ? to <= thin : (to == w && from + thin >= w);
            if (at_edge) return true;
            int64_t rows = 0, top = -1, bottom = -1;
            for (int64_t j = first; j < end; ++j) {
                const uint8_t* a = frame.row(static_cast<uint32_t>(j)) + static_cast<size_t>(from) * 4;
                const uint8_t* b = ref.row(static_cast<uint32_t>(j + d)) + static_cast<size_t>(from) * 4;
                if (std::memcmp(a, b, static_cast<size_t>(to - from) * 4) == 0) continue;
                ++rows;
                if (top < 0) top = j;
                bottom = j;
            }
            return rows > 0 && (bottom - top + 1) * 2 >= end - first;
        };
        if (!side_moves(0, left) || !side_moves(right, w)) continue;
        if (std::any_of(moved.begin() + left, moved.begin() + right, [](uint8_t m) { return m != 0; })) continue;
        // The columns that follow the shift must show enough detail to be sure of it.
        int64_t detail = 0;
        for (int64_t j = first; j < end; ++j) {
            const uint8_t* row = frame.row(static_cast<uint32_t>(j)) + static_cast<size_t>(left) * 4;
            detail += scroll_luma_range_reaches(row, right - left, std::max<uint32_t>((right - left) / 96, 1),
                                                kScrollDetailLuma);
        }
        if (detail < std::clamp<int64_t>(win.match / 8, 3, 12)) continue;
        return std::pair{left, right};
    }
    return std::nullopt;
}

std::optional<PlacementCandidate> search_frame_placement(const ScrollDocument& doc, const ScrollImage& frame,
                                                         const std::vector<RowSample>& samples,
                                                         const std::vector<uint8_t>& mask, PlacementDoubt* doubt) {
    PlacementDoubt ignored = PlacementDoubt::none;
    PlacementDoubt& why = doubt ? *doubt : ignored;
    why = PlacementDoubt::none;
    const auto none = [&](PlacementDoubt reason) -> std::optional<PlacementCandidate> {
        why = reason;
        return std::nullopt;
    };
    // Nothing fits: a featureless frame is blank (its blank rows stand still too), one that mostly
    // stood still changed in place.
    // A place near the last frame's where the frame fits but for rows that changed more than a
    // placement allows: content changing (a picture fading in while the page scrolls), no jump.
    bool changed_near = false;
    const auto nothing_fits = [&] {
        return none(mostly_blank(frame)                         ? PlacementDoubt::blank
                    : changed_near || mostly_static(frame, mask) ? PlacementDoubt::changing
                                                                 : PlacementDoubt::jump);
    };
    const ScrollWindows win = scroll_windows(doc);
    bool too_many = false;
    const std::vector<Proposal> proposals = vote_positions(doc, samples, win, too_many);
    if (too_many) return none(PlacementDoubt::repeating);
    if (proposals.empty()) return nothing_fits();

    // Exact phase: a position whose settled rows all match byte for byte.
    std::vector<PlacementCandidate> proposed;
    proposed.reserve(proposals.size());
    for (const Proposal& p : proposals) proposed.push_back(candidate_for(doc, frame, p.position, mask));
    std::vector<PlacementCandidate> candidates, partial;
    bool exact_failed = false;
    for (PlacementCandidate c : proposed) {
        const OverlapWalk walk = walk_overlap(doc, frame, c);
        const Fit fit = classify(doc, frame, c, walk, win.match);
        if (fit == Fit::none && walk.differing > 0 && walk.walked - walk.differing >= win.match &&
            walk.detail >= std::clamp<int64_t>(win.match / 8, 3, 12) &&
            std::abs(c.position - doc.position) <= static_cast<int64_t>(frame.height) - win.match)
            changed_near = true;
        if (fit == Fit::none) continue;
        // Before the first scroll the band is the candidate's own guess: rows that contradict a
        // wrong shift pass for a fixed header, and a few alike blocks below it for a partial fit.
        if (fit != Fit::exact && !doc.scrolled && c.band != doc.band) continue;
        if (fit != Fit::exact) {
            // Equal but for a small box or a block of rows that changed in place.
            c.score = 0.0;
            if (fit == Fit::box)
                c.new_boxes = walk.run_extents;
            else
                c.changed_rows = walk.differing;
            c.walked = walk.walked;
            c.changed_left = walk.diff_left;
            c.changed_right = walk.diff_right;
            partial.push_back(c);
            continue;
        }
        if (!verify(doc, frame, c.position, c.verify_top, c.verify_bottom, true)) {
            exact_failed = true;
            continue;
        }
        c.score = 0.0;
        candidates.push_back(c);
        if (candidates.size() > 1) return none(PlacementDoubt::repeating);  // the page repeats itself
    }
    // An exact fit that does not verify has too little detail to trust.
    if (exact_failed) return none(PlacementDoubt::blank);
    // An exact fit beside another place that fits as well but for a block of changed rows: the
    // page shows alike content at two offsets, and the exact one is only the likelier guess.
    if (!candidates.empty() && std::any_of(partial.begin(), partial.end(), [&](const PlacementCandidate& p) {
            return p.changed_rows > 0 && p.changed_rows * 4 <= p.walked && std::abs(p.position - candidates.front().position) > 8;
        }))
        return none(PlacementDoubt::repeating);
    if (candidates.empty() && !partial.empty()) {
        // Two places that both fit but for what changed: the page repeats itself.
        if (partial.size() > 1) return none(PlacementDoubt::repeating);
        candidates.push_back(partial.front());
    }

    if (candidates.empty()) {
        // Approximate phase: positions that verify within the noise tolerance, best score first.
        for (PlacementCandidate c : proposed) {
            if (!doc.scrolled && c.band != doc.band) continue;  // as for a partial fit
            if (auto score = verify_placement(doc, frame, c.position, c.verify_top, c.verify_bottom)) {
                c.score = *score;
                candidates.push_back(c);
            }
        }
        if (candidates.empty()) return nothing_fits();
        std::stable_sort(candidates.begin(), candidates.end(), [](const PlacementCandidate& a, const PlacementCandidate& b) {
            return a.score < b.score;
        });
    }

    const PlacementCandidate& best = candidates.front();
    // An approximate placement gets a wider repeat check, from every shift that several overlap
    // keys agree on: without it, noisy frames over repeating content are placed a period away.
    if (overlap_repeats(doc, best, win.match, best.score != 0.0)) return none(PlacementDoubt::repeating);
    // A box or changed rows at the document's own position are content changing in place.
    if ((!best.new_boxes.empty() || best.changed_rows) && best.position == doc.position) return none(PlacementDoubt::changing);
    if (best.score == 0.0) {
        for (size_t i = 1; i < candidates.size(); ++i)
            if (candidates[i].score <= 0.0) return none(PlacementDoubt::repeating);
    } else {
        // Content that changed in place is not a scroll.
        if (best.position == doc.position) return none(PlacementDoubt::changing);
        const double threshold = 1.5 * best.score + 0.05;
        for (size_t i = 1; i < candidates.size(); ++i) {
            if (candidates[i].score <= threshold) return none(PlacementDoubt::repeating);
            if (std::abs(candidates[i].position - best.position) > 8) return none(PlacementDoubt::repeating);
        }
    }
    // Rows at the band's edges that stay put while the rest moves: something fixed changes against the content.
    if (doc.scrolled && best.position != doc.position &&
        (best.position + best.band.moving_top < doc.top || best.position + best.band.moving_bottom > doc.bottom) &&
        band_edges_fixed(doc, frame, best.position, mask))
        return none(PlacementDoubt::sticky);
    return best;
}

}  // namespace vexo::core
