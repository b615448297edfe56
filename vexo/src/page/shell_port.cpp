/*
 * Fetches the shell port from the app's state, and panics when none is registered.
 */
#include "vexo/src/page/shell_port.h"

#include "framework/base/panic.h"

namespace vexo {

const ShellPort& shell_port(const fw::App& app) {
    const ShellPort* port = app.state<ShellPort>();
    if (!port) panic("the shell port is used before setup built it");
    return *port;
}

}  // namespace vexo
