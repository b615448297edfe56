/*
 * Passes a screenshot's id to capture::pin_screenshot and answers null, once the label of the
 * calling window has been accepted.
 */
#include "vexo/src/commands/pin_commands.h"

#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/pin_window.h"

namespace vexo::pin_commands {
namespace {

Result<void, std::string> pin_asset(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    // The id is parsed first, so a call without it gets the argument's error whatever window sent
    // it.
    if (call.label() != "library" && call.label() != "toast")
        return err(std::string("Only the library or completion preview can pin a screenshot."));
    TRY(capture::pin_screenshot(capture_context(call.app()), id));
    call.resolve_null();
    return {};
}

constexpr commands::Command kTable[] = {
    {"pin_asset", commands::CommandKind::async, pin_asset},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::pin_commands
