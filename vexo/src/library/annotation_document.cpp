/*
 * Checks, parses and encodes the annotation document of an edited image. Validation tests the
 * document's own fields first and then walks the marks: check_mark applies the rules of the mark's
 * type and reports how much text and how many points it adds, and the caller keeps the totals and
 * the set of ids. Parsing validates what it read, encoding validates before it writes, and the
 * canvas check validates before it compares with the image. The first rule broken decides the
 * message.
 */
#include "vexo/src/library/annotation_document.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace vexo::core {
namespace {

using namespace records;

constexpr std::string_view kTooLarge = "The annotation document is too large.";
constexpr std::string_view kInvalid = "The annotation document is invalid.";
constexpr std::string_view kVersion = "The annotation document version is unsupported.";
constexpr std::string_view kCanvas = "The annotation canvas dimensions are invalid.";
constexpr std::string_view kSource = "The annotation source dimensions are invalid.";
constexpr std::string_view kTooManyMarks = "The annotation document contains too many marks.";
constexpr std::string_view kWatermarkText = "Watermark text must be 512 characters or fewer.";
constexpr std::string_view kRect = "The annotation rectangle is invalid.";
constexpr std::string_view kSize = "The annotation mark size is invalid.";
constexpr std::string_view kWatermarkStyle = "The watermark style is invalid.";
constexpr std::string_view kDense = "Watermark is too dense. Increase its size or spacing.";
constexpr std::string_view kNumber = "The annotation number is invalid.";
constexpr std::string_view kPoint = "The annotation point is invalid.";
constexpr std::string_view kPointList = "The annotation point list is invalid.";
constexpr std::string_view kText = "The annotation text is invalid.";
constexpr std::string_view kCorners = "A mosaic shape needs two corners.";
constexpr std::string_view kId = "The annotation mark id is invalid.";
constexpr std::string_view kTooManyPoints = "The annotation document contains too many points.";
constexpr std::string_view kTooMuchText = "The annotation document contains too much text.";
constexpr std::string_view kImageMismatch = "The annotation document does not match the edited image.";
constexpr std::string_view kCanvasMismatch = "The annotation canvas does not match the edited image.";
constexpr std::string_view kEncode = "The annotation document could not be encoded.";

using Check = Result<void, std::string>;

Check fail(std::string_view message) { return err(std::string(message)); }

Check point_rule(const AnnotationPoint& p) {
    auto ok = [](double v) { return std::isfinite(v) && std::fabs(v) <= ANNOTATION_MAX_COORDINATE; };
    if (!ok(p.x) || !ok(p.y)) return fail(kPoint);
    return {};
}

Check point_list_rule(const std::vector<AnnotationPoint>& points) {
    if (points.empty() || points.size() > ANNOTATION_MAX_POINTS) return fail(kPointList);
    for (const auto& p : points) TRY(point_rule(p));
    return {};
}

// strict demands a real area, as for a watermark; otherwise a width or height of zero passes, so a
// flat rectangle is accepted. x and y may be negative, width and height may not.
Check rect_rule(const AnnotationRect& r, bool strict) {
    const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
    if (!finite || std::fabs(r.x) > ANNOTATION_MAX_COORDINATE || std::fabs(r.y) > ANNOTATION_MAX_COORDINATE ||
        r.width > ANNOTATION_MAX_COORDINATE || r.height > ANNOTATION_MAX_COORDINATE)
        return fail(kRect);
    if (strict ? !(r.width > 0 && r.height > 0) : !(r.width >= 0 && r.height >= 0)) return fail(kRect);
    return {};
}

Check size_rule(double v) {
    if (!std::isfinite(v) || !(v > 0) || v > ANNOTATION_MAX_MARK_SIZE) return fail(kSize);
    return {};
}

// Sums over all marks so far: check_mark updates copies itself, validate_annotation_document adds
// points and text from the MarkLoad.
struct Totals {
    std::uint64_t copies = 0;
    std::size_t points = 0;
    std::size_t text = 0;
};

// What one mark adds to the running totals once its own rules passed.
struct MarkLoad {
    std::size_t points = 0;
    std::size_t text = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Comparing with max - b avoids the wrap: for a = max - 1 and b = 5, max - 5 is below a and
    // the result is max.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Result<MarkLoad, std::string> check_mark(const AnnotationDocument& doc, const AnnotationMark& mark, Totals& totals) {
    // Text totals stop counting just past the document limit: anything more fails the same way.
    constexpr std::size_t kTextLimit = ANNOTATION_MAX_TEXT_UNITS;
    return std::visit(
        [&](const auto& m) -> Result<MarkLoad, std::string> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, WatermarkMark>) {
                const std::size_t units = utf16_units(m.text, WATERMARK_MAX_TEXT_UNITS);
                if (units > WATERMARK_MAX_TEXT_UNITS) return err(std::string(kWatermarkText));
                TRY(rect_rule(m.rect, true));
                TRY(size_rule(m.font_size));
                if (!std::isfinite(m.opacity) || m.opacity < 0 || m.opacity > 1 || !std::isfinite(m.rotation) ||
                    m.rotation < -180 || m.rotation > 180 || !std::isfinite(m.spacing) || m.spacing < 16 ||
                    m.spacing > 4096)
                    return err(std::string(kWatermarkStyle));
                // A mark that is not tiled counts as one copy; a tiled one by how often its grid
                // meets the canvas.
                std::uint64_t copies = 1;
                if (m.mode == WatermarkMode::Tiled)
                    copies = TRY(check_watermark_density(m.rect, m.rotation, m.spacing, doc.canvas.width,
                                                         doc.canvas.height));
                // The total covers the whole document, so several tiled marks that each pass alone
                // can still be refused together.
                totals.copies = saturating_add(totals.copies, copies);
                if (totals.copies > WATERMARK_MAX_COPIES) return err(std::string(kDense));
                return MarkLoad{0, units};
            } else if constexpr (std::is_same_v<T, CalloutMark>) {
                if (m.number < 1 || m.number > 999) return err(std::string(kNumber));
                TRY(point_rule(m.center));
                TRY(rect_rule(m.label_rect, false));
                TRY(size_rule(m.size));
                TRY(size_rule(m.font_size));
                // A callout's text has no test of its own: too long a text comes back as limit + 1
                // units and fails the document total as too much text.
                return MarkLoad{0, utf16_units(m.text, kTextLimit)};
            } else if constexpr (std::is_same_v<T, PenMark>) {
                TRY(size_rule(m.width));
                TRY(point_list_rule(m.points));
                return MarkLoad{m.points.size(), 0};
            } else if constexpr (std::is_same_v<T, RectangleMark>) {
                TRY(size_rule(m.width));
                TRY(rect_rule(m.rect, false));
                return MarkLoad{};
            } else if constexpr (std::is_same_v<T, LineMark> || std::is_same_v<T, ArrowMark>) {
                TRY(size_rule(m.width));
                TRY(point_rule(m.start));
                TRY(point_rule(m.end));
                return MarkLoad{};
            } else if constexpr (std::is_same_v<T, TextMark>) {
                const std::size_t units = utf16_units(m.text, kTextLimit);
                if (units > kTextLimit) return err(std::string(kText));
                TRY(rect_rule(m.rect, false));
                TRY(size_rule(m.font_size));
                return MarkLoad{0, units};
            } else {
                // A new mark type stops the build here until it gets a branch with its own rules.
                static_assert(std::is_same_v<T, MosaicMark>);
                TRY(size_rule(m.brush_diameter));
                TRY(point_list_rule(m.points));
                // A mark without a shape, or with Brush, may have any accepted number of points;
                // other shapes need exactly two.
                if (m.shape && *m.shape != MosaicShape::Brush && m.points.size() != 2)
                    return err(std::string(kCorners));
                return MarkLoad{m.points.size(), 0};
            }
        },
        mark);
}

double mark_id(const AnnotationMark& mark) {
    return std::visit([](const auto& m) { return m.id; }, mark);
}

}  // namespace

// Counts UTF-16 units from UTF-8 bytes without decoding: each lead byte is one unit, and one from
// 0xF0 up is two, as its character needs a surrogate pair. One character each of 1, 2 and 4 bytes
// gives 1 + 1 + 2 = 4. The text is taken to be valid UTF-8.
std::size_t utf16_units(std::string_view text, std::size_t limit) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
        if (units > limit) return limit + 1;
    }
    return units;
}

Result<std::uint64_t, std::string> check_watermark_density(const AnnotationRect& rect, double rotation,
                                                           double spacing, double canvas_width,
                                                           double canvas_height) {
    const double theta = rotation * M_PI / 180.0;
    // Used for the width and height of the upright box around the turned mark: at 90 degrees a 100
    // x 20 mark takes 20 x 100.
    const double c = std::fabs(std::cos(theta)), n = std::fabs(std::sin(theta));
    const double bw = rect.width * c + rect.height * n;
    const double bh = rect.height * c + rect.width * n;
    const double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    const double px = bw + spacing, py = bh + spacing;
    // Counts the steps k for which a box centred at centre + k * pitch touches 0 to extent. For a
    // 100 x 20 mark at 0,0 with spacing 50 on a 1000 x 500 canvas, pitch 150 gives k 0 to 6 across
    // and pitch 70 gives 0 to 7 down, so 7 * 8 = 56 copies.
    auto count = [](double box, double centre, double pitch, double extent) {
        // The 1e-9 counts a copy that just touches an edge even when rounding puts it slightly
        // outside.
        const double first = std::ceil((-box / 2 - centre) / pitch - 1e-9);
        const double last = std::floor((extent + box / 2 - centre) / pitch + 1e-9);
        return std::max(last - first + 1, 0.0);
    };
    const double copies = count(bw, cx, px, canvas_width) * count(bh, cy, py, canvas_height);
    // This test has to come before the cast, since converting a NaN, an infinity or a too large
    // double to an integer is undefined.
    if (!std::isfinite(copies) || copies > WATERMARK_MAX_COPIES_PER_MARK) return err(std::string(kDense));
    return static_cast<std::uint64_t>(copies);
}

Result<void, std::string> validate_annotation_document(const AnnotationDocument& doc) {
    if (doc.schema_version != 1) return fail(kVersion);
    for (double v : {doc.canvas.width, doc.canvas.height})
        if (!std::isfinite(v) || !(v > 0) || v > ANNOTATION_MAX_DIMENSION) return fail(kCanvas);
    for (std::uint32_t v : {doc.source_pixels.width, doc.source_pixels.height})
        if (v < 1 || v > ANNOTATION_MAX_DIMENSION) return fail(kSource);
    if (doc.marks.size() > ANNOTATION_MAX_MARKS) return fail(kTooManyMarks);

    Totals totals;
    std::unordered_set<double> seen;
    seen.reserve(doc.marks.size());
    for (const auto& mark : doc.marks) {
        const MarkLoad load = TRY(check_mark(doc, mark, totals));
        double id = mark_id(mark);
        // NaN must be refused before the insert: it equals nothing, so the set would never report
        // it as a duplicate.
        if (!std::isfinite(id) || id < 0 || id > ANNOTATION_MAX_ID) return fail(kId);
        if (id == 0) id = 0;  // negative zero is the same id as zero
        if (!seen.insert(id).second) return fail(kId);
        if (load.text > std::numeric_limits<std::size_t>::max() - totals.text) return fail(kTooMuchText);
        totals.text += load.text;
        totals.points += load.points;
        // Totals are tested after each mark, so the walk ends at the first mark that goes over.
        if (totals.points > ANNOTATION_MAX_POINTS) return fail(kTooManyPoints);
        if (totals.text > ANNOTATION_MAX_TEXT_UNITS) return fail(kTooMuchText);
    }
    return {};
}

Result<AnnotationDocument, std::string> parse_annotation_document(std::string_view text) {
    // Empty text gets the same answer as text over the limit, and neither reaches the parser.
    if (text.empty() || text.size() > ANNOTATION_MAX_BYTES) return err(std::string(kTooLarge));
    auto doc = deserialize_annotation_document(text);
    if (!doc.ok()) return err(std::string(kInvalid));
    TRY(validate_annotation_document(doc.value()));
    return std::move(doc).value();
}

Result<void, std::string> validate_annotation_canvas(const AnnotationDocument& doc, std::int64_t width,
                                                     std::int64_t height) {
    TRY(validate_annotation_document(doc));
    constexpr std::int64_t kMax = 4'294'967'295;
    // The range test comes before the casts, because a negative size would turn into a huge
    // unsigned one.
    if (width < 1 || width > kMax || height < 1 || height > kMax ||
        doc.source_pixels.width != static_cast<std::uint64_t>(width) ||
        doc.source_pixels.height != static_cast<std::uint64_t>(height))
        return fail(kImageMismatch);
    const double ratio = doc.canvas.width / doc.canvas.height;
    const double image = static_cast<double>(width) / static_cast<double>(height);
    // The canvas may differ from the image in size but not in shape: 1000 x 500 fits 2000 x 1000,
    // both 2. The allowed difference grows with ratios above 1 and stays at the bare tolerance for
    // 1 and below.
    if (!std::isfinite(ratio) || std::fabs(ratio - image) > std::max(std::fabs(image), 1.0) * ANNOTATION_ASPECT_TOLERANCE)
        return fail(kCanvasMismatch);
    return {};
}

Result<std::string, std::string> encode_annotation_document(const AnnotationDocument& doc) {
    TRY(validate_annotation_document(doc));
    std::string out;
    out.reserve(128);
    try {
        json::Writer w(out);
        write_annotation_document(w, doc);
    } catch (...) {
        return err(std::string(kEncode));
    }
    // The same limit as for parsing, so an encoded document is not refused there for its size.
    if (out.size() > ANNOTATION_MAX_BYTES) return err(std::string(kTooLarge));
    return out;
}

}  // namespace vexo::core
