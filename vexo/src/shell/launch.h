// Launch actions: the command line of the first launch and of every later launch (handed over by
// the single-instance facility) run as a desktop command. Flags match whole arguments exactly,
// anywhere in the list; the first present in a fixed order decides.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "framework/app.h"

namespace vexo::launch {

enum class LaunchAction { capture, record, ocr, library };

// "--capture" before "--record" before "--ocr" before "--library".
std::optional<LaunchAction> launch_action_from_args(std::span<const std::string> args);

// Runs the first flag present; true when one was (whatever its outcome).
bool run_desktop_command(const fw::App& app, std::span<const std::string> args);

// The single-instance callback: a later launch's arguments (program path first) and folder.
void on_second_instance(const fw::App& app, std::span<const std::string> args, const std::string& cwd);

}  // namespace vexo::launch
