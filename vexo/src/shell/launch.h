// Launch actions: the command line of the first launch and of every later launch (handed over by
// the single-instance facility) run as a desktop command. Flags match whole arguments exactly,
// anywhere in the list; the first present in a fixed order decides. Global shortcuts share the
// dispatcher of the six actions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/active_client.h"
#include "framework/app.h"
#include "vexo/records/settings.h"

namespace vexo::launch {

enum class LaunchAction { capture, record, ocr, library };

// "--capture" before "--record" before "--ocr" before "--library".
std::optional<LaunchAction> launch_action_from_args(std::span<const std::string> args);

// Runs the first flag present; true when one was (whatever its outcome). The library it shows is
// asked for as of `launch` when given.
bool run_desktop_command(const fw::App& app, std::span<const std::string> args,
                         const fw::LaunchMoment* launch = nullptr);

// Runs one of the six actions for `source` without waiting for it.
void run_launch_action(const fw::App& app, records::ShortcutAction action, std::string_view source);

// What a desktop-portal shortcut asks for: a screenshot capture, or the pause or stop of the
// recording with failures reaching the error log; any other action does nothing.
void run_portal_action(const fw::App& app, records::ShortcutAction action);

// The single-instance callback: a later launch's arguments (program path first), folder and
// moment (the library it shows is asked for as of then).
void on_second_instance(const fw::App& app, std::span<const std::string> args, const std::string& cwd,
                        const fw::LaunchMoment& launch = {});

}  // namespace vexo::launch
