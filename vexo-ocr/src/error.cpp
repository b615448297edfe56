#include "vexo-ocr/src/error.h"

#include <fmt/format.h>

namespace vexo::ocr {

std::string error_report(const Error& error) {
    std::string report = "Error: " + error.message + "\n";
    if (error.causes.empty()) return report;
    report += "\nCaused by:\n";
    const bool numbered = error.causes.size() > 1;
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        const std::string indent(numbered ? 7 : 4, ' ');
        report += numbered ? fmt::format("{:>5}: ", i) : indent;
        const std::string& cause = error.causes[i];
        for (std::size_t at = 0;;) {
            const std::size_t end = cause.find('\n', at);
            report += cause.substr(at, end == std::string::npos ? std::string::npos : end - at);
            report += "\n";
            if (end == std::string::npos) break;
            at = end + 1;
            report += indent;
        }
    }
    return report;
}

}  // namespace vexo::ocr
