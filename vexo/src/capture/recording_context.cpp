#include "vexo/src/capture/recording_context.h"

#include <optional>

#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/util/app_handles.h"

namespace vexo {

RecordingContext recording_context(const fw::App& app) {
    auto* runtime = app.state<app::RuntimeHandle>();
    return RecordingContext{
        .state = recording_state(app),
        .library = library_state(app),
        .shell = shell_port(app),
        .recording_shortcuts = [app](bool active) { shortcuts::set_recording_shortcuts_active(app, active); },
        .record_error = [app](const std::string& message) { error_log::record_error(app, message, std::nullopt); },
        .release_capture = [capture_ctx = capture_context(app)](const capture::CaptureSession& session) {
            capture::release_capture_session(capture_ctx, session);
        },
        .runtime = runtime ? runtime->runtime : nullptr,
        .app = app,
    };
}

}  // namespace vexo
