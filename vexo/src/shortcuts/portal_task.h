// The one long-running task that owns the link to the GlobalShortcuts portal on a Wayland
// session: it restores the shortcuts at start when they were set up before, runs the operations
// the library window asks for, and turns the portal's signals into captures and recording control.
#pragma once

#include "framework/app.h"

namespace vexo::portal {

// Setup's step: manages the Controller and, on a Wayland session, starts the portal task.
void start_portal_shortcuts(const fw::App& app);

}  // namespace vexo::portal
