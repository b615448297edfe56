// The pinned screenshot's command: pin_asset, from the library or the completion preview.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::pin_commands {

std::span<const commands::Command> table();

}  // namespace vexo::pin_commands
