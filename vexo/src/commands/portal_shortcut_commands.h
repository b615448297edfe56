// The desktop-portal shortcut commands of the Settings view: the status, an operation for the
// portal task (set up, configure, refresh, disconnect) and cancelling a setup that waits.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::portal_shortcut_commands {

std::span<const commands::Command> table();

}  // namespace vexo::portal_shortcut_commands
