// Stand-in until the recording flow exists: no recording runs in this build, so there is nothing
// to pause, resume, stop or place controls for.
#include "vexo/src/shell/capture_start.h"

namespace vexo::capture_start {

Result<void, std::string> handle_recording_action(const fw::App& app, const records::Uuid& session_id,
                                                  bool is_paused, RecordingAction action) {
    (void)app;
    (void)session_id;
    (void)is_paused;
    (void)action;
    return err(std::string("This recording is no longer active."));
}

Result<double, std::string> place_recording_controls(const fw::App& app, double width, double height,
                                                     double content_scale, bool preserve_position) {
    (void)app;
    (void)width;
    (void)height;
    (void)content_scale;
    (void)preserve_position;
    return err(std::string("This recording is no longer active."));
}

}  // namespace vexo::capture_start
