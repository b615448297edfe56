// The Settings view's support commands (open a support folder, copy the support text), the
// confirm window request of any window, and the two update commands, which answer at once: the
// program is updated from packages the user installs.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::support_commands {

std::span<const commands::Command> table();

}  // namespace vexo::support_commands
