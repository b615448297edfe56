#include "vexo/src/shell/launch.h"

#include <algorithm>

#include "framework/base/log.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/shell/library_window.h"

namespace vexo::launch {
namespace {

constexpr std::string_view kTarget = "vexo_lib";

bool has(std::span<const std::string> args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

void open_library_from(const fw::App& app, std::string_view source) {
    app.post_to_main([app, source = std::string(source)] {
        if (auto shown = library_window::show_library_window(app, source); !shown)
            log::warn(kTarget, "[{}] library open failed: {}", source, shown.error());
    });
}

}  // namespace

std::optional<LaunchAction> launch_action_from_args(std::span<const std::string> args) {
    if (has(args, "--capture")) return LaunchAction::capture;
    if (has(args, "--record")) return LaunchAction::record;
    if (has(args, "--ocr")) return LaunchAction::ocr;
    if (has(args, "--library")) return LaunchAction::library;
    return std::nullopt;
}

bool run_desktop_command(const fw::App& app, std::span<const std::string> args) {
    // Scrolling capture and recording control come with their flows; until then these flags are
    // recognised (so nothing else of the list runs) and the refusal is logged.
    for (std::string_view flag : {"--cancel-scroll-capture", "--finish-scroll-capture", "--stop-recording",
                                  "--toggle-recording-pause"}) {
        if (has(args, flag)) {
            log::warn(kTarget, "[desktop-command] {} is not available in this build", flag);
            return true;
        }
    }
    auto action = launch_action_from_args(args);
    if (!action) return false;
    switch (*action) {
        case LaunchAction::library: open_library_from(app, "desktop-command"); break;
        case LaunchAction::capture: capture::start_capture_from(app, "desktop-command", capture::CaptureMode::screenshot); break;
        case LaunchAction::record: capture::start_capture_from(app, "desktop-command", capture::CaptureMode::record); break;
        case LaunchAction::ocr: capture::start_capture_from(app, "desktop-command", capture::CaptureMode::ocr); break;
    }
    return true;
}

void on_second_instance(const fw::App& app, std::span<const std::string> args, const std::string& cwd) {
    log::info(kTarget, "[single-instance] reopen requested args={} cwd_present={}", args.size(),
              cwd.empty() ? "false" : "true");
    if (run_desktop_command(app, args)) return;
    if (args.size() > 1 && has(args.subspan(1), "--autostart")) return;
    app.post_to_main([app] {
        if (auto shown = library_window::show_library_window(app, "single-instance"); !shown)
            log::error(kTarget, "[single-instance] library reopen failed: {}", shown.error());
    });
}

}  // namespace vexo::launch
