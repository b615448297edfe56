// The framework facilities the program keeps for its whole run, as managed values every area may
// reach: the asynchronous runtime and the global-shortcut facility. Setup adds them.
#pragma once

#include <memory>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "framework/runtime.h"

namespace vexo::app {

// The asynchronous runtime, managed for the application's lifetime.
struct RuntimeHandle {
    fw::Runtime* runtime;
};
fw::Runtime& runtime(const fw::App& app);

}  // namespace vexo::app

namespace vexo::setup {

// The global-shortcut facility, managed for the application's lifetime.
struct GlobalShortcutsHandle {
    std::unique_ptr<fw::GlobalShortcuts> shortcuts;
};

}  // namespace vexo::setup
