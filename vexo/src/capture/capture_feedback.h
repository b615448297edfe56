// The shell port (page/shell_port.h) for the flows that still reach it through the app: passive
// toasts on the captured monitor and the completion card in the toast window, the library window,
// a capture start's failure and the tray's recording items. Before setup they do nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/platform/monitors.h"

namespace vexo::capture {

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>& monitor);
void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& monitor);
// Shows, restores and focuses the library window; `reason` names who asked. Main thread.
Result<void, std::string> show_library_window(const fw::App& app, std::string_view reason);
// A capture start failed before its overlay opened (main thread): unless a recording runs, the
// library window comes up, the error is recorded and a toast shows it.
void report_capture_failure(const fw::App& app, std::string message);
// Greys or enables the tray's pause and stop items as a recording starts or ends.
void set_tray_recording_items(const fw::App& app, bool recording);

}  // namespace vexo::capture
