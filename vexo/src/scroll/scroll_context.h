// What a scrolling capture uses of the program around it: its own state, the capture area's (the
// overlay's capture it takes over, the capture operation lock, pin placements), the shell port and
// the few things it asks the other areas. Built once where a scroll command begins, from the app; a
// test builds one from states and functions of its own. The worker, which outlives the command
// that starts it, carries a copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/global_shortcuts.h"
#include "framework/runtime.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/scroll/scroll_panel.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo {

// The scrolling capture's windows as its flows use them: the control panel, the region frame and
// the overlays it takes over. The builder opens them over the program's windows.
struct ScrollWindows {
    // On the main thread: opens the panel and the region frame and closes the overlays of
    // `target`; a failure reads "stage: detail".
    std::function<Result<void, std::string>(const std::shared_ptr<ScrollCaptureSession>& session,
                                            const capture::CaptureSession& target, const capture::SelectionRect& selection,
                                            const scroll::ScrollPanelPlacement& panel)>
        open;
    // On the main thread: hides and closes the session's windows and its region frame; the monitor
    // the panel was on.
    std::function<std::optional<platform::MonitorInfo>(const std::shared_ptr<ScrollCaptureSession>& session)> close;
    // On the main thread: destroys those of `labels` still there (a client that ignored a close).
    std::function<void(const std::vector<std::string>& labels)> destroy;
    // Whether any of `labels` is still there.
    std::function<bool(const std::vector<std::string>& labels)> any_open;
    // Runs `step` on the main thread and waits for it.
    std::function<void(const std::function<void()>& step)> run_on_main;
    // Shows again what the capture hid, focus as it was (the capture area); main thread.
    std::function<void(const capture::CaptureSession& target)> restore_after;
    // Makes the waiting overlay again after `delay` (the capture area).
    std::function<void(std::chrono::milliseconds delay)> schedule_overlay_standby;
    // The address the panel's page was opened at; none once it is gone.
    std::function<std::optional<std::string>()> panel_url;
    // Moves the panel to (x, y) in physical pixels of a display of `display_scale`.
    std::function<Result<void, std::string>(double x, double y, double display_scale)> move_panel;
};

struct ScrollContext {
    ScrollState& state;
    CaptureState& captures;
    const ShellPort& shell;
    // Where Escape is held while a capture runs; none: the capture goes on without it.
    fw::GlobalShortcuts* shortcuts = nullptr;
    // Where the worker runs; none: a thread of its own.
    fw::Runtime* runtime = nullptr;
    // The framework's device pixels per page pixel on the display the capture was frozen on, 1
    // without one (the platform area).
    std::function<double(const capture::CaptureSession& target)> device_scale;
    // Saves the tall picture as this capture's screenshot, apart from any other capture's start,
    // cancel and completion (the capture area), and tells the library's change once that lock is
    // let go; the caller holds no lock of its own.
    std::function<Result<capture::CompletionResult, std::string>(const capture::CaptureSession& target,
                                                                 std::string png, std::uint32_t width,
                                                                 std::uint32_t height)>
        save_capture;
    // Lets go of the capture session the scrolling capture took over (the capture area).
    std::function<void(const capture::CaptureSession& session)> release_capture;
    // Shows a saved capture's completion, pinned when asked (the capture area).
    std::function<void(const capture::CompletionPreview& preview, const std::optional<platform::MonitorInfo>& monitor,
                       bool pin)>
        show_completion;
    ScrollWindows windows;
};

// The program's own context; the app must have been set up.
ScrollContext scroll_context(const fw::App& app);
// The same for the edges that can come before setup (a shortcut, a destroyed window): none then.
std::optional<ScrollContext> scroll_context_once_set_up(const fw::App& app);

}  // namespace vexo
