// The start-at-login commands of the Settings view: read and change the autostart entry, and open
// the desktop's own startup-applications tool.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::startup_commands {

std::span<const commands::Command> table();

}  // namespace vexo::startup_commands
