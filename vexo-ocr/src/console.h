// Console output of the command line: terminal styles honouring CLICOLOR_FORCE, NO_COLOR and CLICOLOR,
// and the status lines with their marks.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vexo::ocr {

enum class Style { plain, bold_bright_white, bold_bright_cyan, bright_blue, bright_cyan, blue, cyan, green, yellow, red, dim };

class Console {
public:
    Console(std::FILE* stream, bool styled) : stream_(stream), styled_(styled) {}
    // Standard output and standard error, styled when the environment allows colour on standard output
    // (one decision for the process, so a listing and its messages agree).
    static const Console& stdout_console();
    static const Console& stderr_console();

    bool styled() const { return styled_; }
    std::string paint(std::string_view text, Style style) const;
    void write(std::string_view text) const;
    void line(std::string_view text) const;

    // A status line: the mark (styled), one space, the text, a line feed.
    void info(std::string_view text) const { line(paint("ℹ", Style::blue) + " " + std::string(text)); }
    void success(std::string_view text) const { line(paint("✓", Style::green) + " " + std::string(text)); }
    void timing(std::string_view text) const { line(paint("⏱", Style::cyan) + " " + std::string(text)); }
    void warning(std::string_view text) const { line(paint("⚠", Style::yellow) + " " + std::string(text)); }

private:
    std::FILE* stream_;
    bool styled_;
};

}  // namespace vexo::ocr
