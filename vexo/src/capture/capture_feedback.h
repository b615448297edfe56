// What the capture flow tells the user outside its overlay: recorded errors, passive toasts and the
// completion card. These are the narrow doors to the shell's error log and toast window; until
// those land they only log and emit their events ("error", "toast", "completion-preview").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/platform/monitors.h"

namespace vexo::capture {

inline constexpr std::string_view kAuthorizeScreenshot = "authorizeScreenshot";

void record_error(const fw::App& app, const std::string& message, std::optional<std::string_view> recovery);
void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>& monitor);
void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& monitor);
// A trigger-started capture failed before its overlay opened (main thread): the library window is
// shown and the text recorded once.
void report_capture_start_failure(const fw::App& app, const std::string& text);

}  // namespace vexo::capture
