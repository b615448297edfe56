// The annotation editor's tool settings (annotation-appearance.json and the page's copy): 18 keys
// with their defaults and ranges, the file's lenient-about-absence but strict-about-content
// reading, and the partial update the page sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexo/records/annotation.h"
#include "vexo/records/forms.h"

namespace vexo::records {

struct AnnotationAppearance {
    ColorPreset color_preset = ColorPreset::Cherry;
    TextBackgroundStyle text_background_style = TextBackgroundStyle::Transparent;
    LabelDirection label_direction = LabelDirection::Left;
    MosaicIntensity mosaic_intensity = MosaicIntensity::Standard;
    MosaicStyle mosaic_style = MosaicStyle::Pixel;
    MosaicShape mosaic_shape = MosaicShape::Brush;
    std::uint16_t pen_width = 3;
    std::uint16_t shape_width = 3;
    std::uint16_t text_font_size = 18;
    std::uint16_t mosaic_brush_diameter = 20;
    std::uint16_t callout_size = 36;
    CalloutStyle callout_style = CalloutStyle::Filled;
    ColorPreset watermark_color = ColorPreset::Black;
    std::uint16_t watermark_font_size = 28;
    std::uint16_t watermark_opacity = 20;
    std::int16_t watermark_rotation = -30;
    WatermarkMode watermark_mode = WatermarkMode::Tiled;
    std::uint16_t watermark_spacing = 80;
    bool operator==(const AnnotationAppearance&) const = default;
};

// Every setting optional: absent (missing or null) keeps the current value.
struct AnnotationAppearancePatch {
    std::optional<ColorPreset> color_preset;
    std::optional<TextBackgroundStyle> text_background_style;
    std::optional<LabelDirection> label_direction;
    std::optional<MosaicIntensity> mosaic_intensity;
    std::optional<MosaicStyle> mosaic_style;
    std::optional<MosaicShape> mosaic_shape;
    std::optional<std::uint16_t> pen_width;
    std::optional<std::uint16_t> shape_width;
    std::optional<std::uint16_t> text_font_size;
    std::optional<std::uint16_t> mosaic_brush_diameter;
    std::optional<std::uint16_t> callout_size;
    std::optional<CalloutStyle> callout_style;
    std::optional<ColorPreset> watermark_color;
    std::optional<std::uint16_t> watermark_font_size;
    std::optional<std::uint16_t> watermark_opacity;
    std::optional<std::int16_t> watermark_rotation;
    std::optional<WatermarkMode> watermark_mode;
    std::optional<std::uint16_t> watermark_spacing;
};

AnnotationAppearance default_annotation_appearance();
// Strict; every key may be missing (its default), none may be null; an array of at most 18 values
// in key order. Not yet normalised.
Result<AnnotationAppearance, Error> read_annotation_appearance(const Reader& r, const Node& node);
Result<AnnotationAppearance, Error> deserialize_annotation_appearance(std::string_view text);
// What setup keeps: the file's normalised appearance, or the defaults when the file is missing or
// does not read (nothing of a bad file is kept, nothing is reported).
AnnotationAppearance annotation_appearance_from_file(const std::optional<std::string>& text);
AnnotationAppearance normalize_annotation_appearance(AnnotationAppearance appearance);

// Strict; an array must hold exactly 18 values, null leaving a setting unchanged.
Result<AnnotationAppearancePatch, Error> deserialize_annotation_appearance_patch(const Reader& r, const Node& node);
AnnotationAppearance apply_annotation_appearance_patch(AnnotationAppearance current,
                                                       const AnnotationAppearancePatch& patch);

void write_annotation_appearance(Writer& w, const AnnotationAppearance& appearance);
std::string serialize_annotation_appearance(const AnnotationAppearance& appearance);         // compact
std::string serialize_annotation_appearance_pretty(const AnnotationAppearance& appearance);  // the file
Result<std::string, std::string> serialize_annotation_appearance_response(
    const Result<AnnotationAppearance, std::string>& outcome);

}  // namespace vexo::records
