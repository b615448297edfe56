// Placement search of a scrolling capture: the frame's row keys vote through the document's row
// index for positions, the proposals are checked row by row against the stored rows, and a position
// is accepted only when it is unambiguous. Every doubt answers no placement; the document is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vexo/src/scroll/scroll_document.h"

namespace vexo::core {

struct PlacementCandidate {
    int64_t position = 0;
    double score = 0.0;  // 0.0 for an exact placement
    ContentBand band;
    uint32_t verify_top = 0;
    uint32_t verify_bottom = 0;
    // Small areas the frame shows changed where they stand, to be kept out of matching.
    std::vector<MovingBox> new_boxes;
    // Overlap rows the frame shows changed (a picture fading in), matched on the rest.
    int64_t changed_rows = 0;
    int64_t walked = 0;  // settled overlap rows compared
    // The columns the changes span, for either.
    uint32_t changed_left = 0, changed_right = 0;
};

// Matching windows derived from the document.
struct ScrollWindows {
    int64_t match = 0;       // w1: rows a position must keep over the document
    int64_t vote = 0;        // w2
    uint64_t min_votes = 0;
    int64_t min_span = 0;
};
ScrollWindows scroll_windows(const ScrollDocument& doc);

// Why a search placed nothing, in the terms the user can act on.
enum class PlacementDoubt {
    none,
    repeating,  // the content fits at several places
    blank,      // too little detail to tell places apart
    changing,   // the content changed where it stood
    jump,       // nothing stored fits the frame
    sticky,     // rows at the band's edge stopped moving with the content (a header that sticks)
};

// `samples` holds the RowSample of every frame row, `mask` the frame's static_row_mask. Without a
// placement, `doubt` (when given) says why.
std::optional<PlacementCandidate> search_frame_placement(const ScrollDocument& doc, const ScrollImage& frame,
                                                         const std::vector<RowSample>& samples,
                                                         const std::vector<uint8_t>& mask,
                                                         PlacementDoubt* doubt = nullptr);

// Columns at the frame's left and right edges that change against the content (a scrollbar thumb,
// a sticky sidebar) while the rest of the band follows a proposed shift byte for byte: answers the
// columns [left, right) that follow it. Each side is at most a third of the width, the rest must
// hold enough detailed rows, and only a document that matches on every column yet is looked at.
std::optional<std::pair<uint32_t, uint32_t>> find_moving_edges(const ScrollDocument& doc, const ScrollImage& frame,
                                                               const std::vector<RowSample>& samples);

// Checks a position against the stored settled rows in [o + vt, o + vb); answers the mean absolute
// channel difference per pixel, or nothing when the frame does not fit there.
std::optional<double> verify_placement(const ScrollDocument& doc, const ScrollImage& frame, int64_t o, uint32_t vt,
                                       uint32_t vb);

}  // namespace vexo::core
