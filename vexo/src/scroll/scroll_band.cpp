/*
 * Works out which rows of a new frame scrolled by comparing them byte for byte with the reference
 * frame. A candidate position a gives the shift d = a - position, and frame row j should then show
 * reference row j + d: with position 100 and a = 130, frame row 10 shows reference row 40.
 * find_content_band builds a band from the static-row mask and the two row tests,
 * widen_band_bottom extends its lower end, and band_edges_fixed tests whether the document's band
 * still holds fixed rows. The document is only read here; callers get the new band as a value.
 */
#include "vexo/src/scroll/scroll_band.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vexo::core {

namespace {

// Borrows both images, so it must not outlive them. Height and row length come from the new frame
// alone, so the reference must be at least as large.
struct Rows {
    const ScrollImage& ref;
    const ScrollImage& frame;
    int64_t h;
    size_t bytes;

    bool in(int64_t k) const { return k >= 0 && k < h; }
    // Reference row r against frame row f, both in range.
    bool same(int64_t r, int64_t f) const {
        return std::memcmp(ref.row(static_cast<uint32_t>(r)), frame.row(static_cast<uint32_t>(f)), bytes) == 0;
    }
};

// Dereferences the reference frame, so one must be set; the two row tests check for it first.
Rows rows_of(const ScrollDocument& doc, const ScrollImage& frame) {
    return {*doc.reference_frame, frame, static_cast<int64_t>(frame.height), static_cast<size_t>(frame.width) * 4};
}

uint32_t clamp_u(int64_t v, int64_t lo, int64_t hi) { return static_cast<uint32_t>(std::clamp(v, lo, hi)); }

}  // namespace

// Stops at the first sample that completes the range: lumas 10, 25, 40 reach a threshold of 30 at
// the third. A zero width answers false, and step must be above zero for the loop to advance.
bool scroll_luma_range_reaches(const uint8_t* row, uint32_t width, uint32_t step, int threshold) {
    int lo = 255;
    int hi = 0;
    for (uint32_t x = 0; x < width; x += step) {
        const int luma = scroll_luma(row + static_cast<size_t>(x) * 4);
        lo = std::min(lo, luma);
        hi = std::max(hi, luma);
        if (hi - lo >= threshold) return true;
    }
    return false;
}

std::vector<uint8_t> static_row_mask(const ScrollDocument& doc, const ScrollImage& frame) {
    // Without a reference no row counts as static. The mask can be shorter than the frame when the
    // heights differ, which is why its readers test the index against its size.
    if (!doc.reference_frame) return std::vector<uint8_t>(doc.frame_height, 0);
    const ScrollImage& ref = *doc.reference_frame;
    const uint32_t n = std::min(ref.height, frame.height);
    const size_t bytes = static_cast<size_t>(frame.width) * 4;
    std::vector<uint8_t> mask(n);
    for (uint32_t j = 0; j < n; ++j) mask[j] = std::memcmp(ref.row(j), frame.row(j), bytes) == 0;
    return mask;
}

// A row has up to two partners: frame row j with reference row j + d, and reference row j with
// frame row j - d. It breaks the shift only if at least one partner is in range and none in range
// agrees; with both out of range there is no evidence and the answer is false.
bool row_breaks_shift(const ScrollDocument& doc, const ScrollImage& frame, int64_t j, int64_t d) {
    if (!doc.reference_frame) return false;
    const Rows r = rows_of(doc, frame);
    if (r.in(j + d) && r.same(j + d, j)) return false;
    if (r.in(j - d)) return !r.same(j, j - d);
    return r.in(j + d);
}

bool row_matches_shift(const ScrollDocument& doc, const ScrollImage& frame, int64_t j, int64_t d, int64_t lo,
                       int64_t hi, int threshold) {
    if (!doc.reference_frame) return false;
    const Rows r = rows_of(doc, frame);
    // The luma range is taken from the image that holds row j in this pairing. A flat row equals
    // its neighbours under many shifts, so equality alone proves little.
    if (j - d >= lo && j - d < hi && r.same(j, j - d) && r.ref.row_luma_range(static_cast<uint32_t>(j)) >= threshold)
        return true;
    return j + d >= lo && j + d < hi && r.same(j + d, j) && frame.row_luma_range(static_cast<uint32_t>(j)) >= threshold;
}

ContentBand find_content_band(const ScrollDocument& doc, const ScrollImage& frame, int64_t a,
                              const std::vector<uint8_t>& mask) {
    const ContentBand band0 = doc.band;
    const int64_t h = frame.height;
    const int64_t d = a - doc.position;
    // Without a shift, or with one of a whole frame height or more, no overlapping rows can tell
    // moving from fixed.
    if (d == 0 || d >= h || -d >= h) return band0;
    const Rows rows = rows_of(doc, frame);
    const int64_t bt0 = band0.band_top, bb0 = band0.band_bottom, mt0 = band0.moving_top, mb0 = band0.moving_bottom;

    if (doc.scrolled) {
        // After the first scroll the band only grows, by detailed rows that moved with the shift.
        int64_t bt = bt0, bb = bb0, mt = mt0, mb = mb0;
        auto visit = [&](int64_t j) {
            // A row that also equals the reference in place fits a fixed page as well as a moved
            // one, so it is no evidence.
            if (!rows.in(j + d) || (j < static_cast<int64_t>(mask.size()) && mask[j])) return;
            if (!rows.same(j + d, j) || frame.row_luma_range(static_cast<uint32_t>(j)) < kScrollDetailLuma) return;
            if (j < bt0) {
                // The band keeps eight rows inside the moving extent. With bt0 at 60, a moved row
                // 40 sets the extent's top to 40 and the band's to 48; row 55 would give 63, so
                // the band stays at 60.
                bt = std::min(bt, j + 8);
                mt = std::min(mt, j);
            } else {
                // The bottoms are exclusive: a moved row 719 gives an extent ending at 720 and a
                // band ending at 712.
                bb = std::max(bb, std::max<int64_t>(j + 1 - 8, 0));
                mb = std::max(mb, j + 1);
            }
        };
        for (int64_t j = 0; j < bt0; ++j) visit(j);
        for (int64_t j = bb0; j < h; ++j) visit(j);
        return {clamp_u(bt, 0, h), clamp_u(bb, 0, h), clamp_u(mt, 0, h), clamp_u(mb, 0, h)};
    }

    // Before the first scroll: static rows at the edges that contradict the shift are a fixed
    // header or footer.
    const int64_t n = static_cast<int64_t>(mask.size());
    int64_t topc = bt0, botc = bb0;
    if (n > 0) {
        int64_t lead = 0;
        while (lead < n && mask[lead]) ++lead;
        // A fixed edge may take at most a third of the frame, so 300 static rows in a 720-row
        // frame count as 240.
        lead = std::min(lead, h / 3);
        int64_t trail = 0;
        while (trail < n && mask[n - 1 - trail]) ++trail;
        trail = std::min(trail, h / 3);
        // Static rows alone may be a blank margin that fits the shift too. One contradicting row
        // makes the whole run a header.
        for (int64_t j = 0; j < lead; ++j)
            if (row_breaks_shift(doc, frame, j, d)) {
                topc = lead;
                break;
            }
        for (int64_t j = h - trail; j < h; ++j)
            if (row_breaks_shift(doc, frame, j, d)) {
                botc = h - trail;
                break;
            }
    }
    // The moving extent reaches back into the supposed header from the first row that does follow
    // the shift; a threshold of 1 leaves out only rows without any luma range.
    int64_t tm = topc;
    for (int64_t j = 0; j < topc; ++j)
        if (row_matches_shift(doc, frame, j, d, 0, h, 1)) {
            tm = j;
            break;
        }
    int64_t bm = botc;
    if (botc < h)
        for (int64_t j = h - 1; j >= botc; --j)
            if (row_matches_shift(doc, frame, j, d, 0, h, 1)) {
                bm = j + 1;
                break;
            }

    ContentBand candidate;
    if (tm == bt0 && bm == bb0) {
        candidate = {band0.band_top, band0.band_bottom, band0.band_top, band0.band_bottom};
    } else {
        // Detailed rows are searched this far inward from each end: 90 rows for a height of 720,
        // 32 for 200 and 192 for 2000.
        const int64_t probe = std::clamp<int64_t>(h / 8, 32, 192);
        std::optional<int64_t> c;
        for (int64_t j = tm; j < std::min(tm + probe, bm); ++j)
            if (row_matches_shift(doc, frame, j, d, tm, bm, kScrollDetailLuma)) {
                c = j;
                break;
            }
        // Without a detailed row the band starts at the end of the probe, cut off at the extent's
        // bottom.
        const int64_t c_first = c ? *c : std::min(tm + probe, bm);
        const int64_t c_end = c ? *c : tm + probe;

        const int64_t lower = std::max(std::max<int64_t>(bm - probe, 0), tm);
        int64_t e = lower;
        if (lower >= bm) {
            e = bm;
        } else {
            for (int64_t j = bm - 1; j >= lower; --j)
                if (row_matches_shift(doc, frame, j, d, tm, bm, kScrollDetailLuma)) {
                    e = j + 1;
                    break;
                }
        }

        // f is only compared with tm afterwards: still equal means no row under the header
        // contradicts the shift and the band may start at the extent's top; otherwise it starts at
        // c_first.
        int64_t f = tm;
        if (tm > 0 && tm < c_end) {
            // Rows under the header that contradict the shift push the band below them.
            for (int64_t jj = std::min(c_end, bm) - 1; jj >= tm; --jj) {
                const bool breaks = (jj - d >= tm && jj - d < bm && !rows.same(jj, jj - d)) ||
                                    (jj + d >= tm && jj + d < bm && !rows.same(jj + d, jj));
                if (breaks) {
                    f = std::max(tm, jj + 1);
                    break;
                }
            }
        }
        const int64_t bt = f == tm ? tm : c_first;
        // With no footer the band runs to the frame's end; otherwise it ends after the last
        // detailed match, or at lower when there is none.
        const int64_t bb = bm == h ? h : std::max(e, lower);
        candidate = {clamp_u(bt, 0, h), clamp_u(bb, 0, h), clamp_u(tm, 0, h), clamp_u(bm, 0, h)};
    }
    const int64_t height = std::max<int64_t>(static_cast<int64_t>(candidate.band_bottom) - candidate.band_top, 0);
    // Too thin a candidate is dropped for the old band. An old band of 700 rows demands 140, one
    // of 100 rows demands 32.
    if (height < std::clamp<int64_t>((bb0 - bt0) / 5, 32, 192)) return band0;
    return candidate;
}

std::pair<uint32_t, uint32_t> widen_band_bottom(const ScrollDocument& doc, const ScrollImage& frame, int64_t a,
                                                const ContentBand& band) {
    const std::pair<uint32_t, uint32_t> same{band.band_top, band.band_bottom};
    if (!(band.band_bottom < band.moving_bottom) || doc.scrolled || a == doc.position ||
        band.moving_bottom == frame.height)
        return same;
    const Rows rows = rows_of(doc, frame);
    const int64_t d = a - doc.position;
    const int64_t mt = band.moving_top, mb = band.moving_bottom;
    for (int64_t j = band.band_bottom; j < mb; ++j) {
        const bool below_in = j - d >= mt && j - d < mb;
        const bool above_in = j + d >= mt && j + d < mb;
        // A row with no partner inside the extent stops the walk like a contradicting one.
        // Stopping at row 640 with the band ending at 600 gives 632; stopping at 605 keeps 600.
        if ((below_in && !rows.same(j, j - d)) || (above_in && !rows.same(j + d, j)) || (!below_in && !above_in))
            return {band.band_top, static_cast<uint32_t>(std::max<int64_t>(band.band_bottom, std::max<int64_t>(j - 8, 0)))};
    }
    return same;
}

bool band_edges_fixed(const ScrollDocument& doc, const ScrollImage& frame, int64_t a,
                      const std::vector<uint8_t>& mask) {
    const int64_t bt = doc.band.band_top, bb = doc.band.band_bottom;
    const int64_t third = (bb - bt) / 3;
    const int64_t d = a - doc.position;
    // Needs three fixed rows in a row, since one or two can be static by chance; a row that is not
    // fixed starts the count again.
    auto scan = [&](int64_t from, int64_t to) {
        int count = 0;
        for (int64_t j = from; j < to; ++j) {
            const bool fixed = j >= 0 && j < static_cast<int64_t>(mask.size()) && mask[j] &&
                               row_breaks_shift(doc, frame, j, d);
            count = fixed ? count + 1 : 0;
            if (count >= 3) return true;
        }
        return false;
    };
    // Only the outer thirds are searched: for a band of rows 0 to 89 these are 0 to 29 and 60 to
    // 89.
    return scan(bt, bt + third) || scan(bb - third, bb);
}

}  // namespace vexo::core
