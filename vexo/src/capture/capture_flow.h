// One screenshot capture from the trigger to the open overlay, and its ends: the capture start
// (claim, preparation on the main thread, 120 ms pause, frozen screen on its own thread, overlay),
// the window hiding and restoring around it, the overlay window itself, cancel, and the release
// shared by every path that ends a session.
//
// Locks: the capture operation lock (CaptureState::capture_operation_mutex) is taken first, for a whole
// operation; under it the capture-session slot, the library lock, the protocol store's lock and the
// pending-completion slot are each taken alone, one after another.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/shared_buffer.h"
#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_session.h"

namespace vexo::capture {

inline constexpr std::string_view kAlreadyStarting = "Screen capture is already starting.";
inline constexpr std::string_view kUiThreadStopped = "The Linux UI thread stopped before capture could continue.";
inline constexpr std::string_view kOverlayOnly = "Capture command is only available to its overlay.";
inline constexpr std::string_view kCaptureEnded = "This capture has ended.";

// A whole start; blocks its thread (a "vexo-capture-start" thread or the blocking pool).
Result<CaptureInfo, std::string> start_linux_capture_from_shortcut(const CaptureContext& ctx, CaptureMode mode);
// The start_capture command of the window `caller`: a screenshot start, except that an overlay
// finding no published session is refused with kCaptureEnded.
Result<CaptureInfo, std::string> start_capture_for(const CaptureContext& ctx, std::string_view caller);

struct StartFailure {
    std::string text;
    bool recorded = false;  // the failed frozen capture was already written to the error log
};
Result<CaptureInfo, StartFailure> start_capture_flow(const CaptureContext& ctx, CaptureMode mode);

// Main thread.
Result<CapturePreparation, std::string> capture_precheck_on_ui_thread(const CaptureContext& ctx);
Result<std::vector<std::string>, std::string> hide_windows_for_capture(const fw::App& app);
void restore_windows_after_capture(const fw::App& app, const std::vector<std::string>& labels, bool focus_hidden,
                                   bool restore_focus, std::uint32_t pid);
// `shared`: the frozen picture's rows as the page reads them, handed to the overlay's page ahead of
// its capture, so that the page need not fetch them.
Result<CaptureInfo, std::string> create_overlay_window(const CaptureContext& ctx, CapturePreparation preparation,
                                                       platform::FrozenCapture frozen, CaptureMode mode,
                                                       const fw::SharedBuffer* shared = nullptr);
// The overlay `caller` painted its frozen picture (command overlay_painted): it is shown full
// screen on the frozen display and focused, once. A failure ends the capture.
Result<void, std::string> show_capture_overlay(const CaptureContext& ctx, std::string_view caller);

// Any thread: ends what a session taken out of its slot holds (its frozen image in the store).
void release_capture_session(const CaptureContext& ctx, const CaptureSession& session);
// Restores the windows and focus a session noted at its start.
void restore_after_session(const fw::App& app, const CaptureSession& session);

// The overlay abandons its capture (main thread).
Result<void, std::string> cancel_capture(const CaptureContext& ctx, std::string_view caller);

// Refuses a library move while a capture, a scrolling capture or a recording is under way.
Result<void, std::string> ensure_capture_idle(const CaptureContext& ctx);

// A window was shown whole after its page drew (main thread): the frozen picture's cover goes once
// the overlay shows.
void on_window_drawn(const fw::App& app, const std::string& label);

// A window was destroyed (main thread): an overlay of the published session ends it; an awaited
// overlay of a pending completion moves the completion on.
void on_window_destroyed(const fw::App& app, const std::string& label);

}  // namespace vexo::capture
