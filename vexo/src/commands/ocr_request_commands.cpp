// Prepared OCR requests: the overlay's selection and a text-history record's image are prepared
// first (cut or read, engine chosen, registered in the request slots), then recognised by a second
// command that delivers the text as a new history record or as the record's new text.
#include <mutex>

#include "framework/base/log.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/commands/ocr_commands.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/src/recognition/ocr_selection.h"
#include "vexo/src/recognition/remote_recognition.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/page/events.h"

namespace vexo::ocr_commands {
namespace {

namespace rec = recognition;
using rec::OcrRequestOwner;

constexpr std::string_view kLocalFailed = "Local OCR failed.";
constexpr std::string_view kLibraryOnly = "This command is only available from the library window.";
// Given when a request prepared for local recognition finds, at recognition time, that a remote
// profile has become active.
constexpr std::string_view kEngineChanged = "The OCR engine changed. Try again.";

// An Err carries only the error, so the same helper serves bodies that return a string, a prepared
// request or an optional record. The second overload turns a slot error into its user text.
Err<std::string> fail(std::string_view text) { return err(std::string(text)); }
Err<std::string> fail(rec::OcrRequestError e) { return fail(rec::ocr_request_error_text(e)); }

// The caller holds the capture lock: the owner's session is still open and lists its window.
bool owner_session_open(const CaptureState& captures, const OcrRequestOwner& owner) {
    // The tests run from left to right, so a missing session or an owner without a capture id
    // gives false before anything is dereferenced. The label alone is not enough: if another
    // capture has started since, its id differs and the old owner is refused even where the window
    // label is the same.
    const auto& s = captures.capture_session;
    return s && owner.capture_id && s->capture_id == *owner.capture_id && s->lists(owner.window_label);
}

// The remote half of a history re-recognition: the profile, still the active engine, loaded with
// its key, the exchange with the provider under the request's token, the key wiped after use.
Result<std::string, std::string> recognize_history_remote(const fw::App& app, RecognitionState& state,
                                                          const rec::TakenOcrRequest& taken) {
    // The profile must be present: the caller comes here only after testing profile.has_value().
    const rec::OcrProfileSnapshot& profile = *taken.engine.profile;
    // The id and revision are those of the snapshot made when the request was prepared, not those
    // of the settings as they are now.
    auto text = rec::recognize_prepared_remote(app, state, taken, profile.id, profile.revision, true, {});
    if (text) return std::move(text).value();
    // Cancellation and a failed task get fixed texts. Only a refusal leaves the switch, and its
    // own text is moved out to the user below.
    switch (text.error().kind) {
        case rec::RemoteRecognitionFailure::Kind::canceled: return fail(rec::kOcrRequestCanceled);
        case rec::RemoteRecognitionFailure::Kind::task_failed: return fail(rec::kCouldNotRecognizeAgain);
        case rec::RemoteRecognitionFailure::Kind::refused: break;
    }
    return err(std::move(text.error().text));
}

// A request leaves the slots at the end of its lifetime even when no window touches them again;
// the timer holds the slots only weakly.
fw::Task<void> expire_later(std::weak_ptr<OcrRequestSlots> weak, std::string request_id, std::chrono::seconds ttl) {
    (void)co_await fw::sleep_for(ttl);
    // If the slots are already gone there is nothing left to expire, and the task simply ends.
    if (const auto slots = weak.lock()) rec::expire_ocr_request(*slots, request_id);
}

// The shared pointer becomes a weak one in this call, so a pending timer does not prolong the life
// of the slots. The task's handle is dropped: nothing waits for the timer, and a request that
// finishes early does not stop it.
void start_expiry(const fw::App& app, const std::shared_ptr<OcrRequestSlots>& slots, std::string request_id) {
    (void)app::runtime(app).spawn(expire_later(slots, std::move(request_id), slots->lifetime));
}

// Works in three stages: the frozen image is fetched under the capture lock, the cutting and the
// choice of engine run on the blocking pool without it, and the request is registered under the
// lock again. Because the lock is free in between, the session is checked both before and after.
Result<std::string, std::string> prepare_ocr_request_body(commands::Call& call) {
    const records::RectDto selection = TRY(call.arg<records::RectDto>("selection", records::read_rect_dto));
    RecognitionState& state = recognition_state(call.app());
    CaptureState& captures = capture_state(call.app());
    const OcrRequestOwner owner = TRY(check_overlay_window(captures, call.label()));
    platform::FrozenCapture frozen;
    {
        // The lock is kept only for the check and for taking the frozen image. Holding it while
        // the selection is cut would stall everything else that needs the capture state.
        std::lock_guard lock(captures.capture_mutex);
        if (!owner_session_open(captures, owner)) return fail("No active capture session.");
        frozen = captures.capture_session->frozen;  // the image is shared, not copied
    }
    fw::Runtime& runtime = app::runtime(call.app());
    auto cut = runtime
                   .spawn_blocking([frozen = std::move(frozen), selection] {
                       return rec::prepare_selection_image(frozen, selection);
                   })
                   .wait();
    // Two layers can fail. A result that is not ok means the task itself did not complete and gets
    // a general text; the inner result holds the error of the preparation, which TRY passes on
    // unchanged. The other pool calls here follow the same pattern.
    if (!cut.ok()) return fail(rec::kSelectionNotPrepared);
    rec::SelectionImage image = TRY(std::move(cut).value());
    // The limit applies to the encoded PNG, not to the pixel count, and an image of exactly the
    // limit still passes.
    if (image.png.size() > rec::kOcrImageSizeLimit) return fail(rec::kOcrTooLarge);
    auto engine = runtime.spawn_blocking([&state] { return resolve_active_ocr_engine(state); }).wait();
    if (!engine.ok()) return fail("OCR settings could not be loaded.");
    rec::OcrEngineSnapshot snapshot = TRY(std::move(engine).value());
    // Registered under the capture lock, so a session that ends now cannot keep a request.
    std::lock_guard lock(captures.capture_mutex);
    // The user may have closed the overlay or started a new capture while the image was being cut.
    // If session A gave the image and session B is open now, the ids differ and the image of A is
    // dropped instead of being registered.
    if (!owner_session_open(captures, owner)) return fail("The active capture overlay changed.");
    // The two empty arguments are the history source and the slot generation, which only a history
    // request supplies.
    auto summary = rec::register_ocr_request(*state.ocr_requests, owner, std::move(image.png), image.width,
                                             image.height, std::move(snapshot), std::nullopt, std::nullopt);
    if (!summary) return fail(summary.error());
    // The timer needs the id that registration gave out, so it starts only once registration has
    // succeeded.
    start_expiry(call.app(), state.ocr_requests, summary->request_id);
    return records::serialize_prepared_ocr_request(*summary);
}

// Takes the request out of the slots, recognises its image on the blocking pool and saves the text
// as an overlay result. A failed recognition puts the request back, so the overlay can try again
// with the same id without preparing anew.
Result<std::string, std::string> recognize_prepared_ocr_local_body(commands::Call& call) {
    const std::string request_id = TRY(call.string_arg("requestId"));
    const fw::App& app = call.app();
    const rec::RecognitionContext ctx = rec::recognition_context(app);
    CaptureState& captures = capture_state(app);
    const OcrRequestOwner owner = TRY(check_overlay_window(captures, call.label()));
    const std::shared_ptr<OcrRequestSlots> slots = ctx.state.ocr_requests;
    // A request prepared for a remote profile may be recognised here all the same.
    auto taken = rec::take_prepared_ocr_request(*slots, owner, request_id);
    if (!taken) return fail(taken.error());
    // The image and the standby are captured by value, so the task shares their ownership while it
    // works with the plain reference and pointer taken from them.
    auto outcome = app::runtime(app)
                       .spawn_blocking([image = taken->image, folder = rec::ocr_resource_folder(),
                                        standby = ctx.state.japanese_standby] {
                           return rec::recognize_text_locally(*image, folder, standby.get());
                       })
                       .wait();
    // Whoever raised the token has removed the request already.
    if (taken->cancel.raised()) return fail(rec::kOcrRequestCanceled);
    // The cancellation test comes before this one, so a cancelled request reports the cancellation
    // whether recognition succeeded or not, and is not put back. Here ok() must be tested first,
    // as the inner result exists only if the task completed.
    if (!outcome.ok() || !outcome.value()) {
        if (!outcome.ok()) log::error(rec::kOcrCommandsLogTarget, "local OCR worker failed: {}", outcome.error().text());
        else log::error(rec::kOcrCommandsLogTarget, "local OCR recognition failed: {}", outcome.value().error().text());
        // The details went to the log; the user gets only the short text.
        rec::restore_ocr_request(*slots, taken->request_id);
        return fail(kLocalFailed);
    }
    auto result = TRY(rec::save_overlay_ocr_result(ctx, owner, *taken, std::move(outcome.value()).value()));
    // The request is finished only after its text has been saved.
    rec::finish_ocr_request(*slots, taken->request_id);
    return records::serialize_ocr_result(result);
}

// Only starts the work and serializes its answer; prepare_history_task reads the record and
// registers the request.
Result<std::string, std::string> prepare_ocr_history_request_body(commands::Call& call) {
    const records::Uuid id = TRY(call.arg<records::Uuid>("id", records::read_uuid));
    // An absent revision is not a wildcard: it is compared as it stands and matches only a record
    // that has no OCR revision.
    const auto revision = TRY(call.optional_arg<records::Uuid>("expectedRevision", records::read_uuid));
    if (call.label() != caller_window::kLibrary) return fail(kLibraryOnly);
    // The claim is taken before the task is started, so a second call is told at once that OCR is
    // busy instead of queueing behind the first.
    auto claim = rec::OcrBusyClaim::acquire();
    if (!claim) return fail(rec::kOcrBusy);
    const fw::App& app = call.app();
    // The claim moves into the task and on into prepare_history_task, which releases it. The
    // lambda must be mutable for that second move. Capturing app by reference relies on wait()
    // keeping this call here until the task is done.
    auto outcome = app::runtime(app)
                       .spawn_blocking([&app, id, revision, claim = std::move(*claim)]() mutable {
                           return prepare_history_task(app, recognition_state(app), id, revision, std::move(claim));
                       })
                       .wait();
    if (!outcome.ok()) return fail(rec::kCouldNotRecognizeAgain);
    const records::PreparedOcrRequest summary = TRY(std::move(outcome).value());
    return records::serialize_prepared_ocr_request(summary);
}

// Steps 6 to 11 of a history re-recognition, on a taken request that the caller finishes.
Result<std::string, std::string> rerecognize_history_record(const fw::App& app, RecognitionState& state,
                                                            const rec::TakenOcrRequest& taken, bool send_remote,
                                                            bool replace_correction) {
    // An overlay request is registered without a history source and cannot be used to rewrite a
    // record.
    if (!taken.history_source) return fail(rec::kCouldNotRecognizeAgain);
    const rec::OcrHistorySource& source = *taken.history_source;
    fw::Runtime& runtime = app::runtime(app);
    LibraryState& lib_state = library_state(app);
    // This early check spares a recognition, perhaps a remote exchange, whose result would have to
    // be thrown away because the record has already changed. The lock is released afterwards, so
    // the check is repeated before the write. The references captured here rely on wait() as well.
    auto checked = runtime
                       .spawn_blocking([&lib_state, &source, replace_correction] {
                           std::lock_guard lock(lib_state.mutex);
                           return rec::check_history_record_unchanged(lib_state.handle, source, replace_correction);
                       })
                       .wait();
    if (!checked.ok()) return fail(rec::kCouldNotRecognizeAgain);
    TRY(std::move(checked).value());
    if (taken.cancel.raised()) return fail(rec::kOcrRequestCanceled);

    const bool remote = taken.engine.profile.has_value();
    // The page states whether the image is to leave the machine, and that must agree with the
    // prepared engine. Both mismatches are refused: a prepared profile with sendRemote false, and
    // no profile with sendRemote true.
    if (remote != send_remote) return fail(rec::kCouldNotRecognizeAgain);
    std::string text;
    if (remote) {
        text = TRY(recognize_history_remote(app, state, taken));
    } else {
        auto recognized = runtime
                              .spawn_blocking([&state, image = taken.image]() -> Result<std::string, std::string> {
                                  // The snapshot says local, but the settings are resolved again
                                  // at the moment of use. A failure to resolve them is reported
                                  // like a changed engine.
                                  auto engine = resolve_active_ocr_engine(state);
                                  // The user made a remote profile active since the request was prepared.
                                  if (!engine || engine->profile) return fail(kEngineChanged);
                                  auto local = rec::recognize_text_locally(*image, rec::ocr_resource_folder(),
                                                                          state.japanese_standby.get());
                                  if (!local) return fail(kLocalFailed);
                                  return std::move(local).value();
                              })
                              .wait();
        if (!recognized.ok()) return fail(rec::kCouldNotRecognizeAgain);
        text = TRY(std::move(recognized).value());
    }

    // The second check, the cancellation test and the update share one hold of the library lock,
    // so no other holder of that lock can change the record between the check and the write.
    auto stored = runtime
                      .spawn_blocking([&lib_state, &taken, replace_correction,
                                       text = std::move(text)]() mutable -> Result<std::optional<records::CaptureAsset>, std::string> {
                          std::lock_guard lock(lib_state.mutex);
                          const rec::OcrHistorySource& source = *taken.history_source;
                          TRY(rec::check_history_record_unchanged(lib_state.handle, source, replace_correction));
                          // This is the last point at which a cancellation counts. A token raised
                          // later no longer prevents the update.
                          if (taken.cancel.raised()) return fail(rec::kOcrRequestCanceled);
                          auto library = core::borrow_available_library(lib_state.handle);
                          if (!library) return fail(rec::kCouldNotRecognizeAgain);
                          // The update is given the revision the request was prepared for, not one
                          // read just now. An empty optional in its answer means that the text was
                          // blank.
                          auto updated = core::update_asset_from_ocr(*library.value(), source.asset_id,
                                                                     source.expected_revision, replace_correction,
                                                                     std::move(text));
                          if (!updated) return fail(rec::kCouldNotRecognizeAgain);
                          return std::move(updated).value();
                      })
                      .wait();
    if (!stored.ok()) return fail(rec::kCouldNotRecognizeAgain);
    const std::optional<records::CaptureAsset> record = TRY(std::move(stored).value());
    if (!record) return std::string("null");  // a blank text changes nothing
    // The events go out after the storing task has ended and released the library lock, and only
    // when a record was really updated.
    events::emit_library_changed(app);
    events::emit_asset_content_changed(app, record->id);
    std::string out;
    json::Writer w(out);
    records::write_asset_dto(w, records::asset_dto_from_capture_asset(*record));
    return out;
}

// Holds the busy claim until it returns, so the exchange with a provider also counts as busy time.
// The request must belong to the library owner.
Result<std::string, std::string> recognize_ocr_history_request_body(commands::Call& call) {
    const std::string request_id = TRY(call.string_arg("requestId"));
    const bool send_remote = TRY(call.bool_arg("sendRemote"));
    const bool replace_correction = TRY(call.bool_arg("replaceCorrection"));
    if (call.label() != caller_window::kLibrary) return fail(kLibraryOnly);
    auto claim = rec::OcrBusyClaim::acquire();
    if (!claim) return fail(rec::kOcrBusy);
    const fw::App& app = call.app();
    RecognitionState& state = recognition_state(app);
    const std::shared_ptr<OcrRequestSlots> slots = state.ocr_requests;
    auto taken = rec::take_prepared_ocr_request(*slots, rec::library_owner(), request_id);
    if (!taken) return fail(taken.error());
    // A history request is used once, whatever the outcome: after a failure the window prepares anew.
    auto answer = rerecognize_history_record(app, state, *taken, send_remote, replace_correction);
    rec::finish_ocr_request(*slots, taken->request_id);
    return answer;
}

void prepare_ocr_request(commands::Call& call) { commands::run_body(call, prepare_ocr_request_body); }
void recognize_prepared_ocr_local(commands::Call& call) { commands::run_body(call, recognize_prepared_ocr_local_body); }
void prepare_ocr_history_request(commands::Call& call) { commands::run_body(call, prepare_ocr_history_request_body); }
void recognize_ocr_history_request(commands::Call& call) {
    commands::run_body(call, recognize_ocr_history_request_body);
}

// All four are async because their bodies block in wait() until pool work is done.
constexpr commands::Command kRequestCommands[] = {
    {"prepare_ocr_request", commands::CommandKind::async, prepare_ocr_request},
    {"recognize_prepared_ocr_local", commands::CommandKind::async, recognize_prepared_ocr_local},
    {"prepare_ocr_history_request", commands::CommandKind::async, prepare_ocr_history_request},
    {"recognize_ocr_history_request", commands::CommandKind::async, recognize_ocr_history_request},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const commands::Command> request_table() { return kRequestCommands; }

// Success with an empty profile means that no remote profile is active and recognition is local. A
// settings error is a failure, not a silent fall back to the local engine.
Result<rec::OcrEngineSnapshot, std::string> resolve_active_ocr_engine(RecognitionState& state) {
    auto active = rec::resolve_active_ocr_profile(*state.ocr_settings);
    if (!active) return err(std::string(records::message(active.error())));
    rec::OcrEngineSnapshot snapshot;
    if (const auto& p = active.value()) {
        // The values are given by position, so their order must follow the fields of
        // OcrProfileSnapshot. Only the id of the credential goes in, not the key itself.
        snapshot.profile = rec::OcrProfileSnapshot{p->id,       p->name,          p->base_url, p->model,
                                                   p->credential_id, p->revision, p->provider, true};
    }
    return snapshot;
}

// Builds the request inside a lambda so that each early return still passes through the release of
// the claim at the end.
Result<records::PreparedOcrRequest, std::string> prepare_history_task(const fw::App& app, RecognitionState& state,
                                                                       const records::Uuid& id,
                                                                       const std::optional<records::Uuid>& revision,
                                                                       rec::OcrBusyClaim claim) {
    LibraryState& lib_state = library_state(app);
    auto result = [&]() -> Result<records::PreparedOcrRequest, std::string> {
        // Read first: a release of the library window's requests from here on refuses the registration.
        const std::uint64_t generation = rec::current_generation(*state.ocr_requests);
        rec::OcrHistorySource source;
        source.asset_id = id;
        source.expected_revision = revision;
        {
            // The lock covers only the lookup. The item pointer belongs to the library and must
            // not be used after the lock is released, so the path is built and kept in source; the
            // file is then read without holding up other users of the library.
            std::lock_guard lock(lib_state.mutex);
            source.library_id = lib_state.handle.library_id;
            source.generation = lib_state.handle.generation;
            auto library = core::borrow_available_library(lib_state.handle);
            if (!library) return fail(rec::kCouldNotRecognizeAgain);
            const core::CaptureAsset* item = library.value()->find(id);
            // Only an image that is not in the trash and already has OCR text qualifies. The
            // revision must match exactly: if the page saw revision A and the record has moved to
            // B, the page is told that the record changed.
            if (!item || item->kind != core::AssetKind::Image || item->trashed_at || !item->ocr_text ||
                item->ocr_revision != revision)
                return fail(rec::kOcrChanged);
            source.path = library.value()->assets / item->filename;
        }
        rec::OcrImageFile file = TRY(rec::read_ocr_image_file(source.path));
        // The fingerprint travels in source, which the unchanged check receives before and after
        // recognition.
        source.fingerprint = file.fingerprint;
        auto engine = resolve_active_ocr_engine(state);
        if (!engine) return fail(rec::kCouldNotRecognizeAgain);
        const auto window = app.window(caller_window::kLibrary);
        // A missing window and a failed visibility query both count as hidden, and a hidden window
        // gets no request registered.
        const auto visible = window ? window->is_visible() : Result<bool, std::string>(false);
        if (!visible || !*visible) return fail(rec::kOcrRequestCanceled);
        const std::uint32_t width = file.width, height = file.height;
        auto summary = rec::register_ocr_request(*state.ocr_requests, rec::library_owner(), std::move(file.bytes),
                                                 width, height, std::move(engine).value(), std::move(source),
                                                 generation);
        if (!summary) return fail(summary.error());
        start_expiry(app, state.ocr_requests, summary->request_id);
        return std::move(summary).value();
    }();
    // Released before the answer goes back, so the page can send the recognising command straight
    // away without being refused by this claim.
    claim.release();
    return result;
}

}  // namespace vexo::ocr_commands
