// What a scrolling capture uses of the program around it: its own state, the capture area's (the
// overlay's capture it takes over, the capture operation lock, pin placements), the shell port and
// the few things it asks the other areas. Built once where a scroll command begins, from the app; a
// test builds one from states and functions of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/global_shortcuts.h"
#include "framework/runtime.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo {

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
    // Only for the capture's windows (the panel, the region frame, the overlay it closes, the
    // completion it shows) and the worker, which outlives the command that starts it.
    fw::App app;
};

// The program's own context; the app must have been set up.
ScrollContext scroll_context(const fw::App& app);
// The same for the edges that can come before setup (a shortcut, a destroyed window): none then.
std::optional<ScrollContext> scroll_context_once_set_up(const fw::App& app);

}  // namespace vexo
