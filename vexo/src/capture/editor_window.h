// The screenshot editor's window: one "editor-<id>" window per library image, built on a short
// thread of its own so the command that asks for it answers at once; an editor that is already
// open is restored instead. Also the two caller checks of the editor commands and the editor's
// pending QR request, which a new editor reads from its URL and an open one from an event.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/capture_state.h"

namespace vexo::capture {

inline constexpr std::string_view kNotAnEditor = "This command is only available from a screenshot editor.";
inline constexpr std::string_view kNotMatchingEditor =
    "This command is only available from the matching screenshot editor.";

struct EditorOpenRequest {
    fw::App app;
    std::string label;
    records::Uuid id;
    bool recognize_qr = false;
    bool read_only = false;
};

// "index.html?window=editor&id=<id>", then "&qr=1", then "&readonly=1".
std::string editor_window_url(const records::Uuid& id, bool recognize_qr, bool read_only);
fw::WindowOptions editor_window_options(std::string label, const records::Uuid& id, bool recognize_qr, bool read_only);

// Body of the thread "vexo-open-editor": restores an editor that appeared meanwhile, else builds
// one. Outcomes are only logged.
void open_editor_window_thread(const EditorOpenRequest& request);

// Records the window's pending QR request and tells its page; the request stays recorded when
// the event cannot be sent.
Result<void, std::string> emit_editor_recognize_qr(const fw::Window& window, const fw::App& app);
// Takes the label's pending QR request: true when there was one.
bool take_editor_qr_request(CaptureState& state, const std::string& label);

// The item of an editor window: "editor-" followed by a UUID in any text form, and exactly the
// matching editor of that UUID.
Result<records::Uuid, std::string> require_editor_window(std::string_view label);
// The label is "editor-" + the item's lowercase hyphenated id, byte for byte.
Result<void, std::string> require_matching_editor(std::string_view label, const records::Uuid& id);

}  // namespace vexo::capture
