// What a recording flow uses of the program around it: its own state, the library's, the shell
// port and the few things it tells the other areas. Built once where a recording command begins,
// from the app; a test builds one from a temporary library and a port of its own. A closure that
// outlives its command (a thread, a timer, a post to the main thread) carries its context: a copy,
// whose functions hold the program's states alive.
#pragma once

#include <functional>
#include <string>

#include "framework/app.h"
#include "framework/runtime.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/page/shell_port.h"

namespace vexo {

struct RecordingContext {
    RecordingState& state;
    LibraryState& library;
    const ShellPort& shell;
    // The recording shortcuts are grabbed while a recording runs or is paused (the shortcuts
    // area); told under the recording lock, at every change of the session.
    std::function<void(bool active)> recording_shortcuts;
    // A failure the user finds in the error log.
    std::function<void(const std::string& message)> record_error;
    // Lets go of the capture session a recording took over (the capture area); called under the
    // capture operation lock and the recording lock.
    std::function<void(const capture::CaptureSession& session)> release_capture;
    // Where a section's recorder runs; none: no section can start.
    fw::Runtime* runtime = nullptr;
    // Only for the recording's own windows (countdown, control panel, region frame) and the events
    // its pages hear; never to build a context again.
    fw::App app;
};

// The program's own context; the app must have been set up.
RecordingContext recording_context(const fw::App& app);

}  // namespace vexo
