/*
 * Assembles the plain support text from the version, the os-release name, the language, the
 * session type and the displays. Text from outside goes through sanitize_support_text, which
 * strips line breaks, so a value cannot add lines of its own. Facts that cannot be read become a
 * fixed wording instead of an error, so a text always results.
 */
#include "vexo/src/commands/support_info.h"

#include <fmt/format.h>
#include <glib.h>

#include <cmath>

#include "vexo/src/platform/session.h"
#include "vexo/src/util/read_file.h"

namespace vexo::support_info {
namespace {

constexpr std::string_view kUnknownOs = "Linux (version unavailable)";

// Invalid UTF-8 counts as unreadable, which lets the caller fall back to its second file.
std::optional<std::string> read_utf8(const std::filesystem::path& path) {
    auto text = util::read_whole_file(path);
    if (!text.ok() || !g_utf8_validate(text.value().data(), static_cast<gssize>(text.value().size()), nullptr))
        return std::nullopt;
    return std::move(text).value();
}

// The result is a view into the argument and lives no longer than it; all-blank input gives an
// empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string scale_text(double scale) {
    // Written as a negation so that NaN is caught as well as zero and negatives. A scale of 1.25
    // becomes "125%".
    if (!(scale > 0) || !std::isfinite(scale)) return "unknown";
    return fmt::format("{}%", static_cast<long long>(std::llround(scale * 100)));
}

}  // namespace

std::string sanitize_support_text(std::string_view text) {
    std::string out;
    std::size_t kept = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    // kept counts characters, not bytes, so the output can reach 1024 bytes when all 256 take
    // four.
    while (p < end && kept < 256) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns these two values for an invalid and for a cut-off sequence. Reading stops
        // there and keeps what came before.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
        const char* next = g_utf8_next_char(p);
        // Drops the control ranges 0x00 to 0x1F and 0x7F to 0x9F, which includes tabs and
        // newlines. They do not count towards the 256.
        if (!(c <= 0x1F || (c >= 0x7F && c <= 0x9F))) {
            out.append(p, next);
            ++kept;
        }
        p = next;
    }
    return out;
}

std::string operating_system_name(const std::filesystem::path& first, const std::filesystem::path& second) {
    auto text = read_utf8(first);
    // The second file is tried only if the first cannot be read, not when it merely lacks the
    // name.
    if (!text) text = read_utf8(second);
    if (!text) return std::string(kUnknownOs);
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline empties rest, which ends the loop after that line.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto eq = line.find('=');
        if (eq == std::string_view::npos || line.substr(0, eq) != "PRETTY_NAME") continue;
        // PRETTY_NAME="Example Linux" gives Example Linux: blanks go first so that the quotes
        // stand at the ends and can be stripped.
        std::string_view value = trim(line.substr(eq + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        std::string name = sanitize_support_text(value);
        // A name that ends up empty is passed over, and the search goes on with the following
        // lines.
        if (!name.empty()) return name;
    }
    return std::string(kUnknownOs);
}

std::string collect_support_info(std::string_view version, std::string_view language,
                                 const std::optional<std::vector<DisplayFacts>>& displays) {
    std::string text = fmt::format("Vexo: {}\nOS: {}\nArchitecture: x86_64\nBuild: release\nPackage: Linux app\nLanguage: {}\n",
                                   sanitize_support_text(version), operating_system_name(), sanitize_support_text(language));
    text += platform::is_wayland_session() ? "Session: Wayland\n" : "Session: X11\n";
    if (!displays) return text + "Displays: unavailable\n";
    text += fmt::format("\nDisplays: {}\n", displays->size());
    for (std::size_t i = 0; i < displays->size(); ++i) {
        const DisplayFacts& d = (*displays)[i];
        // Displays are numbered from 1, as in "1: 1920 × 1080 px, scale 150%".
        text += fmt::format("  {}: {} × {} px, scale {}\n", i + 1, d.width, d.height, scale_text(d.scale));
    }
    return text;
}

}  // namespace vexo::support_info
