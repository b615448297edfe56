// The fixed sentences that capture, editor and library commands answer (the page translates them by
// their English wording, so none may vary), and the small helpers those commands share: reading
// a save authorisation, choosing the monitor of the recording controls, checking a stored
// annotation document again before the editor gets it, and copying a shared image buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/json/tree.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/editor_save.h"

namespace vexo::command_errors {

inline constexpr std::string_view kNoCaptureSession = "No active capture session.";
inline constexpr std::string_view kCaptureSnapshotChanged = "The capture annotation snapshot changed before confirmation.";
inline constexpr std::string_view kCaptureDimensionsInvalid = "The capture dimensions are invalid.";
inline constexpr std::string_view kCaptureImageInvalid = "The capture image is invalid.";
inline constexpr std::string_view kEditableSourceNotPrepared = "The editable screenshot source could not be prepared.";
inline constexpr std::string_view kAnnotationNotEncoded = "The annotation document could not be encoded.";
inline constexpr std::string_view kAnnotationNotDecoded = "The annotation document could not be decoded.";

std::string preview_not_opened(std::string_view error);      // "The preview could not be opened: {error}"
std::string editor_not_opened(std::string_view error);       // "The screenshot editor could not be opened: {error}"

// The editor's save texts and its token reader belong to the editor save.
using capture::kCroppedSourceNotPrepared;
using capture::kEditableSourceInvalid;
using capture::kEditedAssetNotFound;
using capture::kEditorSnapshotChanged;
using capture::kSaveAuthorizationInvalid;
using capture::parse_save_token;

// A monitor in physical pixels of the desktop.
struct Monitor {
    std::optional<std::string> name;
    std::uint32_t width = 0, height = 0;
    std::int32_t x = 0, y = 0;
    std::int32_t work_x = 0, work_y = 0;
    std::uint32_t work_width = 0, work_height = 0;
    double scale_factor = 1;
};

// The first monitor holding the centre of the region (logical units × scale), left and top
// edges inside, right and bottom edges outside; none when no monitor holds it.
std::optional<Monitor> recording_controls_geometry(std::vector<Monitor> monitors, double x, double y, double width,
                                                   double height, double scale);

// The monitor that holds the window `label` now; none when there is no such window or the query
// fails (its error is dropped).
std::optional<Monitor> window_monitor(const fw::App& app, std::string_view label);

// A stored annotation document as the editor receives it: written out, parsed within every limit,
// checked against the item's pixel size, and written again in its canonical form.
Result<std::string, std::string> decode_annotation_project(std::uint32_t width, std::uint32_t height,
                                                           const json::Node& stored);

// The first `length` bytes of a shared image as a buffer of their own.
std::vector<std::uint8_t> clone_bytes(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes, std::size_t length);

}  // namespace vexo::command_errors
