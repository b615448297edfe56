/*
 * Reads and writes the smaller records kept beside the library: tag edits, pending recordings with
 * their import proofs, and status texts for the interface. Readers pair a constexpr field table
 * with a switch over positions in it, and enum names come from one table used in both directions
 * where both exist. A pending recording is appended to the caller's string in indented form; the
 * other serializers return a new compact string.
 */
#include "vexo/records/library_side.h"

#include <cmath>

namespace vexo::records {

namespace {

using json::Field;
using json::Presence;
using json::Shape;

// The variant number is a position in this table. It also selects the entry of kTagEditShapes and
// the case in deserialize_asset_tag_edit, so all three keep the order add, remove, rename.
constexpr std::string_view kTagEditKinds[] = {"add", "remove", "rename"};
constexpr json::Union kTagEditUnion{"internally tagged enum AssetTagEdit", kTagEditKinds};
constexpr Field kTagFields[] = {{"tag"}};
constexpr Field kRenameFields[] = {{"from"}, {"to"}};
constexpr Shape kTagEditShapes[] = {
    {"struct variant AssetTagEdit::Add", kTagFields, false},
    {"struct variant AssetTagEdit::Remove", kTagFields, false},
    {"struct variant AssetTagEdit::Rename", kRenameFields, false},
};

// These three tables follow the order of their enums, because name_of and read_enum match a name
// to an enumerator by position.
constexpr std::string_view kTagActions[] = {"add", "addExisting", "remove"};
constexpr std::string_view kSupportFolders[] = {"settings", "logs", "errors", "temporary"};
constexpr std::string_view kAvailability[] = {"ready", "unavailable", "migrating"};

// Positions are the case numbers in read_proof; serialize_pending_recording writes the proof's
// keys in the same order.
constexpr Field kProofFields[] = {{"kind"}, {"filename"}, {"byteLen"}, {"sha256"}};
constexpr Shape kProofShape{"struct ImportedAssetProof", kProofFields, true};

// Positions are the case numbers in read_pending_recording. The entries marked Optional or
// Defaulted may be missing from the text, while serialize_pending_recording writes all eleven.
constexpr Field kPendingFields[] = {
    {"schemaVersion"}, {"id"},      {"filename"}, {"createdAt"},
    {"pixelWidth"},    {"pixelHeight"},
    {"duration", Presence::Optional},
    {"byteLen"},       {"sha256"},
    {"imported", Presence::Defaulted},
    {"importedAsset", Presence::Optional},
};
constexpr Shape kPendingShape{"struct PendingRecording", kPendingFields, false};

Result<ImportedAssetProof, Error> read_proof(const Reader& r, const Node& node) {
    ImportedAssetProof p;
    TRY(r.record(node, kProofShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            // Shares the item reader's rule for kinds, so a proof naming longImage is also read as
            // Image.
            case 0: p.kind = TRY(read_asset_kind(r, v)); break;
            case 1: p.filename = TRY(r.string(v)); break;
            case 2: p.byte_len = TRY(r.integer<std::uint64_t>(v)); break;
            case 3: p.sha256 = TRY(r.string(v)); break;
        }
        return {};
    }));
    return p;
}

}  // namespace

// The edit is internally tagged: the variant's name sits in the same object as its fields. That is
// why the tag's name is handed to record together with the shape, and why the fields are read
// through the inner reader that tagged supplies.
Result<AssetTagEdit, Error> deserialize_asset_tag_edit(const Reader& r, const Node& node) {
    AssetTagEdit edit;
    TRY(r.tagged(node, kTagEditUnion, [&](std::size_t variant, const Reader& inner, const Node& n) -> Status {
        const Shape& shape = kTagEditShapes[variant];
        // Two slots serve all variants. For a rename from "a" to "b", field 0 fills first and
        // field 1 fills second; add and remove have a single field, so second stays empty and is
        // not used.
        std::string first, second;
        TRY(inner.record(n, shape, [&](std::size_t f, const Node& v) -> Status {
            (f == 0 ? first : second) = TRY(inner.string(v));
            return {};
        }, kTagEditUnion.tag));
        switch (variant) {
            case 0: edit = TagAdd{std::move(first)}; break;
            case 1: edit = TagRemove{std::move(first)}; break;
            // Stands for variant 2. A fourth kind added to the tables would also land here and
            // become a rename until it gets its own case.
            default: edit = TagRename{std::move(first), std::move(second)}; break;
        }
        return {};
    }));
    return edit;
}

Result<TagEditAction, Error> deserialize_tag_edit_action(const Reader& r, const Node& node) {
    return read_enum<TagEditAction>(r, node, kTagActions);
}
std::string_view tag_edit_action_name(TagEditAction action) { return name_of(action, kTagActions); }

Result<SupportFolder, Error> deserialize_support_folder(const Reader& r, const Node& node) {
    return read_enum<SupportFolder>(r, node, kSupportFolders);
}
std::string_view support_folder_name(SupportFolder folder) { return name_of(folder, kSupportFolders); }

// Reads the importedAsset value, which serialize_pending_recording writes as null when there is no
// proof.
Result<std::optional<ImportedAssetProof>, Error> deserialize_imported_asset_proof(const Reader& r, const Node& node) {
    return r.optional(node, [&](const Node& v) { return read_proof(r, v); });
}

// Only the shape and types are read here. The schema version is stored without being compared with
// a supported one, and imported is not matched against imported_asset, so those decisions belong
// to the caller.
Result<PendingRecording, Error> read_pending_recording(const Reader& r, const Node& node) {
    PendingRecording m;
    TRY(r.record(node, kPendingShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: m.schema_version = TRY(r.integer<std::uint8_t>(v)); break;
            case 1: m.id = TRY(read_uuid(r, v)); break;
            case 2: m.filename = TRY(r.string(v)); break;
            case 3: m.created_at = TRY(r.real(v)); break;
            case 4: m.pixel_width = TRY(r.integer<std::int64_t>(v)); break;
            case 5: m.pixel_height = TRY(r.integer<std::int64_t>(v)); break;
            case 6: m.duration = TRY(read_opt_real(r, v)); break;
            case 7: m.byte_len = TRY(r.integer<std::uint64_t>(v)); break;
            case 8: m.sha256 = TRY(r.string(v)); break;
            case 9: m.imported = TRY(r.boolean(v)); break;
            case 10: m.imported_asset = TRY(deserialize_imported_asset_proof(r, v)); break;
        }
        return {};
    }));
    return m;
}

Result<PendingRecording, Error> deserialize_pending_recording(std::string_view text) {
    return json::read_text(text, read_pending_recording);
}

Result<void, Error> serialize_pending_recording(std::string& out, const PendingRecording& m) {
    // append_real would write null for such a number, but createdAt is a required real when read
    // back, so the record could not be loaded again. The test runs before the writer exists, so a
    // refusal leaves out unchanged.
    if (!std::isfinite(m.created_at)) {
        return err(write_error("recording " + m.id.to_string() + " has a createdAt that is not a finite number"));
    }
    Writer w(out, json::Style::Indented);
    w.begin_object();
    w.key("schemaVersion").u64(m.schema_version);
    w.key("id");
    write_uuid(w, m.id);
    w.key("filename").string(m.filename);
    w.key("createdAt").real(m.created_at);
    w.key("pixelWidth").i64(m.pixel_width);
    w.key("pixelHeight").i64(m.pixel_height);
    // Absent values are written as null here, unlike in the library index, where the key is left
    // out.
    write_real_or_null(w, "duration", m.duration);
    w.key("byteLen").u64(m.byte_len);
    w.key("sha256").string(m.sha256);
    w.key("imported").boolean(m.imported);
    // The key is written before the branch, so both the object and the null complete the same
    // entry.
    w.key("importedAsset");
    if (m.imported_asset) {
        const ImportedAssetProof& p = *m.imported_asset;
        w.begin_object();
        w.key("kind").string(asset_kind_name(p.kind));
        w.key("filename").string(p.filename);
        w.key("byteLen").u64(p.byte_len);
        w.key("sha256").string(p.sha256);
        w.end_object();
    } else {
        w.null();
    }
    w.end_object();
    return {};
}

void write_library_status(Writer& w, const LibraryStatus& s) {
    w.begin_object();
    w.key("locationLabel").string(s.location_label);
    w.key("isDefault").boolean(s.is_default);
    w.key("availability").string(name_of(s.availability, kAvailability));
    w.end_object();
}

std::string serialize_library_status(const LibraryStatus& s) { return compact_text(write_library_status, s); }

std::string serialize_recording_save_jobs(std::span<const RecordingSaveJob> jobs) {
    std::string out;
    Writer w(out);
    w.begin_array();
    for (const RecordingSaveJob& j : jobs) {
        w.begin_object();
        w.key("id").string(j.id);
        w.key("kind").string(j.is_gif ? "gif" : "video");
        // A save job holds its creation time as text, so it goes out as a JSON string; in a
        // pending recording the same key is a number.
        w.key("createdAt").string(j.created_at);
        write_real_or_null(w, "duration", j.duration);
        w.key("pixelWidth").i64(j.pixel_width);
        w.key("pixelHeight").i64(j.pixel_height);
        w.end_object();
    }
    w.end_array();
    return out;
}

void write_gif_conversion_state(Writer& w, const GifConversionState& s) {
    w.begin_object();
    w.key("id").string(s.id);
    w.key("isConverting").boolean(s.is_converting);
    w.key("phase").string(s.phase);
    // Absent progress or error is written as null, so the object has the same five keys in every
    // phase.
    write_real_or_null(w, "progress", s.progress);
    write_string_or_null(w, "error", s.error);
    w.end_object();
}

std::string serialize_gif_conversion_state(const GifConversionState& s) { return compact_text(write_gif_conversion_state, s); }

std::string serialize_gif_conversion_states(std::span<const GifConversionState> states) {
    return compact_array_text(write_gif_conversion_state, states);
}

std::string serialize_string_list(std::span<const std::string> texts) {
    std::string out;
    Writer w(out);
    w.begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
    return out;
}

// Keeps a missing text apart from an empty one: the first gives null, the second a pair of quotes.
std::string serialize_optional_string(const std::optional<std::string>& text) {
    std::string out;
    Writer w(out);
    if (text) w.string(*text); else w.null();
    return out;
}

std::string serialize_string(std::string_view text) {
    std::string out;
    // The temporary writer holds only a reference to out, so the text remains after it is gone. As
    // the outermost value, the string gets no separator or indentation.
    Writer(out).string(text);
    return out;
}

}  // namespace vexo::records
