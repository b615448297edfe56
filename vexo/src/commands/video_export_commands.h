// The video export commands: export_video_copy, from the viewer of the exported item only, runs one
// export at a time in the whole process and answers the new item's id; cancel_video_export lets
// the window that started it ask it to stop. Progress goes to every window as "video-export-progress".
#pragma once

#include <span>

#include "vexo/records/uuid.h"
#include "vexo/src/page/commands.h"

namespace vexo::video_export_commands {

std::span<const commands::Command> table();

// Empties the one export slot when it still holds this request; an export's end calls it.
void clear_active_video_export(const records::Uuid& request_id);

}  // namespace vexo::video_export_commands
