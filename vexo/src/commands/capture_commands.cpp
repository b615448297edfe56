/*
 * Decodes the arguments, headers and raw bodies of the overlay's commands, calls the capture flow
 * and encodes what it returns. Confirming has three entrances: confirm_capture passes on the image
 * the page sent, while the frozen and drawn variants first produce a PNG here and then meet in
 * confirm_cut, which runs the same confirmation on the main thread. The two commands that copy to
 * the clipboard differ in their effect on the capture: copying a color leaves the session running,
 * copying text cancels it.
 */
#include "vexo/src/commands/capture_commands.h"

#include "vexo/src/page/shell_port.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/capture/frozen_selection.h"
#include "vexo/src/capture/overlay_standby.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/capture/capture_state.h"

namespace vexo::capture_commands {
namespace {

using capture::PrepareRequest;

// The order is part of the decoding: read_prepare tells the fields apart by index, 0 for the
// selection and anything else for the document.
constexpr json::Field kPrepareFields[] = {{"selection"}, {"documentJson"}};
constexpr json::Shape kPrepareShape{"struct PrepareCaptureAnnotationRequest", kPrepareFields, true};

Result<PrepareRequest, json::Error> read_prepare(const json::Reader& r, const json::Node& n) {
    PrepareRequest request;
    TRY(r.record(n, kPrepareShape, [&](std::size_t field, const json::Node& v) -> json::Status {
        if (field == 0) request.selection = TRY(read_rect(r, v));
        else request.document_json = TRY(r.string(v));
        return {};
    }));
    return request;
}

Result<void, std::string> start_capture(commands::Call& call) {
    const capture::CaptureInfo info = TRY(capture::start_capture_for(capture_context(call.app()), call.label()));
    call.resolve_json(capture::capture_info_json(info));
    return {};
}

Result<void, std::string> prepare_capture_annotation(commands::Call& call) {
    const PrepareRequest request = TRY(call.arg<PrepareRequest>("request", read_prepare));
    const std::string token = TRY(capture::prepare_capture_annotation(capture_context(call.app()), call.label(), request));
    call.resolve_with([&](json::Writer& w) { w.string(token); });
    return {};
}

Result<void, std::string> confirm_capture(commands::Call& call) {
    // Headers and body are handed over as they came, together with whether a raw body exists;
    // judging them is left to confirm_capture.
    capture::ConfirmRequest request{call.label(), call.header("x-vexo-pin-on-top"),
                                    call.header("x-vexo-annotation-token"), call.has_raw_body(), call.raw_body()};
    TRY(capture::confirm_capture(capture_context(call.app()), request));
    call.resolve_null();
    return {};
}

// Confirms on the main thread, as confirm_capture would, a selection encoded on this task's thread.
Result<void, std::string> confirm_cut(commands::Call& call, const CaptureContext& ctx,
                                      std::optional<std::string_view> token,
                                      Result<capture::CutSelection, std::string> selection) {
    // A failed cut or encoding ends the command here, before any work is queued for the main
    // thread.
    capture::CutSelection cut = TRY(std::move(selection));
    const auto pin = call.header("x-vexo-pin-on-top");
    // Two results are nested. This TRY unwraps a failure to run the lambda at all, and the one
    // after it unwraps the confirmation's own error; dropping the second would report a refused
    // capture as done. The lambda may capture locals by reference because its return value is
    // needed before this function goes on.
    auto confirmed = TRY(ctx.app.run_on_main([&] {
        // The PNG made here takes the place of the body the page would have sent, hence the
        // `true`, and its known size goes with it.
        return capture::confirm_capture(ctx, capture::ConfirmRequest{call.label(), pin, token, true, cut.png,
                                                                     capture::CheckedSize{cut.width, cut.height},
                                                                     std::move(cut.annotation_source)});
    }));
    TRY(std::move(confirmed));
    call.resolve_null();
    return {};
}

// An unmarked selection: the core cuts it out of the frozen rows.
Result<void, std::string> confirm_frozen_capture(commands::Call& call) {
    auto token = call.header("x-vexo-annotation-token");
    const CaptureContext ctx = capture_context(call.app());
    // The cut is an argument, so it is finished on this thread before confirm_cut starts.
    return confirm_cut(call, ctx, token, capture::cut_prepared_selection(ctx, call.label(), token));
}

// A marked selection: the body is the parts the page drew on, which the core lays over the frozen
// rows and encodes.
Result<void, std::string> confirm_drawn_capture(commands::Call& call) {
    auto token = call.header("x-vexo-annotation-token");
    // Checked first because the drawn parts are the body: without one there is nothing to lay over
    // the frozen rows.
    if (!call.has_raw_body()) return err(std::string("The capture image must use the binary IPC payload."));
    const CaptureContext ctx = capture_context(call.app());
    return confirm_cut(call, ctx, token, capture::encode_drawn_selection(ctx, call.label(), token, call.raw_body()));
}

void overlay_painted(commands::Call& call) { call.answer(capture::show_capture_overlay(capture_context(call.app()), call.label())); }

void overlay_standby_ready(commands::Call& call) {
    call.answer(capture::overlay_standby_ready(call.app(), call.label()));
}

void cancel_capture(commands::Call& call) { call.answer(capture::cancel_capture(capture_context(call.app()), call.label())); }

Result<void, std::string> copy_capture_color(commands::Call& call) {
    const std::string hex = TRY(call.string_arg("hex"));
    // Validated before the lock is taken. The upper-cased result, not the page's own text, goes to
    // the clipboard.
    auto color = capture_color_text(hex);
    if (!color) return err(std::string("Invalid color value."));
    CaptureState& state = capture_state(call.app());
    // Held until the function returns, so the session that permits the copy cannot be replaced by
    // other code using this mutex while the copy runs.
    std::lock_guard lock(state.capture_mutex);
    const auto& session = state.capture_session;
    // The optional is tested first because the other two tests look inside it. The caller must be
    // listed by a session that has overlays.
    if (!session || session->overlay_labels.empty() || !session->lists(call.label()))
        return err(std::string(capture::kOverlayOnly));
    TRY(platform::copy_text_to_clipboard(call.app(), *color));
    call.resolve_null();
    return {};
}

Result<void, std::string> copy_text(commands::Call& call) {
    std::string text = TRY(call.string_arg("text"));
    // Copying comes before cancelling, so a failed copy leaves the capture open. If the cancel
    // fails, the text is already on the clipboard, but the page gets the error and no toast
    // appears.
    TRY(platform::copy_text_to_clipboard(call.app(), std::move(text)));
    const CaptureContext ctx = capture_context(call.app());
    TRY(capture::cancel_capture(ctx, call.label()));
    ctx.shell.show_toast("Text Copied", "checkmark.circle.fill", std::nullopt);
    call.resolve_null();
    return {};
}

// The frozen and drawn confirmations are async, which keeps their cutting and encoding off the
// main thread; confirm_cut goes there only for the last step.
constexpr commands::Command kTable[] = {
    {"start_capture", commands::CommandKind::async, start_capture},
    {"prepare_capture_annotation", commands::CommandKind::inline_, prepare_capture_annotation},
    {"confirm_capture", commands::CommandKind::sync, confirm_capture},
    {"confirm_frozen_capture", commands::CommandKind::async, confirm_frozen_capture},
    {"confirm_drawn_capture", commands::CommandKind::async, confirm_drawn_capture},
    {"cancel_capture", commands::CommandKind::sync, cancel_capture},
    {"overlay_painted", commands::CommandKind::sync, overlay_painted},
    {"overlay_standby_ready", commands::CommandKind::sync, overlay_standby_ready},
    {"copy_capture_color", commands::CommandKind::sync, copy_capture_color},
    {"copy_text", commands::CommandKind::sync, copy_text},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

std::optional<std::string> capture_color_text(std::string_view hex) {
    // The length test comes first, so an empty text is refused before hex[0] is read.
    if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
    std::string out(hex);
    for (size_t i = 1; i < out.size(); ++i) {
        char& c = out[i];
        // Lower-case letters lie 32 above their capitals in ASCII, so "#1a2b3c" becomes "#1A2B3C".
        // "#12345g" fails at its last character and gives none.
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    return out;
}

}  // namespace vexo::capture_commands
