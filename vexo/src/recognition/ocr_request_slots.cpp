/*
 * Keeps prepared OCR requests in one table under a mutex and moves each from register to take,
 * then to finish after delivery or restore after a failure. Taking copies the engine and history
 * and shares the image and cancel token, so a recognition needs no lock while its slot stays in
 * the table, marked running. Erasing a slot is also how a request is cancelled: once the payload's
 * last reference goes, its destructor raises the token. Registering, taking, cancelling and
 * releasing prune expired slots before they search the table, while restore and expire test just
 * the slot they are given.
 */
#include "vexo/src/recognition/ocr_request_slots.h"

#include <mutex>

namespace vexo::recognition {

// What a slot of OcrRequestSlots holds for the recognition flow. Dropping it raises the token, so
// every way a request leaves the table while a recognition may hold it (cancel, window release,
// expiry, replacement) tells that recognition; after a finish or a restore nobody is waiting.
struct OcrRequestPayload {
    OcrEngineSnapshot engine;
    std::optional<OcrHistorySource> history;
    std::shared_ptr<const std::string> image;
    CancelToken cancel;
    bool running = false;
    ~OcrRequestPayload() { cancel.raise(); }
};

namespace {

using Payload = OcrRequestPayload;

Payload& payload(OcrRequestSlots::Slot& slot) { return *slot.request; }

// The bound is inclusive: with a lifetime of 300 s a slot aged 299 s lives and one aged exactly
// 300 s is expired. `now` may lie before `prepared_at`, since callers read the clock before they
// wait for the mutex, and such an age counts as zero.
bool expired(const OcrRequestSlots& slots, const OcrRequestSlots::Slot& slot, SteadyTime now) {
    const auto age = now > slot.prepared_at ? now - slot.prepared_at : SteadyTime::duration::zero();
    return age >= slots.lifetime;
}

// The caller holds `slots.mutex`. Running requests are not spared, so a recognition that outlasts
// the lifetime has its token raised by the next prune.
void prune(OcrRequestSlots& slots, SteadyTime now) {
    std::erase_if(slots.slots, [&](const auto& entry) { return expired(slots, entry.second, now); });
}

// Both parts must agree. Two absent capture ids compare equal, which is how the library's requests
// match their owner.
bool owned_by(const OcrRequestSlots::Slot& slot, const OcrRequestOwner& owner) {
    return slot.owner_label == owner.window_label && slot.capture_id == owner.capture_id;
}

}  // namespace

std::string_view ocr_request_error_text(OcrRequestError e) {
    switch (e) {
        case OcrRequestError::Canceled: return "The OCR request was canceled.";
        case OcrRequestError::Invalid: return "prepared OCR request is invalid";
        case OcrRequestError::NotFound: return "prepared OCR request was not found or expired";
        case OcrRequestError::WrongOwner: return "prepared OCR request belongs to another window";
        case OcrRequestError::AlreadyRunning: return "prepared OCR request is already running";
    }
    // Reached only by a value outside the enumerators.
    return "prepared OCR request is invalid";
}

std::optional<std::string> url_origin(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    std::string scheme;
    for (char c : url.substr(0, scheme_end)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view authority = url.substr(scheme_end + 3);
    // The path, query and fragment go first, so that an "@" inside them is not taken for the end
    // of the user part.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Drops a user name and password, which would otherwise show in the summary. The last "@"
    // counts, since a password may itself hold one.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    std::string host;
    for (char c : authority) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme + "://" + host;
}

Result<records::PreparedOcrRequest, OcrRequestError> register_ocr_request(
    OcrRequestSlots& slots, const OcrRequestOwner& owner, std::string image, std::uint32_t width,
    std::uint32_t height, OcrEngineSnapshot engine, std::optional<OcrHistorySource> history,
    std::optional<std::uint64_t> expected_generation, SteadyTime now) {
    // These checks and the building of the payload need no lock; a refusal up to here leaves the
    // owner's earlier request in place.
    if (owner.window_label.empty() || width == 0 || height == 0 || image.empty()) return err(OcrRequestError::Invalid);
    records::PreparedOcrRequest summary;
    summary.request_id = records::random_uuid().to_string();
    summary.image_width = width;
    summary.image_height = height;
    // Read before `image` is moved into the payload below.
    summary.byte_length = image.size();
    if (const auto& p = engine.profile) {
        auto origin = url_origin(p->base_url);
        if (!origin) return err(OcrRequestError::Invalid);
        summary.engine.profile_id = p->id;
        summary.profile = records::PreparedOcrProfile{p->id, p->revision, p->name, p->provider, *origin, p->model,
                                                      p->has_api_key};
    }
    auto held = std::make_shared<Payload>();
    held->engine = std::move(engine);
    held->history = std::move(history);
    held->image = std::make_shared<const std::string>(std::move(image));
    std::lock_guard lock(slots.mutex);
    // Compared under the mutex, while a release raises the generation before it locks. So either
    // this sees the new number and refuses, or the slot goes in first and the release, which locks
    // afterwards, erases it.
    if (expected_generation && slots.generation.load() != *expected_generation) return err(OcrRequestError::Canceled);
    prune(slots, now);
    // Keeps the rule of one request per owner. An earlier request goes even while it runs, and its
    // token tells that recognition to stop.
    std::erase_if(slots.slots, [&](const auto& entry) { return owned_by(entry.second, owner); });
    slots.slots[summary.request_id] = OcrRequestSlots::Slot{owner.window_label, owner.capture_id, now, std::move(held)};
    return summary;
}

std::uint64_t current_generation(const OcrRequestSlots& slots) { return slots.generation.load(); }

Result<TakenOcrRequest, OcrRequestError> take_prepared_ocr_request(OcrRequestSlots& slots, const OcrRequestOwner& owner,
                                                                   std::string_view request_id, SteadyTime now) {
    std::lock_guard lock(slots.mutex);
    prune(slots, now);
    auto it = slots.slots.find(std::string(request_id));
    if (it == slots.slots.end()) return err(OcrRequestError::NotFound);
    // Checked before `running`, so another window learns nothing of the request's state.
    if (!owned_by(it->second, owner)) return err(OcrRequestError::WrongOwner);
    Payload& p = payload(it->second);
    if (p.running) return err(OcrRequestError::AlreadyRunning);
    p.running = true;
    // The slot keeps its own engine, history and image, so the same request can be taken again
    // after a restore.
    return TakenOcrRequest{it->first, p.engine, p.history, p.image, p.cancel};
}

void restore_ocr_request(OcrRequestSlots& slots, std::string_view request_id, SteadyTime now) {
    std::lock_guard lock(slots.mutex);
    auto it = slots.slots.find(std::string(request_id));
    if (it == slots.slots.end()) return;
    // While running, the request may have been cancelled or replaced, in which case the lookup
    // above finds nothing. One that has aged out is dropped here, not made ready for another take.
    if (expired(slots, it->second, now)) slots.slots.erase(it);
    else payload(it->second).running = false;
}

void finish_ocr_request(OcrRequestSlots& slots, std::string_view request_id) {
    std::lock_guard lock(slots.mutex);
    // This raises the token as well, so the recognition has to look at its token before it
    // finishes the request.
    slots.slots.erase(std::string(request_id));
}

void expire_ocr_request(OcrRequestSlots& slots, std::string_view request_id, SteadyTime now) {
    std::lock_guard lock(slots.mutex);
    auto it = slots.slots.find(std::string(request_id));
    if (it != slots.slots.end() && expired(slots, it->second, now)) slots.slots.erase(it);
}

Result<void, OcrRequestError> cancel_ocr_request(OcrRequestSlots& slots, const OcrRequestOwner& owner,
                                                 std::string_view request_id, SteadyTime now) {
    std::lock_guard lock(slots.mutex);
    prune(slots, now);
    auto it = slots.slots.find(std::string(request_id));
    // A request that the prune above has just removed ends here too and counts as cancelled.
    if (it == slots.slots.end()) return {};
    if (!owned_by(it->second, owner)) return err(OcrRequestError::WrongOwner);
    slots.slots.erase(it);
    return {};
}

}  // namespace vexo::recognition

namespace vexo {

void release_ocr_request(OcrRequestSlots& slots, std::string_view owner, const std::optional<records::Uuid>& capture) {
    // Raised before the lock is taken; `register_ocr_request` relies on this order to refuse a
    // request prepared across the release.
    if (owner == "library" && !capture) slots.generation.fetch_add(1);
    std::lock_guard lock(slots.mutex);
    recognition::prune(slots, std::chrono::steady_clock::now());
    std::erase_if(slots.slots, [&](const auto& entry) {
        const auto& slot = entry.second;
        if (slot.owner_label != owner) return false;
        // Without a capture every slot of this owner goes; with one, only the slot of that capture
        // session.
        return !capture || slot.capture_id == capture;
    });
}

}  // namespace vexo
