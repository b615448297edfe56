/*
 * Connects the settings page's shortcut calls to the shortcut bindings and their registration. A
 * handler reads its arguments, checks the calling window, makes its change and then answers with
 * state read afresh, so the page sees the result of its own change. The answers are the full entry
 * list, the capture chord's status, or null for the editing switch. TRY ends a handler at the
 * first error, before any later step runs.
 */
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

Result<void, std::string> from_library(Call& call) {
    if (call.label() == cw::kLibrary) return {};
    return err(std::string(cw::kUnavailable));
}

Result<ShortcutAction, std::string> action_arg(Call& call) {
    return call.arg<ShortcutAction>("action", records::deserialize_shortcut_action);
}

// Takes the result of the change as an argument: a failed change returns its error and no entries
// are sent, while an empty success simply reads them.
Result<void, std::string> answer_entries(Call& call, Result<void, std::string> outcome) {
    TRY(std::move(outcome));
    auto entries = shortcuts::shortcut_entries(call.app());
    call.resolve_json(records::serialize_shortcut_entries(entries));
    return {};
}

// Reports one of four states. On Wayland it is SystemManaged with the launcher line; otherwise
// Disabled with an empty text when no chord is bound, Enabled when the bound chord is registered,
// and Occupied when it is not.
Result<void, std::string> answer_capture_status(Call& call) {
    // Tested first, so on Wayland neither the binding nor the registration is consulted.
    if (platform::is_wayland_session()) {
        call.resolve_json(records::serialize_shortcut_status_response(
            shortcuts::launcher_line(ShortcutAction::Capture), records::ShortcutAvailability::SystemManaged));
        return {};
    }
    auto bound = shortcuts::shortcut_bindings_lookup(call.app());
    if (!bound) {
        call.resolve_json(records::serialize_shortcut_status_response("", records::ShortcutAvailability::Disabled));
        return {};
    }
    // The facility may be null, which gives Occupied just like a chord that is not registered.
    fw::GlobalShortcuts* grabs = shortcuts::facility(call.app());
    auto status = grabs && grabs->is_registered(*bound) ? records::ShortcutAvailability::Enabled
                                                        : records::ShortcutAvailability::Occupied;
    call.resolve_json(records::serialize_shortcut_status_response(shortcuts::shortcut_display_name(*bound), status));
    return {};
}

// Two layers: the outer Result carries a read error, the inner optional is empty when the argument
// was not supplied.
Result<std::optional<std::string>, std::string> shortcut_arg(Call& call) {
    return call.optional_arg<std::string>("shortcut",
                                          [](const json::Reader& r, const json::Node& n) { return r.string(n); });
}

Result<void, std::string> get_shortcut_settings(Call& call) {
    // The one command here that the control panel may call as well; the others accept only the
    // library window.
    if (!cw::is_one_of(call.label(), {cw::kLibrary, "control-panel"})) return err(std::string(cw::kUnavailable));
    return answer_entries(call, {});
}

Result<void, std::string> set_action_shortcut(Call& call) {
    const ShortcutAction action = TRY(action_arg(call));
    const std::optional<std::string> text = TRY(shortcut_arg(call));
    TRY(from_library(call));
    // An absent text is passed on as an empty optional, whereas set_capture_shortcut puts the
    // default chord in its place.
    return answer_entries(call, shortcuts::save_shortcut_settings(call.app(), action, text));
}

// Saves the default chord's text through the same path as a chord the user chose.
Result<void, std::string> reset_action_shortcut(Call& call) {
    const ShortcutAction action = TRY(action_arg(call));
    TRY(from_library(call));
    return answer_entries(call,
                          shortcuts::save_shortcut_settings(call.app(), action, shortcuts::default_shortcut(action).text()));
}

// Registers the action again without saving anything, for a chord that could not be registered
// earlier.
Result<void, std::string> retry_action_shortcut(Call& call) {
    const ShortcutAction action = TRY(action_arg(call));
    TRY(from_library(call));
    return answer_entries(call, shortcuts::register_action_shortcut(call.app(), action));
}

// Serves two command names in kTable, so a change here affects both.
Result<void, std::string> set_shortcut_editing(Call& call) {
    const bool editing = TRY(call.bool_arg("editing"));
    TRY(from_library(call));
    TRY(shortcuts::set_shortcut_editing(call.app(), editing));
    call.resolve_null();
    return {};
}

Result<void, std::string> get_shortcut_status(Call& call) {
    TRY(from_library(call));
    return answer_capture_status(call);
}

Result<void, std::string> set_capture_shortcut(Call& call) {
    const std::optional<std::string> text = TRY(shortcut_arg(call));
    TRY(from_library(call));
    std::string chord = text.value_or(shortcuts::default_shortcut(ShortcutAction::Capture).text());
    // A failed save ends the call here with its error; the status is sent only after a successful
    // one.
    TRY(shortcuts::save_shortcut_settings(call.app(), ShortcutAction::Capture, chord));
    return answer_capture_status(call);
}

Result<void, std::string> retry_shortcut(Call& call) {
    TRY(from_library(call));
    auto outcome = shortcuts::register_action_shortcut(call.app(), ShortcutAction::Capture);
    // The failure is logged and not returned, because the status answer that follows already tells
    // the page whether the chord is registered.
    if (!outcome.ok()) log::warn("vexo_lib::commands", "[shortcut] retry failed: {}", outcome.error());
    return answer_capture_status(call);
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
