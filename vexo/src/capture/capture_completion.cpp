/*
 * Takes a confirmed capture from its overlay page to the clipboard, the library and the closing
 * card. prepare_capture_annotation stores a checked annotation under a fresh token in the session,
 * and confirm_capture then requires that token, checks the image, and copies and saves it. Success
 * parks a pending completion that close_capture_overlays releases when the last overlay window is
 * gone, either to the card or to pinning. A failed save keeps the session for another try and
 * holds back its toast and the library window while overlays are open. The state is shared through
 * CaptureState, whose separate mutexes guard the session, the pending completion with the held
 * toast, and the pin placements.
 */
#include "vexo/src/capture/capture_completion.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/base/log.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/capture/pin_window.h"
#include "vexo/src/library/annotation_document.h"
#include "vexo/src/library/annotation_project.h"
#include "vexo/src/platform/image_check.h"

namespace vexo::capture {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";
using R = CaptureRefusal;
// The end of a PNG file: an IEND chunk with zero length followed by its checksum. The chunk
// carries no data, so these 12 bytes are the same in every PNG and can be compared whole.
constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// The start of the first PNG chunk, right after the 8-byte signature: a length of 13 and the type
// IHDR. Width and height follow directly, at offsets 16 and 20.
constexpr std::uint8_t kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};

// Reads a big-endian value from four readable bytes; the caller checks the length. The casts come
// before the shifts because a plain byte would be promoted to signed int, where a shift by 24 can
// reach the sign bit. Example: 00 00 07 80 gives 7 * 256 + 128 = 1920.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Halves away from zero, then saturated into an unsigned 32-bit value (NaN gives 0).
std::uint32_t round_u32(double v) {
    // NaN fails every comparison below and would reach the cast, which is undefined for it, so it
    // is sorted out first.
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// A view on the same bytes without a copy: it is valid only as long as the bytes are.
// confirm_capture turns it into an owned string at once.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Gives the monitor of the first overlay that is still open and whose monitor can be told; nullopt
// when there is none. It has to be asked while the overlays exist, which is why complete_capture
// calls it before copying and saving.
std::optional<platform::MonitorInfo> toast_monitor_of(const fw::App& app, const std::vector<std::string>& labels) {
    for (const auto& label : labels) {
        if (!app.window(label)) continue;
        if (auto monitor = platform::window_monitor(app, label)) return monitor;
    }
    return std::nullopt;
}

// A completion whose overlay window never went (a page that does not close itself) is finished
// here: its overlays are closed for it, so later captures are not refused forever.
void finish_stalled_completion(const CaptureContext& ctx, const records::Uuid& capture_id) {
    // The timer fires after the caller has returned, so it owns copies of the context and the id.
    // The destroy callback passed with the timer deletes the job when the source is removed.
    struct Job {
        CaptureContext ctx;
        records::Uuid id;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPendingOverlayGraceMs,
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            CaptureState& state = job->ctx.state;
            std::vector<std::string> labels;
            {
                // Only the completion of this very capture counts. If it finished in time, or a
                // later capture has its own pending by now, the labels stay empty and the timer
                // does nothing. The labels are copied out because close_capture_overlays locks the
                // same mutex.
                std::lock_guard lock(state.pending_completion_mutex);
                if (state.pending_completion && state.pending_completion->session.capture_id == job->id)
                    labels = state.pending_completion->session.overlay_labels;
            }
            if (!labels.empty()) log::warn(kTarget, "confirm_capture: overlay did not close; finishing its completion");
            // Going through all labels ends with the pending list empty, which releases the
            // completion. Once it has been taken, the remaining calls find nothing pending and
            // return early.
            for (const auto& label : labels) {
                if (auto window = job->ctx.app.window(label)) (void)window->destroy();
                close_capture_overlays(job->ctx, label);
            }
            // Removes the source after one run; the timer does not repeat.
            return G_SOURCE_REMOVE;
        },
        new Job{ctx, capture_id}, +[](gpointer data) { delete static_cast<Job*>(data); });
}

constexpr std::string_view kCopiedNotSaved = "Copied, but could not save";

// The overlay stays after a failed save (its page says why and offers another try), so the toast
// waits for it: false when none of the capture's overlays is open any more, and the caller shows
// it now.
bool hold_failed_save_toast(const CaptureContext& ctx, HeldToast toast) {
    const bool covered = std::any_of(toast.overlay_labels.begin(), toast.overlay_labels.end(),
                                     [&](const std::string& label) { return ctx.app.window(label).has_value(); });
    if (!covered) return false;
    CaptureState& state = ctx.state;
    std::lock_guard lock(state.pending_completion_mutex);
    // Replaces whatever toast was held before. A failed hand-off calls hold_library_after_overlays
    // afterwards, which adds the library flag to this entry.
    state.held_toast = std::move(toast);
    return true;
}

// The library window shown for a failed hand-off would take the keyboard from the overlay that
// says why (its Esc, its next try): it waits, as the toast does, until the capture's overlays are
// gone. True when none is open: the caller shows it now, once it has let go of its locks.
bool hold_library_after_overlays(const CaptureContext& ctx, const records::Uuid& capture_id) {
    CaptureState& state = ctx.state;
    std::vector<std::string> open;
    {
        // A failed confirmation leaves the session in place, so its labels can still be read here.
        // If the session is gone or belongs to another capture, the list stays empty and the
        // library window need not wait. This lock ends before the pending mutex is taken, so the
        // two are not nested.
        std::lock_guard lock(state.capture_mutex);
        if (const auto& s = state.capture_session; s && s->capture_id == capture_id) open = s->overlay_labels;
    }
    std::erase_if(open, [&](const std::string& label) { return !ctx.app.window(label); });
    if (open.empty()) return true;
    std::lock_guard lock(state.pending_completion_mutex);
    // When the picture was copied, a toast of this capture is already held and only gains the
    // library flag. When the copy failed too there is none, so an entry is made with its toast
    // switched off, which opens the library window alone.
    if (state.held_toast && state.held_toast->capture_id == capture_id) state.held_toast->library = true;
    else state.held_toast = HeldToast{capture_id, std::move(open), std::nullopt, false, true};
    return false;
}

// Shows the held toast once the last of its overlays, `label`, is gone.
void show_held_toast(const CaptureContext& ctx, const std::string& label) {
    CaptureState& state = ctx.state;
    std::optional<HeldToast> taken;
    {
        std::lock_guard lock(state.pending_completion_mutex);
        auto& held = state.held_toast;
        if (!held || std::find(held->overlay_labels.begin(), held->overlay_labels.end(), label) == held->overlay_labels.end())
            return;
        // The label is struck off by name, because its window may still be found while it is
        // closing. The others are dropped if their windows no longer exist; whatever remains keeps
        // the toast waiting.
        std::erase(held->overlay_labels, label);
        std::erase_if(held->overlay_labels, [&](const std::string& l) { return !ctx.app.window(l); });
        if (!held->overlay_labels.empty()) return;
        // A moved-from optional still counts as filled, so the reset is what empties the slot.
        // Without it a later call would find a hollow toast. The window and toast are shown after
        // the lock is let go.
        taken = std::move(held);
        held.reset();
    }
    if (taken->library) (void)ctx.shell.show_library_window("capture-error");
    if (taken->toast) ctx.shell.show_toast(kCopiedNotSaved, "exclamationmark.triangle.fill", taken->monitor);
}

}  // namespace

std::string_view capture_refusal_text(CaptureRefusal refusal) {
    switch (refusal) {
        case R::image_invalid: return "The capture image is invalid.";
        case R::dimensions_invalid: return "The capture dimensions are invalid.";
        case R::image_too_large: return "The capture image is too large.";
        case R::frozen_image_invalid: return "The frozen capture image is invalid.";
        case R::source_dimensions_invalid: return "The annotation source dimensions are invalid.";
        case R::source_not_prepared: return "The editable screenshot source could not be prepared.";
        case R::pin_action_invalid: return "The capture pin action is invalid.";
        case R::snapshot_invalid: return "The capture annotation snapshot is invalid.";
        case R::binary_payload_required: return "The capture image must use the binary IPC payload.";
        case R::image_empty: return "The capture image is empty.";
        case R::no_session: return "No active capture session.";
        case R::confirmation_overlay_only: return "Capture confirmation is only available to its overlay.";
        case R::snapshot_changed: return "The capture annotation snapshot changed before confirmation.";
        case R::document_mismatch: return "The annotation document does not match the captured image.";
        case R::previous_completing: return "The previous capture is still completing.";
        case R::session_changed: return "The capture session changed before confirmation.";
        case R::command_overlay_only: return "This command is only available from the active capture overlay.";
        case R::selection_invalid: return "The annotation selection is invalid.";
    }
    // Reached only by a value outside the enum, as each named refusal returns from the switch.
    return "The capture image is invalid.";
}

std::string capture_refusal_message(CaptureRefusal refusal) { return std::string(capture_refusal_text(refusal)); }

// Checks the cheap things first and decodes last: signature, closing chunk, header, size limits,
// then the full decode. W and H are the frozen image's pixels and act as upper bounds, since the
// picture may be a cut-out of it. The size returned is the one read from the header and confirmed
// by the decoder.
Result<CheckedSize, CaptureRefusal> validate_capture_image(std::span<const std::uint8_t> b, std::uint64_t W,
                                                           std::uint64_t H) {
    const std::uint64_t n = b.size();
    auto invalid = [] { return err(R::image_invalid); };
    // The length test stands before is_png, so fewer than 8 bytes are refused without looking for
    // a signature.
    if (n < 8 || !platform::is_png(b) || n < 12 || W == 0 || H == 0) return invalid();
    // 33 bytes are the signature (8) plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum). This bound is what allows the reads at offsets 8 to 23 below.
    if (std::memcmp(b.data() + n - 12, kIend, 12) != 0 || n < 33) return invalid();
    if (std::memcmp(b.data() + 8, kIhdr, 8) != 0) return invalid();
    const std::uint64_t w = be32(b.data() + 16), h = be32(b.data() + 20);
    if (w == 0 || h == 0) return invalid();
    if (w > W || h > H) return err(R::dimensions_invalid);
    // Both factors come from 32-bit fields, so the product fits into 64 bits.
    const std::uint64_t p = w * h;
    // The largest p for which 4 * p + 1048576 still fits into 64 bits. It must come before the
    // next line, where a wrapped sum would give a far too small limit.
    if (p > 4611686018427125759ull) return err(R::dimensions_invalid);
    // Allows four bytes per pixel and 1 MiB on top. A picture of 100 x 50 has 5000 pixels and may
    // take 20000 + 1048576 = 1068576 bytes.
    if (n > 4 * p + 1048576) return err(R::image_too_large);
    // The same overflow guard for the decoder's budget of 8 * p + 1048576 bytes, with half the
    // pixel count because the factor is twice as large.
    if (p > 2305843009213562879ull) return err(R::dimensions_invalid);
    auto decoded = platform::decode_png_rgba(b, {w, h, 8 * p + 1048576});
    if (!decoded.ok()) return invalid();
    if (decoded->width != w || decoded->height != h) return err(R::dimensions_invalid);
    return CheckedSize{w, h};
}

// Cuts an a x b pixel piece out of the frozen image F, its corner given in the units of
// F.geometry. An encoded image is validated first; then the decoded rows must match the stated
// pixel size before anything is cut.
Result<std::string, CaptureRefusal> validate_capture_annotation(const platform::FrozenCapture& F, std::uint32_t a,
                                                             std::uint32_t b, double sx, double sy) {
    if (F.image) TRY(validate_capture_image(*F.image, F.pixel_width, F.pixel_height));
    const auto decoded = platform::frozen_rows(F);
    if (!decoded) return err(F.image ? R::frozen_image_invalid : R::image_invalid);
    const std::uint32_t Wd = decoded->width, Hd = decoded->height;
    if (Wd != F.pixel_width || Hd != F.pixel_height) return err(R::dimensions_invalid);
    // Besides refusing empty or oversized cuts, this keeps the unsigned Wd - a and Hd - b below
    // from wrapping around.
    if (a == 0 || b == 0 || a > Wd || b > Hd) return err(R::source_dimensions_invalid);
    // Scales the corner from geometry units to pixels and shifts it so the cut stays inside. With
    // 2880 pixels over a width of 1440, sx = 100.3 gives 200.6, so 201; if a is 2700, the limit is
    // 180 and the cut starts there.
    const double x = std::clamp(std::round(sx * (double(Wd) / F.geometry.width)), 0.0, double(Wd - a));
    const double y = std::clamp(std::round(sy * (double(Hd) / F.geometry.height)), 0.0, double(Hd - b));
    const std::uint32_t left = round_u32(x), top = round_u32(y);
    auto png = platform::encode_png_rgba(platform::crop_rgba(*decoded, left, top, a, b));
    if (!png.ok()) return err(R::source_not_prepared);
    return std::string(png->begin(), png->end());
}

Result<CompletionResult, ConfirmationError> complete_capture(const CaptureContext& ctx, const CaptureSession& session,
                                                             std::string png, CheckedSize size,
                                                             const std::optional<AnnotationPayload>& annotation) {
    log::info(kTarget, "confirm_capture: bytes={}", png.size());
    CaptureState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    auto toast_monitor = toast_monitor_of(ctx.app, session.overlay_labels);
    bool copied = false;
    // The copy comes before the save and its failure does not end the work: either half can
    // succeed alone. The flag decides later between a toast and a recorded error, and which title
    // the card gets.
    if (auto copy = ctx.copy_image(png); !copy.ok()) {
        log::error(kTarget, "confirm_capture: clipboard write failed: {}", copy.error());
    } else {
        log::info(kTarget, "confirm_capture: clipboard write complete");
        copied = true;
    }
    Result<records::CaptureAsset, std::string> saved = err(std::string());
    recognition::LibraryIdentity saved_into;
    {
        // The library's identity is read under the same lock as the save, so the index is told of
        // the library that really received the asset, even if the handle changes right afterwards.
        std::lock_guard lock(lib_state.mutex);
        saved_into = {lib_state.handle.library_id, lib_state.handle.generation};
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library.ok()) {
            saved = err(library.error().message());
        } else {
            std::optional<core::AnnotationSnapshotInput> snapshot;
            if (annotation) snapshot = core::AnnotationSnapshotInput{annotation->source_png,
                                                                     records::annotation_document_to_json_value(annotation->document)};
            auto asset = core::save_asset_with_annotation(**library, png, static_cast<std::int64_t>(size.width),
                                                          static_cast<std::int64_t>(size.height),
                                                          session.source_application, snapshot ? &*snapshot : nullptr,
                                                          std::nullopt, std::nullopt);
            if (asset.ok()) saved = std::move(asset).value();
            else saved = err(asset.error().message());
        }
    }
    if (!saved.ok()) {
        // The copied flag becomes toast_shown: with a picture on the clipboard a toast tells of
        // the failure, and confirm_capture then skips the error record.
        ConfirmationError failed{saved.error(), copied};
        if (copied && !hold_failed_save_toast(ctx, HeldToast{session.capture_id, session.overlay_labels, toast_monitor})) {
            failed.toast_now = true;
            failed.toast_monitor = toast_monitor;
        }
        return err(std::move(failed));
    }
    {
        // Saved on a second try: the completion card replaces the toast of the first.
        std::lock_guard lock(state.pending_completion_mutex);
        if (state.held_toast && state.held_toast->capture_id == session.capture_id) state.held_toast.reset();
    }
    ctx.index_screenshot(*saved, png.size(), saved_into);
    log::info(kTarget, "confirm_capture: library import complete asset_id={} copied={}", saved->id.to_string(), copied);
    CompletionPreview preview = ready_preview(records::random_uuid().to_string(), *saved,
                                              copied ? "Copied and Saved" : "Saved — Copy Failed",
                                              join_detail_parts(*saved), copied);
    return CompletionResult{std::move(preview), std::move(toast_monitor)};
}

Result<ConfirmedCapture, ConfirmationError> confirm_capture_session(const CaptureContext& ctx, bool completion_pending,
                                                                    const records::Uuid& capture_id,
                                                                    const records::Uuid& token, std::string png,
                                                                    CheckedSize size,
                                                                    const std::optional<AnnotationPayload>& annotation) {
    // Refusing here keeps a new confirmation from overwriting a completion still waiting for its
    // overlays. The caller reads the flag while holding the operation lock.
    if (completion_pending) return err(ConfirmationError{capture_refusal_message(R::previous_completing), false});
    CaptureState& state = ctx.state;
    CaptureSession copy;
    {
        std::lock_guard lock(state.capture_mutex);
        const auto& s = state.capture_session;
        // Checked again although confirm_capture has done so: it let go of the lock while it
        // validated, and a new prepare or another capture may have come in between. A changed
        // token means the image belongs to an older annotation.
        if (!s || s->capture_id != capture_id || !s->prepared_annotation || s->prepared_annotation->token != token)
            return err(ConfirmationError{capture_refusal_message(R::session_changed), false});
        copy = *s;
    }
    // TRY returns on a failed save, before the session is consumed below, so the overlay can
    // confirm the same capture again.
    CompletionResult completion = TRY(complete_capture(ctx, copy, std::move(png), size, annotation));
    {
        std::lock_guard lock(state.capture_mutex);
        // The lock was free during the copy and the save, so the id is compared again; a different
        // session found here is left alone.
        if (state.capture_session && state.capture_session->capture_id == capture_id) state.capture_session.reset();
    }
    release_capture_session(ctx, copy);
    log::info(kTarget, "confirm_capture: session consumed capture_id={}", capture_id.to_string());
    return ConfirmedCapture{std::move(copy), std::move(completion)};
}

Result<void, std::string> confirm_capture(const CaptureContext& ctx, const ConfirmRequest& r) {
    bool pin = false;
    if (r.pin_header) {
        // Only the exact words "true" and "false" are accepted; a missing header means no pin.
        if (*r.pin_header == "true") pin = true;
        else if (*r.pin_header != "false") return refused(R::pin_action_invalid);
    }
    std::optional<records::Uuid> token;
    // A missing header and text that does not parse as a UUID both leave the token empty and get
    // the same refusal.
    if (r.token_header) token = records::Uuid::parse(*r.token_header);
    if (!token) return refused(R::snapshot_invalid);
    if (!r.raw_body) return refused(R::binary_payload_required);
    if (r.body.empty()) return refused(R::image_empty);

    CaptureState& state = ctx.state;
    records::Uuid capture_id;
    platform::FrozenCapture frozen;
    PreparedAnnotation prepared;
    {
        // Everything the checks need is copied out here, so that decoding and cutting run without
        // holding the session lock.
        std::lock_guard lock(state.capture_mutex);
        const auto& s = state.capture_session;
        if (!s) return refused(R::no_session);
        if (!s->lists(r.caller)) return refused(R::confirmation_overlay_only);
        if (!s->prepared_annotation || s->prepared_annotation->token != *token)
            return refused(R::snapshot_changed);
        capture_id = s->capture_id;
        frozen = s->frozen;
        prepared = *s->prepared_annotation;
    }
    // A size known from the core's own cut is taken as it is; otherwise the PNG from the page is
    // checked and fully decoded.
    CheckedSize size = r.cut_size ? *r.cut_size
                                  : TRY(validate_capture_image(r.body, frozen.pixel_width, frozen.pixel_height)
                                            .map_error(capture_refusal_message));
    log::info(kTarget, "confirm_capture: validated capture_id={} bytes={} pixels={}x{}", capture_id.to_string(),
              r.body.size(), size.width, size.height);
    std::optional<AnnotationPayload> annotation;
    // Without marks the picture is saved alone. With marks, the document must describe exactly the
    // confirmed pixels: one made for 800 x 600 is refused for an image of 801 x 600.
    if (!prepared.document.marks.empty()) {
        const auto& px = prepared.document.source_pixels;
        if (px.width != size.width || px.height != size.height)
            return refused(R::document_mismatch);
        std::string source = r.annotation_source ? *r.annotation_source
                                                 : TRY(validate_capture_annotation(frozen, px.width, px.height,
                                                                                   prepared.selection.x,
                                                                                   prepared.selection.y)
                                                           .map_error(capture_refusal_message));
        annotation = AnnotationPayload{std::move(source), prepared.document};
    }

    // The capture operation lock is also the end lock that keeps a cancel and a confirmation of one
    // capture apart. What is told of the outcome (the library's change, an error's record) waits
    // until it is let go: no lock is held while an event is emitted.
    std::unique_lock operation(state.capture_operation_mutex);
    bool pending = false;
    {
        std::lock_guard lock(state.pending_completion_mutex);
        pending = state.pending_completion.has_value();
    }
    auto confirmed = confirm_capture_session(ctx, pending, capture_id, *token, std::string(as_text(r.body)), size,
                                             annotation);
    if (!confirmed.ok()) {
        // Decided while the operation lock is still held; the toast, the library window and the
        // error record all follow after the unlock.
        const bool library_now = hold_library_after_overlays(ctx, capture_id);
        operation.unlock();
        tell_failed_save(ctx, confirmed.error());
        if (library_now) (void)ctx.shell.show_library_window("capture-error");
        if (!confirmed.error().toast_shown) ctx.record_error(confirmed.error().message);
        return err(confirmed.error().message);
    }
    {
        std::lock_guard lock(state.pending_completion_mutex);
        const auto& session = confirmed->session;
        log::info(kTarget, "confirm_capture: completion queued until overlay destruction labels={}",
                  session.overlay_labels.size());
        if (const auto& asset = confirmed->completion.preview.asset_id) {
            if (auto item = records::Uuid::parse(*asset)) {
                const auto& g = session.frozen.geometry;
                // Taken inside pending_completion_mutex. Code that needs both must keep this
                // order, or two threads could block each other.
                std::lock_guard placements(state.pin_placements_mutex);
                remember_capture_placement(state.pin_placements,
                                   capture_placement(*item, prepared.selection, g.x, g.y, g.width, g.height,
                                                     size.width, size.height, g.scale));
            }
        }
        // Stored before the overlay's window is looked up, so that close_capture_overlays finds
        // the completion whichever way the check below goes.
        state.pending_completion = PendingCompletion{confirmed->session, confirmed->completion.preview,
                                                     confirmed->completion.toast_monitor, pin};
    }
    // An overlay already gone closes the others and shows the completion now, once the lock is let go.
    const bool overlay_gone = !ctx.app.window(r.caller);
    if (!overlay_gone) finish_stalled_completion(ctx, capture_id);
    operation.unlock();
    if (overlay_gone) close_capture_overlays(ctx, r.caller);
    ctx.library_changed();
    return {};
}

void tell_failed_save(const CaptureContext& ctx, const ConfirmationError& error) {
    if (error.toast_now) ctx.shell.show_toast(kCopiedNotSaved, "exclamationmark.triangle.fill", error.toast_monitor);
}

Result<std::string, std::string> prepare_capture_annotation(const CaptureContext& ctx, std::string_view caller,
                                                            const PrepareRequest& request) {
    // Parsed before the session is touched: a broken document leaves an earlier prepared
    // annotation and its token valid.
    records::AnnotationDocument document = TRY(core::parse_annotation_document(request.document_json));
    CaptureState& state = ctx.state;
    std::lock_guard lock(state.capture_mutex);
    auto& s = state.capture_session;
    if (!s || s->overlay_labels.empty() || !s->lists(caller))
        return refused(R::command_overlay_only);
    const SelectionRect& sel = request.selection;
    const double dw = s->frozen.geometry.width, dh = s->frozen.geometry.height;
    const bool finite = std::isfinite(sel.x) && std::isfinite(sel.y) && std::isfinite(sel.width) &&
                        std::isfinite(sel.height) && std::isfinite(dw) && std::isfinite(dh);
    // The selection must lie within the frozen geometry and the canvas must have its size, both
    // with 0.01 of slack for rounding in the page. The negated comparisons refuse zero and
    // negative sizes alike.
    if (!finite || sel.x < 0 || sel.y < 0 || !(sel.width > 0) || !(sel.height > 0) || sel.x + sel.width > dw + 0.01 ||
        sel.y + sel.height > dh + 0.01 || std::abs(document.canvas.width - sel.width) > 0.01 ||
        std::abs(document.canvas.height - sel.height) > 0.01)
        return refused(R::selection_invalid);
    // The selection in image pixels must equal the document's source size exactly. With 2880
    // pixels over a width of 1440, a selection 333.3 wide gives 666.6, so the document has to say
    // 667.
    const double pw = std::round(sel.width * double(s->frozen.pixel_width) / dw);
    const double ph = std::round(sel.height * double(s->frozen.pixel_height) / dh);
    if (pw != double(document.source_pixels.width) || ph != double(document.source_pixels.height))
        return refused(R::source_dimensions_invalid);
    records::Uuid token = records::random_uuid();
    log::info(kTarget, "prepare_capture_annotation: prepared marks={}", document.marks.size());
    // Replaces any earlier preparation, so a confirmation that still carries the old token is
    // refused. The document is moved here, which is why its marks are counted for the log before.
    s->prepared_annotation = PreparedAnnotation{std::move(document), sel, token};
    return token.to_string();
}

void close_capture_overlays(const CaptureContext& ctx, const std::string& label) {
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    // Comes before the pending check because a failed save leaves no pending completion, and the
    // early return below would skip the held toast.
    show_held_toast(ctx, label);
    std::vector<std::string> kept;
    std::optional<PendingCompletion> taken;
    {
        std::lock_guard lock(state.pending_completion_mutex);
        auto& pending = state.pending_completion;
        if (!pending || !pending->session.lists(label)) return;
        // Keeps the peers that are still open. With labels A, B and C, A closing and C already
        // gone, B remains and is asked to close; the call for B then finds an empty list and takes
        // the completion.
        for (const auto& l : pending->session.overlay_labels)
            if (l != label && app.window(l)) kept.push_back(l);
        pending->session.overlay_labels = kept;
        if (kept.empty()) {
            taken = std::move(pending);
            pending.reset();
        }
    }
    // Runs after the mutex is let go, so a close that leads back into this function does not find
    // it held. A failed close is only logged: the label stays listed and the completion keeps
    // waiting.
    for (const auto& l : kept) {
        if (auto window = app.window(l); window) {
            if (auto closed = window->close(); !closed.ok())
                log::error(kTarget, "confirm_capture: peer overlay close failed label={}: {}", l, closed.error());
        }
    }
    if (!taken) return;
    // Only the call that took the completion gets here, so restoring and showing happen once per
    // capture. The restore goes first, and the card or pin follows.
    restore_after_session(app, taken->session);
    spawn_capture_completion_task(ctx, taken->preview, taken->toast_monitor, taken->pin);
    log::info(kTarget, "confirm_capture: completion flow returned after overlay destruction");
}

void spawn_capture_completion_task(const CaptureContext& ctx, const CompletionPreview& preview,
                                   const std::optional<platform::MonitorInfo>& monitor, bool pin) {
    if (!pin) return ctx.shell.show_completion_preview(preview, monitor);
    // Without a runtime the pin is done on the calling thread. With one, the task captures copies,
    // because the caller's preview and monitor may be gone by the time it runs.
    if (!ctx.runtime) return pin_after_capture_task(ctx, preview, monitor);
    (void)ctx.runtime->spawn_blocking([ctx, preview, monitor] { pin_after_capture_task(ctx, preview, monitor); });
}

void pin_after_capture_task(const CaptureContext& ctx, const CompletionPreview& preview,
                            const std::optional<platform::MonitorInfo>& monitor) {
    // A preview without an asset id is treated as a failed pin, so the user still gets the card
    // rather than silence.
    auto pinned = preview.asset_id ? pin_screenshot(ctx, *preview.asset_id)
                                   : Result<void, std::string>(err(std::string("The saved screenshot is unavailable.")));
    if (!pinned.ok()) {
        log::error(kTarget, "capture completion: pin failed: {}", pinned.error());
        // The card says the pin failed and keeps what was saved as its detail.
        CompletionPreview failed = preview;
        failed.title = "Could not pin this screenshot.";
        return ctx.shell.show_completion_preview(failed, monitor);
    }
    // A successful pin shows no card, so a failed clipboard copy would go unnoticed without this
    // toast.
    if (!preview.copied) ctx.shell.show_toast("Saved — Copy Failed", "exclamationmark.triangle.fill", monitor);
}

}  // namespace vexo::capture
