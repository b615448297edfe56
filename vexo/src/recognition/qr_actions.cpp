/*
 * Acts on a decoded code or a stored favourite and answers with JSON text, where "null" means
 * success with nothing to return. A scanned code is named by window label, request id and index,
 * which resolve_qr_selection turns into a QrSelection; a favourite is named by its id and looked
 * up under the library lock. Both ways of opening a link meet in qr_result_action, which checks on
 * the main thread before and after the opener runs. Changes to favourites send library_changed
 * once the locks are released.
 */
#include "vexo/src/recognition/qr_actions.h"

#include <future>

#include "vexo/src/library/annotation_project.h"
#include "vexo/src/library/item_clipboard.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/recognition/qr_link_open.h"
#include "vexo/src/page/events.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/recognition/capture_link.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::recognition {
namespace {

using Fail = Err<std::string>;

// Carries the first main-thread step's answer to the second; dismissal is set only when the code
// came from a capture overlay that had to be moved away.
struct Prepared {
    std::string link;
    std::optional<LinkDismissal> dismissal;
};

// Gives the parsed link's href rather than the raw text, so the opener receives the same form that
// was checked.
std::optional<std::string> link_of(const std::string& text) {
    auto url = classify_qr_link(text);
    if (!url) return std::nullopt;
    return url->href();
}

// Resolves the selection a second time, because the request may have been cancelled or replaced
// before the main thread got here. The link is then taken from that fresh selection, not from the
// argument. A favourite has no context and keeps the link it came with.
Result<Prepared, std::string> prepare_link_on_main_thread(const RecognitionContext& rc, const fw::App& app,
                                                          const std::optional<QrOpenContext>& ctx,
                                                          const std::string& link) {
    if (!ctx) return Prepared{link, std::nullopt};
    RecognitionState& state = rc.state;
    const QrSelection sel =
        TRY(resolve_qr_selection(state.captures, rc.library, *state.qr, ctx->label, ctx->request_id, ctx->index));
    // The text can be dereferenced because resolve_qr_selection refuses a code without any.
    const auto again = link_of(*sel.code.text);
    if (!again) return Fail{std::string(kQrNotALink)};
    if (!sel.capture_id) return Prepared{*again, std::nullopt};
    return Prepared{*again, TRY(state.captures.dismiss_for_link(app, ctx->label, *sel.capture_id))};
}

// Picks the final answer after the opener has run. An error from the renewed check wins, then one
// from finishing the overlay, and last comes the opener's own outcome.
Result<void, std::string> settle_link_on_main_thread(const RecognitionContext& rc, const fw::App& app,
                                                     const std::optional<QrOpenContext>& ctx,
                                                     const std::optional<LinkDismissal>& dismissal,
                                                     const Result<void, std::string>& outcome) {
    Result<void, std::string> verdict;
    if (ctx) {
        RecognitionState& state = rc.state;
        auto sel = resolve_qr_selection(state.captures, rc.library, *state.qr, ctx->label, ctx->request_id, ctx->index);
        // The window must still stand on the capture that was dismissed. For a library image both
        // sides are empty and compare equal, so that case passes.
        if (!sel) verdict = Fail{sel.error()};
        else if (sel->capture_id != (dismissal ? std::optional(dismissal->capture_id) : std::nullopt))
            verdict = Fail{std::string(kQrCanceled)};
    }
    Result<void, std::string> finished;
    // Runs even when the check above failed, so a dismissed overlay is not left without an answer;
    // the flag is true only if both the check and the opener succeeded.
    if (dismissal)
        finished = rc.state.captures.finish_after_link(app, *dismissal, verdict.ok() && outcome.ok());
    if (!verdict) return verdict;
    if (!finished) return finished;
    return outcome;
}

}  // namespace

Result<void, std::string> qr_result_action(const RecognitionContext& rc, const fw::App& app,
                                           std::optional<QrOpenContext> context, const std::string& text) {
    // Text that is no link is refused here, before the overlay is touched.
    const auto link = link_of(text);
    if (!link) return Fail{std::string(kQrNotALink)};
    // The command runs off the main thread; each step below waits for the main thread's answer.
    auto prepared = app.run_on_main([&] { return prepare_link_on_main_thread(rc, app, context, *link); });
    // Two layers of result: the outer one fails when the main thread gave no answer, the inner one
    // holds the error of the preparation itself.
    if (!prepared) return Fail{std::string(kQrOpenFailed)};
    if (!*prepared) return Fail{prepared->error()};
    const Prepared ready = std::move(*prepared).value();
    // Starts as a failure so that an exception from the opener leaves a valid outcome and control
    // still reaches the settling step, which has to finish the dismissed overlay.
    Result<void, std::string> outcome = Fail{std::string(kQrOpenFailed)};
    try {
        outcome = open_link_with_xdg_open(ready.link);
    } catch (...) {
    }
    auto settled = app.run_on_main([&] { return settle_link_on_main_thread(rc, app, context, ready.dismissal, outcome); });
    if (!settled) return Fail{std::string(kQrOpenFailed)};
    return *settled;
}

// Needs a selection whose text is set, as resolve_qr_selection delivers it. The crop is made
// before any lock is taken, so the image work does not hold up other windows.
Result<std::string, std::string> qr_favorite_task(const RecognitionContext& ctx, const QrSelection& sel,
                                                  const std::string& action, const std::string& owner) {
    const std::string& text = *sel.code.text;
    std::optional<QrCrop> crop;
    if (action == "favorite") {
        if (!sel.image) return Fail{std::string(kQrImageUnreadable)};
        crop = TRY(crop_qr_code_image(*sel.image, sel.code));
    }
    RecognitionState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    // Locks nest as capture session, requests, library, the same order as in resolve_qr_selection;
    // taking them in another order could deadlock against it.
    auto stored = with_open_capture(state.captures, [&](const OpenCapture* open) -> Result<std::string, std::string> {
        std::lock_guard requests_lock(state.qr->requests_mutex());
        const QrRequest* request = state.qr->request_locked(owner);
        // The window's request is still the one selected from, and for an overlay code its capture
        // is still open too. Only unfavorite depends on this; favorite works from the image and
        // text already held in sel.
        bool current = request && request->request_id == sel.request_id;
        if (current && sel.capture_id) current = open && open->is(*sel.capture_id, owner);
        std::lock_guard library_lock(lib_state.mutex);
        if (action == "unfavorite" && !current) return Fail{std::string(kQrCanceled)};
        // Both ids must equal those recorded when the scan began, otherwise the change would land
        // in a different library from the one the window was showing.
        if (lib_state.handle.library_id != sel.library_id || lib_state.handle.generation != sel.library_generation)
            return Fail{std::string(kQrLibraryChanged)};
        auto borrowed = core::borrow_available_library(lib_state.handle);
        if (!borrowed) return Fail{borrowed.error().message()};
        core::OpenLibrary& library = *borrowed.value();
        if (crop) {
            const std::string png(crop->png.begin(), crop->png.end());
            auto saved = core::save_qr_favorite(library, png, crop->width, crop->height, text);
            if (!saved) return Fail{saved.error().message()};
            return records::serialize_asset_dto(records::asset_dto_from_capture_asset(*saved));
        }
        for (const auto& item : library.items) {
            // An item without qr_text compares unequal to the text and is skipped.
            if (item.trashed_at || item.qr_text != text) continue;
            auto trashed = core::move_asset_to_trash(library, item.id);
            if (!trashed) return Fail{trashed.error().message()};
            // One item is trashed per call, and the loop ends before reading items again after the
            // library was changed. Finding no match is also a success.
            break;
        }
        return std::string("null");
    });
    // Returns early on failure, so windows are told of a change only when there was one, and after
    // the locks are gone.
    const std::string answer = TRY(std::move(stored));
    ctx.library_changed();
    return answer;
}

Result<std::string, std::string> qr_action(const RecognitionContext& ctx, const fw::App& app, const std::string& label,
                                           const std::string& request_id, std::uint64_t index,
                                           const std::string& action) {
    const QrSelection sel =
        TRY(resolve_qr_selection(ctx.state.captures, ctx.library, *ctx.state.qr, label, request_id, index));
    if (!sel.code.text) return Fail{std::string(kQrNotDecoded)};
    if (action == "copy") {
        TRY(platform::copy_text_to_clipboard(app, *sel.code.text));
        return std::string("null");
    }
    if (action == "open") {
        // The context lets the open flow find the overlay again and recheck the request around the
        // opener.
        TRY(qr_result_action(ctx, app, QrOpenContext{label, request_id, index}, *sel.code.text));
        return std::string("null");
    }
    if (action == "favorite" || action == "unfavorite") {
        // Turns an exception from cropping or saving into an ordinary error for the page.
        try {
            return qr_favorite_task(ctx, sel, action, label);
        } catch (...) {
            return Fail{std::string(kQrSaveFailed)};
        }
    }
    return Fail{std::string(kQrInvalidAction)};
}

Result<std::string, std::string> qr_favorite_action(const RecognitionContext& ctx, const fw::App& app,
                                                    const std::string& label, const std::string& id_text,
                                                    const std::string& action) {
    if (label != "library") return Fail{std::string("QR favorites are only available from the library.")};
    const auto id = records::Uuid::parse(id_text);
    if (!id) return Fail{std::string(kQrInvalidFavorite)};
    LibraryState& lib_state = ctx.library;
    // The text is copied out under the lock so that copying and opening can run without holding
    // it.
    std::string text;
    {
        std::lock_guard lock(lib_state.mutex);
        auto borrowed = core::borrow_available_library(lib_state.handle);
        if (!borrowed) return Fail{borrowed.error().message()};
        core::OpenLibrary& library = *borrowed.value();
        const core::CaptureAsset* item = library.find(*id);
        if (!item || item->trashed_at || !item->is_favorite || !item->qr_text) return Fail{std::string(kQrInvalidFavorite)};
        text = *item->qr_text;
        // Trashing happens under the same lock as the check above, so the item cannot change in
        // between; the notification waits until the lock is released.
        if (action == "remove") {
            auto trashed = core::move_asset_to_trash(library, *id);
            if (!trashed) return Fail{trashed.error().message()};
        }
    }
    if (action == "copy") {
        TRY(platform::copy_text_to_clipboard(app, text));
        return std::string("null");
    }
    if (action == "open") {
        // Without a context there is no overlay to dismiss and no scan request to recheck.
        TRY(qr_result_action(ctx, app, std::nullopt, text));
        return std::string("null");
    }
    if (action == "remove") {
        ctx.library_changed();
        return std::string("null");
    }
    if (action == "copyImage") {
        TRY(core::copy_item_to_clipboard(app, label, id->to_string()));
        return std::string("null");
    }
    return Fail{std::string(kQrInvalidAction)};
}

}  // namespace vexo::recognition
