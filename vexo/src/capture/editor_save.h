// Saving from the screenshot editor, in two steps: the page first hands over the annotation
// document it is about to render (checked against the item and kept as the editor's snapshot,
// cropping the clean source when asked), then the rendered PNG, which replaces the library item
// ("save") or is written to a file the user chose in the save dialog ("save-as"). A Save As
// authorisation serves exactly one write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/annotation.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_state.h"

namespace vexo::capture {

inline constexpr std::string_view kStaleEditorSource = "The screenshot changed after the editor opened.";
inline constexpr std::string_view kEditableSourceInvalid = "The editable screenshot source is invalid.";
inline constexpr std::string_view kCroppedSourceNotPrepared = "The cropped screenshot source could not be prepared.";
inline constexpr std::string_view kSaveAuthorizationInvalid = "The save authorization is invalid.";
inline constexpr std::string_view kEditedAssetNotFound = "The edited asset could not be found.";
inline constexpr std::string_view kEditorSnapshotChanged = "The editor annotation snapshot changed before saving.";

// The header x-vexo-save-token: visible ASCII or tabs, then a UUID in any of its four text forms.
Result<records::Uuid, std::string> parse_save_token(std::span<const std::uint8_t> value);

struct EditorCropPixels {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// What one editor prepared for its next save.
struct EditorAnnotationSnapshot {
    records::AnnotationDocument document;
    std::string source_revision;
    std::optional<std::string> cropped_source;  // PNG, only for a cropped edit
    records::Uuid token;
    std::uint64_t canvas_width = 0, canvas_height = 0;
};

struct PrepareAssetAnnotation {
    std::string id;
    std::string document_json;
    std::string revision_sha256;
    std::optional<EditorCropPixels> crop_pixels;
};

// The snapshot token of `caller`'s new snapshot, as lowercase hyphenated text. Not on the main
// thread (the crop runs on the blocking pool and is awaited).
Result<std::string, std::string> prepare_asset_annotation(const CaptureContext& ctx, const std::string& caller,
                                                          const PrepareAssetAnnotation& request);

// The rectangle of a checked source picture of `width` × `height`, as PNG.
Result<std::string, std::string> crop_editable_source(std::span<const std::uint8_t> source, std::uint64_t width,
                                                      std::uint64_t height, const EditorCropPixels& crop);

// true for "save-as" with a save token, false for "save" without one.
Result<bool, std::string> parse_editor_action(std::optional<std::string_view> action, bool has_save_token);

// The destination authorised for `label` by `token`; none without a token.
Result<std::optional<std::filesystem::path>, std::string> check_save_destination(
    const std::map<std::string, EditorSaveDestination>& destinations, const std::string& label,
    const std::optional<records::Uuid>& token);

// Writes `bytes` over `destination` through an exclusive owner-only temporary file beside it.
// Done when the destination now holds exactly these bytes; else why not (the system's words), the
// destination untouched and nothing left behind.
Result<void, std::string> write_edited_image_file(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& destination);

struct UpdateAssetRequest {
    std::string caller;
    std::optional<std::string_view> asset_id;
    std::optional<std::string_view> annotation_token;
    std::optional<std::string_view> action;
    std::optional<std::string_view> save_token;  // present when the header was sent, even unreadable
    bool raw_body = false;
    std::span<const std::uint8_t> body;
};

// The compact JSON {"revisionSha256", "actionSucceeded"} (with "reason" when a Save As could not
// write its file), or the refusal.
Result<std::string, std::string> update_asset(const CaptureContext& ctx, const UpdateAssetRequest& request);

// The token authorising the chosen file, none when the dialog was closed without a choice. Not
// on the main thread.
Result<std::optional<std::string>, std::string> save_file_dialog(const CaptureContext& ctx, const std::string& caller,
                                                                 const std::string& default_name);

}  // namespace vexo::capture
