// Content band of a scrolling capture: which frame rows scroll (the moving extent) and which are safe
// to match on (the band, a few rows inside it), found by comparing a frame with the document's
// reference frame under the shift a candidate position implies. Fixed headers and footers fall
// outside the moving extent.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vexo/src/scroll/scroll_document.h"

namespace vexo::core {

// One flag per frame row: the row equals the reference frame's row at the same place.
std::vector<uint8_t> static_row_mask(const ScrollDocument& doc, const ScrollImage& frame);

// Whether frame row j contradicts a shift d (frame row j shows reference row j + d).
bool row_breaks_shift(const ScrollDocument& doc, const ScrollImage& frame, int64_t j, int64_t d);
// Whether row j agrees with the shift inside rows [lo, hi) and carries at least `threshold` of
// luma range.
bool row_matches_shift(const ScrollDocument& doc, const ScrollImage& frame, int64_t j, int64_t d, int64_t lo,
                       int64_t hi, int threshold);

// The band for a frame placed at candidate position a; before the first scroll it is found from
// scratch, afterwards it only grows.
ContentBand find_content_band(const ScrollDocument& doc, const ScrollImage& frame, int64_t a,
                              const std::vector<uint8_t>& mask);
// Before the first scroll, lets verification reach towards a footer: answers (band_top, band_bottom).
std::pair<uint32_t, uint32_t> widen_band_bottom(const ScrollDocument& doc, const ScrollImage& frame, int64_t a,
                                                const ContentBand& band);
// Whether the document's band still holds three consecutive rows that stay put against the shift.
bool band_edges_fixed(const ScrollDocument& doc, const ScrollImage& frame, int64_t a,
                      const std::vector<uint8_t>& mask);

// Whether the luma range over pixels 0, step, 2*step, ... of a row reaches `threshold`.
bool scroll_luma_range_reaches(const uint8_t* row, uint32_t width, uint32_t step, int threshold);

}  // namespace vexo::core
