// The commands of the Text Recognition settings: read the OCR settings, choose the active engine,
// save and delete remote provider profiles. Each admits only the library window and runs its one
// settings operation on the blocking pool; the answer is the settings snapshot.
#pragma once

#include <span>

#include "vexo/src/commands/commands.h"

namespace vexo::ocr_provider_commands {

std::span<const commands::Command> table();

}  // namespace vexo::ocr_provider_commands
