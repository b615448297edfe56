/*
 * Works out the per-user folders and builds the one AppState the application manages.
 * resolve_app_paths comes first, load_app_state then opens the library and hands the state to the
 * app, and only after that may app_state be called.
 */
#include "vexo/src/state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/base/panic.h"
#include "vexo/src/core/library_location.h"

namespace vexo {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> base_folder(const char* variable, const char* home_suffix) {
    const char* value = std::getenv(variable);
    // The variable counts only as an absolute path. With XDG_DATA_HOME=share and HOME=/home/u the
    // answer is /home/u/.local/share.
    if (value && value[0] == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return fs::path(home) / home_suffix;
}
}  // namespace

Result<AppPaths, std::string> resolve_app_paths() {
    auto config = base_folder("XDG_CONFIG_HOME", ".config");
    if (!config) return err(std::string("the configuration folder is unavailable"));
    auto data = base_folder("XDG_DATA_HOME", ".local/share");
    if (!data) return err(std::string("the default Vexo library path is unavailable"));
    return AppPaths{*config / kAppIdentifier, *data};
}

Result<void, std::string> load_app_state(const fw::App& app, const AppPaths& paths) {
    std::error_code ec;
    // The folder is made before the library handle is loaded from it; one that already exists is
    // no error.
    fs::create_directories(paths.config_folder, ec);
    if (ec) return err(records::IoError::from_errno(ec.value()).message);
    auto handle = core::load_library_handle(paths.config_folder, paths.data_base / "vexo");
    if (!handle.ok()) return err(handle.error().message());
    // Reached only with a loaded handle, so a failed load leaves no AppState managed.
    app.manage<AppState>(std::move(handle).value(), paths.data_base / kAppIdentifier / "Recording Recovery");
    return {};
}

AppState& app_state(const fw::App& app) {
    AppState* state = app.state<AppState>();
    if (!state) panic("AppState is used before setup built it");
    return *state;
}

}  // namespace vexo
