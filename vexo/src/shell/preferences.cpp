/*
 * Derives the configuration folder from the environment, and from it the paths of preference files
 * and the interface language. The path functions build on one another and read the environment
 * anew at each call, so nothing is cached.
 */
#include "vexo/src/shell/preferences.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vexo/config/app_config.h"
#include "vexo/records/json/reader.h"
#include "vexo/src/shell/ui_language.h"

namespace vexo::preferences {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME falls through
    // to HOME.
    return value && *value ? value : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> config_base() {
    if (const char* xdg = non_empty_env("XDG_CONFIG_HOME")) {
        std::filesystem::path base(xdg);
        if (base.is_absolute()) return base;
    }
    if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
    auto base = config_base();
    if (!base) return std::nullopt;
    return *base / config::identifier;
}

std::filesystem::path preference_path(std::string_view file_name) {
    if (auto dir = config_dir()) return *dir / file_name;
    const char* tmp = non_empty_env("TMPDIR");
    return std::filesystem::path(tmp ? tmp : "/tmp") / file_name;
}

std::filesystem::path language_file_path() { return preference_path("language.json"); }

std::optional<std::string> load_language() {
    std::ifstream in(language_file_path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto code = json::read_text(buffer.str(),
                                [](const json::Reader& r, const json::Node& n) { return r.string(n); });
    // Text that is not a JSON string and an unsupported code give the same answer as a missing
    // file, and setup then uses system_locale.
    if (!code.ok() || !ui_language::is_supported_language(code.value())) return std::nullopt;
    return std::move(code).value();
}

std::string system_locale() {
    std::string locale;
    if (const char* list = non_empty_env("LANGUAGE")) {
        std::string_view entries(list);
        // "de:fr" gives "de"; without a colon the whole value is taken. ":fr" gives an empty
        // string, so the variables below get their turn.
        locale = std::string(entries.substr(0, entries.find(':')));
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!locale.empty()) break;
        if (const char* value = non_empty_env(name)) locale = value;
    }
    if (locale.empty()) locale = "en";
    return std::string(ui_language::ui_language_for_locale(locale));
}

}  // namespace vexo::preferences
