#include "vexo/src/shell/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/base/panic.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/shell/preferences.h"

namespace vexo {
namespace fs = std::filesystem;

namespace {
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share.
std::optional<fs::path> data_base() {
    const char* value = std::getenv("XDG_DATA_HOME");
    if (value && value[0] == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / ".local/share";
}
}  // namespace

Result<AppPaths, std::string> resolve_app_paths() {
    auto config = preferences::config_dir();
    if (!config) return err(std::string("the configuration folder is unavailable"));
    auto data = data_base();
    if (!data) return err(std::string("the default Vexo library path is unavailable"));
    return AppPaths{*config, *data};
}

Result<void, std::string> load_app_state(const fw::App& app, const AppPaths& paths) {
    std::error_code ec;
    fs::create_directories(paths.config_folder, ec);
    if (ec) return err(records::IoError::from_errno(ec.value()).message);
    auto handle = core::load_library_handle(paths.config_folder, paths.data_base / "vexo");
    if (!handle.ok()) return err(handle.error().message());
    app.manage<AppState>(std::move(handle).value(), paths.data_base / kAppIdentifier / "Recording Recovery");
    return {};
}

std::optional<ActiveCapture> active_capture(AppState& state) {
    std::lock_guard lock(state.capture_mutex);
    if (!state.capture_session) return std::nullopt;
    return ActiveCapture{state.capture_session->capture_id, state.capture_session->overlay_labels};
}

bool capture_window_is_active(AppState& state, std::string_view label, const core::Uuid& capture_id) {
    std::lock_guard lock(state.capture_mutex);
    const auto& session = state.capture_session;
    return session && session->capture_id == capture_id && session->lists(label);
}

AppState& app_state(const fw::App& app) {
    AppState* state = app.state<AppState>();
    if (!state) panic("AppState is used before setup built it");
    return *state;
}

}  // namespace vexo
