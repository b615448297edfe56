// Captures and recording control asked for from outside the page (tray, global shortcuts, the
// command line of a first or second launch, desktop-portal shortcuts). Nothing here blocks the
// caller: a capture starts on the thread "vexo-capture-start", recording control runs as a task,
// and requests that arrive while a capture is starting are coalesced into the running one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "vexo/src/capture/capture_start.h"

namespace vexo::capture_control {

// Starts a capture session for `source` ("tray", "shortcut", "desktop-command",
// "portal-shortcut"), unless a scrolling capture runs (its windows come forward instead), the
// application state is not built yet, or a capture start is already pending.
void start_capture_from(const fw::App& app, std::string_view source, capture_start::CaptureMode mode);

// Pauses or resumes, or stops, the current recording; failures reach the error log.
void control_recording_from(const fw::App& app, capture_start::RecordingAction action);

// The same for a global shortcut: failures are only logged with the source.
void control_recording_logged(const fw::App& app, std::uint64_t generation, std::string_view source,
                              capture_start::RecordingAction action);

// A capture started from outside the page failed before its overlay opened (main thread): unless
// a recording runs, the library window comes up, the error is recorded and a toast shows it.
void report_capture_failure(const fw::App& app, std::string message);

}  // namespace vexo::capture_control
