#include "vexo/src/scroll/scroll_stitcher.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <limits>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/src/scroll/scroll_band.h"
#include "vexo/src/scroll/scroll_placement.h"

namespace vexo::core {

namespace {

using Kind = ScrollFrameOutcome::Kind;

int64_t age_ms(ScrollTime captured, ScrollTime now) {
    const int64_t ns = (now.seconds - captured.seconds) * 1'000'000'000 +
                       (static_cast<int64_t>(now.nanos) - static_cast<int64_t>(captured.nanos));
    return ns > 0 ? ns / 1'000'000 : 0;
}

// Blue-green-red-x to red-green-blue-alpha, alpha opaque, two pixels per step, in the frame's own
// buffer (rows move forward onto a tight layout, never over bytes still to be read). Each row is
// compared with the reference frame's row and sampled for its signature while it is still in
// cache, which gives the static-row mask and the samples without another pass over the frames
// (the samples' scattered pixels cost a cache miss each once the row has left the cache).
ScrollImage to_rgba(ScrollFrame& frame, const ScrollDocument& doc, std::vector<uint8_t>& mask,
                    std::vector<RowSample>& samples) {
    ScrollImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels = std::move(frame.pixels);
    const size_t edge = doc.match_left < doc.match_right && doc.match_right <= frame.width
                            ? static_cast<size_t>(doc.match_left + (frame.width - doc.match_right)) * 4
                            : 0;
    const bool restricted = doc.match_left != 0 || doc.match_right != frame.width;
    if (restricted) image.edges.resize(edge * frame.height);
    const ScrollImage* ref = doc.reference_frame ? &*doc.reference_frame : nullptr;
    const uint32_t compared = ref ? std::min(ref->height, frame.height) : 0;
    mask.assign(ref ? compared : doc.frame_height, 0);
    samples.resize(frame.height);
    const size_t bytes = static_cast<size_t>(frame.width) * 4;
    constexpr uint64_t kRedBlue = 0x000000ff000000ffull;
    constexpr uint64_t kGreen = 0x0000ff000000ff00ull;
    constexpr uint64_t kAlpha = 0xff000000ff000000ull;
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* src = image.pixels.data() + y * frame.stride;
        uint8_t* dst = image.pixels.data() + y * bytes;
        uint32_t x = 0;
        for (; x + 2 <= frame.width; x += 2) {
            uint64_t v;
            std::memcpy(&v, src + x * 4, 8);
            v = ((v >> 16) & kRedBlue) | (v & kGreen) | ((v & kRedBlue) << 16) | kAlpha;
            std::memcpy(dst + x * 4, &v, 8);
        }
        for (; x < frame.width; ++x) {
            uint32_t v;
            std::memcpy(&v, src + x * 4, 4);
            v = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
            std::memcpy(dst + x * 4, &v, 4);
        }
        if (restricted) {
            // The real pixels of the columns that move against the content stay with the frame.
            uint8_t* keep = image.edges.data() + y * edge;
            std::memcpy(keep, dst, static_cast<size_t>(doc.match_left) * 4);
            std::memcpy(keep + static_cast<size_t>(doc.match_left) * 4, dst + static_cast<size_t>(doc.match_right) * 4,
                        static_cast<size_t>(frame.width - doc.match_right) * 4);
            fill_unmatched_columns(dst, frame.width, doc.match_left, doc.match_right);
        }
        if (y < compared) mask[y] = std::memcmp(dst, ref->row(y), bytes) == 0;
        samples[y] = sample_scroll_row(dst, frame.width);
    }
    image.pixels.resize(bytes * frame.height);
    return image;
}

// The frame it replaces leaves its buffer behind for the frame source (two at most are kept).
void replace_reference_frame(ScrollDocument& doc, ScrollImage image) {
    if (doc.reference_frame && doc.spare_pixels.size() < 2) doc.spare_pixels.push_back(std::move(doc.reference_frame->pixels));
    doc.reference_frame = std::move(image);
}

// Whether the frame shows the stored rows at the document's position again but for small boxes,
// one to a run of rows (spinners, a blinking caret): those boxes are kept out of matching from now
// on, and the stored view of them stays.
bool repeats_reference(ScrollDocument& doc, const ScrollImage& image) {
    if (!doc.pending_replacements.empty() || !doc.reference_frame || doc.reference_frame->height != image.height ||
        doc.reference_frame->width != image.width)
        return false;
    // Each run of differing rows must fit one small box: at most max(W/8, 16) columns by
    // max(H/8, 16) rows; runs more than 8 rows apart are boxes of their own.
    constexpr uint32_t kGap = 8;
    constexpr size_t kMaxBoxes = 8;
    const uint32_t max_columns = std::max<uint32_t>(image.width / 8, 16);
    const uint32_t max_rows = std::max<uint32_t>(image.height / 8, 16);
    std::vector<MovingBox> boxes;
    uint32_t last_row = 0;
    for (uint32_t k = doc.band.band_top; k < doc.band.band_bottom; ++k) {
        const int64_t g = doc.position + k;
        const uint8_t* stored = document_row_at(doc, g);
        if (!stored) return false;
        const auto span = differing_columns_outside(doc.moving_boxes, g, g, stored, image.row(k), image.width);
        if (!span) continue;
        if (boxes.empty() || k - last_row > kGap) {
            if (boxes.size() == kMaxBoxes) return false;
            boxes.push_back({g, g + 1, span->first, span->second, {}});
        }
        MovingBox& box = boxes.back();
        last_row = k;
        box.bottom = g + 1;
        box.left = std::min(box.left, span->first);
        box.right = std::max(box.right, span->second);
        if (box.bottom - box.top > max_rows || box.right - box.left > max_columns) return false;
    }
    bool added = true;
    for (const MovingBox& box : boxes) added &= add_moving_box(doc, box);
    return added;
}

// Whether most of the band shows the stored rows at the document's position: the frame did not
// scroll, and the rows that differ changed where they stand. A differing row that the reference
// frame shows at another place is content that moved, never a change in place.
bool shows_same_place(const ScrollDocument& doc, const ScrollImage& image) {
    if (!doc.reference_frame) return false;
    const ScrollImage& ref = *doc.reference_frame;
    const size_t bytes = static_cast<size_t>(image.width) * 4;
    const uint32_t rows = doc.band.band_bottom - doc.band.band_top;
    const uint32_t detail_step = std::max<uint32_t>(image.width / 96, 1);
    uint32_t same = 0;
    int64_t detail = 0, first_detail = 0, last_detail = 0;
    std::vector<uint32_t> differing;
    for (uint32_t k = doc.band.band_top; k < doc.band.band_bottom; ++k) {
        const uint8_t* stored = document_row_at(doc, doc.position + k);
        if (!stored) return false;
        if (std::memcmp(stored, image.row(k), bytes) == 0) {
            ++same;
            // Only detailed rows that stayed prove the frame stayed: blank ones fit any place.
            if (scroll_luma_range_reaches(stored, image.width, detail_step, kScrollDetailLuma)) {
                if (detail++ == 0) first_detail = k;
                last_detail = k;
            }
        } else if (rows_equal_outside(doc.moving_boxes, doc.position + k, doc.position + k, stored, image.row(k),
                                      image.width)) {
            ++same;
        } else {
            differing.push_back(k);
        }
    }
    const int64_t w1 = std::clamp<int64_t>(rows / 5, 16, 192);
    if (rows == 0 || same * 4 < rows * 3 || differing.empty() || detail < std::clamp<int64_t>(w1 / 8, 3, 12) ||
        last_detail - first_detail < w1 / 3)
        return false;
    // Rows that differ but show detailed content the reference frame shows at one other place,
    // shifted alike, moved there. A plain row met elsewhere (a band's background) proves nothing.
    std::map<int64_t, uint32_t> shifts;
    uint32_t detailed = 0;
    for (uint32_t k : differing) {
        if (!scroll_luma_range_reaches(image.row(k), image.width, detail_step, kScrollDetailLuma)) continue;
        ++detailed;
        for (uint32_t r = 0; r < ref.height; ++r)
            if (r != k && std::memcmp(ref.row(r), image.row(k), bytes) == 0) ++shifts[int64_t{r} - k];
    }
    for (const auto& [shift, count] : shifts)
        if (count * 2 > detailed) return false;
    return true;
}

ScrollFrameOutcome start_document(ScrollDocument& doc, ScrollImage image) {
    const uint32_t h = image.height;
    doc.top = 0;
    doc.bottom = h;
    doc.position = 0;
    add_scroll_tile(doc, image, 0, h, 0, 0, false);
    replace_reference_frame(doc, std::move(image));
    index_scroll_rows(doc, 0, static_cast<int64_t>(h) - 5);
    return {Kind::Started};
}

ScrollFrameOutcome apply_placement(ScrollDocument& doc, ScrollImage image, const PlacementCandidate& c,
                                   const std::vector<RowSample>& samples) {
    const int64_t h = image.height;
    const int64_t p = c.position;
    const ContentBand band = c.band;
    const int64_t mt = band.moving_top, mb = band.moving_bottom;
    const bool band_changed = band != doc.band;
    const bool recrop = !doc.scrolled && band_changed;
    const int64_t new_top = recrop ? std::min(mt, p + mt) : std::min(doc.top, p + mt);
    const int64_t new_bottom = recrop ? std::max(mb, p + mb) : std::max(doc.bottom, p + mb);
    const int64_t rows = new_bottom - new_top;
    if (rows > kScrollMaxRows || static_cast<uint64_t>(rows) * image.width > kScrollMaxPixels)
        return {Kind::LimitReached};

    if (recrop)
        recrop_first_frame(doc, band);
    else
        doc.band = band;
    // Small areas that changed where they stand are kept out of matching from now on.
    for (const MovingBox& box : c.new_boxes) add_moving_box(doc, box);
    const size_t pending_before = doc.pending_replacements.size();
    const bool rows_changed = reconcile_overlap_rows(doc, image, p) | settle_moving_boxes(doc, image, p);
    // Rows this frame alone shows may be as half changed as the rows it showed changing.
    const bool changing = c.changed_rows > 0 || doc.pending_replacements.size() > pending_before;
    const size_t tiles_before = doc.tiles.size();

    const int64_t n_top = doc.top - new_top;
    if (n_top > 0) {
        const int64_t s = std::min<int64_t>(mt, h);
        const int64_t k = std::min<int64_t>(n_top, h - s);
        const int64_t old_top = doc.top;
        add_scroll_tile(doc, image, static_cast<uint32_t>(s), static_cast<uint32_t>(k), new_top, p, true,
                        samples.data());
        doc.top = new_top;
        index_scroll_rows(doc, new_top, old_top);
    }
    const int64_t n_bottom = new_bottom - doc.bottom;
    if (n_bottom > 0) {
        const int64_t s = std::clamp<int64_t>(mb - n_bottom, 0, h);
        const int64_t k = std::min<int64_t>(n_bottom, h - s);
        const int64_t old_bottom = doc.bottom;
        add_scroll_tile(doc, image, static_cast<uint32_t>(s), static_cast<uint32_t>(k), old_bottom, p, false,
                        samples.data());
        doc.bottom = old_bottom + k;
        index_scroll_rows(doc, old_bottom - 5, new_bottom - 5);
    }
    if (changing) {
        if (n_top > 0) doc.tiles.front().changing = true;
        if (n_bottom > 0 && doc.tiles.size() > tiles_before) doc.tiles.back().changing = true;
    }
    const int64_t previous = doc.position;
    doc.top = new_top;
    doc.bottom = new_bottom;
    doc.position = p;
    replace_reference_frame(doc, std::move(image));
    if (p != previous) doc.scrolled = true;

    if (band_changed || rows_changed) return {Kind::Reframed};
    if (n_top != 0 || n_bottom != 0)
        return {Kind::Extended, static_cast<int32_t>(n_top), static_cast<int32_t>(n_bottom)};
    return p == previous ? ScrollFrameOutcome{Kind::Unchanged} : ScrollFrameOutcome{Kind::Located};
}

// A frame shown again unchanged: the rows only its predecessor showed did not change against it.
void clear_changing_under(ScrollDocument& doc, uint32_t height) {
    for (DocumentTile& tile : doc.tiles)
        if (tile.changing && tile.first_row < doc.position + height && tile.first_row + tile.rows > doc.position)
            tile.changing = false;
}

// `samples` holds the signature of every frame row.
ScrollFrameOutcome place_frame(ScrollDocument& doc, ScrollImage image, std::vector<uint8_t>* mask,
                               std::vector<RowSample>& samples, PlacementDoubt& doubt) {
    if (doc.unmatched_frame) {
        // An unplaceable picture shown again costs one comparison, and keeps the reason it had.
        if (*doc.unmatched_frame == image) return {Kind::Unmatched};
        doc.unmatched_frame.reset();
    }
    if (doc.tiles.empty()) return start_document(doc, std::move(image));
    // The last placed frame shown again stands at the document's position, whatever stored rows
    // kept an earlier view of a few changing pixels; rows changing there may have settled.
    const bool same_as_reference =
        !mask->empty() && mask->size() == image.height && std::find(mask->begin(), mask->end(), 0) == mask->end();
    if (same_as_reference && doc.pending_replacements.empty()) {
        clear_changing_under(doc, image.height);
        return {settle_moving_boxes(doc, image, doc.position) ? Kind::Reframed : Kind::Unchanged};
    }
    if (same_as_reference) {
        clear_changing_under(doc, image.height);
        return {settle_rows_in_place(doc, image) ? Kind::Reframed : Kind::Unchanged};
    }
    if (repeats_reference(doc, image))
        return {settle_moving_boxes(doc, image, doc.position) ? Kind::Reframed : Kind::Unchanged};

    std::optional<PlacementCandidate> placement = search_frame_placement(doc, image, samples, *mask, &doubt);
    // Changes at the region's very edge may be a scrollbar or a sidebar moving against the content:
    // they are looked at as such before they are kept as changes of the page.
    const uint32_t thin = std::max<uint32_t>(image.width / 48, 16);
    const bool at_edge = placement && (!placement->new_boxes.empty() || placement->changed_rows) &&
                         (placement->changed_left < thin || placement->changed_right + thin > image.width);
    if ((!placement && doubt != PlacementDoubt::repeating) || at_edge) {
        if (auto edges = find_moving_edges(doc, image, samples)) {
            // Columns at the edges move against the content: match on the rest from now on.
            log::debug(kScrollLogTarget, "[scroll] matching columns {}..{} of {}", edges->first, edges->second,
                       image.width);
            restrict_match_columns(doc, edges->first, edges->second);
            restrict_image_columns(image, edges->first, edges->second);
            for (uint32_t r = 0; r < image.height; ++r) samples[r] = sample_scroll_row(image.row(r), image.width);
            *mask = static_row_mask(doc, image);
            if (repeats_reference(doc, image))
                return {settle_moving_boxes(doc, image, doc.position) ? Kind::Reframed : Kind::Unchanged};
            placement = search_frame_placement(doc, image, samples, *mask, &doubt);
        }
    }
    if (!placement && doubt == PlacementDoubt::changing && shows_same_place(doc, image)) {
        // Rows changed where they stand (a picture fading in): they are replaced once settled.
        const bool changed = settle_rows_in_place(doc, image);
        replace_reference_frame(doc, std::move(image));
        doc.unmatched_frame.reset();
        return {changed ? Kind::Reframed : Kind::Unchanged};
    }
    if (!placement) {
        keep_unmatched_frame(doc, std::move(image));
        return {Kind::Unmatched};
    }
    return apply_placement(doc, std::move(image), *placement, samples);
}

ScrollStopReason stop_reason_of(PlacementDoubt doubt) {
    switch (doubt) {
        case PlacementDoubt::repeating: return ScrollStopReason::repeating;
        case PlacementDoubt::blank: return ScrollStopReason::blank;
        case PlacementDoubt::changing: return ScrollStopReason::changing;
        case PlacementDoubt::sticky: return ScrollStopReason::sticky;
        case PlacementDoubt::jump:
        case PlacementDoubt::none: break;
    }
    return ScrollStopReason::jump;
}

}  // namespace

std::optional<std::string_view> scroll_stop_message(ScrollStopReason reason) {
    switch (reason) {
        case ScrollStopReason::repeating:
            return "These rows repeat, so their place is unclear. Scroll back to captured content that differs.";
        case ScrollStopReason::blank:
            return "This blank stretch is too tall to follow. Scroll back to captured text or pictures, or select a taller region.";
        case ScrollStopReason::changing:
            return "Content in the region is changing in place. Wait until it settles, or select a region without it.";
        case ScrollStopReason::jump:
            return "The page jumped too far to follow. Scroll back to captured content, then scroll more slowly.";
        case ScrollStopReason::sticky:
            return "Part of the page stopped scrolling with the rest, such as a header that sticks. Scroll back to captured content, or select a region without it.";
        case ScrollStopReason::limit: return "Capture limit reached.";
        case ScrollStopReason::none: break;
    }
    return std::nullopt;
}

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

ScrollStanding scroll_standing(const ScrollStitcher& st) {
    return {st.document.frames_received > 0, st.connected, st.limit_reached,
            st.connected ? std::nullopt : scroll_stop_message(st.stop_reason), left_out_row_count(st.document)};
}

Result<ScrollStitcher, std::string> new_scroll_stitcher(uint32_t width, uint32_t height) {
    ScrollStitcher stitcher{TRY(new_scroll_document(width, height))};
    stitcher.last_change = scroll_time_now();
    return stitcher;
}

bool settle_standing_rows(ScrollStitcher& st, ScrollTime now, ScrollStatusCell& status) {
    ScrollDocument& doc = st.document;
    if (doc.tiles.empty() || !settle_standing_views(doc, now.seconds * 1000 + now.nanos / 1'000'000)) return false;
    ++st.revision;
    st.last_change = now;
    const uint32_t height = static_cast<uint32_t>(kept_row_count(doc));
    const ScrollStanding standing = scroll_standing(st);
    status.update([&](ScrollCaptureStatus& s) {
        s.revision = st.revision;
        s.height = height;
        s.left_out = static_cast<uint32_t>(standing.left_out);
        (void)move_scroll_phase(s, {ScrollPhaseEvent::Kind::picture, standing});
    });
    return true;
}

Result<ScrollFrameOutcome, std::string> push_scroll_frame(ScrollStitcher& st, ScrollFrame frame,
                                                          ScrollStatusCell& status) {
    ScrollDocument& doc = st.document;
    if (frame.sequence <= st.last_sequence || (st.last_capture_time && frame.captured_at < *st.last_capture_time))
        return err(std::string(kScrollFramesOutOfOrder));
    st.last_sequence = frame.sequence;
    st.last_capture_time = frame.captured_at;
    if (frame.drops != st.last_dropped) {
        log::debug(kScrollLogTarget, "[scroll] queue drops={} frame_age_ms={}", frame.drops,
                   age_ms(frame.captured_at, scroll_time_now()));
        st.last_dropped = frame.drops;
    }
    const int64_t old_view = doc.tiles.empty() ? 0 : doc.position + doc.band.band_top;

    uint64_t frame_bytes = 0;
    if (frame.stride < uint64_t{frame.width} * 4 || __builtin_mul_overflow(frame.stride, frame.height, &frame_bytes) ||
        frame_bytes > frame.pixels.size())
        return err(std::string(kScrollFrameIncomplete));
    if (frame.width != doc.frame_width || frame.height != doc.frame_height)
        return err(std::string(kScrollFrameSizeChanged));
    std::vector<uint8_t> mask;
    std::vector<RowSample> samples;
    ScrollImage image = to_rgba(frame, doc, mask, samples);
    if (doc.frames_received < std::numeric_limits<uint64_t>::max()) ++doc.frames_received;
    doc.frame_time_ms = frame.captured_at.seconds * 1000 + frame.captured_at.nanos / 1'000'000;

    PlacementDoubt doubt = PlacementDoubt::none;
    const ScrollFrameOutcome outcome = place_frame(doc, std::move(image), &mask, samples, doubt);
    // Rows of the last placed view were still changing (a picture fading in): a frame after it
    // that fits nowhere most likely shows them changed further, not a page that jumped.
    if (outcome.kind == Kind::Unmatched && doubt == PlacementDoubt::jump && !doc.tiles.empty()) {
        auto pending = doc.pending_replacements.lower_bound(doc.position + doc.band.band_top);
        if (pending != doc.pending_replacements.end() && pending->first < doc.position + doc.band.band_bottom)
            doubt = PlacementDoubt::changing;
    }

    // Only the page scrolling keeps the capture from counting as still: things that change where
    // they stand (a spinner that goes on turning, a picture fading in) may never stop.
    const bool scrolled_now = outcome.kind == Kind::Started || outcome.kind == Kind::Extended ||
                              ((outcome.kind == Kind::Located || outcome.kind == Kind::Reframed) &&
                               doc.position + doc.band.band_top != old_view);
    if (scrolled_now) st.last_change = scroll_time_now();
    const bool was_connected = st.connected;
    // A placed frame keeps the capture connected, also while some of its rows still change: those
    // rows wait for a settled view and are left out of a save until they have one.
    st.connected = outcome.kind != Kind::Unmatched && outcome.kind != Kind::LimitReached;
    // Frames past the limit that fit nowhere leave the limit standing: it is still why the capture stopped.
    st.limit_reached = outcome.kind == Kind::LimitReached || (st.limit_reached && outcome.kind == Kind::Unmatched);
    if (st.limit_reached) st.stop_reason = ScrollStopReason::limit;
    else if (st.connected) st.stop_reason = ScrollStopReason::none;
    // A frame past a blank stretch fits nowhere because of the stretch: that stays the reason.
    else if (outcome.kind == Kind::Unmatched && doubt != PlacementDoubt::none &&
             !(doubt == PlacementDoubt::jump && st.stop_reason == ScrollStopReason::blank))
        st.stop_reason = stop_reason_of(doubt);
    else if (outcome.kind == Kind::Unmatched && st.stop_reason == ScrollStopReason::none)
        st.stop_reason = ScrollStopReason::jump;
    if (outcome.kind == Kind::Reframed || outcome.kind == Kind::Located) {
        const int64_t view = doc.position + doc.band.band_top;
        if (view != old_view) st.moving_up = view < old_view;
    } else if (outcome.kind == Kind::Extended) {
        st.moving_up = outcome.top > 0;
    }
    if (outcome.changes_image()) ++st.revision;

    const bool has_tiles = !doc.tiles.empty();
    const uint32_t width = doc.frame_width;
    // The size the panel shows is the size a save gives.
    const uint32_t height = static_cast<uint32_t>(kept_row_count(doc));
    const uint32_t viewport_top =
        has_tiles ? static_cast<uint32_t>(doc.position - doc.top + doc.band.band_top) : 0;
    const uint32_t viewport_height = has_tiles ? doc.band.band_bottom - doc.band.band_top : 0;
    const ScrollStanding standing = scroll_standing(st);
    status.update([&](ScrollCaptureStatus& s) {
        s.content_origin = doc.top;
        s.revision = st.revision;
        s.width = width;
        s.height = height;
        s.viewport_top = viewport_top;
        s.viewport_height = viewport_height;
        s.frames = doc.frames_received;
        s.left_out = static_cast<uint32_t>(standing.left_out);
        (void)move_scroll_phase(s, {ScrollPhaseEvent::Kind::picture, standing});
    });
    if (outcome.changes_image() || was_connected != st.connected)
        log::debug(kScrollLogTarget, "[scroll] update={} connected={} size={}x{} origin={} viewport={}+{}",
                   outcome.debug_text(), st.connected, width, height, doc.top, viewport_top, viewport_height);
    return outcome;
}

}  // namespace vexo::core
