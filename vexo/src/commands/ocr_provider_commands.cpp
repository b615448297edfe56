/*
 * Manages the settings of remote text recognition and runs an overlay's prepared request against a
 * chosen remote profile. Settings commands are limited to the library window; they pass a shared
 * settings state to a job on the blocking pool and answer with a full snapshot, so the page sees
 * the state after its change. The remote path instead admits windows of the active capture
 * session: it takes the request out of its slot, recognises it, stores the result and only then
 * finishes the request. A failed recognition puts the request back, unless it was cancelled.
 */
#include "vexo/src/commands/ocr_provider_commands.h"

#include "vexo/src/capture/capture_state.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/commands/ocr_commands.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/recognition/remote_recognition.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::ocr_provider_commands {
namespace {

using records::OcrProviderError;
using records::OcrSettingsSnapshot;
using Settings = std::shared_ptr<recognition::OcrProviderSettingsState>;

constexpr std::string_view kLibraryOnly = "This command is only available from the library window.";
// This text and the next stand for a job that gave no outcome; errors reported by the settings
// code itself keep their own message.
constexpr std::string_view kNotLoaded = "OCR settings could not be loaded.";
constexpr std::string_view kNotSaved = "OCR settings could not be saved.";

Result<std::uint64_t, json::Error> read_revision(const json::Reader& r, const json::Node& n) {
    return r.integer<std::uint64_t>(n);
}

// Admits the library window and hands the settings state to the command's blocking step.
Result<Settings, std::string> settings_of(commands::Call& call) {
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    // Returns a shared pointer, so the job that receives it holds the settings state by itself and
    // does not depend on the call.
    return vexo::recognition_state(call.app()).ocr_settings;
}

// Runs `operation` (settings state → snapshot or provider error) on the blocking pool and answers.
template <typename F>
Result<void, std::string> answer_change(commands::Call& call, Settings settings, F operation) {
    auto outcome = app::runtime(call.app())
                       .spawn_blocking([settings = std::move(settings), operation = std::move(operation)]() mutable {
                           return operation(*settings);
                       })
                       .wait();
    // Two layers are checked in turn: whether the job completed, then whether the operation
    // accepted the change. The order matters, since the inner result exists only when the outer
    // one is good.
    if (!outcome) return err(std::string(kNotSaved));
    if (!outcome.value()) return err(std::string(records::message(outcome.value().error())));
    call.resolve_json(records::serialize_ocr_settings_snapshot(outcome.value().value()));
    return {};
}

Result<void, std::string> get_ocr_provider_settings(commands::Call& call) {
    Settings settings = TRY(settings_of(call));
    auto outcome = app::runtime(call.app())
                       .spawn_blocking([settings = std::move(settings)] {
                           return recognition::get_ocr_settings_snapshot(*settings);
                       })
                       .wait();
    // Reading a snapshot has no error of its own, so a job that did not complete is the only
    // failure to report here.
    if (!outcome) return err(std::string(kNotLoaded));
    call.resolve_json(records::serialize_ocr_settings_snapshot(outcome.value()));
    return {};
}

Result<void, std::string> set_active_ocr_engine(commands::Call& call) {
    auto engine = TRY(call.arg<records::OcrEngineRef>("engine", records::deserialize_ocr_engine_ref));
    Settings settings = TRY(settings_of(call));
    return answer_change(call, std::move(settings), [engine = std::move(engine)](auto& state) {
        return recognition::select_ocr_engine(state, engine);
    });
}

Result<void, std::string> save_ocr_provider_profile(commands::Call& call) {
    // The parse result is kept as it is, without TRY, because an early return for a malformed
    // request would skip the wipe below and leave the key in the call's arguments.
    auto request =
        call.arg<records::SaveOcrProviderProfileRequest>("request", records::deserialize_save_ocr_provider_profile_request);
    // The key is in the request now; the call's own copies of it go.
    call.wipe_arguments();
    // Held through a shared pointer so that handing the lambda from one place to the next moves
    // only the pointer and makes no further copies of the key. Parse errors surface here, after
    // the wipe.
    auto profile = std::make_shared<records::SaveOcrProviderProfileRequest>(TRY(std::move(request)));
    Settings settings = TRY(settings_of(call));
    // The request (and the key in it) moves into the step and is wiped when the operation drops it.
    return answer_change(call, std::move(settings), [request = std::move(profile)](auto& state) {
        return recognition::save_provider_profile(state, std::move(*request));
    });
}

Result<void, std::string> delete_ocr_provider_profile(commands::Call& call) {
    std::string id = TRY(call.string_arg("profileId"));
    // The revision the page saw goes with the id, so the delete names one state of the profile and
    // not just the profile.
    const std::uint64_t revision = TRY(call.arg<std::uint64_t>("profileRevision", read_revision));
    Settings settings = TRY(settings_of(call));
    return answer_change(call, std::move(settings), [id = std::move(id), revision](auto& state) {
        return recognition::delete_provider_profile(state, id, revision);
    });
}

// Runs one prepared request through a remote profile and returns the stored result. The owner is
// worked out first because a request is taken by owner and id together, which keeps one overlay
// window from using the request of another.
Result<records::OcrResult, std::string> recognize_overlay_request_remotely(const fw::App& app, const std::string& label,
                                                                         std::string_view request_id,
                                                                         std::string_view profile_id,
                                                                         std::uint64_t revision) {
    const recognition::RecognitionContext ctx = recognition::recognition_context(app);
    RecognitionState& state = ctx.state;
    CaptureState& captures = capture_state(app);
    const recognition::OcrRequestOwner owner = TRY(ocr_commands::check_overlay_window(captures, label));
    // From here the request is out of its slot and in use by this call. A refusal by the slots
    // returns at once, with nothing to put back.
    auto taken = recognition::take_prepared_ocr_request(*state.ocr_requests, owner, request_id);
    if (!taken) return err(std::string(recognition::ocr_request_error_text(taken.error())));
    // Just before sending, the overlay that asked must still be the same window of the same session.
    auto still_current = [&] {
        // The comparison covers the label and the capture id. If the session ended and a new one
        // opened a window with the same label, the window check passes but the owner differs, and
        // the image is not sent.
        auto again = ocr_commands::check_overlay_window(captures, label);
        return again && again.value() == owner;
    };
    auto text = recognition::recognize_prepared_remote(app, state, taken.value(), profile_id, revision, false,
                                                       still_current);
    if (!text) {
        using Kind = recognition::RemoteRecognitionFailure::Kind;
        // A cancellation removed the request already; every other failure leaves it to retry.
        if (text.error().kind == Kind::canceled) return err(std::string(recognition::kOcrRequestCanceled));
        // Comes after the cancelled case on purpose: putting back a request that the user
        // cancelled would bring it to life again.
        recognition::restore_ocr_request(*state.ocr_requests, taken->request_id);
        if (text.error().kind == Kind::task_failed) return err(std::string("OCR provider settings could not be loaded."));
        return err(std::move(text.error().text));
    }
    // The owner goes along with the text, so the result is saved for the window and session that
    // asked. Saving comes before finishing, so a request is not marked as done while its result is
    // still unsaved.
    auto saved = recognition::save_overlay_ocr_result(ctx, owner, taken.value(), std::move(text).value());
    if (!saved) return err(std::move(saved).error());
    recognition::finish_ocr_request(*state.ocr_requests, taken->request_id);
    return std::move(saved).value();
}

Result<void, std::string> recognize_prepared_ocr_remote(commands::Call& call) {
    const std::string request_id = TRY(call.string_arg("requestId"));
    const std::string profile_id = TRY(call.string_arg("profileId"));
    const std::uint64_t revision = TRY(call.arg<std::uint64_t>("profileRevision", read_revision));
    // The label and request id say which image is meant, the profile id and revision which
    // settings the user chose for it. The call is resolved only after the result has been stored.
    const records::OcrResult result =
        TRY(recognize_overlay_request_remotely(call.app(), call.label(), request_id, profile_id, revision));
    call.resolve_json(records::serialize_ocr_result(result));
    return {};
}

// Every command here is async because its handler blocks until its settings job or the remote
// recognition is done.
constexpr commands::Command kCommands[] = {
    {"recognize_prepared_ocr_remote", commands::CommandKind::async, recognize_prepared_ocr_remote},
    {"get_ocr_provider_settings", commands::CommandKind::async, get_ocr_provider_settings},
    {"set_active_ocr_engine", commands::CommandKind::async, set_active_ocr_engine},
    {"save_ocr_provider_profile", commands::CommandKind::async, save_ocr_provider_profile},
    {"delete_ocr_provider_profile", commands::CommandKind::async, delete_ocr_provider_profile},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

}  // namespace vexo::ocr_provider_commands
