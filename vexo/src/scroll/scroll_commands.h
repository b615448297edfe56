// The commands of a scrolling capture: its start from the overlay and the control panel's calls.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::scroll_commands {
std::span<const commands::Command> table();
}
