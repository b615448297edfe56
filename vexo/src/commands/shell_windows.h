// The shell's windows as command bodies reach them: the library window, a passive toast, the
// confirm window and the tray menu's labels. The shell sits above the commands; setup registers
// this value with the shell's own functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::commands {

// What the confirm window asks and the ids its confirmed action applies to.
struct ConfirmRequest {
    std::string kind, title, message, confirm_label;
    std::vector<std::string> ids;
    bool localize = false;
};

struct ShellWindows {
    // Shows, restores and focuses the library window; `reason` names who asked. Main thread.
    std::function<Result<void, std::string>(const fw::App&, std::string_view reason)> show_library_window;
    // A passive notice in the toast window, without a placement.
    std::function<void(const fw::App&, std::string_view title, std::string_view symbol)> show_toast;
    // Opens the confirm window, or points the open one at the new request. Main thread.
    std::function<Result<void, std::string>(const fw::App&, const ConfirmRequest&)> open_confirm_window;
    // Labels the tray menu in a new interface language.
    std::function<Result<void, std::string>(const fw::App&, std::string_view language)> relabel_tray;
};

// The managed ShellWindows (present after setup).
ShellWindows& shell_windows(const fw::App& app);

}  // namespace vexo::commands
