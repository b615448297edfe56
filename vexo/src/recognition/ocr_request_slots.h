// Prepared OCR requests: a window prepares one (the image, the engine it will use), later asks for
// it to be recognised or cancels it. A window holds at most one request, a request runs once at a
// time and expires five minutes after it was prepared; every request carries a cancellation token
// that is raised when the request is dropped (cancelled, released, expired, replaced) and that the
// recognition looks at before it delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/ocr.h"
#include "vexo/records/uuid.h"
#include "vexo/src/recognition/ocr_image_file.h"

namespace vexo::recognition {
// What a slot holds for the recognition flow (recognition/ocr_request_slots.cpp).
struct OcrRequestPayload;
}  // namespace vexo::recognition

namespace vexo {

// Prepared OCR requests by request id; each preparing, taking or cancelling first drops the
// requests prepared `lifetime` ago or earlier.
struct OcrRequestSlots {
    struct Slot {
        std::string owner_label;
        std::optional<records::Uuid> capture_id;
        std::chrono::steady_clock::time_point prepared_at;
        std::shared_ptr<recognition::OcrRequestPayload> request;
    };
    std::mutex mutex;
    std::chrono::seconds lifetime{300};
    std::map<std::string, Slot> slots;  // guarded by mutex
    // Raised each time the library window's requests are released, so that a history request
    // prepared across that release is refused.
    std::atomic<std::uint64_t> generation{0};
};
// Drops the slots `owner` holds for `capture` (for "library" without a capture: all of its slots).
void release_ocr_request(OcrRequestSlots& slots, std::string_view owner, const std::optional<records::Uuid>& capture);

}  // namespace vexo

namespace vexo::recognition {

using SteadyTime = std::chrono::steady_clock::time_point;

// Raised once; every copy sees it.
class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    bool raised() const { return flag_->load(); }
    void raise() const { flag_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct OcrProfileSnapshot {
    std::string id, name, base_url, model;
    std::optional<std::string> credential_id;
    std::uint64_t revision = 1;
    records::OcrProvider provider = records::OcrProvider::CustomOpenAi;
    bool has_api_key = false;
};
// No profile: the local engine.
struct OcrEngineSnapshot {
    std::optional<OcrProfileSnapshot> profile;
};

// What a re-recognition of a text-history record checks before it stores the new text.
struct OcrHistorySource {
    std::filesystem::path path;  // the record's image file as it was read
    ImageFileFingerprint fingerprint;
    std::optional<records::Uuid> expected_revision;
    records::Uuid asset_id, library_id, generation;
};

struct OcrRequestOwner {
    std::string window_label;
    std::optional<records::Uuid> capture_id;  // the overlay's capture session; none for the library
    bool operator==(const OcrRequestOwner&) const = default;
};
inline OcrRequestOwner library_owner() { return {"library", std::nullopt}; }

struct TakenOcrRequest {
    std::string request_id;
    OcrEngineSnapshot engine;
    std::optional<OcrHistorySource> history_source;
    std::shared_ptr<const std::string> image;
    CancelToken cancel;
};

enum class OcrRequestError { Canceled, Invalid, NotFound, WrongOwner, AlreadyRunning };
std::string_view ocr_request_error_text(OcrRequestError e);

// "scheme://host[:port]" of an absolute http(s) address; none when it has no such form.
std::optional<std::string> url_origin(std::string_view url);

// Stores a new request (dropping the owner's earlier one) and answers its summary. With
// `expected_generation`, a release of the library window's requests since then refuses it.
Result<records::PreparedOcrRequest, OcrRequestError> register_ocr_request(
    OcrRequestSlots& slots, const OcrRequestOwner& owner, std::string image, std::uint32_t width,
    std::uint32_t height, OcrEngineSnapshot engine, std::optional<OcrHistorySource> history,
    std::optional<std::uint64_t> expected_generation, SteadyTime now = std::chrono::steady_clock::now());
std::uint64_t current_generation(const OcrRequestSlots& slots);
Result<TakenOcrRequest, OcrRequestError> take_prepared_ocr_request(OcrRequestSlots& slots, const OcrRequestOwner& owner,
                                                                   std::string_view request_id,
                                                                   SteadyTime now = std::chrono::steady_clock::now());
// After a failed recognition: usable again while alive; an expired one is dropped.
void restore_ocr_request(OcrRequestSlots& slots, std::string_view request_id,
                         SteadyTime now = std::chrono::steady_clock::now());
// After a recognition delivered: the request goes.
void finish_ocr_request(OcrRequestSlots& slots, std::string_view request_id);
// The expiry of one request, once its lifetime has passed: removed, its token raised, when it is
// still there and expired; anything else is left alone.
void expire_ocr_request(OcrRequestSlots& slots, std::string_view request_id,
                        SteadyTime now = std::chrono::steady_clock::now());
// Unknown ids succeed; another window's request is refused and stays.
Result<void, OcrRequestError> cancel_ocr_request(OcrRequestSlots& slots, const OcrRequestOwner& owner,
                                                 std::string_view request_id,
                                                 SteadyTime now = std::chrono::steady_clock::now());

}  // namespace vexo::recognition
