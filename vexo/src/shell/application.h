// The process entry of vexo: logging and the panic hook, the framework application with its
// facilities, managed state, schemes and hooks, the application context built on a thread of its
// own, and the GUI event loop on the main thread until exit.
#pragma once

#include "framework/active_client.h"

#include <string>

#include "framework/app.h"
#include "framework/base/panic.h"
#include "framework/runtime.h"
#include "vexo/src/util/app_handles.h"

namespace vexo::app {

// Runs the program; answers the process's exit status.
int run(int argc, char** argv);

// Logs one panic ("[panic] thread={} location={} payload={}" and a backtrace, target
// vexo_lib::diagnostics) unless logging is switched off, then hands it to the hook it replaced.
void install_panic_hook();

// The run-event handler: on exit, logs "[app] process exiting" after stopping what setup started.
void on_exit(const fw::App& app, fw::RunEvent& event);

// The launch arguments as setup and the single-instance callback read them (argv, program first).
const std::vector<std::string>& launch_arguments();
// Where the user was when this process was launched (read first thing in run()).
const fw::LaunchMoment& launch_moment();

}  // namespace vexo::app
