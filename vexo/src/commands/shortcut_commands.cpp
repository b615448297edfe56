#include "vexo/src/commands/shortcut_commands.h"

#include "framework/base/log.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/shortcuts/shortcut_registration.h"

namespace vexo::shortcut_commands {
namespace {

namespace cw = caller_window;
// Arguments are read before the window check, so a bad argument reads the same from any window.
using commands::Call;
using records::ShortcutAction;

bool from_library(Call& call) {
    if (call.label() == cw::kLibrary) return true;
    call.reject(std::string(cw::kUnavailable));
    return false;
}

std::optional<ShortcutAction> action_arg(Call& call) {
    auto action = call.arg<ShortcutAction>("action", records::deserialize_shortcut_action);
    if (!action.ok()) {
        call.reject(action.error());
        return std::nullopt;
    }
    return action.value();
}

void answer_entries(Call& call, const Result<void, std::string>& outcome) {
    if (!outcome.ok()) return call.reject(outcome.error());
    auto entries = shortcuts::shortcut_entries(call.app());
    call.resolve_json(records::serialize_shortcut_entries(entries));
}

void answer_capture_status(Call& call) {
    if (platform::is_wayland_session())
        return call.resolve_json(records::serialize_shortcut_status_response(
            shortcuts::launcher_line(ShortcutAction::Capture), records::ShortcutAvailability::SystemManaged));
    auto bound = shortcuts::shortcut_bindings_lookup(call.app());
    if (!bound)
        return call.resolve_json(records::serialize_shortcut_status_response("", records::ShortcutAvailability::Disabled));
    fw::GlobalShortcuts* grabs = shortcuts::facility(call.app());
    auto status = grabs && grabs->is_registered(*bound) ? records::ShortcutAvailability::Enabled
                                                        : records::ShortcutAvailability::Occupied;
    call.resolve_json(records::serialize_shortcut_status_response(shortcuts::shortcut_display_name(*bound), status));
}

std::optional<std::optional<std::string>> shortcut_arg(Call& call) {
    auto text = call.optional_arg<std::string>("shortcut", [](const json::Reader& r, const json::Node& n) { return r.string(n); });
    if (!text.ok()) {
        call.reject(text.error());
        return std::nullopt;
    }
    return text.value();
}

void get_shortcut_settings(Call& call) {
    if (!cw::is_one_of(call.label(), {cw::kLibrary, "control-panel"})) return call.reject(std::string(cw::kUnavailable));
    answer_entries(call, {});
}

void set_action_shortcut(Call& call) {
    auto action = action_arg(call);
    if (!action) return;
    auto text = shortcut_arg(call);
    if (!text || !from_library(call)) return;
    answer_entries(call, shortcuts::save_shortcut_settings(call.app(), *action, *text));
}

void reset_action_shortcut(Call& call) {
    auto action = action_arg(call);
    if (!action || !from_library(call)) return;
    answer_entries(call, shortcuts::save_shortcut_settings(call.app(), *action, shortcuts::default_shortcut(*action).text()));
}

void retry_action_shortcut(Call& call) {
    auto action = action_arg(call);
    if (!action || !from_library(call)) return;
    answer_entries(call, shortcuts::register_action_shortcut(call.app(), *action));
}

void set_shortcut_editing(Call& call) {
    auto editing = call.bool_arg("editing");
    if (!editing.ok()) return call.reject(editing.error());
    if (!from_library(call)) return;
    auto outcome = shortcuts::set_shortcut_editing(call.app(), editing.value());
    if (!outcome.ok()) return call.reject(outcome.error());
    call.resolve_null();
}

void get_shortcut_status(Call& call) {
    if (from_library(call)) answer_capture_status(call);
}

void set_capture_shortcut(Call& call) {
    auto text = shortcut_arg(call);
    if (!text || !from_library(call)) return;
    std::string chord = text->value_or(shortcuts::default_shortcut(ShortcutAction::Capture).text());
    auto outcome = shortcuts::save_shortcut_settings(call.app(), ShortcutAction::Capture, chord);
    if (!outcome.ok()) return call.reject(outcome.error());
    answer_capture_status(call);
}

void retry_shortcut(Call& call) {
    if (!from_library(call)) return;
    auto outcome = shortcuts::register_action_shortcut(call.app(), ShortcutAction::Capture);
    if (!outcome.ok()) log::warn("vexo_lib::commands", "[shortcut] retry failed: {}", outcome.error());
    answer_capture_status(call);
}

constexpr commands::Command kTable[] = {
    {"get_shortcut_settings", commands::CommandKind::sync, get_shortcut_settings},
    {"set_action_shortcut", commands::CommandKind::sync, set_action_shortcut},
    {"reset_action_shortcut", commands::CommandKind::sync, reset_action_shortcut},
    {"retry_action_shortcut", commands::CommandKind::sync, retry_action_shortcut},
    {"set_shortcut_editing", commands::CommandKind::sync, set_shortcut_editing},
    {"set_capture_shortcut_editing", commands::CommandKind::sync, set_shortcut_editing},
    {"get_shortcut_status", commands::CommandKind::sync, get_shortcut_status},
    {"set_capture_shortcut", commands::CommandKind::sync, set_capture_shortcut},
    {"retry_shortcut", commands::CommandKind::sync, retry_shortcut},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::shortcut_commands
