#include "vexo/src/shell/library_window.h"

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/config/app_config.h"

namespace vexo::library_window {
namespace {
constexpr std::string_view kTarget = "vexo_lib";
}

Result<void, std::string> show_library_window(const fw::App& app, std::string_view reason) {
    auto window = app.window(kLabel);
    if (!window) {
        log::warn(kTarget, "[window] library missing; recreating reason={}", reason);
        fw::WindowOptions options = config::library_window();
        options.url = "index.html?window=library";
        options.visible = false;
        auto created = app.create_window(std::move(options));
        if (!created) return err(fmt::format("library window could not be recreated: {}", created.error()));
        window = std::move(created).value();
    }
    if (auto shown = window->show(); !shown) return err(fmt::format("library window could not be shown: {}", shown.error()));
    if (auto restored = window->unminimize(); !restored)
        return err(fmt::format("library window could not be restored: {}", restored.error()));
    if (auto focused = window->focus(); !focused)
        return err(fmt::format("library window could not be focused: {}", focused.error()));
    log::info(kTarget, "[window] library visible reason={}", reason);
    return {};
}

void on_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event) {
    (void)app;
    if (event.kind == fw::WindowEventKind::destroyed) log::info(kTarget, "[window] destroyed label={}", label);
    if (label != kLabel) return;
    if (event.kind == fw::WindowEventKind::close_requested) {
        log::info(kTarget, "[window] library close requested; hiding resident window");
        event.prevent_close();
        if (auto window = app.window(kLabel)) (void)window->hide();
    }
}

}  // namespace vexo::library_window
