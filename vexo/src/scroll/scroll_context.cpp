/*
 * Builds the bundle of references and functions through which a scrolling capture reaches the rest
 * of the program. The functions carry copies of the app handle or the capture context, so they can
 * be called after the builder has returned. Saving is the one step that takes the capture
 * operation lock.
 */
#include "vexo/src/scroll/scroll_context.h"

#include <mutex>

#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/page/events.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/scroll/scroll_capture.h"
#include "vexo/src/util/app_handles.h"

namespace vexo {

ScrollContext scroll_context(const fw::App& app) {
    auto* shortcuts = app.state<setup::GlobalShortcutsHandle>();
    auto* runtime = app.state<app::RuntimeHandle>();
    CaptureState& captures = capture_state(app);
    const CaptureContext capture_ctx = capture_context(app);
    return ScrollContext{
        .state = scroll_state(app),
        .captures = captures,
        .shell = shell_port(app),
        .shortcuts = shortcuts ? shortcuts->shortcuts.get() : nullptr,
        .runtime = runtime ? runtime->runtime : nullptr,
        .device_scale =
            [app](const capture::CaptureSession& target) {
                const auto& f = target.frozen;
                // Asks at the centre of the frozen picture, not at a corner that may touch a
                // neighbouring display: device_x 1920 and pixel_width 2560 give x 3200.
                return platform::device_scale_at(app, f.device_x + f.pixel_width / 2.0, f.device_y + f.pixel_height / 2.0)
                    .value_or(1.0);
            },
        .save_capture = [capture_ctx, &captures](const capture::CaptureSession& target, std::string png,
                                                 std::uint32_t width, std::uint32_t height) -> Result<capture::CompletionResult, std::string> {
            // The capture operation lock keeps a screenshot's start, cancel and completion apart
            // from this one.
            std::unique_lock operation(captures.capture_operation_mutex);
            auto completed = capture::complete_capture(capture_ctx, target, std::move(png), {width, height}, std::nullopt);
            // Let go before the failure is told or the library change is announced, so neither
            // runs under the operation lock.
            operation.unlock();
            if (!completed.ok()) {
                capture::tell_failed_save(capture_ctx, completed.error());
                return err(std::move(completed).error().message);
            }
            capture_ctx.library_changed();  // once the lock is let go
            return std::move(completed).value();
        },
        .release_capture = [capture_ctx](const capture::CaptureSession& target) {
            capture::release_capture_session(capture_ctx, target);
        },
        .show_completion =
            [capture_ctx](const capture::CompletionPreview& preview, const std::optional<platform::MonitorInfo>& monitor,
                          bool pin) { capture::spawn_capture_completion_task(capture_ctx, preview, monitor, pin); },
        .windows = scroll::scroll_windows(app),
    };
}

std::optional<ScrollContext> scroll_context_once_set_up(const fw::App& app) {
    // Both areas' states are tested before scroll_context runs, because it takes references to
    // them without a way to report that one is absent.
    if (!app.state<ScrollState>() || !capture_context_once_set_up(app)) return std::nullopt;
    return scroll_context(app);
}

}  // namespace vexo
