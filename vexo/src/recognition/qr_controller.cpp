/*
 * Remembers the latest QR request of each window and admits one decode at a time. A scan registers
 * its request, stores image and codes into it when done, and later actions resolve a code from it.
 * A request that was cancelled or replaced no longer matches its id, so late results and late
 * actions are turned away with kQrCanceled. The map is guarded by mutex_, while the decode slot is
 * a separate atomic flag released by QrJobGuard.
 */
#include "vexo/src/recognition/qr_controller.h"

#include "vexo/src/library/library_state.h"

namespace vexo::recognition {
namespace {

std::string editor_label(const records::Uuid& asset) { return "editor-" + asset.to_string(); }

}  // namespace

// A guard that was moved from has an empty pointer, so the slot is freed once, by the guard that
// ended up with it.
QrJobGuard::~QrJobGuard() {
    if (controller_) controller_->busy_.store(false);
}

Result<QrJobGuard, std::string> QrController::begin_qr_request(const std::string& label, QrRequest request) {
    bool expected = false;
    // Test and set in one step: of two scans starting together, one changes false to true and the
    // other gets kQrBusy without touching the map.
    if (!busy_.compare_exchange_strong(expected, true)) return Err{std::string(kQrBusy)};
    {
        std::lock_guard lock(mutex_);
        // Replaces the window's previous request, so ids from its earlier scan stop resolving.
        requests_.insert_or_assign(label, std::move(request));
    }
    // Needs the controller to be owned by a shared_ptr; the guard's share keeps it alive until the
    // flag is cleared.
    return QrJobGuard(shared_from_this());
}

Result<void, std::string> QrController::store_qr_results(const std::string& label, const records::Uuid& request_id,
                                                         QrImage image, std::vector<QrCode> codes) {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(label);
    // The decode ran without the lock, so the window may have cancelled or begun another scan
    // meanwhile.
    if (it == requests_.end() || it->second.request_id != request_id) return Err{std::string(kQrCanceled)};
    it->second.image = std::move(image);
    it->second.codes = std::move(codes);
    return {};
}

// Compares the id so that a late cancel for an old scan cannot remove a newer one. The decode slot
// is left to its guard.
void QrController::cancel_qr_request(const std::string& label, const records::Uuid& request_id) {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(label);
    if (it != requests_.end() && it->second.request_id == request_id) requests_.erase(it);
}

void QrController::finish_qr_request(const std::string& label) {
    std::lock_guard lock(mutex_);
    requests_.erase(label);
}

// Call with requests_mutex held, and use the pointer only while it is: replacing or erasing the
// request invalidates it.
const QrRequest* QrController::request_locked(const std::string& label) const {
    const auto it = requests_.find(label);
    return it == requests_.end() ? nullptr : &it->second;
}

Result<void, std::string> check_qr_scan_window(std::string_view label, const std::optional<records::Uuid>& asset_id,
                                               bool has_selection, const std::optional<std::string>& revision) {
    if (!revision) return {};
    // A revision makes sense only for a whole-image scan from the editor of that very asset.
    if (has_selection || !asset_id || label != editor_label(*asset_id)) return Err{std::string(kQrWrongWindow)};
    // The form of a SHA-256 digest in hex: 64 characters, lower case. Anything else cannot match a
    // revision.
    const bool hex = revision->size() == 64 && revision->find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return Err{std::string(kQrRevisionChanged)};
    return {};
}

// Holds the capture, request and library locks together, so the checks and the copied result
// describe one moment.
Result<QrSelection, std::string> resolve_qr_selection(const CaptureLink& captures, LibraryState& lib_state,
                                                      QrController& controller, const std::string& label,
                                                      std::string_view request_id, std::uint64_t position) {
    return with_open_capture(captures, [&](const OpenCapture* open) -> Result<QrSelection, std::string> {
        std::lock_guard requests_lock(controller.requests_mutex());
        const QrRequest* request = controller.request_locked(label);
        if (!request || request->request_id.to_string() != request_id) return Err{std::string(kQrCanceled)};
        if (request->capture_id) {
            if (!open || !open->is(*request->capture_id, label)) return Err{std::string(kQrCanceled)};
        } else if (request->asset_id) {
            if (label != "library" && label != editor_label(*request->asset_id)) return Err{std::string(kQrWrongWindow)};
        } else {
            return Err{std::string(kQrWrongWindow)};
        }
        std::lock_guard library_lock(lib_state.mutex);
        if (lib_state.handle.library_id != request->library_id ||
            lib_state.handle.generation != request->library_generation)
            return Err{std::string(kQrLibraryChanged)};
        // Until store_qr_results has run, codes is empty and every position ends here.
        if (position >= request->codes.size() || !request->codes[position].text) return Err{std::string(kQrNotDecoded)};
        // A copy, usable after the locks are released; the image bytes are shared through their
        // pointer, not duplicated.
        return QrSelection{request->codes[position], request->request_id, request->library_id,
                           request->library_generation,  request->capture_id,  request->asset_id,
                           request->image,               request->codes};
    });
}

}  // namespace vexo::recognition
