/*
 * Builds window labels from ids and checks a caller's label by comparing it with the rebuilt form.
 */
#include "vexo/src/page/caller_window.h"

namespace vexo::caller_window {

// An empty list accepts nothing.
bool is_one_of(std::string_view label, std::initializer_list<std::string_view> labels) {
    for (std::string_view accepted : labels)
        if (label == accepted) return true;
    return false;
}

bool has_prefix(std::string_view label, std::string_view prefix) {
    return label.size() >= prefix.size() && label.substr(0, prefix.size()) == prefix;
}

std::string viewer_label(const records::Uuid& id) { return std::string(kViewerPrefix) + id.to_string(); }
std::string editor_label(const records::Uuid& id) { return std::string(kEditorPrefix) + id.to_string(); }

bool is_matching_viewer(std::string_view label, const records::Uuid& id) { return label == viewer_label(id); }
bool is_matching_editor(std::string_view label, const records::Uuid& id) { return label == editor_label(id); }

Result<records::Uuid, EditorCheck> editor_window_item(std::string_view label) {
    if (!has_prefix(label, kEditorPrefix)) return err(EditorCheck::not_an_editor);
    auto id = records::Uuid::parse(label.substr(kEditorPrefix.size()));
    if (!id) return err(EditorCheck::not_an_editor);
    // Parsing may accept other spellings of an id, so the label is rebuilt from the parsed id and
    // compared. An upper-case id that parses therefore gives not_matching, while "editor-"
    // followed by unparsable text gives not_an_editor.
    if (!is_matching_editor(label, *id)) return err(EditorCheck::not_matching);
    return *id;
}

}  // namespace vexo::caller_window
