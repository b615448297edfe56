// Which window may run a command: every window loads the same page, so each command checks the
// label of the window that called it against one of a few fixed forms and refuses with a fixed
// sentence. Labels are compared byte for byte.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/uuid.h"

namespace vexo::caller_window {

inline constexpr std::string_view kUnavailable = "This command is unavailable from this window.";

inline constexpr std::string_view kLibrary = "library";
inline constexpr std::string_view kToast = "toast";
inline constexpr std::string_view kViewerPrefix = "viewer-";
inline constexpr std::string_view kEditorPrefix = "editor-";
inline constexpr std::string_view kOverlayPrefix = "overlay";

// The label equals one of `labels`.
bool is_one_of(std::string_view label, std::initializer_list<std::string_view> labels);
// The label is at least as long as `prefix` and begins with it ("viewer-" alone passes).
bool has_prefix(std::string_view label, std::string_view prefix);

// "viewer-" / "editor-" followed by the canonical (lowercase hyphenated) id text.
std::string viewer_label(const records::Uuid& id);
std::string editor_label(const records::Uuid& id);
bool is_matching_viewer(std::string_view label, const records::Uuid& id);
bool is_matching_editor(std::string_view label, const records::Uuid& id);

// Any editor: a label longer than "editor-" whose rest reads as a UUID, and that is exactly the
// matching editor of that UUID (so an editor label with a non-canonical id fails). Answers the id.
enum class EditorCheck { not_an_editor, not_matching };
Result<records::Uuid, EditorCheck> editor_window_item(std::string_view label);

// Refuses with `refusal` unless `accepted`.
inline Result<void, std::string> require(bool accepted, std::string_view refusal = kUnavailable) {
    if (accepted) return {};
    return err(std::string(refusal));
}

}  // namespace vexo::caller_window
