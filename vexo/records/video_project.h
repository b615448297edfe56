// Video project records: the editable project of a video item (segments, effects, annotation and
// sticker overlays, preset, playhead), the state answered to the editor, the stored file that
// wraps a project with its library and source identity, and the lists an export request carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/records/annotation.h"
#include "vexo/records/forms.h"
#include "vexo/records/uuid.h"

namespace vexo::records {

// The enumerators of these three enums are numbered from 0 and matched by position with the name
// tables in the source file, so reorder or extend both together. JSON holds the words, not the
// numbers.
enum class ExportPreset : std::uint8_t { Original, Share, Small };
enum class EffectKind : std::uint8_t { Zoom, Mask, Spotlight, Frame, Fade };
enum class MaskStyle : std::uint8_t { Solid, Blur, Pixelate };
std::string_view export_preset_name(ExportPreset p);
std::string_view effect_kind_name(EffectKind k);
std::string_view mask_style_name(MaskStyle s);
Result<ExportPreset, Error> deserialize_export_preset(const Reader& r, const Node& node);
Result<EffectKind, Error> deserialize_video_effect_kind(const Reader& r, const Node& node);
Result<MaskStyle, Error> deserialize_mask_style(const Reader& r, const Node& node);

// An empty speed is kept apart from 1.0: it is left out again on writing, and the two compare
// unequal. VideoSegment, the export form, has a plain 1.0 instead.
struct ProjectSegment {
    double start = 0, end = 0;
    std::optional<double> speed;
    bool operator==(const ProjectSegment&) const = default;
};

// The optional fields remember whether the document had a value, so reading and writing does not
// add keys. For equality, an empty strength differs from a strength of 0.
struct ProjectEffect {
    std::string id;
    EffectKind kind = EffectKind::Zoom;
    double start = 0, end = 0, x = 0, y = 0, width = 0, height = 0;
    std::optional<MaskStyle> mask_style;
    std::optional<double> strength;
    std::optional<double> transition;
    std::optional<std::uint32_t> color;
    std::optional<std::int32_t> layer;
    bool operator==(const ProjectEffect&) const = default;
};

struct ProjectAnnotation {
    std::string id;
    double start = 0, end = 0;
    AnnotationMark mark;
    std::optional<std::int32_t> layer;
    bool operator==(const ProjectAnnotation&) const = default;
};

struct ProjectSticker {
    std::string id;
    double start = 0, end = 0, x = 0, y = 0, width = 0, height = 0;
    std::string data_url;  // "data:image/png;base64,..."
    std::optional<std::int32_t> layer;
    bool operator==(const ProjectSticker&) const = default;
};

// The order of items is part of the value: it is kept in JSON, and two edits with the same items
// in another order are not equal.
struct VideoEdit {
    std::vector<ProjectSegment> segments;
    std::vector<ProjectEffect> effects;
    std::vector<ProjectAnnotation> annotations;
    std::vector<ProjectSticker> stickers;
    bool operator==(const VideoEdit&) const = default;
};

// Equality covers every field, the playhead included, so moving only the playhead makes two
// projects differ. A NaN in any number makes a project unequal even to itself.
struct VideoProject {
    // The value for a project built in code; a read replaces it with the number in the document.
    std::uint8_t schema_version = 1;
    AnnotationPixelSize source_size;
    double source_duration = 0;
    VideoEdit edit;
    ExportPreset preset = ExportPreset::Original;
    double playhead = 0;
    bool operator==(const VideoProject&) const = default;
};

// All strict, from text or from a parsed value alike; values are not checked here.
Result<VideoProject, Error> read_video_project(const Reader& r, const Node& node);
Result<VideoProject, Error> deserialize_video_project(std::string_view text);
Result<VideoProject, Error> deserialize_video_project_value(const Node& value);
// List readers for callers that hold the overlays without a whole project; read_edit uses them
// too. One bad item refuses the whole list.
Result<std::vector<ProjectAnnotation>, Error> deserialize_project_annotations(const Reader& r, const Node& node);
Result<std::vector<ProjectSticker>, Error> deserialize_project_stickers(const Reader& r, const Node& node);
// Compact; absent optional values of segments, effects and overlays are left out.
void write_video_project(Writer& w, const VideoProject& project);
void serialize_video_project(std::string& out, const VideoProject& project);

// Matched by position with the words "none", "valid" and "invalid"; the reasons below are tied to
// their words in the same way.
enum class VideoProjectStatus : std::uint8_t { None, Valid, Invalid };
enum class VideoProjectInvalidReason : std::uint8_t { InvalidDocument, SourceChanged };
// An answer to the editor that is only written, never read back here. The fields are not checked
// against each other: the writer emits whatever is set, so the code that fills it must keep state,
// project and reason in agreement.
struct VideoProjectState {
    VideoProjectStatus state = VideoProjectStatus::None;
    std::string revision;  // 64 lowercase hex digits
    std::optional<VideoProject> project;
    std::optional<VideoProjectInvalidReason> reason;
};
std::string serialize_video_project_state(const VideoProjectState& state);

// Describes the source a project was made for. Equality takes every field, so the same asset with
// another file size, name or modification time counts as a different source.
struct VideoSourceIdentity {
    Uuid asset_id;
    std::string filename;
    double created_at = 0;
    std::int64_t pixel_width = 0;
    std::int64_t pixel_height = 0;
    std::optional<double> duration;  // written as null when absent
    std::uint64_t bytes = 0;
    // Unsigned, so a time before the zero point cannot be held, and a negative number in JSON is
    // refused as out of range.
    std::uint64_t modified_seconds = 0;
    std::uint32_t modified_nanos = 0;
    bool operator==(const VideoSourceIdentity&) const = default;
};
Result<VideoSourceIdentity, Error> deserialize_video_source_identity(const Reader& r, const Node& node);
// Compact and byte-stable: it is an input of the project's revision digest.
void serialize_video_source_identity(std::string& out, const VideoSourceIdentity& identity);

// Ties a project to one library and one source. The version here belongs to this wrapper and moves
// independently of the project's schema_version.
struct StoredVideoProject {
    std::uint8_t version = 1;
    Uuid library_id;
    VideoSourceIdentity source;
    VideoProject project;
    bool operator==(const StoredVideoProject&) const = default;
};
Result<StoredVideoProject, Error> read_stored_video_project(const Reader& r, const Node& node);
Result<StoredVideoProject, Error> deserialize_stored_video_project(std::string_view text);
std::string serialize_stored_video_project(const StoredVideoProject& stored);

// Export request lists (lenient; defaults for the trailing keys; null refused everywhere).
struct VideoSegment {
    // Speed holds 1.0 when the request leaves the key out; the reader only overwrites fields whose
    // keys are present.
    double start = 0, end = 0, speed = 1.0;
    bool operator==(const VideoSegment&) const = default;
};
// The export form of ProjectEffect, without an id and with each optional replaced by a fixed
// default. The initial values below are therefore part of the request format: changing one changes
// the meaning of requests that omit the key.
struct VideoEffect {
    EffectKind kind = EffectKind::Zoom;
    double start = 0, end = 0, x = 0, y = 0, width = 0, height = 0;
    MaskStyle mask_style = MaskStyle::Solid;
    double strength = 0.5;
    double transition = 0.0;
    std::uint32_t color = 0;
    std::int32_t layer = -1;
    bool operator==(const VideoEffect&) const = default;
};
enum class VideoAnnotationKind : std::uint8_t { Overlay, Pixelate, Blur };
std::string_view video_annotation_kind_name(VideoAnnotationKind k);
Result<VideoAnnotationKind, Error> deserialize_video_annotation_kind(const Reader& r, const Node& node);
// Flat, unlike ProjectAnnotation: the mark is replaced by a rectangle, a kind, image text and an
// amount. Only layer may be omitted; image_base64 and amount are required for each kind, and the
// image text is stored without being decoded.
struct VideoAnnotation {
    double start = 0, end = 0, x = 0, y = 0, width = 0, height = 0;
    VideoAnnotationKind kind = VideoAnnotationKind::Overlay;
    std::string image_base64;
    double amount = 0;
    std::int32_t layer = -1;
    bool operator==(const VideoAnnotation&) const = default;
};
Result<std::vector<VideoSegment>, Error> deserialize_video_segments(const Reader& r, const Node& node);
Result<std::vector<VideoEffect>, Error> deserialize_video_effects(const Reader& r, const Node& node);
Result<std::vector<VideoAnnotation>, Error> deserialize_video_annotation(const Reader& r, const Node& node);

}  // namespace vexo::records
