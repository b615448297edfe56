// The setup sequence: runs once on the main thread when the event loop starts, after the declared
// windows exist. It builds the managed states, opens the library window when the launch asks for
// it, and runs the launch arguments; the framework facilities are added before the loop starts.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/global_shortcuts.h"
#include "vexo/src/util/app_handles.h"

namespace vexo::setup {

// Adds the framework facilities (single instance, global shortcuts, ...) to the builder.
void add_facilities(fw::AppBuilder& builder);

// The setup hook; an error here ends the program.
Result<void, std::string> run_setup(const fw::App& app);

// Stops what setup started (called from the exit handler).
void stop_services(const fw::App& app);

// Whether the launch arguments keep the library window hidden at start: "--autostart" after the
// program path, a scrolling-capture flag anywhere, or a capture, record or ocr launch action.
bool keeps_library_hidden(std::span<const std::string> args);

}  // namespace vexo::setup
