// The blocking step of a QR scan: get the image (the overlay's selection or a library screenshot),
// decode it, and store the codes with the window's request if it is still current.
#pragma once

#include <optional>
#include <string>

#include "framework/base/result.h"
#include "vexo/records/recording.h"
#include "vexo/records/uuid.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/recognition/qr_controller.h"

namespace vexo {
struct LibraryState;
}

namespace vexo::recognition {

inline constexpr std::string_view kQrInvalidImage = "Invalid image.";
inline constexpr std::string_view kQrChooseScreenshot = "Choose a screenshot from the library.";

struct QrScanJob {
    std::string owner;
    std::optional<records::RectDto> selection;
    std::optional<records::Uuid> capture_id;
    std::optional<std::string> asset_id;
    std::optional<std::string> expected_revision;
    records::Uuid library_id, library_generation;
    records::Uuid request_id;
    std::string request_text;  // as the page sent it
};

struct QrScanResult {
    std::string request_id;
    std::string image_url;
    std::uint32_t width = 0, height = 0;
    std::vector<QrCode> codes;
};

Result<QrScanResult, std::string> scan_qr_task(const CaptureLink& captures, LibraryState& lib_state,
                                               QrController& controller, QrScanJob job);

// The scan answer as the page reads it.
std::string write_qr_scan_result(const QrScanResult& result);

}  // namespace vexo::recognition
