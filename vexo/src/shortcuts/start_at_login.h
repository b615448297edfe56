// Start at login: the user's autostart desktop entry "io.quorin.vexo.desktop", which runs the
// program's own executable with "--autostart". The entry is written only when it carries the
// program's marker line (or does not exist); an entry of the same name written by anything else is
// never touched.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/settings.h"

namespace vexo::start_at_login {

inline constexpr std::string_view kNotBounded = "The startup entry is not a regular, bounded file";
inline constexpr std::string_view kNotManaged = "The startup entry is not managed by Vexo";
inline constexpr std::string_view kInvalidEntry = "Invalid startup desktop entry";
inline constexpr std::string_view kDuplicateKey = "Duplicate startup desktop entry key";
inline constexpr std::string_view kInvalidPath = "Invalid startup executable path";
inline constexpr std::string_view kPathNotUtf8 = "The startup path is not valid UTF-8";

struct StartupEnvironment {
    std::filesystem::path config_folder;
    Result<std::string, std::string> executable = err(std::string());
    std::string current_desktop;
};

// The XDG configuration folder, the running executable and XDG_CURRENT_DESKTOP, read afresh.
Result<StartupEnvironment, std::string> startup_environment();
std::filesystem::path autostart_entry_path(const StartupEnvironment& env);

// The entry's text; none when there is no entry. Never follows a symbolic link.
Result<std::optional<std::string>, std::string> read_autostart_file(const std::filesystem::path& path);
// The keys of the "[Desktop Entry]" group; fails unless the program's marker is there.
Result<std::map<std::string, std::string>, std::string> parse_autostart_entry(std::string_view text);
// The Exec value: the quoted, escaped executable path and "--autostart"; a path with a control
// character other than TAB is refused.
Result<std::string, std::string> autostart_exec_line(std::string_view executable);
// Whether a ";"-separated desktop list names one of the ":"-separated parts of `current_desktop`.
bool desktop_list_contains(std::string_view current_desktop, std::string_view list);

Result<records::StartupSettings, std::string> read_startup_state(const StartupEnvironment& env);
// Writes the entry enabled or hidden (nothing when there is none and it is to be disabled) and
// answers the state read back.
Result<records::StartupSettings, std::string> set_startup_enabled(bool enabled);
Result<void, std::string> open_system_startup_settings();
// Removes what a killed entry write left in the autostart folder (only the program's own
// temporary form); run at start.
std::size_t sweep_autostart_temporaries();

}  // namespace vexo::start_at_login
