// The settings page's shortcut commands: the six entries, changing, resetting and retrying one
// action's chord, recording a new chord, and the capture chord's own status and setter.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::shortcut_commands {

std::span<const commands::Command> table();

}  // namespace vexo::shortcut_commands
