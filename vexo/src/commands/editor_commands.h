// The screenshot editor's commands: opening an editor, its annotation project, its pending QR
// request, and the two-step save with its Save As dialog.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::editor_commands {

std::span<const commands::Command> table();

}  // namespace vexo::editor_commands
