#include "vexo/src/scroll/scroll_stitcher.h"

#include <algorithm>
#include <cstring>
#include <ctime>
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
// compared with the reference frame's row while it is still in cache, which gives the static-row
// mask without another pass over both frames.
ScrollImage to_rgba(ScrollFrame& frame, const ScrollDocument& doc, std::vector<uint8_t>& mask) {
    ScrollImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels = std::move(frame.pixels);
    const ScrollImage* ref = doc.reference_frame ? &*doc.reference_frame : nullptr;
    const uint32_t compared = ref ? std::min(ref->height, frame.height) : 0;
    mask.assign(ref ? compared : doc.frame_height, 0);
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
        if (y < compared) mask[y] = std::memcmp(dst, ref->row(y), bytes) == 0;
    }
    image.pixels.resize(bytes * frame.height);
    return image;
}

bool repeats_reference(const ScrollDocument& doc, const ScrollImage& image, const std::vector<uint8_t>& mask) {
    if (!doc.pending_replacements.empty() || !doc.reference_frame || doc.reference_frame->height != image.height ||
        doc.reference_frame->width != image.width || std::find(mask.begin(), mask.end(), 0) != mask.end())
        return false;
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
    const bool rows_changed = reconcile_overlap_rows(doc, image, p);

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
    const int64_t previous = doc.position;
    doc.top = new_top;
    doc.bottom = new_bottom;
    doc.position = p;
    doc.reference_frame = std::move(image);
    if (p != previous) doc.scrolled = true;

    if (band_changed || rows_changed) return {Kind::Reframed};
    if (n_top != 0 || n_bottom != 0)
        return {Kind::Extended, static_cast<int32_t>(n_top), static_cast<int32_t>(n_bottom)};
    return p == previous ? ScrollFrameOutcome{Kind::Unchanged} : ScrollFrameOutcome{Kind::Located};
}

ScrollFrameOutcome place_frame(ScrollDocument& doc, ScrollImage image, const std::vector<uint8_t>& mask) {
    if (doc.unmatched_frame) {
        // An unplaceable picture shown again costs one comparison.
        if (*doc.unmatched_frame == image) return {Kind::Unmatched};
        doc.unmatched_frame.reset();
    }
    if (doc.tiles.empty()) return start_document(doc, std::move(image));
    if (repeats_reference(doc, image, mask)) return {Kind::Unchanged};

    std::vector<RowSample> samples(image.height);
    for (uint32_t r = 0; r < image.height; ++r) samples[r] = sample_scroll_row(image.row(r), image.width);
    const std::optional<PlacementCandidate> placement = search_frame_placement(doc, image, samples, mask);
    if (!placement) {
        keep_unmatched_frame(doc, std::move(image));
        return {Kind::Unmatched};
    }
    return apply_placement(doc, std::move(image), *placement, samples);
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
    ScrollImage image = to_rgba(frame, doc, mask);
    if (doc.frames_received < std::numeric_limits<uint64_t>::max()) ++doc.frames_received;

    const ScrollFrameOutcome outcome = place_frame(doc, std::move(image), mask);

    if (outcome.kind != Kind::Unchanged) st.last_change = scroll_time_now();
    const bool was_connected = st.connected;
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
    const uint32_t viewport_top =
        has_tiles ? static_cast<uint32_t>(doc.position - doc.top + doc.band.band_top) : 0;
    const uint32_t viewport_height = has_tiles ? doc.band.band_bottom - doc.band.band_top : 0;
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
