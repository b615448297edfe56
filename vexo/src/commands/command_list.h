#pragma once
// Every command table of the program, registered with the dispatcher in one place: a new command
// family adds one line here and nowhere else.

namespace vexo::commands {

void register_all_commands();

}  // namespace vexo::commands
