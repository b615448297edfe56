// What a recognition flow uses of the program around it: its own state, the library's, and what
// it tells the others. Built once where a command begins, from the app; a test builds one from a
// state and a library of its own, without an app.
#pragma once

#include <functional>

#include "framework/app.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::recognition {

struct RecognitionContext {
    RecognitionState& state;
    LibraryState& library;
    // An item was added to the library or its text indexed: the windows show it.
    std::function<void()> library_changed;
};

// The program's own context; the app must have been set up.
RecognitionContext recognition_context(const fw::App& app);

}  // namespace vexo::recognition
