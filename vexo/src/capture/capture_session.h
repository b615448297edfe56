// The screenshot capture session: the one published capture with its frozen screen, the windows
// hidden for it and the annotation its overlay prepared; the completion that waits for the overlay
// to close; and the records the overlay page receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/annotation.h"
#include "vexo/records/json/reader.h"
#include "vexo/records/library.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/capture/capture_start.h"

namespace vexo::capture {

using CaptureMode = capture_start::CaptureMode;

struct CapturePreparation {
    std::vector<std::string> hidden_windows;
    std::optional<std::string> source_application;
    std::optional<std::uint32_t> source_pid;
    bool source_is_own = false;
};

struct SelectionRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A selection rectangle ("RectDto": x, y, width, height) of an overlay's or a panel's command.
Result<SelectionRect, json::Error> read_rect(const json::Reader& r, const json::Node& n);

struct PreparedAnnotation {
    records::AnnotationDocument document;
    SelectionRect selection;
    records::Uuid token;
};

inline constexpr std::string_view kOverlayLabel = "overlay";

struct CaptureSession {
    records::Uuid capture_id;
    CaptureMode mode = CaptureMode::screenshot;
    platform::FrozenCapture frozen;
    std::vector<std::string> hidden_windows;
    std::optional<std::string> source_application;
    std::optional<std::uint32_t> source_pid;
    bool source_is_own = false;
    std::vector<std::string> overlay_labels;
    std::optional<PreparedAnnotation> prepared_annotation;
    bool painted = false;  // its overlay said the frozen picture is in its page (overlay_painted)

    bool lists(std::string_view label) const;
};

struct CaptureInfo {
    records::Uuid capture_id;
    CaptureMode initial_mode = CaptureMode::screenshot;
    double display_width = 0, display_height = 0, scale = 1;
    std::int64_t pixel_width = 0, pixel_height = 0;
    std::vector<platform::WindowRect> window_rects;
    std::optional<std::string> source_application;
};

CaptureInfo capture_info_of(const CaptureSession& session);
// The compact JSON form: the nine keys in order, non-finite numbers as null.
std::string capture_info_json(const CaptureInfo& info);

// A completed capture waiting for its overlay windows to be destroyed.
struct PendingCompletion {
    CaptureSession session;  // overlay_labels: the overlays still awaited
    CompletionPreview preview;
    std::optional<platform::MonitorInfo> toast_monitor;
    bool pin = false;
};

// What a failed save of a capture shows, held until its overlay windows are gone: shown at once
// the toast would sit under them and the library window would take their keyboard.
struct HeldToast {
    records::Uuid capture_id;
    std::vector<std::string> overlay_labels;
    std::optional<platform::MonitorInfo> monitor;
    bool toast = true;     // "Copied, but could not save"
    bool library = false;  // the library window, shown for a failed hand-off
};

// Where a pinned screenshot of an item opens: its capture selection, at least 80 × 60.
struct CapturePlacement {
    records::Uuid item_id;
    double x = 0, y = 0, width = 0, height = 0;
    std::uint64_t pixel_width = 0, pixel_height = 0;
    double scale = 1;
};

inline constexpr std::size_t kMaxPinPlacements = 64;

// The placement of a capture confirmed with `selection` on a display at (dx, dy) of size dw × dh.
CapturePlacement capture_placement(const records::Uuid& item, const SelectionRect& selection, double dx, double dy,
                                   double dw, double dh, std::uint64_t pixel_width, std::uint64_t pixel_height,
                                   double scale);
// Adds `placement` last, replacing an entry of the same item and dropping the oldest past 64.
void remember_capture_placement(std::vector<CapturePlacement>& placements, CapturePlacement placement);

}  // namespace vexo::capture
