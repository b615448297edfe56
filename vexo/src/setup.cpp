/*
 * Carries out the start-up steps in order: the paths are resolved, the state is loaded from them,
 * and the library window is shown unless the launch arguments keep it hidden. An error in any step
 * is returned to the caller, and "setup complete" is then not logged.
 */
#include "vexo/src/setup.h"

#include <algorithm>

#include "framework/base/log.h"
#include "vexo/src/application.h"
#include "vexo/src/library_window.h"
#include "vexo/src/state.h"

namespace vexo::setup {
namespace {
constexpr std::string_view kTarget = "vexo_lib";

bool has(std::span<const std::string> args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}
}  // namespace

void add_facilities(fw::AppBuilder& builder) { (void)builder; }

// The list's order decides, not the command line's: "--library --capture" keeps the window hidden
// because "--capture" is tested first. "--autostart" outranks even "--library".
bool keeps_library_hidden(std::span<const std::string> args) {
    auto after_program = args.empty() ? args : args.subspan(1);
    if (has(after_program, "--autostart")) return true;
    if (has(args, "--cancel-scroll-capture") || has(args, "--finish-scroll-capture")) return true;
    // The launch action: the first present of capture, record, ocr, library.
    for (std::string_view action : {"--capture", "--record", "--ocr", "--library"})
        if (has(args, action)) return action != "--library";
    return false;
}

Result<void, std::string> run_setup(const fw::App& app) {
    log::info(kTarget, "[app] setup beginning");
    TRY(load_app_state(app, TRY(resolve_app_paths())));
    const auto& args = app::launch_arguments();
    if (!keeps_library_hidden(args)) TRY(library_window::show_library_window(app, "startup"));
    log::info(kTarget, "[app] setup complete");
    return {};
}

void stop_services(const fw::App& app) { (void)app; }

}  // namespace vexo::setup
