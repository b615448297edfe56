// Preference files: where they live (the configuration folder named after the application
// identifier), the interface-language file, and the system locale.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexo::preferences {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> config_base();
// The program's configuration folder: the base plus "io.quorin.vexo".
std::optional<std::filesystem::path> config_dir();
// A preference file's path; without a configuration base, the file sits in the temporary folder.
std::filesystem::path preference_path(std::string_view file_name);
std::filesystem::path language_file_path();

// The stored interface language: language.json holding one JSON text with a supported code.
std::optional<std::string> load_language();
// The interface language of the first locale the environment names ($LANGUAGE's first entry,
// then $LC_ALL, $LC_MESSAGES, $LANG); "en" when none is set.
std::string system_locale();

}  // namespace vexo::preferences
