/*
 * Collects a stack trace when an error is made and later lays out message, causes and trace as one
 * text, leaving out the parts that are empty.
 */
#include "vexo-ocr/src/error.h"

#include <cstdlib>
#include <cstring>
#include <execinfo.h>

#include <fmt/format.h>

namespace vexo::ocr {
namespace {
std::string causes_text(const Error& error);
}  // namespace

std::string capture_backtrace() {
    const char* wanted = std::getenv("VEXO_BACKTRACE");
    // An empty variable counts as off, just like "0"; other values, "full" included, turn the
    // trace on.
    if (!wanted || !*wanted || std::strcmp(wanted, "0") == 0) return "";
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return "";
    std::string trace;
    // Frame 0 is this function itself, so it is skipped and its caller is printed as number 0.
    for (int i = 1; i < count; ++i) trace += fmt::format("{:>4}: {}\n", i - 1, symbols[i]);
    // The strings live in the same block as the array, so one free releases them all.
    std::free(symbols);
    return trace;
}

std::string error_report(const Error& error) {
    std::string report = "Error: " + error.message + "\n";
    if (!error.causes.empty()) report += causes_text(error);
    if (!error.backtrace.empty()) report += "\nStack backtrace:\n" + error.backtrace;
    return report;
}

namespace {

std::string causes_text(const Error& error) {
    std::string report;
    report += "\nCaused by:\n";
    const bool numbered = error.causes.size() > 1;
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // Seven columns match the width of a number such as "    0: ", so further lines of a
        // multi-line cause align under its first.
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

}  // namespace
}  // namespace vexo::ocr
