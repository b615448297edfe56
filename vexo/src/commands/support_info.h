// The support text that "Copy Info" puts on the clipboard: version, operating system, build facts,
// language, session type and displays. Nothing leaves the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::support_info {

struct DisplayFacts {
    std::uint32_t width = 0, height = 0;  // physical pixels
    double scale = 1;
};

// Control characters removed, then at most the first 256 characters kept.
std::string sanitize_support_text(std::string_view text);
// PRETTY_NAME of the first os-release file that reads; "Linux (version unavailable)" without one.
std::string operating_system_name(const std::filesystem::path& first = "/etc/os-release",
                                  const std::filesystem::path& second = "/usr/lib/os-release");
std::string collect_support_info(std::string_view version, std::string_view language,
                                 const std::optional<std::vector<DisplayFacts>>& displays);

}  // namespace vexo::support_info
