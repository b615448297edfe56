// The viewer's video project commands, load_video_project and save_video_project: the caller must
// be the viewer window of the item; the file work runs under the library lock and every failure is
// answered with one code text.
#pragma once

#include <span>
#include <string>

#include "framework/base/result.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/library/video_project.h"
#include "vexo/src/library/library_state.h"

namespace vexo::video_project_commands {

std::span<const commands::Command> table();

// The command bodies without the dispatcher: the caller's label and the decoded arguments.
Result<std::string, std::string> load_video_project(LibraryState& state, std::string_view label, std::string_view id);
Result<std::string, std::string> save_video_project(LibraryState& state, std::string_view label, std::string_view id,
                                                    std::string_view revision, const records::VideoProject& project);

}  // namespace vexo::video_project_commands
