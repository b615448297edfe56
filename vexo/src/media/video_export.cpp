/*
 * Refuses export requests with bad numbers, decodes overlay pictures and does the arithmetic from
 * cut times to output length and size. A bad value ends in an error rather than a repair; the one
 * adjustment is a segment end clipped to the source's duration. The checks keep no state, but the
 * picture budget belongs to the caller and shrinks with each decoded annotation. Order counts:
 * check_export_annotations bounds the payload before decode_export_annotations works on it, and
 * export_timeline relies on segments that validate_export_plan has passed. Progress reports share
 * one VideoExportControl, whose cancel state is atomic and whose last emission is guarded by its
 * mutex.
 */
#include "vexo/src/media/video_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "vexo/src/library/video_project.h"
#include "vexo/src/platform/image_check.h"

namespace vexo::media {
namespace {

// In seconds: for a 10 s source a segment may end at 10.04 and is then cut back to 10.
constexpr double kDurationSlack = 0.05;
// Rectangles are fractions of the picture, with 1 as the far edge; the excess admits sums that
// rounding lifts a hair above 1.
constexpr double kEdgeSlack = 1.000001;
constexpr double kMinEffectSide = 0.02;
constexpr double kZoomAspectSlack = 0.000001;
constexpr std::uint32_t kMaxColor = 0xFF'FFFF;
constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";

MediaResult<void> fail(std::string_view message) { return err(media_error(std::string(message))); }

// IEEE total order restricted to finite values: -0 sorts before +0.
bool total_less(double a, double b) {
    // The sign bit matters only for equal values, so it separates the two zeros. NaN does not get
    // here, because validate_export_plan refuses non-finite starts before it sorts.
    if (a != b) return a < b;
    return std::signbit(a) && !std::signbit(b);
}

bool within_picture(double x, double y, double width, double height) {
    return x >= 0 && y >= 0 && x + width <= kEdgeSlack && y + height <= kEdgeSlack;
}

// Has to run before the range checks: with NaN a test such as `e.strength > 1` is false, so a
// rejection written that way would let it through.
bool all_finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Strict comparisons let ranges touch: 0–2 s and 2–4 s do not overlap, 0–2.1 s and 2–4 s do.
bool overlap_in_time(const VideoEffect& earlier, const VideoEffect& later) {
    return earlier.end > later.start && later.end > earlier.start;
}

// These kinds are compared with effects of their own kind only, so a zoom may run during a fade
// but not during another zoom.
bool needs_exclusive_time(records::EffectKind kind) {
    using records::EffectKind;
    return kind == EffectKind::Zoom || kind == EffectKind::Frame || kind == EffectKind::Fade;
}

// PNG stores integers with the high byte first: 00 00 04 38 reads as 1080. The step through
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the others. The caller makes
// sure that four bytes exist at `at`.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    std::uint64_t bytes_per_pixel = 0;  // of the picture's own colour format once decoded
};

// The header and, from the chunks before the pixel data, whether transparency adds a channel:
// enough to know what decoding will cost before any pixel is decoded.
std::optional<PngHeader> read_png_header(std::string_view png) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(png.data());
    // 33 bytes are the 8-byte signature and a complete IHDR chunk (length 4, name 4, data 13,
    // checksum 4), so the fixed offsets read below are in range.
    if (!platform::is_png({data, png.size()}) || png.size() < 33 || png.substr(12, 4) != "IHDR") return std::nullopt;
    PngHeader header{read_be32(png, 16), read_be32(png, 20), 0};
    const int depth = std::uint8_t(png[24]), type = std::uint8_t(png[25]);
    bool transparency = false;
    // Walks the chunks after the signature; each step adds 12 bytes of length, name and checksum
    // to the data, so IHDR leads from 8 to 33. The 64-bit length cannot wrap the sum, and one that
    // points past the end just ends the loop.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint64_t length = read_be32(png, at);
        const std::string_view name = png.substr(at + 4, 4);
        if (name == "IDAT") break;
        if (name == "tRNS") transparency = true;
        at += 12 + length;
    }
    int channels = 0;
    switch (type) {
        case 0: channels = transparency ? 2 : 1; break;  // grey
        case 2: channels = transparency ? 4 : 3; break;  // RGB
        case 3: channels = transparency ? 4 : 3; break;  // palette, expanded to RGB
        case 4: channels = 2; break;                     // grey with alpha
        case 6: channels = 4; break;                     // RGBA
        default: return std::nullopt;
    }
    // Depths below 8 count as a full byte per channel. An 8-bit RGB picture with tRNS costs 4
    // bytes a pixel, a 16-bit RGBA one 8.
    header.bytes_per_pixel = std::uint64_t(channels) * (depth == 16 ? 2 : 1);
    return header;
}

// Works from cheap to costly: the numbers, the Base64, the PNG header, and only then the pixels.
// `budget` changes only after a successful decode.
MediaResult<AnnotationOverlay> decode_one_annotation(const VideoAnnotation& a, std::uint64_t& budget) {
    // An amount of 0 is accepted for an Overlay alone; the other kinds need more than 0.
    const bool filtered = a.kind != VideoAnnotationKind::Overlay;
    if (!all_finite({a.start, a.end, a.x, a.y, a.width, a.height, a.amount}) || a.start < 0 || a.width <= 0 ||
        a.height <= 0 || !within_picture(a.x, a.y, a.width, a.height) || !(a.start < a.end) || a.amount < 0 ||
        a.amount > 1 || (filtered && a.amount <= 0))
        return err(media_error("Invalid video annotation timing, rectangle or amount"));
    std::string_view text = a.image_base64;
    if (text.starts_with(kPngDataPrefix)) text.remove_prefix(kPngDataPrefix.size());
    const auto png = core::decode_base64_strict(text);
    if (!png) return err(media_error("Invalid video annotation base64"));

    const MediaError invalid_png = media_error("Invalid or oversized video annotation PNG");
    const auto header = read_png_header(*png);
    // With both sides at most 4096 the picture has no more than 16,777,216 pixels, so the byte
    // counts below stay far from overflow.
    if (!header || header->width > kMaxAnnotationSide || header->height > kMaxAnnotationSide) return err(invalid_png);
    const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
    // The decoder's own picture must fit what is left before the RGBA copy is counted as well.
    if (pixels * header->bytes_per_pixel > budget) return err(invalid_png);
    // A 4096×4096 8-bit RGBA picture needs 67,108,864 bytes in the decoder and as many for the
    // copy, together exactly the full kAnnotationPixelBudget, which passes. A second one finds
    // half the budget left and is refused here.
    if (pixels * header->bytes_per_pixel + pixels * 4 > budget)
        return err(media_error("Decoded video annotations are too large"));
    platform::ImageLimits limits{kMaxAnnotationSide, kMaxAnnotationSide, budget};
    auto image = platform::decode_png_rgba({reinterpret_cast<const std::uint8_t*>(png->data()), png->size()}, limits);
    if (!image) return err(media_error("Invalid or oversized video annotation PNG", media_error(image.error())));
    // Only the RGBA bytes, which the overlay keeps, are charged for good; the decoder's own
    // picture counted just for the test above.
    budget -= pixels * 4;

    AnnotationOverlay overlay;
    overlay.width = image.value().width;
    overlay.height = image.value().height;
    overlay.rgba = std::move(image.value().pixels);
    overlay.start = a.start;
    overlay.end = a.end;
    overlay.x = a.x;
    overlay.y = a.y;
    overlay.rect_width = a.width;
    overlay.rect_height = a.height;
    overlay.amount = a.amount;
    overlay.kind = a.kind;
    overlay.layer = a.layer;
    return overlay;
}

}  // namespace

MediaResult<std::vector<VideoSegment>> validate_export_plan(std::span<const VideoSegment> segments,
                                                            std::optional<double> duration) {
    if (segments.empty() || segments.size() > kMaxExportSegments)
        return err(media_error("Video export requires between 1 and 128 segments"));
    if (duration && !(std::isfinite(*duration) && *duration > 0)) return err(media_error("Invalid video duration"));
    std::vector<VideoSegment> plan(segments.begin(), segments.end());
    for (auto& s : plan) {
        if (!all_finite({s.start, s.end, s.speed}) || s.start < 0 || !(s.start < s.end) || s.speed < 0.25 ||
            s.speed > 4)
            return err(media_error("Invalid or overlapping video segments"));
        if (duration) {
            // A start at or beyond the duration is refused without slack, so clipping the end
            // below cannot leave an empty or reversed segment.
            if (!(s.start < *duration) || s.end > *duration + kDurationSlack)
                return err(media_error("Video segment is outside the source duration"));
            s.end = std::min(s.end, *duration);
        }
    }
    // The overlap test needs the segments by time, but their given order is the order of the
    // output. Hence a second copy: segments 5–8 and 0–3 are tested as 0–3, 5–8 and returned as
    // 5–8, 0–3.
    std::vector<VideoSegment> sorted = plan;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return total_less(a.start, b.start); });
    // Comparing neighbours is enough: a segment that ends by the next start also ends before the
    // later ones. Equal end and start are allowed.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        if (sorted[i].end > sorted[i + 1].start) return err(media_error("Overlapping video segments"));
    return plan;
}

MediaResult<void> validate_export_effects(std::span<const VideoEffect> effects) {
    if (effects.size() > kMaxExportEffects) return fail("Too many video effects");
    for (std::size_t i = 0; i < effects.size(); ++i) {
        const VideoEffect& e = effects[i];
        if (!all_finite({e.start, e.end, e.x, e.y, e.width, e.height}) || e.start < 0 || e.width < kMinEffectSide ||
            e.height < kMinEffectSide || !within_picture(e.x, e.y, e.width, e.height) || !(e.start < e.end))
            return fail("Invalid video effect range or rectangle");
        if (!all_finite({e.strength, e.transition}) || e.strength < 0 || e.strength > 1 || e.transition < 0 ||
            e.transition > 2 || e.color > kMaxColor)
            return fail("Invalid video effect strength, transition or color");
        // Both sides are fractions of the picture, so equal fractions keep its shape: 0.5 by 0.5
        // of 1920×1080 is 960×540.
        if (e.kind == records::EffectKind::Zoom && std::abs(e.width - e.height) > kZoomAspectSlack)
            return fail("Zoom must preserve the video aspect ratio");
        if (!needs_exclusive_time(e.kind)) continue;
        // Looks back at earlier effects only, so each pair is tested once; with 128 effects that
        // is at most 8,128 pairs.
        for (std::size_t j = 0; j < i; ++j)
            if (effects[j].kind == e.kind && overlap_in_time(effects[j], e))
                return fail("Camera or fade effects of the same kind must not overlap");
    }
    return {};
}

MediaResult<void> check_export_annotations(std::span<const VideoAnnotation> annotations) {
    if (annotations.size() > kMaxExportAnnotations) return fail("Too many video annotations");
    std::uint64_t payload = 0;
    for (const auto& a : annotations) payload += a.image_base64.size();
    if (payload > kMaxAnnotationPayload) return fail("Video annotation payload is too large");
    return {};
}

MediaResult<std::vector<AnnotationOverlay>> decode_export_annotations(std::span<const VideoAnnotation> annotations,
                                                                      const VideoExportControl& control,
                                                                      std::uint64_t& budget) {
    std::vector<AnnotationOverlay> overlays;
    overlays.reserve(annotations.size());
    for (const auto& a : annotations) {
        // Asked before each picture, since one decode is the longest step that a cancel has to
        // wait for. On a cancel or an error the overlays made so far are dropped, while their
        // charge to `budget` stays.
        if (control.cancel_requested()) return err(media_error(std::string(kVideoExportCancelled)));
        overlays.push_back(TRY(decode_one_annotation(a, budget)));
    }
    return overlays;
}

MediaResult<std::uint64_t> seconds_to_nanoseconds(double seconds) {
    // 2^64 ns; a double at or above it cannot be a count.
    constexpr double kLimit = 18'446'744'073.709553;
    if (!std::isfinite(seconds) || seconds < 0 || !(seconds < kLimit))
        return err(media_error("Video time is outside the supported range"));
    // A double counts whole nanoseconds exactly only up to 2^53, about 104 days, so the product is
    // taken in long double. 1.5 s gives 1,500,000,000.
    const long double ns = std::round(static_cast<long double>(seconds) * 1e9L);
    // Rounding can reach the top of the range even for an accepted input; the cap avoids
    // converting a value the integer type cannot hold, which is undefined.
    if (ns >= 18'446'744'073'709'551'615.0L) return std::uint64_t{18'446'744'073'709'551'615ULL};
    return static_cast<std::uint64_t>(ns);
}

MediaResult<ExportTimeline> export_timeline(std::span<const VideoSegment> segments) {
    ExportTimeline timeline;
    timeline.cuts.reserve(segments.size());
    for (const auto& s : segments) {
        ExportCut cut{TRY(seconds_to_nanoseconds(s.start)), TRY(seconds_to_nanoseconds(s.end))};
        // Validated segments end after they start; a rounding tie may still leave nothing.
        const std::uint64_t length = cut.end_ns > cut.start_ns ? cut.end_ns - cut.start_ns : 0;
        // Tested by subtraction because the sum itself would wrap. Cuts of 2–5 s and 10–12 s add
        // up to 5,000,000,000 ns.
        if (timeline.total_ns > UINT64_MAX - length) return err(media_error("Video timeline is too long"));
        timeline.total_ns += length;
        timeline.cuts.push_back(cut);
    }
    // Reached when every cut rounded to nothing, and for an empty list as well; later divisions by
    // total_ns depend on it being above zero.
    if (timeline.total_ns == 0) return err(media_error("The video cut is shorter than one nanosecond"));
    return timeline;
}

MediaResult<void> check_plain_cuts(std::span<const VideoSegment> segments, std::size_t effects,
                                   std::size_t annotations) {
    const bool speed_change = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.speed != 1.0; });
    if (effects > 0 || annotations > 0 || speed_change)
        return fail(
            "Linux export supports normal-speed cuts only; speed changes, effects, privacy masks, annotations and "
            "stickers are not supported");
    return {};
}

ExportSize export_output_size(ExportSize source, ExportPreset preset) {
    const std::uint64_t longer = std::max(source.width, source.height);
    // A limit of 0 means no scaling. A 1920×1080 source under Share has limit 1080: the width
    // becomes 1080, the height 1080 × 1080 ÷ 1920 = 607, then 606 once made even.
    const std::uint64_t limit = preset == ExportPreset::Share ? 1080 : preset == ExportPreset::Small ? 720 : 0;
    const auto side = [&](std::uint32_t value) {
        // floor(value × limit ÷ longer) in integers: with the scale as a float, side × (limit ÷ side)
        // can land just under the limit and lose two pixels (a 1142-wide source would give 718).
        const std::uint64_t scaled = limit != 0 && longer > limit ? value * limit / longer : value;
        // Clearing the lowest bit rounds an odd side down. The minimum of 2 catches a side that
        // scaling brings to 0 or 1, such as the height of a 4000×3 source under Small.
        const std::uint32_t even = static_cast<std::uint32_t>(scaled) & ~std::uint32_t{1};
        return std::max<std::uint32_t>(even, 2);
    };
    return {side(source.width), side(source.height)};
}

}  // namespace vexo::media

namespace vexo::media {

std::string_view video_export_phase_name(VideoExportPhase phase) {
    switch (phase) {
        case VideoExportPhase::preparing: return "preparing";
        case VideoExportPhase::rendering: return "rendering";
        case VideoExportPhase::saving: return "saving";
    }
    // Reached only by a value outside the enum.
    return "saving";
}

VideoExportControl::VideoExportControl(Callback callback, Clock clock)
    : callback_(std::move(callback)), clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

bool VideoExportControl::request_cancel() {
    std::uint8_t expected = kRunning;
    // A failed exchange writes the state it found into `expected`, so the second test tells an
    // earlier cancel (true) from a commit (false).
    return state_.compare_exchange_strong(expected, kCancelRequested) || expected == kCancelRequested;
}

bool VideoExportControl::commit() {
    std::uint8_t expected = kRunning;
    // A second commit fails too, since the state is no longer running.
    return state_.compare_exchange_strong(expected, kCommitted);
}

void report_video_export_progress(VideoExportControl& control, VideoExportPhase phase, bool has_progress,
                                  double value) {
    using Emitted = VideoExportControl::Emitted;
    constexpr auto kInterval = std::chrono::milliseconds(100);
    if (control.cancel_requested()) return;
    if (has_progress && std::isfinite(value)) value = std::clamp(value, 0.0, 1.0);
    else has_progress = false, value = 0;

    std::lock_guard lock(control.mutex_);
    // Asked again under the lock, because a cancel may have come while this thread waited for
    // another report to finish.
    if (control.cancel_requested()) return;
    if (control.emitted_ != Emitted::never) {
        if (phase < control.last_phase_) return;
        if (phase == control.last_phase_) {
            if (!has_progress) return;
            if (control.emitted_ == Emitted::with_value) {
                // A lower value is lifted to the last one and then dropped as equal, so progress
                // within a phase cannot run backwards.
                value = std::max(value, control.last_value_);
                if (value == control.last_value_) return;
            }
            // A dropped report leaves last_at_ alone. After 0.50 at 0 ms, 0.51 at 40 ms is
            // dropped, 0.53 at 120 ms goes out, and 1.0 at 130 ms goes out despite the interval.
            if (value != 1.0 && control.clock_() - control.last_at_ < kInterval) return;
        }
    }
    control.emitted_ = has_progress ? Emitted::with_value : Emitted::without_value;
    control.last_value_ = value;
    control.last_phase_ = phase;
    control.last_at_ = control.clock_();
    // Called with the mutex held, so listeners hear reports one at a time and in order. The
    // callback must not report on the same control, as that would lock the mutex twice.
    if (control.callback_) control.callback_({phase, has_progress, value});
}

}  // namespace vexo::media
