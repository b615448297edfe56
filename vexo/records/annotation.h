// Annotation records: geometry and colours, the eight mark kinds tagged by "kind", the annotation
// document with its value-tree form, and the records that carry a document while it is edited.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexo/records/forms.h"
#include "vexo/records/recording.h"

namespace vexo::records {

struct AnnotationPoint {
    double x = 0, y = 0;
    bool operator==(const AnnotationPoint&) const = default;
};
struct AnnotationRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AnnotationRect&) const = default;
};
struct AnnotationSize {
    double width = 0, height = 0;
    bool operator==(const AnnotationSize&) const = default;
};
struct AnnotationPixelSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const AnnotationPixelSize&) const = default;
};

enum class ColorPreset : std::uint8_t { Violet, Cherry, Orange, Yellow, Mint, Blue, White, Black };
enum class WatermarkMode : std::uint8_t { Single, Tiled };
enum class CalloutStyle : std::uint8_t { Filled, Outline };
enum class TextBackgroundStyle : std::uint8_t { Transparent, Dark };
enum class LabelDirection : std::uint8_t { Left, Right };
enum class MosaicStyle : std::uint8_t { Pixel, Blur };
enum class MosaicIntensity : std::uint8_t { Soft, Standard, Strong };
enum class MosaicShape : std::uint8_t { Brush, Rectangle, Ellipse };

// Value names in declaration order, for reading and writing each enumeration.
std::span<const std::string_view> enum_names(ColorPreset);
std::span<const std::string_view> enum_names(WatermarkMode);
std::span<const std::string_view> enum_names(CalloutStyle);
std::span<const std::string_view> enum_names(TextBackgroundStyle);
std::span<const std::string_view> enum_names(LabelDirection);
std::span<const std::string_view> enum_names(MosaicStyle);
std::span<const std::string_view> enum_names(MosaicIntensity);
std::span<const std::string_view> enum_names(MosaicShape);

template <class E>
std::string_view name(E value) {
    return enum_names(E{})[static_cast<std::size_t>(value)];
}
template <class E>
Result<E, Error> read_annotation_enum(const Reader& r, const Node& node) {
    return static_cast<E>(TRY(r.enumeration(node, enum_names(E{}))));
}
template <class E>
Result<std::optional<E>, Error> read_optional_annotation_enum(const Reader& r, const Node& node) {
    return r.optional(node, [&](const Node& v) { return read_annotation_enum<E>(r, v); });
}

struct WatermarkMark {
    double id = 0;
    std::string text;
    AnnotationRect rect;
    ColorPreset color = ColorPreset::Black;
    double font_size = 0, opacity = 0, rotation = 0;
    WatermarkMode mode = WatermarkMode::Tiled;
    double spacing = 0;
    bool operator==(const WatermarkMark&) const = default;
};
struct CalloutMark {
    double id = 0;
    AnnotationPoint center;
    std::uint16_t number = 0;
    std::string text;
    AnnotationRect label_rect;
    ColorPreset color = ColorPreset::Cherry;
    double size = 0, font_size = 0;
    CalloutStyle style = CalloutStyle::Filled;
    bool operator==(const CalloutMark&) const = default;
};
struct PenMark {
    double id = 0;
    std::vector<AnnotationPoint> points;
    ColorPreset color = ColorPreset::Cherry;
    double width = 0;
    bool operator==(const PenMark&) const = default;
};
struct RectangleMark {
    double id = 0;
    AnnotationRect rect;
    ColorPreset color = ColorPreset::Cherry;
    double width = 0;
    bool operator==(const RectangleMark&) const = default;
};
// Lines and arrows share their keys; only the tag differs.
template <int Tag>
struct StraightMark {
    double id = 0;
    AnnotationPoint start, end;
    ColorPreset color = ColorPreset::Cherry;
    double width = 0;
    bool operator==(const StraightMark&) const = default;
};
using LineMark = StraightMark<0>;
using ArrowMark = StraightMark<1>;
struct TextMark {
    double id = 0;
    std::string text;
    AnnotationRect rect;
    ColorPreset color = ColorPreset::Cherry;
    TextBackgroundStyle background = TextBackgroundStyle::Transparent;
    double font_size = 0;
    std::optional<LabelDirection> label_direction;
    bool operator==(const TextMark&) const = default;
};
struct MosaicMark {
    double id = 0;
    std::vector<AnnotationPoint> points;
    double brush_diameter = 0;
    MosaicIntensity intensity = MosaicIntensity::Standard;
    MosaicStyle style = MosaicStyle::Pixel;
    std::optional<MosaicShape> shape;  // absent reads as a brush path but is kept absent
    bool operator==(const MosaicMark&) const = default;
};

// Variants in declaration order: watermark, callout, pen, rectangle, line, arrow, text, mosaic.
using AnnotationMark =
    std::variant<WatermarkMark, CalloutMark, PenMark, RectangleMark, LineMark, ArrowMark, TextMark, MosaicMark>;

struct AnnotationDocument {
    std::uint8_t schema_version = 1;
    AnnotationSize canvas;
    AnnotationPixelSize source_pixels;
    std::vector<AnnotationMark> marks;
    bool operator==(const AnnotationDocument&) const = default;
};

Result<AnnotationPoint, Error> deserialize_annotation_point(const Reader& r, const Node& node);
Result<std::vector<AnnotationPoint>, Error> deserialize_annotation_points(const Reader& r, const Node& node);
Result<AnnotationRect, Error> deserialize_annotation_rect(const Reader& r, const Node& node);
Result<AnnotationSize, Error> deserialize_annotation_size(const Reader& r, const Node& node);
Result<AnnotationPixelSize, Error> deserialize_annotation_pixel_size(const Reader& r, const Node& node);
Result<AnnotationMark, Error> deserialize_annotation_mark(const Reader& r, const Node& node);
Result<AnnotationDocument, Error> read_annotation_document(const Reader& r, const Node& node);
Result<AnnotationDocument, Error> deserialize_annotation_document(std::string_view text);

void write_point(Writer& w, const AnnotationPoint& p);
void write_rect(Writer& w, const AnnotationRect& rect);
// `key` and the pixel size as {"width":w,"height":h}.
void serialize_size_field(Writer& w, std::string_view key, const AnnotationPixelSize& size);
void serialize_annotation_mark(Writer& w, const AnnotationMark& mark);
void write_annotation_document(Writer& w, const AnnotationDocument& doc);
std::string serialize_annotation_document(const AnnotationDocument& doc);
// The document as a value tree: every object's keys in ascending byte order.
json::Node annotation_document_to_json_value(const AnnotationDocument& doc);

struct PrepareCaptureAnnotationRequest {
    RectDto selection;
    std::string document_json;
};
Result<PrepareCaptureAnnotationRequest, Error> read_prepare_capture_annotation_request(const Reader& r,
                                                                                      const Node& node);

struct EditorCropPixels {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const EditorCropPixels&) const = default;
};
Result<EditorCropPixels, Error> read_editor_crop_pixels(const Reader& r, const Node& node);
// The argument `name` of a command's (canonical) argument map: missing or null gives no crop.
Result<std::optional<EditorCropPixels>, Error> deserialize_editor_crop_pixels(const Node& args,
                                                                              std::string_view name);

struct StoredAnnotationProject {
    std::uint32_t project_version = 1;
    std::string source_sha256;
    std::string rendered_sha256;
    json::Node document;  // any value; the document's value tree when written by the program
};
Result<StoredAnnotationProject, Error> deserialize_stored_annotation_project(std::string_view text);
// Indented; no final newline.
std::string serialize_stored_annotation_project(const StoredAnnotationProject& project);

}  // namespace vexo::records
