/*
 * Builds one tall picture out of the overlapping frames of a scrolling capture. push_scroll_frame
 * checks a frame's order and size, converts it to RGBA and hands it to place_frame, which starts
 * the document, recognises a repeat or searches for the frame's position; apply_placement then
 * adds the new rows at the top or bottom. The outcome drives the connection state, the direction,
 * the revision and the published status. Pixel buffers no longer needed go back through
 * spare_pixels to the next conversion.
 */
#include "vexo/src/core/scroll_stitcher.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/src/core/scroll_band.h"
#include "vexo/src/core/scroll_placement.h"

namespace vexo::core {

namespace {

using Kind = ScrollFrameOutcome::Kind;

// The nanoseconds are made signed before subtracting: from 1 s 900,000,000 ns to 2 s 100,000,000
// ns is 1,000,000,000 - 800,000,000, so 200 ms. A capture time later than now gives 0.
int64_t age_ms(ScrollTime captured, ScrollTime now) {
    const int64_t ns = (now.seconds - captured.seconds) * 1'000'000'000 +
                       (static_cast<int64_t>(now.nanos) - static_cast<int64_t>(captured.nanos));
    return ns > 0 ? ns / 1'000'000 : 0;
}

// Blue-green-red-x to red-green-blue-alpha, alpha opaque, two pixels per step. `buffer` is a
// recycled pixel buffer of an earlier frame, so the 8 MiB of a large frame are not faulted in anew.
ScrollImage to_rgba(const ScrollFrame& frame, std::vector<uint8_t> buffer) {
    ScrollImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels = std::move(buffer);
    image.pixels.resize(static_cast<size_t>(frame.width) * frame.height * 4);
    constexpr uint64_t kRedBlue = 0x000000ff000000ffull;
    constexpr uint64_t kGreen = 0x0000ff000000ff00ull;
    constexpr uint64_t kAlpha = 0xff000000ff000000ull;
    for (uint32_t y = 0; y < frame.height; ++y) {
        // Rows are read by stride and written without padding; push_scroll_frame has checked that
        // the source holds stride times height bytes.
        const uint8_t* src = frame.pixels.data() + y * frame.stride;
        uint8_t* dst = image.row(y);
        uint32_t x = 0;
        for (; x + 2 <= frame.width; x += 2) {
            uint64_t v;
            std::memcpy(&v, src + x * 4, 8);
            // Bytes 10 20 30 xx load as xx302010 on a little-endian machine; red moves down 16
            // bits, blue up 16, green stays, and ff102030 is stored as 30 20 10 ff. The masks drop
            // the bits that cross into the other pixel.
            v = ((v >> 16) & kRedBlue) | (v & kGreen) | ((v & kRedBlue) << 16) | kAlpha;
            std::memcpy(dst + x * 4, &v, 8);
        }
        for (; x < frame.width; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = 255;
        }
    }
    return image;
}

// An equal frame alone is not enough for the shortcut: the stored rows of the band must equal it
// too and no replacement may be pending, else the frame goes through the full search. Frame row k
// belongs to document row position + k.
bool repeats_reference(const ScrollDocument& doc, const ScrollImage& image) {
    if (!doc.pending_replacements.empty() || !doc.reference_frame || !(*doc.reference_frame == image)) return false;
    const size_t bytes = static_cast<size_t>(image.width) * 4;
    for (uint32_t k = doc.band.band_top; k < doc.band.band_bottom; ++k) {
        const uint8_t* stored = document_row_at(doc, doc.position + k);
        if (!stored || std::memcmp(stored, image.row(k), bytes) != 0) return false;
    }
    return true;
}

ScrollFrameOutcome start_document(ScrollDocument& doc, ScrollImage image) {
    const uint32_t h = image.height;
    doc.top = 0;
    doc.bottom = h;
    doc.position = 0;
    add_scroll_tile(doc, image, 0, h, 0, 0, false);
    doc.reference_frame = std::move(image);
    // Indexing stops 5 rows short of the bottom; when rows are added below, apply_placement starts
    // at old_bottom - 5 and picks them up.
    index_scroll_rows(doc, 0, static_cast<int64_t>(h) - 5);
    return {Kind::Started};
}

// Frame row r lies at document row p + r, and only the band's rows from mt to mb are taken as
// scrolling content.
ScrollFrameOutcome apply_placement(ScrollDocument& doc, ScrollImage image, const PlacementCandidate& c,
                                   std::vector<uint8_t>& spare) {
    const int64_t h = image.height;
    const int64_t p = c.position;
    const ContentBand band = c.band;
    const int64_t mt = band.moving_top, mb = band.moving_bottom;
    const bool band_changed = band != doc.band;
    // Until the first scroll the document is still based on the first frame, so a new band crops
    // it. With h 800, band 100 to 700 and p 50 the new range is 100 to 750; without the crop it
    // would stay 0 to 800.
    const bool recrop = !doc.scrolled && band_changed;
    const int64_t new_top = recrop ? std::min(mt, p + mt) : std::min(doc.top, p + mt);
    const int64_t new_bottom = recrop ? std::max(mb, p + mb) : std::max(doc.bottom, p + mb);
    const int64_t rows = new_bottom - new_top;
    // Tested before the document is touched, so a frame past the limit leaves it as it was.
    if (rows > kScrollMaxRows || static_cast<uint64_t>(rows) * image.width > kScrollMaxPixels) {
        spare = std::move(image.pixels);
        return {Kind::LimitReached};
    }

    if (recrop)
        recrop_first_frame(doc, band);
    else
        doc.band = band;
    const bool rows_changed = reconcile_overlap_rows(doc, image, p);

    const int64_t n_top = doc.top - new_top;
    if (n_top > 0) {
        // With doc.top 100, mt 100 and p -40, new_top is 60: frame rows 100 to 139 go in at
        // document row 60.
        const int64_t s = std::min<int64_t>(mt, h);
        const int64_t k = std::min<int64_t>(n_top, h - s);
        const int64_t old_top = doc.top;
        add_scroll_tile(doc, image, static_cast<uint32_t>(s), static_cast<uint32_t>(k), new_top, p, true);
        doc.top = new_top;
        index_scroll_rows(doc, new_top, old_top);
    }
    const int64_t n_bottom = new_bottom - doc.bottom;
    if (n_bottom > 0) {
        // The new rows are the last ones of the moving band: with doc.bottom 750, mb 700 and p 90,
        // new_bottom is 790 and frame rows 660 to 699 go in at 750.
        const int64_t s = std::clamp<int64_t>(mb - n_bottom, 0, h);
        const int64_t k = std::min<int64_t>(n_bottom, h - s);
        const int64_t old_bottom = doc.bottom;
        add_scroll_tile(doc, image, static_cast<uint32_t>(s), static_cast<uint32_t>(k), old_bottom, p, false);
        doc.bottom = old_bottom + k;
        index_scroll_rows(doc, old_bottom - 5, new_bottom - 5);
    }
    const int64_t previous = doc.position;
    doc.top = new_top;
    doc.bottom = new_bottom;
    doc.position = p;
    spare = std::move(doc.reference_frame->pixels);
    doc.reference_frame = std::move(image);
    if (p != previous) doc.scrolled = true;

    // Reframed wins over Extended, because rows already in the document may have changed as well.
    if (band_changed || rows_changed) return {Kind::Reframed};
    if (n_top != 0 || n_bottom != 0)
        return {Kind::Extended, static_cast<int32_t>(n_top), static_cast<int32_t>(n_bottom)};
    return p == previous ? ScrollFrameOutcome{Kind::Unchanged} : ScrollFrameOutcome{Kind::Located};
}

ScrollFrameOutcome place_frame(ScrollDocument& doc, ScrollImage image, std::vector<uint8_t>& spare) {
    if (doc.unmatched_frame) {
        // An unplaceable picture shown again costs one comparison.
        if (*doc.unmatched_frame == image) {
            spare = std::move(image.pixels);
            return {Kind::Unmatched};
        }
        spare = std::move(doc.unmatched_frame->pixels);
        doc.unmatched_frame.reset();
    }
    if (doc.tiles.empty()) return start_document(doc, std::move(image));
    if (repeats_reference(doc, image)) {
        spare = std::move(image.pixels);
        return {Kind::Unchanged};
    }

    std::vector<RowSample> samples(image.height);
    for (uint32_t r = 0; r < image.height; ++r) samples[r] = sample_scroll_row(image.row(r), image.width);
    const std::optional<PlacementCandidate> placement = search_frame_placement(doc, image, samples);
    if (!placement) {
        // Only a kept frame gives the cheap repeat test at the top of place_frame; one over the
        // pixel limit is searched again each time.
        if (uint64_t{image.width} * image.height > kScrollUnmatchedMaxPixels)
            spare = std::move(image.pixels);
        else
            keep_unmatched_frame(doc, std::move(image));
        return {Kind::Unmatched};
    }
    return apply_placement(doc, std::move(image), *placement, spare);
}

}  // namespace

ScrollTime scroll_time_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

std::string ScrollFrameOutcome::debug_text() const {
    switch (kind) {
        case Kind::Started: return "Started";
        case Kind::Extended: return fmt::format("Extended {{ top: {}, bottom: {} }}", top, bottom);
        case Kind::Reframed: return "Reframed";
        case Kind::Located: return "Located";
        case Kind::Unchanged: return "Unchanged";
        case Kind::Unmatched: return "Unmatched";
        case Kind::LimitReached: return "LimitReached";
    }
    return "Unknown";
}

Result<ScrollStitcher, std::string> new_scroll_stitcher(uint32_t width, uint32_t height) {
    ScrollStitcher stitcher{TRY(new_scroll_document(width, height))};
    stitcher.last_change = scroll_time_now();
    return stitcher;
}

Result<ScrollFrameOutcome, std::string> push_scroll_frame(ScrollStitcher& st, ScrollFrame frame,
                                                          ScrollStatusCell& status) {
    ScrollDocument& doc = st.document;
    // Sequence numbers may skip but not repeat; equal capture times are accepted.
    if (frame.sequence <= st.last_sequence || (st.last_capture_time && frame.captured_at < *st.last_capture_time))
        return err(std::string(kScrollFramesOutOfOrder));
    // Stored before the size checks, so a frame refused there still uses up its number.
    st.last_sequence = frame.sequence;
    st.last_capture_time = frame.captured_at;
    if (frame.drops != st.last_dropped) {
        log::debug(kScrollLogTarget, "[scroll] queue drops={} frame_age_ms={}", frame.drops,
                   age_ms(frame.captured_at, scroll_time_now()));
        st.last_dropped = frame.drops;
    }
    const int64_t old_view = doc.tiles.empty() ? 0 : doc.position + doc.band.band_top;

    uint64_t frame_bytes = 0;
    // The overflow test comes before the size comparison, as a wrapped product could look small
    // enough.
    if (frame.stride < uint64_t{frame.width} * 4 || __builtin_mul_overflow(frame.stride, frame.height, &frame_bytes) ||
        frame_bytes > frame.pixels.size())
        return err(std::string(kScrollFrameIncomplete));
    if (frame.width != doc.frame_width || frame.height != doc.frame_height)
        return err(std::string(kScrollFrameSizeChanged));
    ScrollImage image = to_rgba(frame, std::move(st.spare_pixels));
    // Swapping with an empty vector frees the capture buffer before the search; clear would keep
    // its capacity.
    std::vector<uint8_t>().swap(frame.pixels);
    if (doc.frames_received < std::numeric_limits<uint64_t>::max()) ++doc.frames_received;

    const ScrollFrameOutcome outcome = place_frame(doc, std::move(image), st.spare_pixels);

    if (outcome.kind != Kind::Unchanged) st.last_change = scroll_time_now();
    const bool was_connected = st.connected;
    // A placed frame still counts as not connected while replacements are pending.
    st.connected = outcome.kind != Kind::Unmatched && outcome.kind != Kind::LimitReached &&
                   doc.pending_replacements.empty();
    st.limit_reached = outcome.kind == Kind::LimitReached;
    if (outcome.kind == Kind::Reframed || outcome.kind == Kind::Located) {
        const int64_t view = doc.position + doc.band.band_top;
        if (view != old_view) st.moving_up = view < old_view;
    } else if (outcome.kind == Kind::Extended) {
        st.moving_up = outcome.top > 0;
    }
    if (outcome.changes_image()) ++st.revision;

    const bool has_tiles = !doc.tiles.empty();
    const uint32_t width = doc.frame_width;
    const uint32_t height = static_cast<uint32_t>(doc.bottom - doc.top);
    // With position 90, top 100 and band_top 100 the viewport starts at image row 90, which is
    // document row 190.
    const uint32_t viewport_top =
        has_tiles ? static_cast<uint32_t>(doc.position - doc.top + doc.band.band_top) : 0;
    const uint32_t viewport_height = has_tiles ? doc.band.band_bottom - doc.band.band_top : 0;
    // The limit is tested first because LimitReached also clears connected and would otherwise
    // show as reconnecting.
    const std::string_view next_phase = st.limit_reached ? scroll_phase::limit
                                        : st.connected   ? scroll_phase::capturing
                                                         : scroll_phase::reconnecting;
    status.update([&](ScrollCaptureStatus& s) {
        s.content_origin = doc.top;
        s.revision = st.revision;
        s.width = width;
        s.height = height;
        s.viewport_top = viewport_top;
        s.viewport_height = viewport_height;
        s.frames = doc.frames_received;
        // Done is pending: the finish handling owns the phase until it answers.
        if (s.phase != scroll_phase::finishing) {
            s.phase = next_phase;
            s.message.reset();
            s.can_save_partial = next_phase != scroll_phase::capturing;
        }
    });
    if (outcome.changes_image() || was_connected != st.connected)
        log::debug(kScrollLogTarget, "[scroll] update={} connected={} size={}x{} origin={} viewport={}+{}",
                   outcome.debug_text(), st.connected, width, height, doc.top, viewport_top, viewport_height);
    return outcome;
}

}  // namespace vexo::core
