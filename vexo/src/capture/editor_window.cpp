/*
 * Builds or restores a screenshot editor's window, relays QR requests to it and checks the labels
 * of calling windows. A request for a window still to be built travels in its URL; for one already
 * there the label goes into qr_editors, under its mutex, and an event tells the page.
 * take_editor_qr_request later removes the label, so a request is served once.
 */
#include "vexo/src/capture/editor_window.h"

#include <mutex>

#include "framework/base/log.h"
#include "vexo/src/capture/pin_window.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/capture/capture_state.h"

namespace vexo::capture {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";

}  // namespace

std::string editor_window_url(const records::Uuid& id, bool recognize_qr, bool read_only) {
    std::string url = "index.html?window=editor&id=" + id.to_string();
    if (recognize_qr) url += "&qr=1";
    if (read_only) url += "&readonly=1";
    return url;
}

fw::WindowOptions editor_window_options(std::string label, const records::Uuid& id, bool recognize_qr, bool read_only) {
    fw::WindowOptions options;
    options.label = std::move(label);
    options.url = editor_window_url(id, recognize_qr, read_only);
    options.title = "vexo";
    options.width = 880;
    options.height = 620;
    options.min_width = 520;
    options.min_height = 420;
    options.resizable = true;
    options.decorations = true;
    return options;
}

void open_editor_window_thread(const EditorOpenRequest& request) {
    const std::string id = request.id.to_string();
    // An open editor is brought back as it is: request.read_only goes into the URL of a new window
    // and has no effect here. When the restore fails, the QR request is not recorded either.
    if (auto existing = request.app.window(request.label)) {
        if (auto restored = restore_screenshot_window(*existing); !restored.ok()) {
            log::error(kTarget, "[editor] window restore failed asset_id={}: {}", id, restored.error());
            return;
        }
        if (request.recognize_qr)
            if (auto asked = emit_editor_recognize_qr(*existing, request.app); !asked.ok())
                log::error(kTarget, "[editor] QR request failed asset_id={}: {}", id, asked.error());
        return;
    }
    auto built = request.app.create_window(
        editor_window_options(request.label, request.id, request.recognize_qr, request.read_only));
    if (built.ok()) {
        log::info(kTarget, "[editor] window opened asset_id={}", id);
        return;
    }
    // Another open may have built the same label first: it takes the QR request instead.
    if (request.recognize_qr)
        if (auto other = request.app.window(request.label))
            if (emit_editor_recognize_qr(*other, request.app).ok()) return;
    // Also reached when the other window could not be told; the reason logged is still that of the
    // failed creation.
    log::error(kTarget, "[editor] window creation failed asset_id={}: {}", id, built.error());
}

Result<void, std::string> emit_editor_recognize_qr(const fw::Window& window, const fw::App& app) {
    CaptureState& state = capture_state(app);
    {
        std::lock_guard lock(state.qr_editors_mutex);
        // Recorded before the event leaves, so a page that reacts at once already finds its
        // request. The lock ends with this block, so sending does not hold it.
        state.qr_editors.insert(window.label());
    }
    if (!app.emit_to(window.label(), "editor-recognize-qr", "null").ok()) return err(std::string("QR recognition failed."));
    return {};
}

bool take_editor_qr_request(CaptureState& state, const std::string& label) {
    std::lock_guard lock(state.qr_editors_mutex);
    // The erase count is the answer: of two calls racing for one request, one gets true.
    return state.qr_editors.erase(label) > 0;
}

Result<records::Uuid, std::string> require_editor_window(std::string_view label) {
    auto item = caller_window::editor_window_item(label);
    if (item.ok()) return item.value();
    // An error other than not_matching is told as a window that is no editor.
    return err(std::string(item.error() == caller_window::EditorCheck::not_matching ? kNotMatchingEditor : kNotAnEditor));
}

Result<void, std::string> require_matching_editor(std::string_view label, const records::Uuid& id) {
    return caller_window::require(caller_window::is_matching_editor(label, id), kNotMatchingEditor);
}

}  // namespace vexo::capture
