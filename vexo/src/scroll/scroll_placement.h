// Placement search of a scrolling capture: the frame's row keys vote through the document's row
// index for positions, the proposals are checked row by row against the stored rows, and a position
// is accepted only when it is unambiguous. Every doubt answers no placement; the document is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vexo/src/scroll/scroll_document.h"

namespace vexo::core {

struct PlacementCandidate {
    int64_t position = 0;
    double score = 0.0;  // 0.0 for an exact placement
    ContentBand band;
    uint32_t verify_top = 0;
    uint32_t verify_bottom = 0;
};

// Matching windows derived from the document.
struct ScrollWindows {
    int64_t match = 0;       // w1: rows a position must keep over the document
    int64_t vote = 0;        // w2
    uint64_t min_votes = 0;
    int64_t min_span = 0;
};
ScrollWindows scroll_windows(const ScrollDocument& doc);

// `samples` holds the RowSample of every frame row, `mask` the frame's static_row_mask.
std::optional<PlacementCandidate> search_frame_placement(const ScrollDocument& doc, const ScrollImage& frame,
                                                         const std::vector<RowSample>& samples,
                                                         const std::vector<uint8_t>& mask);

// Checks a position against the stored settled rows in [o + vt, o + vb); answers the mean absolute
// channel difference per pixel, or nothing when the frame does not fit there.
std::optional<double> verify_placement(const ScrollDocument& doc, const ScrollImage& frame, int64_t o, uint32_t vt,
                                       uint32_t vb);

}  // namespace vexo::core
