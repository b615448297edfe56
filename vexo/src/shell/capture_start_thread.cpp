// Stand-in until the capture session flow exists: no capture can start in this build.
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

}  // namespace vexo::capture_start
