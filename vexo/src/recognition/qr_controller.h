// Per-window memory of QR requests between a scan and the actions on its codes, and the one-decode-
// at-a-time admission of the whole process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/recognition/capture_link.h"
#include "vexo/src/recognition/qr_decode.h"

namespace vexo {
struct LibraryState;
}

namespace vexo::recognition {

using QrImage = std::shared_ptr<const std::vector<std::uint8_t>>;

struct QrRequest {
    std::vector<QrCode> codes;
    QrImage image;
    records::Uuid request_id;
    records::Uuid library_id, library_generation;
    std::optional<records::Uuid> capture_id;  // overlay selection
    std::optional<records::Uuid> asset_id;    // library image
};

struct QrSelection {
    QrCode code;
    records::Uuid request_id, library_id, library_generation;
    std::optional<records::Uuid> capture_id, asset_id;
    QrImage image;
    std::vector<QrCode> codes;
};

inline constexpr std::string_view kQrBusy = "Another QR image is being recognized. Try again shortly.";
inline constexpr std::string_view kQrCanceled = "The QR request was canceled.";
inline constexpr std::string_view kQrWrongWindow = "QR recognition is unavailable from this window.";
inline constexpr std::string_view kQrRevisionChanged = "The screenshot changed after the editor opened.";
inline constexpr std::string_view kQrLibraryChanged = "The library changed during QR recognition.";
inline constexpr std::string_view kQrNotDecoded = "This QR code could not be decoded.";

class QrController;

// Held by a scan job for its whole life; letting go admits the next decode.
class QrJobGuard {
public:
    explicit QrJobGuard(std::shared_ptr<QrController> controller) : controller_(std::move(controller)) {}
    QrJobGuard(QrJobGuard&&) = default;
    QrJobGuard& operator=(QrJobGuard&&) = delete;
    ~QrJobGuard();

private:
    std::shared_ptr<QrController> controller_;
};

class QrController : public std::enable_shared_from_this<QrController> {
public:
    Result<QrJobGuard, std::string> begin_qr_request(const std::string& label, QrRequest request);
    Result<void, std::string> store_qr_results(const std::string& label, const records::Uuid& request_id,
                                               QrImage image, std::vector<QrCode> codes);
    void cancel_qr_request(const std::string& label, const records::Uuid& request_id);
    void finish_qr_request(const std::string& label);

    bool busy() const { return busy_.load(); }

    // The requests map, for the resolve, which must hold it under the capture-session lock.
    std::mutex& requests_mutex() { return mutex_; }
    const QrRequest* request_locked(const std::string& label) const;

private:
    friend class QrJobGuard;
    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::unordered_map<std::string, QrRequest> requests_;  // guarded by mutex_
};

// Who may scan with an editor's revision token.
Result<void, std::string> check_qr_scan_window(std::string_view label, const std::optional<records::Uuid>& asset_id,
                                               bool has_selection, const std::optional<std::string>& revision);

// The code a window may act on, checked against its request, the capture session and the library.
Result<QrSelection, std::string> resolve_qr_selection(const CaptureLink& captures, LibraryState& lib_state, QrController& controller,
                                                      const std::string& label, std::string_view request_id,
                                                      std::uint64_t position);

}  // namespace vexo::recognition
