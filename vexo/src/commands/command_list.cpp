/*
 * Passes the command tables of the program's modules to the dispatcher, one call for each table. A
 * handler becomes available to the page in two steps: an entry in its module's table, which names
 * it and sets its kind, and the line for that table here. Adding a command to a table already
 * listed needs no change here.
 */
#include "vexo/src/commands/command_list.h"

#include "vexo/src/capture/gif_conversion_job.h"
#include "vexo/src/capture/recording_flow.h"
#include "vexo/src/capture/screenshot_access.h"
#include "vexo/src/commands/app_commands.h"
#include "vexo/src/commands/capture_commands.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/commands/editor_commands.h"
#include "vexo/src/commands/library_commands.h"
#include "vexo/src/commands/location_commands.h"
#include "vexo/src/commands/microphone_commands.h"
#include "vexo/src/commands/ocr_commands.h"
#include "vexo/src/commands/ocr_provider_commands.h"
#include "vexo/src/commands/pin_commands.h"
#include "vexo/src/commands/portal_shortcut_commands.h"
#include "vexo/src/commands/preference_commands.h"
#include "vexo/src/commands/recovery_commands.h"
#include "vexo/src/commands/shortcut_commands.h"
#include "vexo/src/commands/startup_commands.h"
#include "vexo/src/commands/support_commands.h"
#include "vexo/src/commands/video_export_commands.h"
#include "vexo/src/commands/video_project_commands.h"
#include "vexo/src/commands/viewer_commands.h"
#include "vexo/src/recognition/qr_commands.h"
#include "vexo/src/scroll/scroll_commands.h"
#include "vexo/src/serving/media_playback.h"

namespace vexo::commands {

// Keeps no record of having run, so a second call would hand every table to the dispatcher again.
void register_all_commands() {
    register_commands(app_commands::table());
    register_commands(library_commands::table());
    register_commands(video_project_commands::table());
    register_commands(recovery_commands::table());
    register_commands(location_commands::table());
    // Handlers are not all under commands/: this table comes from serving/, and others below come
    // from capture/, recognition/ and scroll/.
    register_commands(media_playback::table());
    register_commands(microphone_commands::table());
    register_commands(ocr_commands::table());
    register_commands(ocr_provider_commands::table());
    // This module has two tables, and both need a line; without this one the commands in its
    // request table would not be registered.
    register_commands(ocr_commands::request_table());
    register_commands(capture_commands::table());
    register_commands(preference_commands::table());
    register_commands(shortcut_commands::table());
    register_commands(portal_shortcut_commands::table());
    register_commands(startup_commands::table());
    register_commands(support_commands::table());
    register_commands(qr_commands::table());
    register_commands(recording_flow::table());
    register_commands(gif_job::table());
    register_commands(scroll_commands::table());
    register_commands(pin_commands::table());
    register_commands(video_export_commands::table());
    register_commands(editor_commands::table());
    register_commands(screenshot_access::table());
    register_commands(viewer_commands::table());
}

}  // namespace vexo::commands
