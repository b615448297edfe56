/*
 * Turns one autostart desktop entry on disk into a start-at-login state and back.
 * startup_environment gathers the folder, executable and desktop name; read_autostart_file and
 * parse_autostart_entry turn the entry into keys; read_startup_state compares them with what this
 * executable would write. set_startup_enabled parses an existing entry before it writes, so an
 * unmarked one stops the change, and then answers from a fresh read of the file. No state is
 * cached between calls, and errors travel up as strings through TRY.
 */
#include "vexo/src/shortcuts/start_at_login.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "vexo/src/settings/preferences.h"
#include "vexo/config/app_config.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/read_file.h"

namespace vexo::start_at_login {
namespace {

constexpr std::string_view kMarker = "X-Vexo-Autostart";
constexpr std::size_t kMaxEntryBytes = 65536;

std::string_view trim(std::string_view text) {
    // The set holds \r, so an entry with CRLF line ends parses like one with LF.
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A missing key reads as an empty string; where absence has its own meaning, the caller tests for
// the key itself.
std::string value_of(const std::map<std::string, std::string>& keys, const std::string& key) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
}

}  // namespace

Result<StartupEnvironment, std::string> startup_environment() {
    StartupEnvironment env;
    auto base = preferences::config_base();
    if (!base) return err(std::string("The configuration directory is unavailable"));
    env.config_folder = *base;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unresolved link is kept as an error inside the field, so the call still succeeds and
    // set_startup_enabled reports it only when it has to write.
    env.executable = ec ? Result<std::string, std::string>(err(ec.message())) : Result<std::string, std::string>(exe.string());
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // A value that is not UTF-8 is dropped; current_desktop then stays empty, which matches no
    // desktop list.
    if (desktop && g_utf8_validate(desktop, -1, nullptr)) env.current_desktop = desktop;
    return env;
}

std::filesystem::path autostart_entry_path(const StartupEnvironment& env) {
    return env.config_folder / "autostart" / (std::string(config::identifier) + ".desktop");
}

Result<std::optional<std::string>, std::string> read_autostart_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Only ENOENT counts as "no entry". Another failure, such as a folder without search
        // permission, must stay an error, or set_startup_enabled would take an unreadable entry
        // for a missing one and write over it.
        if (errno == ENOENT) return std::optional<std::string>();
        return err(errno_text(errno));
    }
    // lstat described the link itself, so a symbolic link fails the regular-file test whatever it
    // points to. An entry of 65536 bytes passes, one of 65537 does not.
    if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxEntryBytes) return err(std::string(kNotBounded));
    auto text = util::read_whole_file(path);
    if (!text.ok()) return err(errno_text(text.error()));
    // A file that grew between the look and the read is no more bounded than one that was big.
    if (text.value().size() > kMaxEntryBytes) return err(std::string(kNotBounded));
    if (!g_utf8_validate(text.value().data(), static_cast<gssize>(text.value().size()), nullptr))
        return err(std::string("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text).value());
}

Result<std::map<std::string, std::string>, std::string> parse_autostart_entry(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool in_entry = false;
    // Text that ends in a newline gives one last empty line, which is skipped; without a further
    // newline, start is set past size() and the loop ends.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        std::string_view line = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group's header switches collecting off, so its keys are neither checked nor
            // returned.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return err(std::string(kInvalidEntry));
        std::string key(trim(line.substr(0, eq)));
        // emplace does not overwrite, so a repeated key is caught here instead of one value
        // silently winning.
        if (!keys.emplace(key, std::string(trim(line.substr(eq + 1)))).second) return err(std::string(kDuplicateKey));
    }
    // The marker is judged only after the whole text has parsed, so a malformed entry is reported
    // as invalid rather than as unmanaged.
    if (value_of(keys, std::string(kMarker)) != "true") return err(std::string(kNotManaged));
    return keys;
}

Result<std::string, std::string> autostart_exec_line(std::string_view executable) {
    // NUL is valid UTF-8 but ends a C string for the validator, so it is judged as a path byte.
    std::string utf8(executable);
    std::replace(utf8.begin(), utf8.end(), '\0', ' ');
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return err(std::string(kPathNotUtf8));
    // A desktop entry's string value holds no control character; of them only a TAB has an
    // escape, so every other one is refused.
    const bool control = std::any_of(executable.begin(), executable.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; the cast keeps paths with letters such as é acceptable.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
    if (executable.empty() || executable.front() != '/' || control) return err(std::string(kInvalidPath));
    std::string out = "\"";
    for (char c : executable) {
        // Two layers of escaping are applied at once: a quoted Exec argument needs a backslash
        // before a quote, dollar, backtick or backslash, and a desktop entry string needs that
        // backslash doubled. So /opt/a$b is written as /opt/a\\$b, and one backslash becomes four.
        // A percent sign is doubled because Exec would read it as a field code.
        switch (c) {
        case '"': out += "\\\\\""; break;
        case '$': out += "\\\\$"; break;
        case '`': out += "\\\\`"; break;
        case '\\': out += "\\\\\\\\"; break;
        case '%': out += "%%"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\" --autostart";
}

bool desktop_list_contains(std::string_view current_desktop, std::string_view list) {
    if (current_desktop.empty()) return false;
    // Calls `each` on every part until one answers true; text without a separator is a single
    // part.
    auto parts = [](std::string_view text, char separator, auto&& each) {
        while (true) {
            auto at = text.find(separator);
            std::string_view part = text.substr(0, at);
            if (each(part)) return true;
            if (at == std::string_view::npos) return false;
            text = text.substr(at + 1);
        }
    };
    // With the list "GNOME;Unity;" and the desktop "ubuntu:GNOME", the item GNOME matches the
    // second part. The empty item after the last ";" is skipped, so it cannot match an empty
    // desktop part.
    return parts(list, ';', [&](std::string_view item) {
        return !item.empty() && parts(current_desktop, ':', [&](std::string_view desk) { return desk == item; });
    });
}

Result<records::StartupSettings, std::string> read_startup_state(const StartupEnvironment& env) {
    records::StartupSettings state{.supported = true, .enabled = false, .requires_approval = false};
    auto text = TRY(read_autostart_file(autostart_entry_path(env)));
    if (!text) return state;
    auto keys = TRY(parse_autostart_entry(*text));
    std::string expected;
    if (env.executable.ok())
        if (auto line = autostart_exec_line(env.executable.value()); line.ok()) expected = line.value();
    auto has = [&](const char* key) { return keys.count(key) != 0; };
    // The entry counts as enabled only if all the conditions hold. Exec must equal the line built
    // for the running executable, so an entry that names another path reads as disabled. The has()
    // tests matter because a present but empty OnlyShowIn excludes every desktop, while an absent
    // one excludes none.
    state.enabled = value_of(keys, "Type") == "Application" && value_of(keys, "Exec") == expected &&
                    value_of(keys, "Hidden") != "true" && value_of(keys, "X-GNOME-Autostart-enabled") != "false" &&
                    (!has("OnlyShowIn") || desktop_list_contains(env.current_desktop, keys["OnlyShowIn"])) &&
                    (!has("NotShowIn") || !desktop_list_contains(env.current_desktop, keys["NotShowIn"]));
    return state;
}

Result<records::StartupSettings, std::string> set_startup_enabled(bool enabled) {
    StartupEnvironment env = TRY(startup_environment());
    auto path = autostart_entry_path(env);
    auto existing = TRY(read_autostart_file(path));
    // Run only for its error: an entry without the marker ends the call before anything on disk
    // changes.
    if (existing) TRY(parse_autostart_entry(*existing));
    // Disabling rewrites the entry with Hidden=true instead of deleting it. The text is built
    // anew, so other keys the old entry held, such as OnlyShowIn, are dropped.
    if (existing || enabled) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return err(ec.message());
        if (!env.executable.ok()) return err(env.executable.error());
        std::string exec = TRY(autostart_exec_line(env.executable.value()));
        std::string text = "[Desktop Entry]\nType=Application\nName=Vexo\nExec=" + exec + "\nTerminal=false\nHidden=" +
                           (enabled ? "false" : "true") + "\n" + std::string(kMarker) + "=true\n";
        core::AtomicWriteOptions options{.prefix = core::kAutostartTemporary};
        auto written = core::atomic_write(path, std::span<const char>(text.data(), text.size()), options);
        if (!written.ok()) {
            // Only a failed rename gets this prefix; other steps pass on the bare system message.
            if (written.error().step == core::WriteFailure::Step::rename)
                return err("failed to persist temporary file: " + written.error().io.message);
            return err(written.error().io.message);
        }
    }
    return read_startup_state(env);
}

std::size_t sweep_autostart_temporaries() {
    auto env = startup_environment();
    if (!env.ok()) return 0;
    static constexpr std::string_view kPrefixes[] = {core::kAutostartTemporary};
    // any_maker stays false, so the temporary of another instance that is still running is left
    // alone.
    return core::sweep_temporaries(autostart_entry_path(env.value()).parent_path(), kPrefixes);
}

Result<void, std::string> open_system_startup_settings() { return preferences::start_detached({"gnome-session-properties"}); }

}  // namespace vexo::start_at_login
