/*
 * Assembles a RecordingContext from the app: references to the program's states, the shell port
 * and the windows, and closures that forward to the shortcuts, the error log, the capture release,
 * the page events and the import. The closures hold the app by value, so a copy of the context
 * taken along by a thread or a posted step does not depend on the caller's `app` reference.
 */
#include "vexo/src/capture/recording_context.h"

#include <optional>

#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/capture/recording_flow_parts.h"
#include "vexo/src/page/events.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/util/app_handles.h"

namespace vexo {

RecordingContext recording_context(const fw::App& app) {
    // The handle may be absent; the context is built all the same, with a null runtime.
    auto* runtime = app.state<app::RuntimeHandle>();
    return RecordingContext{
        .state = recording_state(app),
        .library = library_state(app),
        .captures = capture_state(app),
        .preferences = preferences_state(app),
        .shell = shell_port(app),
        .windows = recording_flow::recording_windows(app),
        .recording_shortcuts = [app](bool active) { shortcuts::set_recording_shortcuts_active(app, active); },
        .record_error = [app](const std::string& message) { error_log::record_error(app, message, std::nullopt); },
        .release_capture = [capture_ctx = capture_context(app)](const capture::CaptureSession& session) {
            // `capture_ctx` is made once, together with this context, and serves each later
            // release.
            capture::release_capture_session(capture_ctx, session);
        },
        .on_main = [app](std::function<void()> step) { app.post_to_main(std::move(step)); },
        .emit_state = [app](const records::RecordingState& view) { events::emit_recording_state(app, view); },
        .emit_save_jobs =
            [app](const std::vector<records::RecordingSaveJob>& jobs, bool library_changed) {
                events::emit_recording_save_jobs(app, jobs);
                if (library_changed) events::emit_library_changed(app);
            },
        .import_recording =
            [app](const std::vector<std::filesystem::path>& sections, bool output_is_gif,
                  const recording_save::GifConversion& to_gif, const records::Uuid& recording) {
                return recording_save::import_finished_recording(app, sections, output_is_gif, to_gif, recording);
            },
        .runtime = runtime ? runtime->runtime : nullptr,
    };
}

}  // namespace vexo
