#include "vexo/records/annotation.h"

namespace vexo::records {

namespace {

using json::Field;
using json::Presence;
using json::Shape;

constexpr std::string_view kColors[] = {"violet", "cherry", "orange", "yellow", "mint", "blue", "white", "black"};
constexpr std::string_view kWatermarkModes[] = {"single", "tiled"};
constexpr std::string_view kCalloutStyles[] = {"filled", "outline"};
constexpr std::string_view kBackgrounds[] = {"transparent", "dark"};
constexpr std::string_view kDirections[] = {"left", "right"};
constexpr std::string_view kMosaicStyles[] = {"pixel", "blur"};
constexpr std::string_view kIntensities[] = {"soft", "standard", "strong"};
constexpr std::string_view kMosaicShapes[] = {"brush", "rectangle", "ellipse"};

constexpr Field kPointFields[] = {{"x"}, {"y"}};
constexpr Shape kPointShape{"struct AnnotationPoint", kPointFields, true};
constexpr Field kRectFields[] = {{"x"}, {"y"}, {"width"}, {"height"}};
constexpr Shape kRectShape{"struct AnnotationRect", kRectFields, true};
constexpr Field kSizeFields[] = {{"width"}, {"height"}};
constexpr Shape kSizeShape{"struct AnnotationSize", kSizeFields, true};
constexpr Shape kPixelSizeShape{"struct AnnotationPixelSize", kSizeFields, true};

constexpr std::string_view kMarkTags[] = {"watermark", "callout", "pen", "rectangle", "line", "arrow", "text", "mosaic"};
constexpr json::Union kMarkUnion{"internally tagged enum AnnotationMark", kMarkTags};

constexpr Field kWatermarkFields[] = {{"id"}, {"text"}, {"rect"}, {"color"}, {"fontSize"},
                                      {"opacity"}, {"rotation"}, {"mode"}, {"spacing"}};
constexpr Field kCalloutFields[] = {{"id"}, {"center"}, {"number"}, {"text"}, {"labelRect"},
                                    {"color"}, {"size"}, {"fontSize"}, {"style"}};
constexpr Field kPenFields[] = {{"id"}, {"points"}, {"color"}, {"width"}};
constexpr Field kRectangleFields[] = {{"id"}, {"rect"}, {"color"}, {"width"}};
constexpr Field kLineFields[] = {{"id"}, {"start"}, {"end"}, {"color"}, {"width"}};
constexpr Field kTextFields[] = {{"id"}, {"text"}, {"rect"}, {"color"}, {"background"}, {"fontSize"},
                                 {"labelDirection", Presence::OptionalDefaulted}};
constexpr Field kMosaicFields[] = {{"id"}, {"points"}, {"brushDiameter"}, {"intensity"}, {"style"},
                                   {"shape", Presence::OptionalDefaulted}};
constexpr Shape kMarkShapes[] = {
    {"struct variant AnnotationMark::Watermark", kWatermarkFields, true},
    {"struct variant AnnotationMark::Callout", kCalloutFields, true},
    {"struct variant AnnotationMark::Pen", kPenFields, true},
    {"struct variant AnnotationMark::Rectangle", kRectangleFields, true},
    {"struct variant AnnotationMark::Line", kLineFields, true},
    {"struct variant AnnotationMark::Arrow", kLineFields, true},
    {"struct variant AnnotationMark::Text", kTextFields, true},
    {"struct variant AnnotationMark::Mosaic", kMosaicFields, true},
};

constexpr Field kDocumentFields[] = {{"schemaVersion"}, {"canvas"}, {"sourcePixels"}, {"marks"}};
constexpr Shape kDocumentShape{"struct AnnotationDocument", kDocumentFields, true};

constexpr Field kPrepareFields[] = {{"selection"}, {"documentJson"}};
constexpr Shape kPrepareShape{"struct PrepareCaptureAnnotationRequest", kPrepareFields, true};
constexpr Shape kCropShape{"struct EditorCropPixels", kRectFields, true};
constexpr Field kStoredFields[] = {{"projectVersion"}, {"sourceSha256"}, {"renderedSha256"}, {"document"}};
constexpr Shape kStoredShape{"struct StoredAnnotationProject", kStoredFields, true};

template <class Mark>
Result<Mark, Error> read_straight(const Reader& r, const Node& n, const Shape& shape) {
    Mark m;
    TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: m.id = TRY(r.real(v)); break;
            case 1: m.start = TRY(deserialize_annotation_point(r, v)); break;
            case 2: m.end = TRY(deserialize_annotation_point(r, v)); break;
            case 3: m.color = TRY(read_annotation_enum<ColorPreset>(r, v)); break;
            case 4: m.width = TRY(r.real(v)); break;
        }
        return {};
    }, kMarkUnion.tag));
    return m;
}

Result<AnnotationMark, Error> read_variant(std::size_t variant, const Reader& r, const Node& n) {
    const Shape& shape = kMarkShapes[variant];
    const std::string_view tag = kMarkUnion.tag;
    switch (variant) {
        case 0: {
            WatermarkMark m;
            TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: m.id = TRY(r.real(v)); break;
                    case 1: m.text = TRY(r.string(v)); break;
                    case 2: m.rect = TRY(deserialize_annotation_rect(r, v)); break;
                    case 3: m.color = TRY(read_annotation_enum<ColorPreset>(r, v)); break;
                    case 4: m.font_size = TRY(r.real(v)); break;
                    case 5: m.opacity = TRY(r.real(v)); break;
                    case 6: m.rotation = TRY(r.real(v)); break;
                    case 7: m.mode = TRY(read_annotation_enum<WatermarkMode>(r, v)); break;
                    case 8: m.spacing = TRY(r.real(v)); break;
                }
                return {};
            }, tag));
            return AnnotationMark{std::move(m)};
        }
        case 1: {
            CalloutMark m;
            TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: m.id = TRY(r.real(v)); break;
                    case 1: m.center = TRY(deserialize_annotation_point(r, v)); break;
                    case 2: m.number = TRY(r.integer<std::uint16_t>(v)); break;
                    case 3: m.text = TRY(r.string(v)); break;
                    case 4: m.label_rect = TRY(deserialize_annotation_rect(r, v)); break;
                    case 5: m.color = TRY(read_annotation_enum<ColorPreset>(r, v)); break;
                    case 6: m.size = TRY(r.real(v)); break;
                    case 7: m.font_size = TRY(r.real(v)); break;
                    case 8: m.style = TRY(read_annotation_enum<CalloutStyle>(r, v)); break;
                }
                return {};
            }, tag));
            return AnnotationMark{std::move(m)};
        }
        case 2: {
            PenMark m;
            TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: m.id = TRY(r.real(v)); break;
                    case 1: m.points = TRY(deserialize_annotation_points(r, v)); break;
                    case 2: m.color = TRY(read_annotation_enum<ColorPreset>(r, v)); break;
                    case 3: m.width = TRY(r.real(v)); break;
                }
                return {};
            }, tag));
            return AnnotationMark{std::move(m)};
        }
        case 3: {
            RectangleMark m;
            TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: m.id = TRY(r.real(v)); break;
                    case 1: m.rect = TRY(deserialize_annotation_rect(r, v)); break;
                    case 2: m.color = TRY(read_annotation_enum<ColorPreset>(r, v)); break;
                    case 3: m.width = TRY(r.real(v)); break;
                }
                return {};
            }, tag));
            return AnnotationMark{std::move(m)};
        }
        case 4: return AnnotationMark{TRY(read_straight<LineMark>(r, n, shape))};
        case 5: return AnnotationMark{TRY(read_straight<ArrowMark>(r, n, shape))};
        case 6: {
            TextMark m;
            TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: m.id = TRY(r.real(v)); break;
                    case 1: m.text = TRY(r.string(v)); break;
                    case 2: m.rect = TRY(deserialize_annotation_rect(r, v)); break;
                    case 3: m.color = TRY(read_annotation_enum<ColorPreset>(r, v)); break;
                    case 4: m.background = TRY(read_annotation_enum<TextBackgroundStyle>(r, v)); break;
                    case 5: m.font_size = TRY(r.real(v)); break;
                    case 6: m.label_direction = TRY(read_optional_annotation_enum<LabelDirection>(r, v)); break;
                }
                return {};
            }, tag));
            return AnnotationMark{std::move(m)};
        }
        default: {
            MosaicMark m;
            TRY(r.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: m.id = TRY(r.real(v)); break;
                    case 1: m.points = TRY(deserialize_annotation_points(r, v)); break;
                    case 2: m.brush_diameter = TRY(r.real(v)); break;
                    case 3: m.intensity = TRY(read_annotation_enum<MosaicIntensity>(r, v)); break;
                    case 4: m.style = TRY(read_annotation_enum<MosaicStyle>(r, v)); break;
                    case 5: m.shape = TRY(read_optional_annotation_enum<MosaicShape>(r, v)); break;
                }
                return {};
            }, tag));
            return AnnotationMark{std::move(m)};
        }
    }
}

template <class Mark>
void write_straight(Writer& w, const Mark& m) {
    w.key("id").real(m.id);
    w.key("start");
    write_point(w, m.start);
    w.key("end");
    write_point(w, m.end);
    w.key("color").string(name(m.color));
    w.key("width").real(m.width);
}

void write_points(Writer& w, const std::vector<AnnotationPoint>& points) {
    w.begin_array();
    for (const auto& p : points) write_point(w, p);
    w.end_array();
}

}  // namespace

std::span<const std::string_view> enum_names(ColorPreset) { return kColors; }
std::span<const std::string_view> enum_names(WatermarkMode) { return kWatermarkModes; }
std::span<const std::string_view> enum_names(CalloutStyle) { return kCalloutStyles; }
std::span<const std::string_view> enum_names(TextBackgroundStyle) { return kBackgrounds; }
std::span<const std::string_view> enum_names(LabelDirection) { return kDirections; }
std::span<const std::string_view> enum_names(MosaicStyle) { return kMosaicStyles; }
std::span<const std::string_view> enum_names(MosaicIntensity) { return kIntensities; }
std::span<const std::string_view> enum_names(MosaicShape) { return kMosaicShapes; }

Result<AnnotationPoint, Error> deserialize_annotation_point(const Reader& r, const Node& node) {
    AnnotationPoint p;
    TRY(r.record(node, kPointShape, [&](std::size_t f, const Node& v) -> Status {
        (f == 0 ? p.x : p.y) = TRY(r.real(v));
        return {};
    }));
    return p;
}

Result<std::vector<AnnotationPoint>, Error> deserialize_annotation_points(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& v) { return deserialize_annotation_point(r, v); });
}

Result<AnnotationRect, Error> deserialize_annotation_rect(const Reader& r, const Node& node) {
    AnnotationRect rect;
    double* slots[] = {&rect.x, &rect.y, &rect.width, &rect.height};
    TRY(r.record(node, kRectShape, [&](std::size_t f, const Node& v) -> Status {
        *slots[f] = TRY(r.real(v));
        return {};
    }));
    return rect;
}

Result<AnnotationSize, Error> deserialize_annotation_size(const Reader& r, const Node& node) {
    AnnotationSize s;
    TRY(r.record(node, kSizeShape, [&](std::size_t f, const Node& v) -> Status {
        (f == 0 ? s.width : s.height) = TRY(r.real(v));
        return {};
    }));
    return s;
}

Result<AnnotationPixelSize, Error> deserialize_annotation_pixel_size(const Reader& r, const Node& node) {
    AnnotationPixelSize s;
    TRY(r.record(node, kPixelSizeShape, [&](std::size_t f, const Node& v) -> Status {
        (f == 0 ? s.width : s.height) = TRY(r.integer<std::uint32_t>(v));
        return {};
    }));
    return s;
}

Result<AnnotationMark, Error> deserialize_annotation_mark(const Reader& r, const Node& node) {
    std::optional<AnnotationMark> mark;
    TRY(r.tagged(node, kMarkUnion, [&](std::size_t variant, const Reader& inner, const Node& n) -> Status {
        mark = TRY(read_variant(variant, inner, n));
        return {};
    }));
    return std::move(*mark);
}

Result<AnnotationDocument, Error> read_annotation_document(const Reader& r, const Node& node) {
    AnnotationDocument d;
    TRY(r.record(node, kDocumentShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: d.schema_version = TRY(r.integer<std::uint8_t>(v)); break;
            case 1: d.canvas = TRY(deserialize_annotation_size(r, v)); break;
            case 2: d.source_pixels = TRY(deserialize_annotation_pixel_size(r, v)); break;
            case 3: d.marks = TRY(r.array(v, [&](const Node& m) { return deserialize_annotation_mark(r, m); })); break;
        }
        return {};
    }));
    return d;
}

Result<AnnotationDocument, Error> deserialize_annotation_document(std::string_view text) {
    return json::read_text(text, read_annotation_document);
}

void write_point(Writer& w, const AnnotationPoint& p) {
    w.begin_object().key("x").real(p.x).key("y").real(p.y).end_object();
}

void write_rect(Writer& w, const AnnotationRect& r) {
    w.begin_object();
    w.key("x").real(r.x).key("y").real(r.y).key("width").real(r.width).key("height").real(r.height);
    w.end_object();
}

void serialize_size_field(Writer& w, std::string_view key, const AnnotationPixelSize& size) {
    w.key(key).begin_object().key("width").u64(size.width).key("height").u64(size.height).end_object();
}

void serialize_annotation_mark(Writer& w, const AnnotationMark& mark) {
    w.begin_object();
    w.key("kind").string(kMarkTags[mark.index()]);
    std::visit([&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, WatermarkMark>) {
            w.key("id").real(m.id).key("text").string(m.text).key("rect");
            write_rect(w, m.rect);
            w.key("color").string(name(m.color)).key("fontSize").real(m.font_size);
            w.key("opacity").real(m.opacity).key("rotation").real(m.rotation);
            w.key("mode").string(name(m.mode)).key("spacing").real(m.spacing);
        } else if constexpr (std::is_same_v<M, CalloutMark>) {
            w.key("id").real(m.id).key("center");
            write_point(w, m.center);
            w.key("number").u64(m.number).key("text").string(m.text).key("labelRect");
            write_rect(w, m.label_rect);
            w.key("color").string(name(m.color)).key("size").real(m.size).key("fontSize").real(m.font_size);
            w.key("style").string(name(m.style));
        } else if constexpr (std::is_same_v<M, PenMark>) {
            w.key("id").real(m.id).key("points");
            write_points(w, m.points);
            w.key("color").string(name(m.color)).key("width").real(m.width);
        } else if constexpr (std::is_same_v<M, RectangleMark>) {
            w.key("id").real(m.id).key("rect");
            write_rect(w, m.rect);
            w.key("color").string(name(m.color)).key("width").real(m.width);
        } else if constexpr (std::is_same_v<M, LineMark> || std::is_same_v<M, ArrowMark>) {
            write_straight(w, m);
        } else if constexpr (std::is_same_v<M, TextMark>) {
            w.key("id").real(m.id).key("text").string(m.text).key("rect");
            write_rect(w, m.rect);
            w.key("color").string(name(m.color)).key("background").string(name(m.background));
            w.key("fontSize").real(m.font_size);
            if (m.label_direction) w.key("labelDirection").string(name(*m.label_direction));
        } else {
            w.key("id").real(m.id).key("points");
            write_points(w, m.points);
            w.key("brushDiameter").real(m.brush_diameter);
            w.key("intensity").string(name(m.intensity)).key("style").string(name(m.style));
            if (m.shape) w.key("shape").string(name(*m.shape));
        }
    }, mark);
    w.end_object();
}

void write_annotation_document(Writer& w, const AnnotationDocument& d) {
    w.begin_object();
    w.key("schemaVersion").u64(d.schema_version);
    w.key("canvas").begin_object().key("width").real(d.canvas.width).key("height").real(d.canvas.height).end_object();
    serialize_size_field(w, "sourcePixels", d.source_pixels);
    w.key("marks").begin_array();
    for (const auto& m : d.marks) serialize_annotation_mark(w, m);
    w.end_array();
    w.end_object();
}

std::string serialize_annotation_document(const AnnotationDocument& d) {
    return compact_text(write_annotation_document, d);
}

json::Node annotation_document_to_json_value(const AnnotationDocument& d) {
    // The compact text read back as a canonical value: the same keys and values, numbers keep
    // their class, and every object comes out sorted by key bytes.
    auto value = json::parse_value(serialize_annotation_document(d));
    return value.ok() ? std::move(value).value() : json::Node{};
}

Result<PrepareCaptureAnnotationRequest, Error> read_prepare_capture_annotation_request(const Reader& r,
                                                                                      const Node& node) {
    PrepareCaptureAnnotationRequest req;
    TRY(r.record(node, kPrepareShape, [&](std::size_t f, const Node& v) -> Status {
        if (f == 0) req.selection = TRY(read_rect_dto(r, v));
        else req.document_json = TRY(r.string(v));
        return {};
    }));
    return req;
}

Result<EditorCropPixels, Error> read_editor_crop_pixels(const Reader& r, const Node& node) {
    EditorCropPixels c;
    std::uint32_t* slots[] = {&c.x, &c.y, &c.width, &c.height};
    TRY(r.record(node, kCropShape, [&](std::size_t f, const Node& v) -> Status {
        *slots[f] = TRY(r.integer<std::uint32_t>(v));
        return {};
    }));
    return c;
}

Result<std::optional<EditorCropPixels>, Error> deserialize_editor_crop_pixels(const Node& args,
                                                                              std::string_view name) {
    const Node* v = args.kind == json::Kind::Object ? args.find(name) : nullptr;
    if (!v || v->kind == json::Kind::Null) return std::optional<EditorCropPixels>{};
    return std::optional<EditorCropPixels>{TRY(read_editor_crop_pixels(Reader(json::Mode::Value), *v))};
}

Result<StoredAnnotationProject, Error> deserialize_stored_annotation_project(std::string_view text) {
    return json::read_text(text, [](const Reader& r, const Node& node) -> Result<StoredAnnotationProject, Error> {
        StoredAnnotationProject p;
        TRY(r.record(node, kStoredShape, [&](std::size_t f, const Node& v) -> Status {
            switch (f) {
                case 0: p.project_version = TRY(r.integer<std::uint32_t>(v)); break;
                case 1: p.source_sha256 = TRY(r.string(v)); break;
                case 2: p.rendered_sha256 = TRY(r.string(v)); break;
                case 3:
                    p.document = v;
                    p.document.key.clear();
                    json::canonicalize(p.document);
                    break;
            }
            return {};
        }));
        return p;
    });
}

std::string serialize_stored_annotation_project(const StoredAnnotationProject& p) {
    std::string out;
    Writer w(out, json::Style::Indented);
    w.begin_object();
    w.key("projectVersion").u64(p.project_version);
    w.key("sourceSha256").string(p.source_sha256);
    w.key("renderedSha256").string(p.rendered_sha256);
    w.key("document").value(p.document);
    w.end_object();
    return out;
}

}  // namespace vexo::records
