#include "vexo/src/commands/portal_shortcut_commands.h"

#include "vexo/src/page/caller_window.h"
#include "vexo/src/shortcuts/portal_controller.h"

namespace vexo::portal_shortcut_commands {
namespace {

namespace cw = caller_window;
using commands::Call;

void get_portal_shortcuts(Call& call) {
    if (call.label() != cw::kLibrary) return call.reject(std::string(cw::kUnavailable));
    auto* controller = call.app().state<portal::Controller>();
    if (!controller) return call.reject(std::string(portal::kUnavailableHere));
    call.answer(records::serialize_portal_shortcuts_response(portal::copy_status(*controller->state)));
}

// Blocks its pool thread until the portal task answers (a setup waits for the desktop's dialog).
void update_portal_shortcuts(Call& call) {
    auto operation = call.string_arg("operation");
    if (!operation.ok()) return call.reject(operation.error());
    call.answer(portal::update_portal_shortcuts(call.app(), call.label(), operation.value()));
}

void cancel_portal_shortcut_setup(Call& call) {
    if (call.label() != cw::kLibrary) return call.reject(std::string(cw::kUnavailable));
    portal::cancel_portal_request(call.app());
    call.resolve_null();
}

constexpr commands::Command kTable[] = {
    {"get_portal_shortcuts", commands::CommandKind::sync, get_portal_shortcuts},
    {"update_portal_shortcuts", commands::CommandKind::async, update_portal_shortcuts},
    {"cancel_portal_shortcut_setup", commands::CommandKind::sync, cancel_portal_shortcut_setup},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::portal_shortcut_commands
