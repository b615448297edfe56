/*
 * Sends one prepared image to the provider it was prepared for and words each failed step as a
 * Failure. The order is fixed: match the prepared profile, load profile and key on the blocking
 * pool, derive the endpoint, then run the exchange on the calling thread. The request's token is
 * looked at between these steps, and the HTTP clients live in the recognition state so that later
 * requests share them.
 */
#include "vexo/src/recognition/remote_recognition.h"

#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/util/app_handles.h"

namespace vexo::recognition {
namespace {

using Failure = RemoteRecognitionFailure;
using Kind = RemoteRecognitionFailure::Kind;

constexpr auto kCancelPoll = std::chrono::milliseconds(20);

Failure refused(std::string_view text) { return Failure{Kind::refused, std::string(text)}; }
Failure canceled() { return Failure{Kind::canceled, std::string(kOcrRequestCanceled)}; }

}  // namespace

std::shared_ptr<RemoteOcrClients> shared_remote_ocr_clients(RecognitionState& state) {
    // A null result also counts as done, so a pair that could not be built is not tried again for
    // this state.
    std::call_once(state.remote_ocr_clients_once, [&] { state.remote_ocr_clients = remote_ocr_http_client(); });
    return state.remote_ocr_clients;
}

Result<std::string, Failure> recognize_prepared_remote(const fw::App& app, RecognitionState& state,
                                                       const TakenOcrRequest& request, std::string_view profile_id,
                                                       std::uint64_t profile_revision, bool require_active,
                                                       const std::function<bool()>& still_current) {
    const auto& prepared = request.engine.profile;
    // Id and revision must both match: prepared at revision 4 and asked for at 5 is refused before
    // any lookup starts.
    if (!prepared || prepared->id != profile_id || prepared->revision != profile_revision)
        return err(refused(kProfileChangedPrepareAgain));
    std::shared_ptr<RemoteOcrClients> clients = shared_remote_ocr_clients(state);

    // The lookup may wait on the keyring; the token is watched meanwhile and wins when raised first.
    auto lookup = app::runtime(app).spawn_blocking(
        [settings = state.ocr_settings, id = std::string(profile_id), profile_revision, require_active] {
            // The task has its own copy of the id, because a cancel returns from this function
            // while the lookup may still be running.
            return load_remote_ocr_profile(*settings, id, profile_revision, require_active);
        });
    std::optional<decltype(lookup.wait())> loaded;
    while (!(loaded = lookup.wait_for(kCancelPoll)))
        if (request.cancel.raised()) return err(canceled());
    // Catches a token raised after the last poll, before a lookup error could be answered instead.
    if (request.cancel.raised()) return err(canceled());
    // The outer result says whether the task itself ran, the inner one whether profile and key
    // were found.
    if (!*loaded) return err(Failure{Kind::task_failed, {}});
    if (!loaded->value()) return err(refused(records::message(loaded->value().error())));
    // The key's pages are wiped when `profile` goes, on every way out.
    RemoteOcrProfile profile = std::move(*loaded).value().value();

    if (!clients) return err(refused(kRemoteOcrUnavailable));
    auto endpoint = chat_completions_url(profile.profile.base_url);
    if (!endpoint) return err(refused("Remote OCR endpoint is invalid."));
    // An empty still_current counts as current.
    if (request.cancel.raised() || (still_current && !still_current())) return err(canceled());

    auto text = run_remote_ocr(*clients, endpoint.value(), profile.api_key.reveal(), profile.profile.model,
                               *request.image, &request.cancel);
    if (!text) {
        // An error without a value means the exchange was abandoned for the token, so there is no
        // message to pass on.
        if (!text.error()) return err(canceled());
        return err(refused(text.error()->message()));
    }
    if (request.cancel.raised()) return err(canceled());
    return std::move(text).value();
}

}  // namespace vexo::recognition
