#include "vexo/src/capture/capture_feedback.h"

#include "vexo/src/shell/toast.h"

namespace vexo::capture {

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>& monitor) {
    toast::show_toast_variant(app, title, symbol, monitor);
}

void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& monitor) {
    toast::show_completion_preview(app, preview, monitor);
}

}  // namespace vexo::capture
