// Application-level commands of the page: reporting page errors into the log and quitting.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vexo/src/page/commands.h"

namespace vexo::app_commands {

std::span<const commands::Command> table();

// The log form of a page's error report: control characters (C0, DEL and C1, line breaks and
// tabs included) become spaces, and the text ends before the first character that would take it
// past 4096 bytes, never inside a character.
std::string frontend_log_text(std::string_view message);

}  // namespace vexo::app_commands
