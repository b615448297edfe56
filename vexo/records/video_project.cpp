/*
 * Reads and writes the JSON of video projects, of the stored file around them and of the editor
 * state, and reads the lists of an export request. Each record type has a table of keys, and its
 * reader gets the position of a key in that table together with the value, so tables and switch
 * statements must change together. Readers nest the way the records do, from the stored file
 * through project and edit to single items, and the first error ends the read. Writers emit keys
 * in a fixed order that matches the tables.
 */
#include "vexo/records/video_project.h"

namespace vexo::records {

namespace {

using json::Field;
using json::Presence;
using json::Shape;

// These name tables list the JSON words in the order of the enumerators they stand for. The table
// is all that name_of and read_enum are given to link word and value, so a new enumerator needs
// its word at the same place.
constexpr std::string_view kPresets[] = {"original", "share", "small"};
constexpr std::string_view kEffectKinds[] = {"zoom", "mask", "spotlight", "frame", "fade"};
constexpr std::string_view kMaskStyles[] = {"solid", "blur", "pixelate"};
constexpr std::string_view kStatuses[] = {"none", "valid", "invalid"};
constexpr std::string_view kReasons[] = {"invalidDocument", "sourceChanged"};
constexpr std::string_view kAnnotationKinds[] = {"overlay", "pixelate", "blur"};

// For keys the project writers leave out when the value is empty; the readers must take such a
// record back, so the keys cannot be required.
constexpr Presence kTrailing = Presence::OptionalDefaulted;

// A key's place in its table is the number the reader switches on: "schemaVersion" is 0 and
// "playhead" is 5. Inserting or moving a key shifts the numbers of those after it.
constexpr Field kProjectFields[] = {{"schemaVersion"}, {"sourceSize"}, {"sourceDuration"},
                                    {"edit"},          {"preset"},     {"playhead"}};
constexpr Shape kProjectShape{"struct VideoProject", kProjectFields, true};
constexpr Field kEditFields[] = {{"segments"}, {"effects"}, {"annotations"}, {"stickers"}};
// The last argument is true for the project, stored file and identity shapes, and false for the
// export request shapes, which are the lenient ones.
constexpr Shape kEditShape{"struct VideoEdit", kEditFields, true};
constexpr Field kSegmentFields[] = {{"start"}, {"end"}, {"speed", kTrailing}};
constexpr Shape kSegmentShape{"struct ProjectSegment", kSegmentFields, true};
constexpr Field kEffectFields[] = {{"id"}, {"kind"}, {"start"}, {"end"}, {"x"}, {"y"}, {"width"}, {"height"},
                                   {"maskStyle", kTrailing}, {"strength", kTrailing}, {"transition", kTrailing},
                                   {"color", kTrailing}, {"layer", kTrailing}};
constexpr Shape kEffectShape{"struct ProjectEffect", kEffectFields, true};
constexpr Field kAnnotationFields[] = {{"id"}, {"start"}, {"end"}, {"mark"}, {"layer", kTrailing}};
constexpr Shape kAnnotationShape{"struct ProjectAnnotation", kAnnotationFields, true};
constexpr Field kStickerFields[] = {{"id"}, {"start"}, {"end"}, {"x"}, {"y"}, {"width"}, {"height"},
                                    {"dataUrl"}, {"layer", kTrailing}};
constexpr Shape kStickerShape{"struct ProjectSticker", kStickerFields, true};

// "duration" has a different presence from the trailing project keys because write_identity emits
// it every time, as null when there is no value.
constexpr Field kIdentityFields[] = {{"assetId"}, {"filename"}, {"createdAt"}, {"pixelWidth"}, {"pixelHeight"},
                                     {"duration", Presence::Optional}, {"bytes"}, {"modifiedSeconds"},
                                     {"modifiedNanos"}};
constexpr Shape kIdentityShape{"struct VideoSourceIdentity", kIdentityFields, true};
constexpr Field kStoredFields[] = {{"version"}, {"libraryId"}, {"source"}, {"project"}};
constexpr Shape kStoredShape{"struct StoredVideoProject", kStoredFields, true};

constexpr Field kExportSegmentFields[] = {{"start"}, {"end"}, {"speed", Presence::Defaulted}};
constexpr Shape kExportSegmentShape{"struct VideoSegment", kExportSegmentFields, false};
// Unlike kEffectFields there is no "id", so each shared key sits one place lower: "maskStyle" is 7
// here and 8 there.
constexpr Field kExportEffectFields[] = {{"kind"}, {"start"}, {"end"}, {"x"}, {"y"}, {"width"}, {"height"},
                                         {"maskStyle", Presence::Defaulted}, {"strength", Presence::Defaulted},
                                         {"transition", Presence::Defaulted}, {"color", Presence::Defaulted},
                                         {"layer", Presence::Defaulted}};
constexpr Shape kExportEffectShape{"struct VideoEffect", kExportEffectFields, false};
constexpr Field kExportAnnotationFields[] = {{"start"}, {"end"}, {"x"}, {"y"}, {"width"}, {"height"},
                                             {"kind"}, {"imageBase64"}, {"amount"}, {"layer", Presence::Defaulted}};
constexpr Shape kExportAnnotationShape{"struct VideoAnnotation", kExportAnnotationFields, false};

template <class I>
Result<std::optional<I>, Error> opt_int(const Reader& r, const Node& v) {
    return read_opt_integer<I>(r, v);
}

// A failed TRY inside the callback leaves only the callback; the outer TRY on record passes the
// error to the caller, and the half-filled segment is dropped. The other record readers work the
// same way. Whether end lies after start is not looked at.
Result<ProjectSegment, Error> read_segment(const Reader& r, const Node& node) {
    ProjectSegment s;
    TRY(r.record(node, kSegmentShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: s.start = TRY(r.real(v)); break;
            case 1: s.end = TRY(r.real(v)); break;
            case 2: s.speed = TRY(read_opt_real(r, v)); break;
        }
        return {};
    }));
    return s;
}

Result<ProjectEffect, Error> read_effect(const Reader& r, const Node& node) {
    ProjectEffect e;
    // Targets of the six plain numbers, in the order of their keys in kEffectFields.
    double* reals[] = {&e.start, &e.end, &e.x, &e.y, &e.width, &e.height};
    TRY(r.record(node, kEffectShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: e.id = TRY(r.string(v)); break;
            case 1: e.kind = TRY(deserialize_video_effect_kind(r, v)); break;
            // optional handles an absent value and calls the inner reader for a present one, so an
            // effect without a mask style stays distinct from one with "solid".
            case 8: e.mask_style = TRY(r.optional(v, [&](const Node& x) { return deserialize_mask_style(r, x); })); break;
            case 9: e.strength = TRY(read_opt_real(r, v)); break;
            case 10: e.transition = TRY(read_opt_real(r, v)); break;
            case 11: e.color = TRY(opt_int<std::uint32_t>(r, v)); break;
            case 12: e.layer = TRY(opt_int<std::int32_t>(r, v)); break;
            // Keys 2 to 7 land here, so "width", key 6, goes to reals[4], which is e.width. Any
            // key added to the table needs a case of its own, or its number would index past the
            // six entries.
            default: *reals[f - 2] = TRY(r.real(v)); break;
        }
        return {};
    }));
    return e;
}

Result<ProjectAnnotation, Error> read_annotation(const Reader& r, const Node& node) {
    ProjectAnnotation a;
    TRY(r.record(node, kAnnotationShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: a.id = TRY(r.string(v)); break;
            case 1: a.start = TRY(r.real(v)); break;
            case 2: a.end = TRY(r.real(v)); break;
            case 3: a.mark = TRY(deserialize_annotation_mark(r, v)); break;
            case 4: a.layer = TRY(opt_int<std::int32_t>(r, v)); break;
        }
        return {};
    }));
    return a;
}

Result<ProjectSticker, Error> read_sticker(const Reader& r, const Node& node) {
    ProjectSticker s;
    // Same scheme as in read_effect, but the numbers start at key 1 because a sticker has no kind:
    // "height" is key 6 and goes to reals[5].
    double* reals[] = {&s.start, &s.end, &s.x, &s.y, &s.width, &s.height};
    TRY(r.record(node, kStickerShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: s.id = TRY(r.string(v)); break;
            case 7: s.data_url = TRY(r.string(v)); break;
            case 8: s.layer = TRY(opt_int<std::int32_t>(r, v)); break;
            default: *reals[f - 1] = TRY(r.real(v)); break;
        }
        return {};
    }));
    return s;
}

Result<VideoEdit, Error> read_edit(const Reader& r, const Node& node) {
    VideoEdit e;
    TRY(r.record(node, kEditShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: e.segments = TRY(r.array(v, [&](const Node& x) { return read_segment(r, x); })); break;
            case 1: e.effects = TRY(r.array(v, [&](const Node& x) { return read_effect(r, x); })); break;
            // Annotations and stickers go through the public list readers, so a list read alone
            // and one inside a project obey the same rules.
            case 2: e.annotations = TRY(deserialize_project_annotations(r, v)); break;
            case 3: e.stickers = TRY(deserialize_project_stickers(r, v)); break;
        }
        return {};
    }));
    return e;
}

// Tests for presence, not for zero: layer 0 is written as 0, and only an empty layer drops the
// key.
void write_layer_if(Writer& w, const std::optional<std::int32_t>& layer) {
    if (layer) w.key("layer").i64(*layer);
}

// Lists are written in vector order and an empty list as an empty array, since the four keys of an
// edit are required when it is read back.
void write_edit(Writer& w, const VideoEdit& e) {
    w.begin_object();
    w.key("segments").begin_array();
    for (const ProjectSegment& s : e.segments) {
        w.begin_object().key("start").real(s.start).key("end").real(s.end);
        write_real_if(w, "speed", s.speed);
        w.end_object();
    }
    w.end_array();
    w.key("effects").begin_array();
    for (const ProjectEffect& x : e.effects) {
        w.begin_object();
        w.key("id").string(x.id);
        w.key("kind").string(effect_kind_name(x.kind));
        w.key("start").real(x.start).key("end").real(x.end);
        w.key("x").real(x.x).key("y").real(x.y).key("width").real(x.width).key("height").real(x.height);
        if (x.mask_style) w.key("maskStyle").string(mask_style_name(*x.mask_style));
        write_real_if(w, "strength", x.strength);
        write_real_if(w, "transition", x.transition);
        // A color of 0 is a value and is written; only an empty optional leaves the key out.
        if (x.color) w.key("color").u64(*x.color);
        write_layer_if(w, x.layer);
        w.end_object();
    }
    w.end_array();
    w.key("annotations").begin_array();
    for (const ProjectAnnotation& a : e.annotations) {
        w.begin_object();
        w.key("id").string(a.id);
        w.key("start").real(a.start).key("end").real(a.end);
        // The key and its value are written by separate calls, so nothing may be written between
        // them.
        w.key("mark");
        serialize_annotation_mark(w, a.mark);
        write_layer_if(w, a.layer);
        w.end_object();
    }
    w.end_array();
    w.key("stickers").begin_array();
    for (const ProjectSticker& s : e.stickers) {
        w.begin_object();
        w.key("id").string(s.id);
        w.key("start").real(s.start).key("end").real(s.end);
        w.key("x").real(s.x).key("y").real(s.y).key("width").real(s.width).key("height").real(s.height);
        w.key("dataUrl").string(s.data_url);
        write_layer_if(w, s.layer);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Shared by the digest input and the stored file, so both hold the source in the same form. All
// nine keys are written each time; changing their order or the form of a number changes the digest
// of sources that did not change.
void write_identity(Writer& w, const VideoSourceIdentity& id) {
    w.begin_object();
    w.key("assetId");
    write_uuid(w, id.asset_id);
    w.key("filename").string(id.filename);
    w.key("createdAt").real(id.created_at);
    w.key("pixelWidth").i64(id.pixel_width);
    w.key("pixelHeight").i64(id.pixel_height);
    // Null rather than a missing key, so that an unknown duration also has one fixed spelling.
    write_real_or_null(w, "duration", id.duration);
    w.key("bytes").u64(id.bytes);
    w.key("modifiedSeconds").u64(id.modified_seconds);
    w.key("modifiedNanos").u64(id.modified_nanos);
    w.end_object();
}

}  // namespace

std::string_view export_preset_name(ExportPreset p) { return name_of(p, kPresets); }
std::string_view effect_kind_name(EffectKind k) { return name_of(k, kEffectKinds); }
std::string_view mask_style_name(MaskStyle s) { return name_of(s, kMaskStyles); }
std::string_view video_annotation_kind_name(VideoAnnotationKind k) { return name_of(k, kAnnotationKinds); }

Result<ExportPreset, Error> deserialize_export_preset(const Reader& r, const Node& node) {
    return read_enum<ExportPreset>(r, node, kPresets);
}
Result<EffectKind, Error> deserialize_video_effect_kind(const Reader& r, const Node& node) {
    return read_enum<EffectKind>(r, node, kEffectKinds);
}
Result<MaskStyle, Error> deserialize_mask_style(const Reader& r, const Node& node) {
    return read_enum<MaskStyle>(r, node, kMaskStyles);
}
Result<VideoAnnotationKind, Error> deserialize_video_annotation_kind(const Reader& r, const Node& node) {
    return read_enum<VideoAnnotationKind>(r, node, kAnnotationKinds);
}

Result<std::vector<ProjectAnnotation>, Error> deserialize_project_annotations(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& x) { return read_annotation(r, x); });
}

Result<std::vector<ProjectSticker>, Error> deserialize_project_stickers(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& x) { return read_sticker(r, x); });
}

// Checks form only. Any schemaVersion that fits in 8 bits is accepted, 2 as readily as 1, and
// neither the playhead nor the segment times are compared with sourceDuration; a caller that
// depends on such relations has to test them.
Result<VideoProject, Error> read_video_project(const Reader& r, const Node& node) {
    VideoProject p;
    TRY(r.record(node, kProjectShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: p.schema_version = TRY(r.integer<std::uint8_t>(v)); break;
            case 1: p.source_size = TRY(deserialize_annotation_pixel_size(r, v)); break;
            case 2: p.source_duration = TRY(r.real(v)); break;
            case 3: p.edit = TRY(read_edit(r, v)); break;
            case 4: p.preset = TRY(deserialize_export_preset(r, v)); break;
            case 5: p.playhead = TRY(r.real(v)); break;
        }
        return {};
    }));
    return p;
}

// Text and already parsed values both go through read_video_project, so a document is judged by
// the same rules whichever way it comes in.
Result<VideoProject, Error> deserialize_video_project(std::string_view text) {
    return json::read_text(text, read_video_project);
}

Result<VideoProject, Error> deserialize_video_project_value(const Node& value) {
    return json::read_value(value, read_video_project);
}

// Writes one complete object and no key before it, so it can serve as a whole document or as the
// value after a "project" key.
void write_video_project(Writer& w, const VideoProject& p) {
    w.begin_object();
    w.key("schemaVersion").u64(p.schema_version);
    serialize_size_field(w, "sourceSize", p.source_size);
    w.key("sourceDuration").real(p.source_duration);
    w.key("edit");
    write_edit(w, p.edit);
    w.key("preset").string(export_preset_name(p.preset));
    w.key("playhead").real(p.playhead);
    w.end_object();
}

void serialize_video_project(std::string& out, const VideoProject& p) {
    Writer w(out);
    write_video_project(w, p);
}

// The two optional parts differ on purpose in form: "project" is present each time, null when
// there is none, while "reason" appears only when set. A default state with an empty revision
// gives {"state":"none","revision":"","project":null}.
std::string serialize_video_project_state(const VideoProjectState& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("state").string(name_of(s.state, kStatuses));
    w.key("revision").string(s.revision);
    w.key("project");
    if (s.project) write_video_project(w, *s.project); else w.null();
    if (s.reason) w.key("reason").string(name_of(*s.reason, kReasons));
    w.end_object();
    return out;
}

Result<VideoSourceIdentity, Error> deserialize_video_source_identity(const Reader& r, const Node& node) {
    VideoSourceIdentity id;
    TRY(r.record(node, kIdentityShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: id.asset_id = TRY(read_uuid(r, v)); break;
            case 1: id.filename = TRY(r.string(v)); break;
            case 2: id.created_at = TRY(r.real(v)); break;
            case 3: id.pixel_width = TRY(r.integer<std::int64_t>(v)); break;
            case 4: id.pixel_height = TRY(r.integer<std::int64_t>(v)); break;
            // An absent duration stays empty rather than becoming 0, and so is written back as
            // null.
            case 5: id.duration = TRY(read_opt_real(r, v)); break;
            case 6: id.bytes = TRY(r.integer<std::uint64_t>(v)); break;
            case 7: id.modified_seconds = TRY(r.integer<std::uint64_t>(v)); break;
            case 8: id.modified_nanos = TRY(r.integer<std::uint32_t>(v)); break;
        }
        return {};
    }));
    return id;
}

void serialize_video_source_identity(std::string& out, const VideoSourceIdentity& identity) {
    Writer w(out);
    write_identity(w, identity);
}

// The file's own version and the project's schemaVersion are separate numbers; both are read here
// and neither is compared with a supported value.
Result<StoredVideoProject, Error> read_stored_video_project(const Reader& r, const Node& node) {
    StoredVideoProject s;
    TRY(r.record(node, kStoredShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: s.version = TRY(r.integer<std::uint8_t>(v)); break;
            case 1: s.library_id = TRY(read_uuid(r, v)); break;
            // An error in the source or in the project fails the whole read, so a caller never
            // gets an identity without its project.
            case 2: s.source = TRY(deserialize_video_source_identity(r, v)); break;
            case 3: s.project = TRY(read_video_project(r, v)); break;
        }
        return {};
    }));
    return s;
}

Result<StoredVideoProject, Error> deserialize_stored_video_project(std::string_view text) {
    return json::read_text(text, read_stored_video_project);
}

// Key order follows kStoredFields, and the nested objects come from the same writers that serve
// them alone, so the "source" part has the text that serialize_video_source_identity gives.
std::string serialize_stored_video_project(const StoredVideoProject& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("version").u64(s.version);
    w.key("libraryId");
    write_uuid(w, s.library_id);
    w.key("source");
    write_identity(w, s.source);
    w.key("project");
    write_video_project(w, s.project);
    w.end_object();
    return out;
}

Result<std::vector<VideoSegment>, Error> deserialize_video_segments(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& item) -> Result<VideoSegment, Error> {
        VideoSegment s;
        // All three keys are numbers, so the key number is the index itself: 0 start, 1 end, 2
        // speed. A segment without "speed" keeps the 1.0 set by VideoSegment.
        double* slots[] = {&s.start, &s.end, &s.speed};
        TRY(r.record(item, kExportSegmentShape, [&](std::size_t f, const Node& v) -> Status {
            *slots[f] = TRY(r.real(v));
            return {};
        }));
        return s;
    });
}

// Reads into plain fields instead of optionals, so a missing trailing key leaves the default of
// VideoEffect. An effect without "strength" and "layer" comes out with 0.5 and -1.
Result<std::vector<VideoEffect>, Error> deserialize_video_effects(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& item) -> Result<VideoEffect, Error> {
        VideoEffect e;
        double* reals[] = {&e.start, &e.end, &e.x, &e.y, &e.width, &e.height};
        TRY(r.record(item, kExportEffectShape, [&](std::size_t f, const Node& v) -> Status {
            switch (f) {
                case 0: e.kind = TRY(deserialize_video_effect_kind(r, v)); break;
                // Called without the optional wrapper that read_effect uses, which is why null is
                // refused here.
                case 7: e.mask_style = TRY(deserialize_mask_style(r, v)); break;
                case 8: e.strength = TRY(r.real(v)); break;
                case 9: e.transition = TRY(r.real(v)); break;
                case 10: e.color = TRY(r.integer<std::uint32_t>(v)); break;
                case 11: e.layer = TRY(r.integer<std::int32_t>(v)); break;
                // Keys 1 to 6 land here: "start" is key 1 and goes to reals[0], "height" is key 6
                // and goes to reals[5].
                default: *reals[f - 1] = TRY(r.real(v)); break;
            }
            return {};
        }));
        return e;
    });
}

Result<std::vector<VideoAnnotation>, Error> deserialize_video_annotation(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& item) -> Result<VideoAnnotation, Error> {
        VideoAnnotation a;
        double* reals[] = {&a.start, &a.end, &a.x, &a.y, &a.width, &a.height};
        TRY(r.record(item, kExportAnnotationShape, [&](std::size_t f, const Node& v) -> Status {
            switch (f) {
                case 6: a.kind = TRY(deserialize_video_annotation_kind(r, v)); break;
                case 7: a.image_base64 = TRY(r.string(v)); break;
                case 8: a.amount = TRY(r.real(v)); break;
                case 9: a.layer = TRY(r.integer<std::int32_t>(v)); break;
                // The numbers come first in this table, so keys 0 to 5 index reals directly,
                // without the shift the effect reader needs.
                default: *reals[f] = TRY(r.real(v)); break;
            }
            return {};
        }));
        return a;
    });
}

}  // namespace vexo::records
