// The commands of remote OCR. Those of the Text Recognition settings read the OCR settings, choose
// the active engine, save and delete provider profiles: each admits only the library window, runs
// its one settings operation on the blocking pool and answers the settings snapshot.
// recognize_prepared_ocr_remote has the overlay's prepared request recognised by the provider the
// user consented to send it to.
#pragma once

#include <span>

#include "vexo/src/page/commands.h"

namespace vexo::ocr_provider_commands {

std::span<const commands::Command> table();

}  // namespace vexo::ocr_provider_commands
