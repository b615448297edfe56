/*
 * Turns text into styled terminal output: a style becomes an escape code, paint wraps the text in
 * it, and line and write send the result to the stream.
 */
#include "vexo-ocr/src/console.h"

#include <unistd.h>

#include <fmt/format.h>

#include "vexo-ocr/engine/pipeline.h"

namespace vexo::ocr {
namespace {

std::string_view sgr(Style style) {
    switch (style) {
    case Style::plain: return "";
    case Style::bold_bright_white: return "1;97";
    case Style::bold_bright_cyan: return "1;96";
    case Style::bright_blue: return "94";
    case Style::bright_cyan: return "96";
    case Style::blue: return "34";
    case Style::cyan: return "36";
    case Style::green: return "32";
    case Style::yellow: return "33";
    case Style::red: return "31";
    case Style::dim: return "2";
    }
    return "";
}

bool environment_wants_styling() { return quillet::colour_enabled(STDOUT_FILENO); }

}  // namespace

const Console& Console::stdout_console() {
    static const Console console(stdout, environment_wants_styling());
    return console;
}

const Console& Console::stderr_console() {
    static const Console console(stderr, environment_wants_styling());
    return console;
}

std::string Console::paint(std::string_view text, Style style) const {
    // Plain has to leave early, since its empty code would give ESC[m, which is itself a reset.
    // Red "x" becomes ESC[31mxESC[0m, and the closing reset also ends a style painted around it.
    if (!styled_ || style == Style::plain) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", sgr(style), text);
}

void Console::write(std::string_view text) const {
    std::fwrite(text.data(), 1, text.size(), stream_);
    // Flushing after each write keeps the text in order with the other stream even when this one
    // is buffered.
    std::fflush(stream_);
}

void Console::line(std::string_view text) const { write(std::string(text) + "\n"); }

}  // namespace vexo::ocr
