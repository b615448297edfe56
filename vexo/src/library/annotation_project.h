// Annotation projects of library images: the clean source picture and the annotation document kept
// beside an item's rendered image in Annotations ("{id}.source.png", "{id}.json"), their checks
// against the item's current file, the editor revision that ties an open editor to the files, new
// image items created with their project, and edited renderings saved so that a failure or a
// kill leaves the previous files or the whole new save. Callers hold the library lock throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "framework/base/result.h"
#include "vexo/records/annotation.h"
#include "vexo/src/library/library.h"

namespace vexo::core {

enum class AnnotationProjectState : std::uint8_t { none = 0, valid = 1, invalid = 2 };
std::string_view project_state_name(AnnotationProjectState s);  // "none", "valid", "invalid"

struct AnnotationProjectSnapshot {
    CaptureAsset item;
    std::string rendered;
    fs::path project_path;
    std::optional<std::string> project_bytes;
    fs::path source_path;
    std::optional<std::string> source_bytes;
    std::string revision;
    std::optional<records::AnnotationDocument> document;  // valid only
    AnnotationProjectState state = AnnotationProjectState::none;
};

struct LoadedAnnotationProject {
    std::string revision;
    std::string image;                   // source when valid, else the rendered image
    std::optional<json::Node> document;  // the stored value, valid only
    AnnotationProjectState state = AnnotationProjectState::none;
};

struct AnnotationSnapshotInput {
    std::string source_png;
    json::Node document;
};

std::string compute_editor_revision(AnnotationProjectState state, std::int64_t width, std::int64_t height,
                                    std::string_view rendered, const std::optional<std::string>& project,
                                    const std::optional<std::string>& source);

Result<std::optional<std::string>, LibraryError> read_annotation_file(const fs::path& path);
Result<AnnotationProjectSnapshot, LibraryError> read_annotation_project(const OpenLibrary& library, const Uuid& id);
Result<LoadedAnnotationProject, LibraryError> load_annotation_project(const OpenLibrary& library, const Uuid& id);
Result<std::string, std::string> write_annotation_project(const records::StoredAnnotationProject& project);

Result<CaptureAsset, LibraryError> save_asset_with_annotation(OpenLibrary& library, std::string_view png,
                                                              std::int64_t width, std::int64_t height,
                                                              std::optional<std::string> source_application,
                                                              const AnnotationSnapshotInput* annotation,
                                                              std::optional<std::string> ocr_text,
                                                              std::optional<std::string> qr_text);
Result<CaptureAsset, LibraryError> save_qr_favorite(OpenLibrary& library, std::string_view png, std::int64_t width,
                                                    std::int64_t height, std::string_view text);
Result<CaptureAsset, LibraryError> save_edited_image(OpenLibrary& library, const Uuid& id, std::string_view revision,
                                                     std::string_view png, const json::Node* document,
                                                     const std::string* source,
                                                     std::optional<std::pair<std::int64_t, std::int64_t>> size);

// Rollback helper: previous bytes are written back, an absent previous file is deleted; a failure
// is only logged.
void restore_library_file(const fs::path& path, const std::optional<std::string>& previous);

// What an editor save writes before its commit point (the item's new rendering), beside the
// project in Annotations: the new project and source, or the note that the project goes (the new
// rendering's SHA-256).
inline constexpr std::string_view kStagedEditPrefix = ".edit-";
struct StagedEdit {
    fs::path project, source, drop;
};
StagedEdit staged_edit_paths(const fs::path& annotations, const Uuid& id);
// Run when a library opens: a save killed after its commit point is finished, one killed before
// it is undone, and nothing staged remains.
void settle_interrupted_edits(OpenLibrary& library);

}  // namespace vexo::core
