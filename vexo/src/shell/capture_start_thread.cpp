// Stand-in until the capture session flow exists: no capture can start in this build, so no
// session, frozen image or hidden window is ever left to release.
#include "framework/base/log.h"
#include "vexo/src/shell/capture_start.h"

namespace vexo::capture_start {

void run_capture_start_thread(const fw::App& app, CaptureMode mode, const std::string& source,
                              CaptureStartGuard guard) {
    (void)app;
    (void)guard;
    log::warn("vexo_lib", "[{}] capture start returned: {} capture is not available in this build", source,
              capture_mode_name(mode));
}

void release_capture_session(const fw::App& app, const records::Uuid& capture_id) {
    (void)app;
    (void)capture_id;
}

void restore_windows_after_capture(const fw::App& app, const records::Uuid& capture_id) {
    (void)app;
    (void)capture_id;
}

void close_capture_overlays(const fw::App& app, std::string_view label) {
    (void)app;
    (void)label;
}

}  // namespace vexo::capture_start
