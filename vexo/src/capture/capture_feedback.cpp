#include "vexo/src/capture/capture_feedback.h"

#include "framework/base/log.h"
#include "vexo/records/json/writer.h"
#include "vexo/records/uuid.h"
#include "vexo/src/shell/library_window.h"

namespace vexo::capture {
namespace {
constexpr std::string_view kTarget = "vexo_lib::commands";
}

void record_error(const fw::App& app, const std::string& message, std::optional<std::string_view> recovery) {
    log::error("vexo_lib::state", "[error] {}", message);
    std::string payload;
    json::Writer w(payload);
    w.begin_object().key("message").string(message).key("recovery");
    if (recovery) w.string(*recovery);
    else w.null();
    w.end_object();
    (void)app.emit("error", std::move(payload));
}

void show_toast_variant(const fw::App& app, std::string_view title, std::string_view symbol,
                        const std::optional<platform::MonitorInfo>&) {
    std::string payload;
    json::Writer w(payload);
    w.begin_object()
        .key("id").string(records::random_uuid().to_string())
        .key("title").string(title)
        .key("symbol").string(symbol)
        .end_object();
    (void)app.emit("toast", std::move(payload));
}

void show_completion_preview(const fw::App& app, const CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>&) {
    log::info(kTarget, "capture completion: preview \"{}\" asset={}", preview.title, preview.asset_id.value_or("none"));
    (void)app.emit("completion-preview", completion_preview_json(preview));
}

void report_capture_start_failure(const fw::App& app, const std::string& text) {
    if (auto shown = library_window::show_library_window(app, "capture-error"); !shown)
        log::warn(kTarget, "capture start failure: library window: {}", shown.error());
    record_error(app, text, std::nullopt);
    show_toast_variant(app, text, "exclamationmark.triangle", std::nullopt);
}

}  // namespace vexo::capture
