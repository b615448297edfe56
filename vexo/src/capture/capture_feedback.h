// What the capture flow shows outside its overlay besides recorded errors: passive toasts on the
// captured monitor and the completion card, both in the toast window.
#pragma once

#include <optional>
#include <string_view>

#include "framework/app.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/platform/monitors.h"

namespace vexo::capture {

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>& monitor);
void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& monitor);

}  // namespace vexo::capture
