// The stitched document of a scrolling capture: the rows copied from placed frames with where each
// came from and how far it is trusted, the last placed and last unplaceable frame, the content band,
// and the row index (cheap row signatures) through which new frames find their place.
// Owned by one stitching thread; it has no locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/base/result.h"

namespace vexo::core {

inline constexpr uint32_t kScrollMinWidth = 16;
inline constexpr uint32_t kScrollMinHeight = 32;
inline constexpr uint32_t kScrollMaxWidth = 8192;
inline constexpr uint32_t kScrollMaxHeight = 32768;
// Frame and document pixel limit (W x H, W x rows).
inline constexpr uint64_t kScrollMaxPixels = 33'554'432;
inline constexpr int64_t kScrollMaxRows = 32768;
// Byte budget of the grabbed frames waiting for the stitcher; a frame above it can never be queued.
inline constexpr uint64_t kScrollFrameQueueMaxBytes = 100'663'296;
inline constexpr uint64_t kScrollUnmatchedMaxPixels = 4'194'304;
// Pixels of row data that pending replacements may hold at a time (16 MiB).
inline constexpr uint64_t kScrollCandidatePixels = 4'194'304;
// A row or lane "has detail" when its luma range reaches this.
inline constexpr int kScrollDetailLuma = 24;

inline constexpr const char* kScrollRegionTooSmall = "The scrolling capture region is too small";
inline constexpr const char* kScrollRegionTooLarge = "The scrolling capture region exceeds the image limit";

// Tightly packed 8-bit RGBA, rows top to bottom.
struct ScrollImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    // With the document's match columns restricted: the real pixels of the columns outside them,
    // row by row (left ones, then right ones), taken before those columns were filled.
    std::vector<uint8_t> edges;

    // Largest minus smallest luma of each row, worked out on first use (-1: not yet); the band
    // search asks for the same rows once per candidate position. Pixels must not change after.
    mutable std::vector<int16_t> row_luma_ranges;

    const uint8_t* row(uint32_t r) const { return pixels.data() + static_cast<size_t>(r) * width * 4; }
    uint8_t* row(uint32_t r) { return pixels.data() + static_cast<size_t>(r) * width * 4; }
    int row_luma_range(uint32_t r) const;
    bool operator==(const ScrollImage& o) const {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
};

inline int scroll_luma(const uint8_t* px) { return (3 * px[0] + 6 * px[1] + px[2]) / 10; }

// ---- Row signatures -------------------------------------------------------------------------

struct LaneSample {
    uint64_t hash = 0;
    uint8_t lane = 0;
    bool detail = false;
    bool present = false;  // false for a row the document does not hold
};
struct RowSample {
    std::array<LaneSample, 3> lanes{};
};
struct LaneKey {
    uint64_t hash = 0;
    uint8_t lane = 0;
    bool present = false;
};
struct RowKey {
    std::array<LaneKey, 3> lanes{};
};

// Signature of one RGBA row: 24 sampled pixels in each third of the row.
RowSample sample_scroll_row(const uint8_t* rgba, uint32_t width);
// A row with all lanes absent.
inline RowSample absent_scroll_row() { return {}; }
// The key of row r from the samples of rows r, r+2 and r+5 (samples must reach index r+5).
RowKey scroll_row_key(const RowSample* samples, size_t r);

// Lane keys to the document rows where they occur; a key seen on more than 48 rows is ambiguous.
class ScrollRowIndex {
public:
    static constexpr size_t kMaxRows = 48;
    struct Entry {
        bool ambiguous = false;
        std::vector<int64_t> rows;
    };

    // Null when the key was never recorded.
    const Entry* find(const LaneKey& key) const;
    void add(const LaneKey& key, int64_t row);
    void clear() { map_.clear(); }
    size_t size() const { return map_.size(); }

private:
    struct KeyHash {
        size_t operator()(const std::pair<uint64_t, uint8_t>& k) const {
            return static_cast<size_t>(k.first ^ (k.first >> 29) ^ (static_cast<uint64_t>(k.second) << 61));
        }
    };
    std::unordered_map<std::pair<uint64_t, uint8_t>, Entry, KeyHash> map_;
};

// ---- The document ---------------------------------------------------------------------------

// Frame rows: [band_top, band_bottom) is matched on, [moving_top, moving_bottom) scrolls.
struct ContentBand {
    uint32_t band_top = 0;
    uint32_t band_bottom = 0;
    uint32_t moving_top = 0;
    uint32_t moving_bottom = 0;
    bool operator==(const ContentBand&) const = default;
};

struct DocumentTile {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t rows = 0;
    std::vector<int64_t> source_position;
    std::vector<uint8_t> confirmed;
    std::vector<uint8_t> provisional;
    int64_t first_row = 0;
    // Signature of every row, kept with the row so index rebuilds need not sample again.
    std::vector<RowSample> samples;
    // The real pixels of the columns outside the match columns, as in ScrollImage::edges; empty
    // while the document matches on every column.
    std::vector<uint8_t> edges;
    // The frame that stored these rows showed other rows changing (a picture fading in).
    bool changing = false;

    const uint8_t* row(uint32_t k) const { return pixels.data() + static_cast<size_t>(k) * width * 4; }
    uint8_t* row(uint32_t k) { return pixels.data() + static_cast<size_t>(k) * width * 4; }
};

struct PendingRow {
    std::optional<std::vector<uint8_t>> candidate;
    int64_t source_position = 0;
    uint64_t source_frame = 0;  // frames_received when the candidate was seen
    int64_t seen_ms = 0;        // capture time at which this view of the row was first seen
    std::vector<uint8_t> candidate_edges;
};

// A small area that changes where it stands in the content (a spinner, a blinking caret), in
// document rows and frame columns: its pixels take no part in matching, and the stored rows keep
// one view of it: the first it showed whole, replaced once by a view two frames in a row show
// the same, which it then keeps.
struct MovingBox {
    int64_t top = 0, bottom = 0;    // document rows [top, bottom)
    uint32_t left = 0, right = 0;   // columns [left, right)
    std::vector<uint8_t> last_view; // the box as the last frame that showed it whole had it
    bool kept = false;              // the stored view is one two frames in a row agreed on
    bool operator==(const MovingBox& o) const {
        return top == o.top && bottom == o.bottom && left == o.left && right == o.right;
    }
};
// A spinner in every heading of a long page is a box of its own each.
inline constexpr size_t kScrollMaxMovingBoxes = 256;
// A changed row's view shown again from the same place counts as settled only once it has stood
// this long: a browser that paints slower than the grabber grabs shows one half-faded paint twice.
inline constexpr int64_t kScrollSettleMs = 150;
// Pixels a found box is grown by on every side, so the edges of a thing drawn with soft edges
// stay inside it.
inline constexpr uint32_t kScrollBoxMargin = 4;

struct ScrollDocument {
    std::deque<DocumentTile> tiles;
    std::optional<ScrollImage> reference_frame;
    std::optional<ScrollImage> unmatched_frame;
    // Pixel buffers of reference frames replaced since the owner last took them, so the grabber
    // can fill them again instead of faulting in a fresh buffer for every frame.
    std::vector<std::vector<uint8_t>> spare_pixels;
    ScrollRowIndex row_index;
    std::map<int64_t, PendingRow> pending_replacements;
    int64_t top = 0;
    int64_t bottom = 0;
    int64_t position = 0;
    uint64_t frames_received = 0;
    // Capture time of the frame being added, in milliseconds of the monotonic clock.
    int64_t frame_time_ms = 0;
    ContentBand band;
    uint32_t frame_width = 0;
    uint32_t frame_height = 0;
    bool scrolled = false;
    // Columns matched on: [match_left, match_right). The columns outside change against the
    // content (a scrollbar, a sticky sidebar): every frame and stored row has them filled from the
    // nearest matched column for matching, and keeps their real pixels beside (`edges`), which the
    // rendered image shows: each row as the frame that stored it showed it.
    uint32_t match_left = 0;
    uint32_t match_right = 0;
    // The one real view the saved image's edge columns come from: the frame placed when the
    // columns were first left out of matching, its edge pixels row by row, and the document row of
    // its first row. Rows it did not show take the edge row it shows most (a sidebar's background,
    // a scrollbar's track), never slices of other frames repeated at each step.
    std::vector<uint8_t> edge_view;
    int64_t edge_view_position = 0;
    std::vector<MovingBox> moving_boxes;
};

Result<ScrollDocument, std::string> new_scroll_document(uint32_t width, uint32_t height);

// The stored row's W x 4 bytes, or null when no tile holds it.
const uint8_t* document_row_at(const ScrollDocument& doc, int64_t row);
// As document_row_at, but null for a provisional row (those take no part in matching).
const uint8_t* settled_row_at(const ScrollDocument& doc, int64_t row);
// The stored row's signature; null where document_row_at (or, with `settled`, settled_row_at) is.
const RowSample* document_sample_at(const ScrollDocument& doc, int64_t row, bool settled = false);

// Keeps a frame that could not be placed so an identical next frame is answered at once; frames
// above the size cap are not kept and the slot stays as it was.
void keep_unmatched_frame(ScrollDocument& doc, ScrollImage frame);

// Before the first scroll: cuts the single tile to the band's moving extent and marks the rows
// outside the matching band provisional.
void recrop_first_frame(ScrollDocument& doc, const ContentBand& band);

// Confirms or replaces stored rows under a frame placed at `position`; answers whether any stored
// row changed (the index is rebuilt then).
bool reconcile_overlap_rows(ScrollDocument& doc, const ScrollImage& frame, int64_t position);

// Fills the columns of one RGBA row outside [left, right) from its nearest column inside.
void fill_unmatched_columns(uint8_t* row, uint32_t width, uint32_t left, uint32_t right);
// Keeps the real pixels of the columns outside [left, right) of every row in `image.edges`, then
// fills those columns for matching.
void restrict_image_columns(ScrollImage& image, uint32_t left, uint32_t right);
// Restricts matching to columns [left, right): the reference frame's real edges become the edge
// view, and every stored row, the reference and the kept unmatched frame are filled outside those
// columns.
void restrict_match_columns(ScrollDocument& doc, uint32_t left, uint32_t right);

// The columns [first, end) between the first and the last pixel two rows differ in; none when equal.
std::optional<std::pair<uint32_t, uint32_t>> differing_columns(const uint8_t* a, const uint8_t* b, uint32_t width);
// As differing_columns, but blind to the columns of the moving boxes that cover document row
// `row_a` (of `a`) or `row_b` (of `b`).
std::optional<std::pair<uint32_t, uint32_t>> differing_columns_outside(const std::vector<MovingBox>& boxes,
                                                                       int64_t row_a, int64_t row_b,
                                                                       const uint8_t* a, const uint8_t* b,
                                                                       uint32_t width);
// Whether two rows are equal outside the moving boxes that cover document row `row_a` or `row_b`.
bool rows_equal_outside(const std::vector<MovingBox>& boxes, int64_t row_a, int64_t row_b, const uint8_t* a,
                        const uint8_t* b, uint32_t width);
// Adds a box, grown by kScrollBoxMargin and merged with the boxes it meets; answers false when
// the document holds as many boxes as it may.
bool add_moving_box(ScrollDocument& doc, MovingBox box);
// A frame placed at `p`: a box it shows whole for the first time, or the same as the frame before
// that showed it whole, is stored as it shows it. Answers whether a stored pixel changed.
bool settle_moving_boxes(ScrollDocument& doc, const ScrollImage& frame, int64_t p);

// A frame shown at the document's own position whose rows changed there (a picture fading in):
// a row is replaced once two frames in a row show it the same; until then it is pending. Answers
// whether a row changed.
bool settle_rows_in_place(ScrollDocument& doc, const ScrollImage& frame);

// The last frame's view of its changed rows has stood until `now_ms` with no frame after it: the
// views that have stood kScrollSettleMs replace the stored rows, and the rows only that frame
// showed count as unchanged. Answers whether anything changed.
bool settle_standing_views(ScrollDocument& doc, int64_t now_ms);

// Adds the keys of document rows [from, to) to the index.
void index_scroll_rows(ScrollDocument& doc, int64_t from, int64_t to);
// Clears the index and indexes every row g with g + 5 < bottom.
void rebuild_scroll_index(ScrollDocument& doc);

// Adds a tile at the front or back made of `count` frame rows from `first_frame_row`, stored at
// `first_row`; rows outside [band_top, band_bottom) of the frame are provisional. `frame_samples`,
// when given, holds the signature of every frame row.
void add_scroll_tile(ScrollDocument& doc, const ScrollImage& frame, uint32_t first_frame_row, uint32_t count,
                     int64_t first_row, int64_t source_position, bool at_front,
                     const RowSample* frame_samples = nullptr);

// `count` document rows starting at `first` (absolute row numbers) as one image; rows the
// document does not hold are left transparent black.
ScrollImage copy_scroll_rows(const ScrollDocument& doc, int64_t first, uint32_t count);
// The rows [first, end) that render_scroll_document keeps: from the top, less the rows at the ends
// that only a frame showing other rows change saw, down to the first row still changing (a
// replacement pending), so the saved image is the page's rows in order with none left out between.
std::pair<int64_t, int64_t> kept_scroll_rows(const ScrollDocument& doc);
// How many rows kept_scroll_rows keeps, and how many placed rows it leaves out.
int64_t kept_row_count(const ScrollDocument& doc);
int64_t left_out_row_count(const ScrollDocument& doc);
// The kept rows of the document as one image; an error when no rows are left.
Result<ScrollImage, std::string> render_scroll_document(const ScrollDocument& doc);

}  // namespace vexo::core
