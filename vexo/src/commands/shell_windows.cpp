/*
 * Fetches the app's registered ShellWindows and panics if there is none, so callers need no null
 * check.
 */
#include "vexo/src/commands/shell_windows.h"

#include "framework/base/panic.h"

namespace vexo::commands {

ShellWindows& shell_windows(const fw::App& app) {
    ShellWindows* windows = app.state<ShellWindows>();
    if (!windows) panic("ShellWindows is used before setup built it");
    return *windows;
}

}  // namespace vexo::commands
