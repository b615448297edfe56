// The export plan: the rules an export request's cuts, effects and annotation overlays must pass,
// the overlays' decoding under one pixel budget, and the timeline arithmetic of a cut export.
#include <gtest/gtest.h>
#include <glib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexo/src/media/video_export.h"
#include "vexo/src/platform/image_check.h"

namespace vexo::media {
namespace {

using records::EffectKind;
// Every comparison with NaN is false, so a check that only looks for `end <= start` would let one
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string message_of(const MediaError& e) { return e.message; }

// Reduces any result to one text for the tables: "ok", or the error message. The value itself is
// dropped, so tests that care about it look at the result directly.
template <class T>
std::string outcome(const MediaResult<T>& r) {
    return r.ok() ? "ok" : message_of(r.error());
}

// Every byte is 0x80, alpha included, so a decoded picture can be checked against a plain fill.
std::string png_base64(std::uint32_t width, std::uint32_t height) {
    platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80)};
    auto png = platform::encode_png_rgba(std::move(image));
    EXPECT_TRUE(png.ok());
    // GLib allocates the text, so it is copied into the string and given back with g_free.
    gchar* text = g_base64_encode(png.value().data(), png.value().size());
    std::string out(text);
    g_free(text);
    return out;
}

VideoAnnotation annotation(std::string image, VideoAnnotationKind kind = VideoAnnotationKind::Overlay,
                           double amount = 0) {
    VideoAnnotation a;
    a.start = 0;
    a.end = 1;
    a.x = 0.1;
    a.y = 0.1;
    a.width = 0.5;
    a.height = 0.5;
    a.kind = kind;
    a.image_base64 = std::move(image);
    a.amount = amount;
    return a;
}

// A control nobody cancels.
VideoExportControl kNever;

TEST(ExportPlan, SegmentRules) {
    struct Case {
        const char* name;
        std::vector<VideoSegment> segments;
        std::optional<double> duration;
        std::string expected;
    };
    // Without a duration the ends are not held against any source. With one, an end may overshoot
    // slightly: for 10 s, 10.04 passes and 10.06 does not. A start at the duration is refused even
    // if its end is within that slack, as clipping would leave nothing. Overlaps are found
    // whatever order the cuts come in, and negative zero counts as zero.
    const std::vector<Case> cases = {
        {"touching cuts", {{0, 5, 1}, {5, 8, 1}}, std::nullopt, "ok"},
        {"overlap", {{0, 5, 1}, {4.9, 8, 1}}, std::nullopt, "Overlapping video segments"},
        {"overlap given in reverse", {{4.9, 8, 1}, {0, 5, 1}}, std::nullopt, "Overlapping video segments"},
        {"none", {}, std::nullopt, "Video export requires between 1 and 128 segments"},
        {"too many", std::vector<VideoSegment>(129, {0, 1, 1}), std::nullopt,
         "Video export requires between 1 and 128 segments"},
        {"empty cut", {{2, 2, 1}}, std::nullopt, "Invalid or overlapping video segments"},
        {"negative start", {{-0.1, 2, 1}}, std::nullopt, "Invalid or overlapping video segments"},
        {"negative zero start", {{-0.0, 2, 1}}, std::nullopt, "ok"},
        {"NaN end", {{0, kNaN, 1}}, std::nullopt, "Invalid or overlapping video segments"},
        {"speed 4", {{0, 1, 4}}, std::nullopt, "ok"},
        {"speed 4.01", {{0, 1, 4.01}}, std::nullopt, "Invalid or overlapping video segments"},
        {"speed 0.24", {{0, 1, 0.24}}, std::nullopt, "Invalid or overlapping video segments"},
        {"end within slack", {{0, 10.04, 1}}, 10.0, "ok"},
        {"end beyond slack", {{0, 10.06, 1}}, 10.0, "Video segment is outside the source duration"},
        {"start at duration", {{10, 10.01, 1}}, 10.0, "Video segment is outside the source duration"},
        {"zero duration", {{0, 1, 1}}, 0.0, "Invalid video duration"},
        {"infinite duration", {{0, 1, 1}}, kInf, "Invalid video duration"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(validate_export_plan(c.segments, c.duration)), c.expected) << c.name;
}

TEST(ExportPlan, KeepsTheGivenOrderAndClipsEnds) {
    // The later part of the source comes first here and has to stay first: the order given is the
    // order of the copy, so the overlap check must not hand back a sorted list.
    const std::vector<VideoSegment> given = {{10, 12, 1}, {0, 3, 1}};
    EXPECT_EQ(validate_export_plan(given, std::nullopt).value(), given);

    // An end within the slack is pulled back to the duration, 10.04 to 10, so later steps are not
    // asked for time the source does not have.
    auto clipped = validate_export_plan(std::vector<VideoSegment>{{8, 10.04, 1}, {1, 2, 1}}, 10.0);
    ASSERT_TRUE(clipped.ok());
    EXPECT_EQ(clipped.value(), (std::vector<VideoSegment>{{8, 10, 1}, {1, 2, 1}}));
}

TEST(ExportPlan, EffectRules) {
    // The default rectangle runs from 0.25 to 0.75 both ways, well inside the picture, so each
    // case below breaks a single rule.
    const auto effect = [](EffectKind kind, double start, double end, double w = 0.5, double h = 0.5) {
        VideoEffect e;
        e.kind = kind;
        e.start = start;
        e.end = end;
        e.x = 0.25;
        e.y = 0.25;
        e.width = w;
        e.height = h;
        return e;
    };
    auto colored = effect(EffectKind::Mask, 0, 1);
    // This is 2 to the power of 24, one more than the largest 24-bit color, 0xFFFFFF.
    colored.color = 16'777'216;
    auto strong = effect(EffectKind::Mask, 0, 1);
    strong.strength = 1.5;
    auto edge = effect(EffectKind::Mask, 0, 1);
    edge.x = 0.6;  // right edge at 1.1
    struct Case {
        const char* name;
        std::vector<VideoEffect> effects;
        std::string expected;
    };
    // Width and height are fractions of the picture, so a zoom keeps the aspect ratio when the two
    // are equal: 0.5 by 0.5 passes, 0.5 by 0.4 does not. Time overlap is refused for two fades,
    // but a fade may run with a frame effect, and masks may overlap each other.
    const std::vector<Case> cases = {
        {"square zoom", {effect(EffectKind::Zoom, 0, 1)}, "ok"},
        {"stretched zoom", {effect(EffectKind::Zoom, 0, 1, 0.5, 0.4)}, "Zoom must preserve the video aspect ratio"},
        {"overlapping fades", {effect(EffectKind::Fade, 0, 2), effect(EffectKind::Fade, 1, 3)},
         "Camera or fade effects of the same kind must not overlap"},
        {"touching fades", {effect(EffectKind::Fade, 0, 2), effect(EffectKind::Fade, 2, 3)}, "ok"},
        {"fade and frame together", {effect(EffectKind::Fade, 0, 2), effect(EffectKind::Frame, 1, 3)}, "ok"},
        {"overlapping masks", {effect(EffectKind::Mask, 0, 2), effect(EffectKind::Mask, 0, 2)}, "ok"},
        {"24-bit color exceeded", {colored}, "Invalid video effect strength, transition or color"},
        {"strength above 1", {strong}, "Invalid video effect strength, transition or color"},
        {"outside the picture", {edge}, "Invalid video effect range or rectangle"},
        {"tiny rectangle", {effect(EffectKind::Mask, 0, 1, 0.01, 0.5)}, "Invalid video effect range or rectangle"},
        {"reversed time", {effect(EffectKind::Mask, 2, 1)}, "Invalid video effect range or rectangle"},
        {"too many", std::vector<VideoEffect>(129, effect(EffectKind::Mask, 0, 1)), "Too many video effects"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(validate_export_effects(c.effects)), c.expected) << c.name;
}

TEST(ExportPlan, AnnotationCountAndPayload) {
    EXPECT_EQ(outcome(check_export_annotations(std::vector<VideoAnnotation>(129))), "Too many video annotations");
    std::vector<VideoAnnotation> heavy(2);
    // The limit counts the encoded text of all annotations together: two halves just reach it and
    // pass, and one more character is too much. The text is not decoded at this stage, so a run of
    // the letter A will do.
    heavy[0].image_base64.assign(kMaxAnnotationPayload / 2, 'A');
    heavy[1].image_base64.assign(kMaxAnnotationPayload / 2, 'A');
    EXPECT_EQ(outcome(check_export_annotations(heavy)), "ok");
    heavy[1].image_base64.push_back('A');
    EXPECT_EQ(outcome(check_export_annotations(heavy)), "Video annotation payload is too large");
}

TEST(ExportAnnotations, DecodesPicturesAndRefusesBadOnes) {
    const std::string small = png_base64(3, 2);
    auto bad_rect = annotation(small);
    // The right edge moves to 0.7 + 0.5 = 1.2, past the picture's edge at 1.
    bad_rect.x = 0.7;
    struct Case {
        const char* name;
        VideoAnnotation annotation;
        std::string expected;
    };
    // Amount 0 is fine for an overlay but refused for a blur, which would do nothing. The cases
    // also show the stages a picture passes: timing and rectangle, Base64, then the PNG with its
    // size. A side of 4097 is too long, while 4096 is accepted in the budget test below.
    const std::vector<Case> cases = {
        {"overlay of amount 0", annotation(small), "ok"},
        {"with the data URL prefix", annotation("data:image/png;base64," + small), "ok"},
        {"blur of amount 0", annotation(small, VideoAnnotationKind::Blur, 0),
         "Invalid video annotation timing, rectangle or amount"},
        {"pixelate of amount 0.5", annotation(small, VideoAnnotationKind::Pixelate, 0.5), "ok"},
        {"outside the picture", bad_rect, "Invalid video annotation timing, rectangle or amount"},
        {"not Base64", annotation("%%%%"), "Invalid video annotation base64"},
        {"not a PNG", annotation("aGVsbG8="), "Invalid or oversized video annotation PNG"},
        {"4097 wide", annotation(png_base64(4097, 10)), "Invalid or oversized video annotation PNG"},
    };
    for (const auto& c : cases) {
        // Decoding lowers the budget it is given, so each case starts with a full one.
        std::uint64_t budget = kAnnotationPixelBudget;
        // A span over the single annotation in the table, so its text is not copied.
        EXPECT_EQ(outcome(decode_export_annotations({&c.annotation, 1}, kNever, budget)), c.expected) << c.name;
    }

    std::uint64_t budget = kAnnotationPixelBudget;
    auto source = annotation(small, VideoAnnotationKind::Pixelate, 0.25);
    source.layer = 3;
    auto overlays = decode_export_annotations({&source, 1}, kNever, budget);
    ASSERT_TRUE(overlays.ok());
    const auto& o = overlays.value().at(0);
    EXPECT_EQ(o.width, 3u);
    EXPECT_EQ(o.height, 2u);
    // Color bytes of 0x80 beside an alpha of 0x80 show that the pixels are not premultiplied; that
    // would have turned them into 0x40.
    EXPECT_EQ(o.rgba, std::vector<std::uint8_t>(24, 0x80));
    EXPECT_EQ(o.kind, VideoAnnotationKind::Pixelate);
    EXPECT_EQ(o.layer, 3);
    EXPECT_DOUBLE_EQ(o.rect_width, 0.5);
    // The caller's budget drops by what is kept, 3 × 2 × 4 = 24 bytes, not by the larger amount
    // needed while decoding.
    EXPECT_EQ(budget, kAnnotationPixelBudget - 24);
}

TEST(ExportAnnotations, PixelBudgetIsSharedByTheExport) {
    // 2048 × 2048 RGBA: 32 MiB while decoding, 16 MiB kept; the eighth no longer fits.
    const std::vector<VideoAnnotation> eight(8, annotation(png_base64(2048, 2048)));
    std::uint64_t budget = kAnnotationPixelBudget;
    EXPECT_EQ(outcome(decode_export_annotations({eight.data(), 7}, kNever, budget)), "ok");
    // Seven pictures keep 112 MiB and leave 16, so the budget is 128 MiB. The seventh started with
    // 32 MiB left, exactly what it needs while decoding; an eighth would find only 16.
    EXPECT_EQ(budget, 16u << 20);
    budget = kAnnotationPixelBudget;
    EXPECT_EQ(outcome(decode_export_annotations(eight, kNever, budget)), "Decoded video annotations are too large");

    // At 4096 × 4096 one picture keeps 64 MiB and needs 128 while decoding, the whole budget. The
    // second finds half of that and is refused.
    const std::vector<VideoAnnotation> two(2, annotation(png_base64(4096, 4096)));
    budget = kAnnotationPixelBudget;
    EXPECT_EQ(outcome(decode_export_annotations({two.data(), 1}, kNever, budget)), "ok");
    budget = kAnnotationPixelBudget;
    EXPECT_NE(outcome(decode_export_annotations(two, kNever, budget)), "ok");
}

TEST(ExportAnnotations, CancelStopsBeforeThePictures) {
    // Both annotations are valid, so the cancel is the sole reason for the failure.
    const std::vector<VideoAnnotation> two(2, annotation(png_base64(4, 4)));
    VideoExportControl cancelled;
    cancelled.request_cancel();
    std::uint64_t budget = kAnnotationPixelBudget;
    auto r = decode_export_annotations(two, cancelled, budget);
    EXPECT_EQ(outcome(r), "VIDEO_EXPORT_CANCELLED");
    EXPECT_EQ(budget, kAnnotationPixelBudget);  // nothing was decoded
}

TEST(ExportTimeline, CutsAddUp) {
    auto timeline = export_timeline(std::vector<VideoSegment>{{0, 1, 1}, {3, 5, 1}, {7.25, 8.75, 1}});
    ASSERT_TRUE(timeline.ok());
    // 1 + 2 + 1.5 s. The gaps between the cuts do not count, while each cut keeps its start and
    // end as times in the source.
    EXPECT_EQ(timeline.value().total_ns, 4'500'000'000u);
    ASSERT_EQ(timeline.value().cuts.size(), 3u);
    EXPECT_EQ(timeline.value().cuts[1].start_ns, 3'000'000'000u);
    EXPECT_EQ(timeline.value().cuts[2].start_ns, 7'250'000'000u);
    EXPECT_EQ(timeline.value().cuts[2].end_ns, 8'750'000'000u);

    // The end is a tenth of a nanosecond after the start, so both round to 1,000,000,000 ns and
    // nothing remains of the cut.
    EXPECT_EQ(outcome(export_timeline(std::vector<VideoSegment>{{1.0, 1.0000000001, 1}})),
              "The video cut is shorter than one nanosecond");
    // Cuts that pass the plan cannot overflow; overlapping ones given directly can.
    EXPECT_EQ(outcome(export_timeline(std::vector<VideoSegment>{{0, 1.8e10, 1}, {0, 1.8e10, 1}})),
              "Video timeline is too long");
}

TEST(ExportTimeline, SecondsToNanoseconds) {
    EXPECT_EQ(seconds_to_nanoseconds(12.3).value(), 12'300'000'000u);
    EXPECT_EQ(seconds_to_nanoseconds(-0.0).value(), 0u);
    EXPECT_EQ(seconds_to_nanoseconds(0.0000000005).value(), 1u);  // half away from zero
    // The last whole second that fits: the largest 64-bit value is 18,446,744,073.709551615 s in
    // nanoseconds.
    EXPECT_EQ(seconds_to_nanoseconds(18'446'744'073.0).value(), 18'446'744'073'000'000'000u);
    // The last value lies just above that limit. -1e-9 is a real negative of one nanosecond and is
    // refused, unlike the negative zero above.
    for (double bad : {-1e-9, kNaN, kInf, 18'446'744'073.709553})
        EXPECT_EQ(outcome(seconds_to_nanoseconds(bad)), "Video time is outside the supported range") << bad;
}

TEST(ExportTimeline, OnlyPlainCutsAreExported) {
    const std::string refused =
        "Linux export supports normal-speed cuts only; speed changes, effects, privacy masks, annotations and "
        "stickers are not supported";
    // The gap between these cuts is fine; what matters is speed 1 and zero for both counts. Each
    // case below breaks one of the three.
    const std::vector<VideoSegment> plain = {{0, 1, 1}, {2, 3, 1}};
    EXPECT_EQ(outcome(check_plain_cuts(plain, 0, 0)), "ok");
    EXPECT_EQ(outcome(check_plain_cuts(std::vector<VideoSegment>{{0, 1, 2}}, 0, 0)), refused);
    EXPECT_EQ(outcome(check_plain_cuts(plain, 1, 0)), refused);
    EXPECT_EQ(outcome(check_plain_cuts(plain, 0, 1)), refused);
}

TEST(ExportTimeline, OutputSizeOfEachPreset) {
    struct Case {
        ExportSize source;
        ExportPreset preset;
        ExportSize expected;
    };
    // The longer side is brought down to the preset's limit, the other follows in proportion, and
    // both end on an even number: 2160 × 1080 / 3840 = 607.5 becomes 606, and 2160 × 720 / 3840 =
    // 405 becomes 404. Original only drops odd pixels, so 3 × 3 gives 2 × 2.
    const std::vector<Case> cases = {
        {{3840, 2160}, ExportPreset::Share, {1080, 606}},
        {{3840, 2160}, ExportPreset::Small, {720, 404}},
        {{3840, 2160}, ExportPreset::Original, {3840, 2160}},
        {{1001, 601}, ExportPreset::Original, {1000, 600}},
        {{1080, 1920}, ExportPreset::Share, {606, 1080}},  // portrait, already measured upright
        {{640, 480}, ExportPreset::Share, {640, 480}},     // never enlarged
        {{3, 3}, ExportPreset::Original, {2, 2}},
        // The longer side reaches the limit exactly, where a float scale falls just short of it.
        {{1142, 642}, ExportPreset::Small, {720, 404}},
        {{2140, 1204}, ExportPreset::Share, {1080, 606}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(export_output_size(c.source, c.preset), c.expected)
            << c.source.width << "x" << c.source.height << " " << records::export_preset_name(c.preset);
    }
}

}  // namespace
}  // namespace vexo::media
