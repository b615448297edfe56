/*
 * Recognises text in library screenshots and lets the pages browse, correct, copy and cancel that
 * text. Each command first checks the label of the calling window, since the library, viewer,
 * editor and overlay windows have different rights. Library records are read and edited under the
 * library lock, while recognition runs without it on the blocking pool, guarded by a busy claim
 * that admits the work. What was read under the lock is therefore carried along with the identity
 * of the library it came from. Prepared requests are cancelled through an owner, either the
 * library or one overlay window of one capture session.
 */
#include "vexo/src/commands/ocr_commands.h"

#include <mutex>

#include "vexo/src/capture/capture_state.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/library_views.h"
#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/recognition/screenshot_ocr.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/page/events.h"

namespace vexo::ocr_commands {
namespace {

constexpr std::string_view kLocalFailed = "Local OCR failed.";
constexpr std::string_view kLibraryOnly = "This command is only available from the library window.";

// What recognition needs once the library lock is gone: the image bytes, the application name for
// the history record, and the library they came from. It holds copies, because a pointer to the
// item must not be used after the lock is released.
struct LibraryImage {
    recognition::OcrImageFile file;
    std::optional<std::string> source_application;
    recognition::LibraryIdentity identity;
};

// The lock is held from the identity to the end of the file read, so the item, its path and the
// identity all describe the same library. `item` points into that library and stays behind here.
Result<LibraryImage, std::string> read_library_image(LibraryState& lib_state, const records::Uuid& id) {
    std::lock_guard lock(lib_state.mutex);
    recognition::LibraryIdentity identity{lib_state.handle.library_id, lib_state.handle.generation};
    auto library = core::borrow_available_library(lib_state.handle);
    if (!library) return err(library.error().message());
    const core::CaptureAsset* item = library.value()->find(id);
    if (!item) return err(std::string("Image not found."));
    if (item->kind != core::AssetKind::Image || item->trashed_at)
        return err(std::string("Choose a screenshot from the library."));
    // Checked before the path is joined, so that no file is read through a library folder whose
    // layout was refused.
    if (auto layout = core::verify_library_layout(*library.value()); !layout) return err(layout.error().message());
    // The reader refuses a link or anything but a plain file with the recognition's own text.
    auto image = recognition::read_ocr_image_file(library.value()->assets / item->filename);
    if (!image) return err(image.error());
    return LibraryImage{std::move(image).value(), item->source_application, identity};
}

Result<void, std::string> recognize_asset_local(commands::Call& call) {
    const std::string text = TRY(call.string_arg("id"));
    auto id = records::parse_uuid_text(text);
    if (!id) return err(std::string("Invalid image."));
    // The label is compared with the argument as sent, not with the parsed id.
    const std::string& label = call.label();
    namespace cw = caller_window;
    // The library window may ask for any image, a viewer or editor only for its own. An id spelled
    // differently from the one in the label is refused there, even if it parses to the same
    // record.
    if (label != cw::kLibrary && label != std::string(cw::kViewerPrefix) + text &&
        label != std::string(cw::kEditorPrefix) + text) {
        return err(std::string("Text recognition is unavailable from this window."));
    }
    // Taken after the argument and window checks, so a refused call never occupies the recogniser.
    // The claim then moves into the job, which releases it; this function must not use it again.
    auto claim = recognition::OcrBusyClaim::acquire();
    if (!claim) return err(std::string(recognition::kOcrBusy));
    const fw::App& app = call.app();
    const recognition::RecognitionContext ctx = recognition::recognition_context(app);
    // The job borrows `ctx` from this stack frame, which holds only because wait() keeps the frame
    // alive until the job is done. The lambda is mutable so that the claim can be moved on out of
    // it.
    auto outcome = app::runtime(app)
                       .spawn_blocking([&ctx, id = id.value(), claim = std::move(*claim)]() mutable {
                           return recognize_library_image_task(ctx, id, std::move(claim));
                       })
                       .wait();
    // Only a job that did not complete ends here with the general text. An error returned by the
    // task passes through the next line with its own words.
    if (!outcome.ok()) return err(std::string(kLocalFailed));
    const records::OcrResult result = TRY(std::move(outcome).value());
    call.resolve_json(records::serialize_ocr_result(result));
    return {};
}

Result<void, std::string> set_screenshot_ocr_enabled(commands::Call& call) {
    const bool enabled = TRY(call.bool_arg("enabled"));
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    constexpr std::string_view kFailed = "Couldn't change screenshot text indexing.";
    const fw::App& app = call.app();
    auto outcome = app::runtime(app)
                       .spawn_blocking([&app, value = enabled] {
                           return recognition::save_screenshot_ocr_preference(recognition_state(app), value);
                       })
                       .wait();
    // A job that did not complete and a preference that could not be stored look the same to the
    // page. The value is answered only after the save succeeded.
    if (!outcome.ok() || !outcome.value()) return err(std::string(kFailed));
    call.resolve_json(enabled ? "true" : "false");
    return {};
}

using LKind = records::LibraryError::Kind;

// The library's text for a refused history edit.
std::string refusal(LKind kind) { return records::LibraryError::of(kind).message(); }

// Corrects the text of a history record, or restores the recognised text when `replacement` is
// empty of a value. The checks and the update share one lock, so no other edit made under that
// lock can slip in between them.
Result<records::CaptureAsset, std::string> edit_history_text(LibraryState& lib_state, const records::Uuid& id,
                                                             std::string_view expected_text,
                                                             std::optional<std::string> replacement,
                                                             const std::optional<records::Uuid>& expected_revision) {
    std::lock_guard lock(lib_state.mutex);
    auto library = core::borrow_available_library(lib_state.handle);
    if (!library) return err(library.error().message());
    const core::CaptureAsset* item = library.value()->find(id);
    if (!item) return err(refusal(LKind::AssetNotFound));
    if (item->kind != core::AssetKind::Image || item->trashed_at || !item->ocr_text)
        return err(refusal(LKind::UnsupportedOcrRecord));
    // Both the revision and the text must be what the page last saw. If it shows "helo" and
    // another edit has made that "hello", a correction based on "helo" is refused instead of
    // overwriting the newer text.
    if (item->ocr_revision != expected_revision || *item->ocr_text != expected_text)
        return err(refusal(LKind::OcrTextChanged));
    std::optional<std::string> text, original;
    // With "teh" recognised, a correction to "the" stores the text "the" and the original "teh". A
    // second correction to "The" keeps "teh" as the original, not "the". A restore then puts "teh"
    // back as the text and passes no original, so the record counts as uncorrected.
    if (replacement) {
        // Trimming serves only this test: blank text is refused, but accepted text is stored with
        // its outer spaces as sent. The limit counts bytes, not characters, and a text of exactly
        // that size is accepted.
        if (core::trim_white_space(*replacement).empty() || replacement->size() > recognition::kOcrTextLimit)
            return err(refusal(LKind::InvalidOcrText));
        // The first correction keeps the recognised text.
        original = item->ocr_original_text ? item->ocr_original_text : item->ocr_text;
        text = std::move(replacement);
    } else {
        // Without a kept original the record was never corrected, or was already restored, and
        // there is nothing to go back to.
        if (!item->ocr_original_text) return err(refusal(LKind::UnsupportedOcrRecord));
        text = item->ocr_original_text;
    }
    auto updated = core::update_asset_ocr_text(*library.value(), id, std::move(text), std::move(original));
    if (!updated) return err(updated.error().message());
    return std::move(updated).value();
}

Result<void, std::string> update_ocr_history_text(commands::Call& call) {
    auto read_string = [](const json::Reader& r, const json::Node& n) { return r.string(n); };
    const std::string id_text = TRY(call.string_arg("id"));
    const std::string expected_text = TRY(call.string_arg("expectedText"));
    std::optional<std::string> replacement = TRY(call.optional_arg<std::string>("replacement", read_string));
    const auto revision = TRY(call.optional_arg<records::Uuid>("expectedRevision", records::read_uuid));
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    auto id = records::Uuid::parse(id_text);
    if (!id) return err(std::string("Invalid text history record."));
    const records::CaptureAsset updated =
        TRY(edit_history_text(library_state(call.app()), *id, expected_text, std::move(replacement), revision));
    // The library lock was released when the edit returned, so listeners that read the library on
    // these events do not meet a lock held here. A refused edit has already left through TRY and
    // sends no event.
    events::emit_library_changed(call.app());
    events::emit_asset_content_changed(call.app(), updated.id);
    call.resolve_with([&](json::Writer& w) { records::write_asset_dto(w, records::asset_dto_from_capture_asset(updated)); });
    return {};
}

Result<void, std::string> cancel_prepared_ocr(commands::Call& call) {
    const std::string request_id = TRY(call.string_arg("requestId"));
    RecognitionState& state = recognition_state(call.app());
    // The owner is rebuilt from the session active now, so a window whose session has ended is
    // refused before the request slots are asked.
    const auto owner = TRY(check_overlay_window(capture_state(call.app()), call.label()));
    auto cancelled = recognition::cancel_ocr_request(*state.ocr_requests, owner, request_id);
    if (!cancelled) return err(std::string(recognition::ocr_request_error_text(cancelled.error())));
    call.resolve_null();
    return {};
}

Result<void, std::string> cancel_ocr_history_request(commands::Call& call) {
    const std::string request_id = TRY(call.string_arg("requestId"));
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    RecognitionState& state = recognition_state(call.app());
    // The library window belongs to no capture session, so its requests go under one fixed owner
    // instead of a label and capture id.
    auto cancelled = recognition::cancel_ocr_request(*state.ocr_requests, recognition::library_owner(), request_id);
    if (!cancelled) return err(std::string(recognition::ocr_request_error_text(cancelled.error())));
    call.resolve_null();
    return {};
}

Result<void, std::string> list_ocr_records(commands::Call& call) {
    const std::string query = TRY(call.string_arg("query"));
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    // The filter keeps items that have recognised text at all; an empty string still counts as
    // present.
    const auto list = TRY(recognition::list_library_view(
        library_state(call.app()), query, [](const core::CaptureAsset& item) { return item.ocr_text.has_value(); }));
    call.resolve_json(records::serialize_asset_dto_list(list));
    return {};
}

Result<void, std::string> copy_history_text(commands::Call& call) {
    std::string text = TRY(call.string_arg("text"));
    const std::string& label = call.label();
    if (label != caller_window::kLibrary && !label.starts_with(caller_window::kViewerPrefix) &&
        !label.starts_with(caller_window::kEditorPrefix))
        return err(std::string("This command is unavailable from this window."));
    // The text comes from the page and not from a stored record, so the limit has to be applied
    // here too. It counts bytes.
    if (text.size() > recognition::kOcrTextLimit) return err(std::string("Text exceeds the size limit."));
    if (!platform::copy_text_to_clipboard(call.app(), std::move(text))) return err(std::string("Couldn't copy text."));
    call.resolve_null();
    return {};
}

Result<void, std::string> get_screenshot_ocr_enabled(commands::Call& call) {
    if (call.label() != caller_window::kLibrary) return err(std::string(kLibraryOnly));
    // The switch is read from the parity of a counter: odd means on, even means off. An epoch of 3
    // answers true, 4 answers false.
    call.resolve_json(recognition::screenshot_ocr_epoch(recognition_state(call.app())) % 2 == 1 ? "true" : "false");
    return {};
}

// The two async commands wait for a job on the blocking pool; the sync ones do their work directly
// in the handler. A command that gains a blocking wait belongs with the async ones.
constexpr commands::Command kCommands[] = {
    {"list_ocr_records", commands::CommandKind::sync, list_ocr_records},
    {"copy_history_text", commands::CommandKind::sync, copy_history_text},
    {"get_screenshot_ocr_enabled", commands::CommandKind::sync, get_screenshot_ocr_enabled},
    {"cancel_prepared_ocr", commands::CommandKind::sync, cancel_prepared_ocr},
    {"cancel_ocr_history_request", commands::CommandKind::sync, cancel_ocr_history_request},
    {"update_ocr_history_text", commands::CommandKind::sync, update_ocr_history_text},
    {"recognize_asset_local", commands::CommandKind::async, recognize_asset_local},
    {"set_screenshot_ocr_enabled", commands::CommandKind::async, set_screenshot_ocr_enabled},
};

}  // namespace

std::span<const commands::Command> table() { return kCommands; }

// The owner joins the label with the capture id, so a window of the same name in a later session
// is a different owner and cannot reach requests of the earlier one.
Result<recognition::OcrRequestOwner, std::string> check_overlay_window(CaptureState& state, std::string_view label) {
    if (auto session = active_capture(state)) {
        for (const auto& window : session->window_labels)
            if (window == label) return recognition::OcrRequestOwner{std::string(label), session->capture_id};
    }
    return err(std::string("This command is only available from the active capture overlay."));
}

Result<records::OcrResult, std::string> recognize_library_image_task(const recognition::RecognitionContext& ctx,
                                                                      const records::Uuid& id,
                                                                      recognition::OcrBusyClaim claim) {
    // The steps sit in an inner function so that an early return, including those hidden in TRY,
    // comes back here and the claim is released on failure as well as on success.
    auto result = [&]() -> Result<records::OcrResult, std::string> {
        LibraryImage image = TRY(read_library_image(ctx.library, id));
        auto text = recognition::recognize_text_locally(image.file.bytes, recognition::ocr_resource_folder(),
                                                         ctx.state.japanese_standby.get());
        if (!text) return err(std::string(kLocalFailed));
        // The library was unlocked during recognition and may have been replaced meanwhile, so the
        // identity read with the image goes along with the result.
        return recognition::save_ocr_history_record(ctx, image.file.bytes, std::move(text).value(),
                                                    std::move(image.source_application), image.identity);
    }();
    claim.release();
    return result;
}

}  // namespace vexo::ocr_commands
