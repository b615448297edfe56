#include "vexo/records/annotation_appearance.h"

#include <algorithm>

namespace vexo::records {

namespace {

using json::Field;
using json::Presence;
using json::Shape;

#define VEXO_APPEARANCE_KEYS(P)                                                                          \
    {"colorPreset", P}, {"textBackgroundStyle", P}, {"labelDirection", P}, {"mosaicIntensity", P},      \
        {"mosaicStyle", P}, {"mosaicShape", P}, {"penWidth", P}, {"shapeWidth", P}, {"textFontSize", P}, \
        {"mosaicBrushDiameter", P}, {"calloutSize", P}, {"calloutStyle", P}, {"watermarkColor", P},     \
        {"watermarkFontSize", P}, {"watermarkOpacity", P}, {"watermarkRotation", P}, {"watermarkMode", P}, \
        {"watermarkSpacing", P}

constexpr Field kFileFields[] = {VEXO_APPEARANCE_KEYS(Presence::Defaulted)};
constexpr Shape kFileShape{"struct AnnotationAppearance", kFileFields, true};
constexpr Field kPatchFields[] = {VEXO_APPEARANCE_KEYS(Presence::Optional)};
constexpr Shape kPatchShape{"struct AnnotationAppearancePatch", kPatchFields, true};
#undef VEXO_APPEARANCE_KEYS

// Reads key `f`'s value into the matching member of `a`; the appearance and the patch share it,
// the patch through optional members.
template <class Target, class Slot>
Status read_setting(const Reader& r, const Node& v, std::size_t f, Target& a, Slot slot) {
    auto e = [&](auto& member) -> Status {
        using M = std::remove_reference_t<decltype(slot(member))>;
        if constexpr (std::is_enum_v<M>) slot(member) = TRY(read_annotation_enum<M>(r, v));
        else slot(member) = TRY(r.integer<M>(v));
        return {};
    };
    switch (f) {
        case 0: return e(a.color_preset);
        case 1: return e(a.text_background_style);
        case 2: return e(a.label_direction);
        case 3: return e(a.mosaic_intensity);
        case 4: return e(a.mosaic_style);
        case 5: return e(a.mosaic_shape);
        case 6: return e(a.pen_width);
        case 7: return e(a.shape_width);
        case 8: return e(a.text_font_size);
        case 9: return e(a.mosaic_brush_diameter);
        case 10: return e(a.callout_size);
        case 11: return e(a.callout_style);
        case 12: return e(a.watermark_color);
        case 13: return e(a.watermark_font_size);
        case 14: return e(a.watermark_opacity);
        case 15: return e(a.watermark_rotation);
        case 16: return e(a.watermark_mode);
        case 17: return e(a.watermark_spacing);
    }
    return {};
}

// An optional member as the plain value it will hold, so read_setting sees its type.
template <class T>
T& emplace_ref(std::optional<T>& o) {
    return o.emplace();
}

std::uint16_t width_in(std::uint16_t v, std::uint16_t max) { return v == 0 ? 1 : std::min(v, max); }
template <class T>
T clamp_in(T v, T lo, T hi) {
    return std::clamp(v, lo, hi);
}
template <class T>
void lay(T& target, const std::optional<T>& v) {
    if (v) target = *v;
}

}  // namespace

AnnotationAppearance default_annotation_appearance() { return {}; }

Result<AnnotationAppearance, Error> read_annotation_appearance(const Reader& r, const Node& node) {
    AnnotationAppearance a;
    TRY(r.record(node, kFileShape, [&](std::size_t f, const Node& v) {
        return read_setting(r, v, f, a, [](auto& m) -> auto& { return m; });
    }));
    return a;
}

Result<AnnotationAppearance, Error> deserialize_annotation_appearance(std::string_view text) {
    return json::read_text(text, read_annotation_appearance);
}

AnnotationAppearance annotation_appearance_from_file(const std::optional<std::string>& text) {
    if (!text) return default_annotation_appearance();
    auto read = deserialize_annotation_appearance(*text);
    return read.ok() ? normalize_annotation_appearance(*read) : default_annotation_appearance();
}

AnnotationAppearance normalize_annotation_appearance(AnnotationAppearance a) {
    a.pen_width = width_in(a.pen_width, 24);
    a.shape_width = width_in(a.shape_width, 16);
    a.text_font_size = clamp_in<std::uint16_t>(a.text_font_size, 12, 64);
    a.mosaic_brush_diameter = clamp_in<std::uint16_t>(a.mosaic_brush_diameter, 12, 120);
    a.callout_size = clamp_in<std::uint16_t>(a.callout_size, 24, 72);
    a.watermark_font_size = clamp_in<std::uint16_t>(a.watermark_font_size, 12, 128);
    a.watermark_opacity = std::min<std::uint16_t>(a.watermark_opacity, 100);
    a.watermark_rotation = clamp_in<std::int16_t>(a.watermark_rotation, -180, 180);
    a.watermark_spacing = clamp_in<std::uint16_t>(a.watermark_spacing, 16, 512);
    return a;
}

Result<AnnotationAppearancePatch, Error> deserialize_annotation_appearance_patch(const Reader& r, const Node& node) {
    AnnotationAppearancePatch p;
    TRY(r.record(node, kPatchShape, [&](std::size_t f, const Node& v) -> Status {
        if (v.kind == json::Kind::Null) return {};
        return read_setting(r, v, f, p, [](auto& m) -> auto& { return emplace_ref(m); });
    }));
    return p;
}

AnnotationAppearance apply_annotation_appearance_patch(AnnotationAppearance a, const AnnotationAppearancePatch& p) {
    lay(a.color_preset, p.color_preset);
    lay(a.text_background_style, p.text_background_style);
    lay(a.label_direction, p.label_direction);
    lay(a.mosaic_intensity, p.mosaic_intensity);
    lay(a.mosaic_style, p.mosaic_style);
    lay(a.mosaic_shape, p.mosaic_shape);
    lay(a.pen_width, p.pen_width);
    lay(a.shape_width, p.shape_width);
    lay(a.text_font_size, p.text_font_size);
    lay(a.mosaic_brush_diameter, p.mosaic_brush_diameter);
    lay(a.callout_size, p.callout_size);
    lay(a.callout_style, p.callout_style);
    lay(a.watermark_color, p.watermark_color);
    lay(a.watermark_font_size, p.watermark_font_size);
    lay(a.watermark_opacity, p.watermark_opacity);
    lay(a.watermark_rotation, p.watermark_rotation);
    lay(a.watermark_mode, p.watermark_mode);
    lay(a.watermark_spacing, p.watermark_spacing);
    return normalize_annotation_appearance(a);
}

void write_annotation_appearance(Writer& w, const AnnotationAppearance& a) {
    w.begin_object();
    w.key("colorPreset").string(name(a.color_preset));
    w.key("textBackgroundStyle").string(name(a.text_background_style));
    w.key("labelDirection").string(name(a.label_direction));
    w.key("mosaicIntensity").string(name(a.mosaic_intensity));
    w.key("mosaicStyle").string(name(a.mosaic_style));
    w.key("mosaicShape").string(name(a.mosaic_shape));
    w.key("penWidth").u64(a.pen_width);
    w.key("shapeWidth").u64(a.shape_width);
    w.key("textFontSize").u64(a.text_font_size);
    w.key("mosaicBrushDiameter").u64(a.mosaic_brush_diameter);
    w.key("calloutSize").u64(a.callout_size);
    w.key("calloutStyle").string(name(a.callout_style));
    w.key("watermarkColor").string(name(a.watermark_color));
    w.key("watermarkFontSize").u64(a.watermark_font_size);
    w.key("watermarkOpacity").u64(a.watermark_opacity);
    w.key("watermarkRotation").i64(a.watermark_rotation);
    w.key("watermarkMode").string(name(a.watermark_mode));
    w.key("watermarkSpacing").u64(a.watermark_spacing);
    w.end_object();
}

std::string serialize_annotation_appearance(const AnnotationAppearance& a) {
    return compact_text(write_annotation_appearance, a);
}

std::string serialize_annotation_appearance_pretty(const AnnotationAppearance& a) {
    return indented_text(write_annotation_appearance, a);
}

Result<std::string, std::string> serialize_annotation_appearance_response(
    const Result<AnnotationAppearance, std::string>& outcome) {
    if (!outcome.ok()) return err(outcome.error());
    return serialize_annotation_appearance(outcome.value());
}

}  // namespace vexo::records
