/*
 * Binds the app's shared states and a few closures into one CaptureContext, through which the
 * capture flows reach the other areas. The state members are references, so copies of a context
 * work on the same states and locks. The second function checks for required states before it
 * calls the first.
 */
#include "vexo/src/capture/capture_context.h"

#include "vexo/src/page/events.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/recognition/recognition_state.h"
#include "vexo/src/recognition/screenshot_ocr.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/util/app_handles.h"

namespace vexo {

// The protocol store is dereferenced unchecked, so it must be registered by now. The runtime
// handle may be missing, which leaves `runtime` null.
CaptureContext capture_context(const fw::App& app) {
    auto* runtime = app.state<app::RuntimeHandle>();
    return CaptureContext{
        .state = capture_state(app),
        .library = library_state(app),
        .recordings = recording_state(app),
        .protocol = *app.state<protocol::ProtocolStore>(),
        .shell = shell_port(app),
        .library_changed = [app] { events::emit_library_changed(app); },
        .record_error = [app](const std::string& message) { error_log::record_error(app, message, std::nullopt); },
        .release_ocr_request =
            [app](const std::string& label, const records::Uuid& capture_id) {
                // The recognition state is looked up at the call, not when the context is built.
                release_ocr_request(*recognition_state(app).ocr_requests, label, capture_id);
            },
        .copy_image = [app](std::string png) { return platform::copy_image_to_clipboard(app, std::move(png)); },
        .index_screenshot =
            [recognition = recognition::recognition_context(app), runtime = runtime ? runtime->runtime : nullptr](
                const records::CaptureAsset& asset, std::uint64_t png_length, const recognition::LibraryIdentity& into) {
                // Without a runtime the screenshot is skipped silently.
                if (runtime) recognition::enqueue_screenshot_ocr(recognition, *runtime, asset, png_length, into);
            },
        .runtime = runtime ? runtime->runtime : nullptr,
        .app = app,
    };
}

std::optional<CaptureContext> capture_context_once_set_up(const fw::App& app) {
    // One missing state is enough to answer none.
    if (!app.state<CaptureState>() || !app.state<RecognitionState>() || !app.state<ShellPort>() ||
        !app.state<protocol::ProtocolStore>())
        return std::nullopt;
    return capture_context(app);
}

}  // namespace vexo
