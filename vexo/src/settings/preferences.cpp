/*
 * Finds, reads and writes the preference files, works out the system's language and starts outside
 * programs. Paths are built from the environment on each call and nothing is cached. The loaders
 * read through read_preference and answer a missing or broken file with a default or none, while
 * saving goes through write_preference_file and returns the error. Neither side touches
 * PreferencesState, so code that changes a setting has to update the copy in memory under its
 * mutex separately.
 */
#include "vexo/src/settings/preferences.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/base/panic.h"
#include "vexo/config/app_config.h"
#include "vexo/records/json/reader.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/records/settings.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/read_file.h"

extern char** environ;

namespace vexo::preferences {
namespace {

// Treats a variable set to nothing as unset. The result points into the environment and is not a
// copy.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A missing file and an unreadable one look the same to the caller; the reason is dropped.
std::optional<std::string> read_preference(const std::filesystem::path& path) {
    auto text = util::read_whole_file(path);
    if (!text.ok()) return std::nullopt;
    return std::move(text).value();
}

}  // namespace

std::optional<std::filesystem::path> data_base() {
    const char* value = std::getenv("XDG_DATA_HOME");
    // An empty value fails this test too, its first character being the terminator, and a relative
    // one falls through to HOME.
    if (value && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local/share";
}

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

// The fallback leaves out the identifier folder: with neither base variable usable and TMPDIR
// unset, "language.json" becomes /tmp/language.json.
std::filesystem::path preference_path(std::string_view file_name) {
    if (auto dir = config_dir()) return *dir / file_name;
    const char* tmp = non_empty_env("TMPDIR");
    return std::filesystem::path(tmp ? tmp : "/tmp") / file_name;
}

std::filesystem::path language_file_path() { return preference_path("language.json"); }
std::filesystem::path recording_options_path() { return preference_path("recording-options.json"); }
std::filesystem::path annotation_appearance_path() { return preference_path("annotation-appearance.json"); }

Result<void, records::IoError> write_preference_file(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_parent_path()) return err(records::IoError{0, "Missing preference directory"});
    std::error_code ec;
    // The folder has to exist before the write, because the temporary file is created beside the
    // target.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return err(records::IoError::from_errno(ec.value()));
    // The folder sync is best effort; its failure is not worth a log line for a preference.
    core::AtomicWriteOptions options{.prefix = core::kPreferenceTemporary};
    auto written = core::atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), options);
    if (!written.ok()) {
        if (written.error().step == core::WriteFailure::Step::no_parent)
            return err(records::IoError{0, "Missing preference directory"});
        return err(std::move(written).error().io);
    }
    return {};
}

// Builds on config_dir rather than preference_path, so without a configuration base it answers
// true and does not look in the temporary folder.
bool load_dock_visibility() {
    auto dir = config_dir();
    if (!dir) return true;
    auto text = read_preference(*dir / "dock-visibility.json");
    if (!text) return true;
    auto read = records::deserialize_preference(*text);
    return read.ok() ? read.value().visible : true;
}

records::AnnotationAppearance load_annotation_appearance() {
    return records::annotation_appearance_from_file(read_preference(annotation_appearance_path()));
}

records::RecordingOptions default_recording_options() {
    records::RecordingOptions options;
    options.uses_countdown = true;
    options.shows_cursor = true;
    return options;
}

records::RecordingOptions load_recording_options() {
    auto text = read_preference(recording_options_path());
    if (!text) return default_recording_options();
    auto read = records::deserialize_recording_options_file(*text);
    if (!read.ok()) return default_recording_options();
    // Values that parse can still need normalising, so callers get the normalised form and not the
    // file's own.
    return records::normalize_recording_options(std::move(read).value());
}

Result<void, records::IoError> save_recording_options(const records::RecordingOptions& options) {
    return write_preference_file(recording_options_path(), records::serialize_recording_options_file(options));
}

std::optional<std::string> load_language() {
    auto text = read_preference(language_file_path());
    if (!text) return std::nullopt;
    // The file's root must be a JSON string, quotes included: "de" in quotes is accepted, bare de
    // is not. The code is then compared exactly, so "zh-TW" gives none and the system locale
    // decides.
    auto code = json::read_text(*text, [](const json::Reader& r, const json::Node& n) { return r.string(n); });
    if (!code.ok() || !ui_language::is_supported_language(code.value())) return std::nullopt;
    return std::move(code).value();
}

// The first name kept decides alone: a LANGUAGE of "pt_BR:de" yields "pt-BR", which maps to "en"
// although "de" follows. LC_ALL and the others matter only when that list gives no name.
std::string system_locale() {
    std::vector<std::string> locales;
    auto take = [&](std::string_view entry) {
        // "de_DE.UTF-8" is cut to "de_DE" and becomes "de-DE" below; without "." or "@" the whole
        // entry stays.
        entry = entry.substr(0, entry.find_first_of(".@"));
        std::string name(entry);
        for (char& c : name)
            if (c == '_') c = '-';
        // Empty entries, as between the colons of "de::fr", must not become the first locale.
        if (name.empty()) return;
        for (const auto& seen : locales)
            if (seen == name) return;
        locales.push_back(std::move(name));
    };
    // The system's list: the program puts its own interface language in front for the toolkit.
    if (const auto list = ui_language::system_language_list()) {
        std::string_view rest(*list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            take(rest.substr(0, colon));
            // Leaving here is what ends the loop after the last entry: npos + 1 wraps to 0, so
            // remove_prefix would take nothing away and the same entry would come round again.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = non_empty_env(name)) take(value);
    if (locales.empty()) return "en";
    return std::string(ui_language::ui_language_for_locale(locales.front()));
}

// argv must hold at least the program name. It is taken by value because the pointers refer to its
// strings, which must stay unchanged until the spawn returns.
Result<void, std::string> start_detached(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    // The error comes back as the return value, not in errno. Success means only that the program
    // started; its exit status is not reported.
    int code = posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
    if (code != 0) return err(std::string(std::strerror(code)));
    // A waiter of its own keeps the child from lingering as a zombie without holding up the caller.
    (void)spawn_thread("vexo-opener-wait", [pid] {
        // A signal can interrupt the wait before the child has ended, so EINTR tries again; any
        // other result ends the thread.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    });
    return {};
}

// No shell is involved, so a target with spaces still arrives as one argument.
Result<void, std::string> open_with_system(std::string_view target) { return start_detached({"xdg-open", std::string(target)}); }

}  // namespace vexo::preferences

namespace vexo {

PreferencesState& preferences_state(const fw::App& app) {
    PreferencesState* state = app.state<PreferencesState>();
    if (!state) panic("PreferencesState is used before setup built it");
    return *state;
}

}  // namespace vexo
