// Showing a file or folder in the desktop's file manager: a file is shown selected in its folder
// through the file manager's session-bus service; a folder, or a file when that service cannot
// be reached, opens with the desktop's default handler. Fire and forget: failures are only logged.
#pragma once

#include <string>

#include "framework/base/result.h"

namespace vexo::platform {

// Starts the request on a detached thread of its own and returns at once.
void reveal_path_in_file_manager(std::string path);

// How a request was served.
enum class RevealRoute { file_manager, default_handler };

// One request, run on the calling thread (the body of the reveal thread): the route that served
// it, or the sentence its failure is logged with.
Result<RevealRoute, std::string> reveal_path_now(const std::string& path);

// The reveal thread's body: runs the request and logs its failure.
void reveal_folder_thread(const std::string& path);

}  // namespace vexo::platform
