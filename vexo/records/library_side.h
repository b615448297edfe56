// The smaller records around the library: tag edits, the recording-recovery manifest with its
// import proof, the library's status, recordings being saved, GIF conversions, the support folder
// choice, and the plain texts and lists a few library commands answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexo/records/forms.h"
#include "vexo/records/library.h"
#include "vexo/records/uuid.h"

namespace vexo::records {

struct TagAdd {
    std::string tag;
    bool operator==(const TagAdd&) const = default;
};
struct TagRemove {
    std::string tag;
    bool operator==(const TagRemove&) const = default;
};
struct TagRename {
    std::string from, to;
    bool operator==(const TagRename&) const = default;
};
// Variants in declaration order: add, remove, rename. Read only, from a command argument.
using AssetTagEdit = std::variant<TagAdd, TagRemove, TagRename>;
Result<AssetTagEdit, Error> deserialize_asset_tag_edit(const Reader& r, const Node& node);

enum class TagEditAction : std::uint8_t { Add, AddExisting, Remove };
Result<TagEditAction, Error> deserialize_tag_edit_action(const Reader& r, const Node& node);
std::string_view tag_edit_action_name(TagEditAction action);

enum class SupportFolder : std::uint8_t { Settings, Logs, Errors, Temporary };
Result<SupportFolder, Error> deserialize_support_folder(const Reader& r, const Node& node);
std::string_view support_folder_name(SupportFolder folder);

struct ImportedAssetProof {
    AssetKind kind = AssetKind::Video;
    std::string filename;
    std::uint64_t byte_len = 0;
    std::string sha256;
    bool operator==(const ImportedAssetProof&) const = default;
};
// null gives none; read strictly.
Result<std::optional<ImportedAssetProof>, Error> deserialize_imported_asset_proof(const Reader& r, const Node& node);

struct PendingRecording {
    std::uint8_t schema_version = 1;
    Uuid id;
    std::string filename;
    double created_at = 0;  // ms since 1970 UTC
    std::int64_t pixel_width = 0;
    std::int64_t pixel_height = 0;
    std::optional<double> duration;  // seconds
    std::uint64_t byte_len = 0;
    std::string sha256;
    bool imported = false;
    std::optional<ImportedAssetProof> imported_asset;
    bool operator==(const PendingRecording&) const = default;
};
Result<PendingRecording, Error> read_pending_recording(const Reader& r, const Node& node);
// A manifest file's bytes.
Result<PendingRecording, Error> deserialize_pending_recording(std::string_view text);
// Appends the manifest, indented, from "{" to "}" without a final newline. Refuses a manifest
// whose createdAt is not finite: written as null it could never be read back, and the recording
// would be lost to recovery.
Result<void, Error> serialize_pending_recording(std::string& out, const PendingRecording& manifest);

enum class LibraryAvailability : std::uint8_t { Ready, Unavailable, Migrating };
struct LibraryStatus {
    std::string location_label;
    bool is_default = false;
    LibraryAvailability availability = LibraryAvailability::Ready;
};
void write_library_status(Writer& w, const LibraryStatus& status);
std::string serialize_library_status(const LibraryStatus& status);

struct RecordingSaveJob {
    std::string id;
    bool is_gif = false;     // "gif", else "video"
    std::string created_at;  // RFC 3339 (time_text.h)
    std::optional<double> duration;
    std::int64_t pixel_width = 0;
    std::int64_t pixel_height = 0;
};
std::string serialize_recording_save_jobs(std::span<const RecordingSaveJob> jobs);

struct GifConversionState {
    std::string id;
    bool is_converting = false;
    std::string phase;  // preparing, checking, encoding, finalizing, saving, complete, failed, cancelled
    std::optional<double> progress;
    std::optional<std::string> error;
};
void write_gif_conversion_state(Writer& w, const GifConversionState& state);
std::string serialize_gif_conversion_state(const GifConversionState& state);
std::string serialize_gif_conversion_states(std::span<const GifConversionState> states);

// Plain command results: a list of texts (an item's tags), a text or null, a text.
std::string serialize_string_list(std::span<const std::string> texts);
std::string serialize_optional_string(const std::optional<std::string>& text);
std::string serialize_string(std::string_view text);

}  // namespace vexo::records
