// The end of a confirmed screenshot: the checks that guard the hand-over (the calling overlay, the
// PNG against the frozen image, the prepared annotation), the copy to the clipboard and the save
// into the library, and the completion that waits until the overlay window is gone before it
// brings the hidden windows back and shows the completion card (or pins the screenshot).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_session.h"

namespace vexo::capture {

// A pending completion whose overlay never closes is finished this long after the confirmation.
inline constexpr unsigned kPendingOverlayGraceMs = 5000;

// The refusals of a capture's hand-over whose texts are fixed; a text is made only where the
// answer leaves for the page.
enum class CaptureRefusal : std::uint8_t {
    image_invalid,
    dimensions_invalid,
    image_too_large,
    frozen_image_invalid,
    source_dimensions_invalid,
    source_not_prepared,
    pin_action_invalid,
    snapshot_invalid,
    binary_payload_required,
    image_empty,
    no_session,
    confirmation_overlay_only,
    snapshot_changed,
    document_mismatch,
    previous_completing,
    session_changed,
    command_overlay_only,
    selection_invalid,
};
std::string_view capture_refusal_text(CaptureRefusal refusal);
std::string capture_refusal_message(CaptureRefusal refusal);
inline Err<std::string> refused(CaptureRefusal refusal) { return err(capture_refusal_message(refusal)); }

struct CheckedSize {
    std::uint64_t width = 0, height = 0;
};

Result<CheckedSize, CaptureRefusal> validate_capture_image(std::span<const std::uint8_t> png,
                                                           std::uint64_t frozen_width, std::uint64_t frozen_height);
// The unannotated pixels under the selection, cut from the frozen image as PNG.
Result<std::string, CaptureRefusal> validate_capture_annotation(const platform::FrozenCapture& frozen,
                                                             std::uint32_t source_width, std::uint32_t source_height,
                                                             double selection_x, double selection_y);

struct AnnotationPayload {
    std::string source_png;
    records::AnnotationDocument document;
};

struct ConfirmationError {
    std::string message;
    // The picture was copied: a toast says so, now (`toast_now`) or once the overlays are gone.
    bool toast_shown = false;
    // No overlay covers the toast: the caller shows it (tell_failed_save) once it has let go of
    // the capture operation lock.
    bool toast_now = false;
    std::optional<platform::MonitorInfo> toast_monitor;
};

// Shows what a failed save tells at once (its toast), after the capture operation lock is let go.
void tell_failed_save(const CaptureContext& ctx, const ConfirmationError& error);

struct CompletionResult {
    CompletionPreview preview;
    std::optional<platform::MonitorInfo> toast_monitor;
};

// Copies and saves the picture. It is called under the capture operation lock, so the caller tells
// the library's change (ctx.library_changed) once that lock is let go.
Result<CompletionResult, ConfirmationError> complete_capture(const CaptureContext& ctx, const CaptureSession& session,
                                                             std::string png, CheckedSize size,
                                                             const std::optional<AnnotationPayload>& annotation);

struct ConfirmedCapture {
    CaptureSession session;
    CompletionResult completion;
};

Result<ConfirmedCapture, ConfirmationError> confirm_capture_session(const CaptureContext& ctx, bool completion_pending,
                                                                    const records::Uuid& capture_id,
                                                                    const records::Uuid& token, std::string png,
                                                                    CheckedSize size,
                                                                    const std::optional<AnnotationPayload>& annotation);

struct ConfirmRequest {
    std::string caller;
    std::optional<std::string_view> pin_header;
    std::optional<std::string_view> token_header;
    bool raw_body = false;
    std::span<const std::uint8_t> body;
    // The core cut `body` out of the frozen rows itself: its size is known and nothing is decoded.
    std::optional<CheckedSize> cut_size;
    // With `cut_size`: the annotation source the core cut beside it (a marked selection).
    std::optional<std::string> annotation_source;
};

// The whole `confirm_capture` command (main thread).
Result<void, std::string> confirm_capture(const CaptureContext& ctx, const ConfirmRequest& request);

struct PrepareRequest {
    SelectionRect selection;
    std::string document_json;
};

// `prepare_capture_annotation` (main thread): the annotation token as text.
Result<std::string, std::string> prepare_capture_annotation(const CaptureContext& ctx, std::string_view caller,
                                                            const PrepareRequest& request);

void close_capture_overlays(const CaptureContext& ctx, const std::string& label);
void spawn_capture_completion_task(const CaptureContext& ctx, const CompletionPreview& preview,
                                   const std::optional<platform::MonitorInfo>& monitor, bool pin);
// Pins the saved screenshot of a completion asked to pin (a task of the runtime).
void pin_after_capture_task(const CaptureContext& ctx, const CompletionPreview& preview,
                            const std::optional<platform::MonitorInfo>& monitor);

}  // namespace vexo::capture
