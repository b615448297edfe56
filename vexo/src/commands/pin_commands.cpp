#include "vexo/src/commands/pin_commands.h"

#include "vexo/src/capture/pin_window.h"

namespace vexo::pin_commands {
namespace {

void pin_asset(commands::Call& call) {
    auto id = call.string_arg("id");
    if (!id.ok()) return call.reject(id.error());
    if (call.label() != "library" && call.label() != "toast")
        return call.reject("Only the library or completion preview can pin a screenshot.");
    call.answer(capture::pin_screenshot(call.app(), *id));
}

constexpr commands::Command kTable[] = {
    {"pin_asset", commands::CommandKind::async, pin_asset},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::pin_commands
