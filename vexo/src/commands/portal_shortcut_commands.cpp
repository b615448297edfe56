/*
 * Connects the library window with the portal controller. Status and cancellation are answered
 * directly, while an operation is passed with the caller's label to
 * portal::update_portal_shortcuts, which supplies the JSON answer.
 */
#include "vexo/src/commands/portal_shortcut_commands.h"

#include "vexo/src/page/caller_window.h"
#include "vexo/src/shortcuts/portal_controller.h"

namespace vexo::portal_shortcut_commands {
namespace {

namespace cw = caller_window;
using commands::Call;

Result<void, std::string> get_portal_shortcuts(Call& call) {
    if (call.label() != cw::kLibrary) return err(std::string(cw::kUnavailable));
    // The controller is optional application state. Without one the page gets an explanatory error
    // instead of a status.
    auto* controller = call.app().state<portal::Controller>();
    if (!controller) return err(std::string(portal::kUnavailableHere));
    call.resolve_json(TRY(records::serialize_portal_shortcuts_response(portal::copy_status(*controller->state))));
    return {};
}

// Blocks its pool thread until the portal task answers (a setup waits for the desktop's dialog).
Result<void, std::string> update_portal_shortcuts(Call& call) {
    const std::string operation = TRY(call.string_arg("operation"));
    call.resolve_json(TRY(portal::update_portal_shortcuts(call.app(), call.label(), operation)));
    return {};
}

// Has to be a command of its own that does not wait, since the update it cancels is still blocking
// its own thread. It answers null without reporting whether a request was pending.
Result<void, std::string> cancel_portal_shortcut_setup(Call& call) {
    if (call.label() != cw::kLibrary) return err(std::string(cw::kUnavailable));
    portal::cancel_portal_request(call.app());
    call.resolve_null();
    return {};
}

constexpr commands::Command kTable[] = {
    {"get_portal_shortcuts", commands::CommandKind::sync, get_portal_shortcuts},
    {"update_portal_shortcuts", commands::CommandKind::async, update_portal_shortcuts},
    {"cancel_portal_shortcut_setup", commands::CommandKind::sync, cancel_portal_shortcut_setup},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::portal_shortcut_commands
