// The one long-running task that owns the link to the GlobalShortcuts portal on a Wayland
// session: it restores the shortcuts at start when they were set up before, runs the operations
// the library window asks for, and turns the portal's signals into captures and recording control.
#pragma once

#include "framework/app.h"
#include "vexo/records/settings.h"

namespace vexo::portal {

// Runs what a portal shortcut asks for (Capture, RecordingPauseResume, RecordingStop); the shell's
// capture control, which sits above this area.
using PortalActionRunner = void (*)(const fw::App& app, records::ShortcutAction action);

// Setup's step: manages the Controller and, on a Wayland session, starts the portal task, which
// hands each activated shortcut to `run`.
void start_portal_shortcuts(const fw::App& app, PortalActionRunner run);

}  // namespace vexo::portal
