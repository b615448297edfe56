#include "vexo/src/capture/capture_feedback.h"

#include "framework/base/log.h"
#include "vexo/records/uuid.h"
#include "vexo/src/shell/events.h"

namespace vexo::capture {

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>&) {
    events::emit_toast(app, records::random_uuid().to_string(), title, symbol);
}

void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>&) {
    log::info("vexo_lib::commands", "capture completion: preview \"{}\" asset={}", preview.title,
              preview.asset_id.value_or("none"));
    events::emit_completion_preview(app, preview);
}

}  // namespace vexo::capture
