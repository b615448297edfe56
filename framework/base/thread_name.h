// Thread names: Linux keeps at most 15 bytes of a thread's name, so the system gets a cut copy
// while logs and panic reports use the full name kept here.
#pragma once

#include <string>
#include <string_view>

namespace vexo {

// Names the calling thread: the full name for this process's own reports, the first 15 bytes
// (cut on a UTF-8 boundary) for the system.
void set_current_thread_name(std::string_view name);
// The full name given to set_current_thread_name, else "main" on the process's main thread, else
// the system's name of the thread when something named it, else "unnamed".
std::string current_thread_name();
// The system form of a name: at most 15 bytes, never splitting a UTF-8 sequence.
std::string system_thread_name(std::string_view name);

}  // namespace vexo
