// The process-wide logger: records with a level and a target (a module path such as "vexo_lib::state"),
// written to standard error and filtered by directives read from the environment.
//
// VEXO_LOG holds comma-separated directives: a bare level ("info") sets the default, "target=level"
// sets it for that target and every target below it ("vexo_lib=debug" covers "vexo_lib::state"); the
// longest matching target wins. Levels: trace, debug, info, warn, error, off. Absent: errors only.
// VEXO_LOG_STYLE: auto (colour when standard error is a terminal), always, never.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vexo::log {

enum class Level { trace = 0, debug, info, warn, error, off };

// Configures the logger from VEXO_LOG / VEXO_LOG_STYLE. Returns false, changing nothing, when a
// logger is already configured (a second initialisation is ignored).
bool init_from_env();
// Same, from explicit texts (null = absent); used by tests and by programs with their own variables.
bool init(const char* filter, const char* style);

bool enabled(std::string_view target, Level level);
// True when every record is filtered out (filter "off").
bool disabled_entirely();
void write(std::string_view target, Level level, std::string_view message);

template <class... A>
void emit(std::string_view target, Level level, fmt::format_string<A...> f, A&&... args) {
    if (enabled(target, level)) write(target, level, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(target, Level::trace, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(target, Level::debug, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(target, Level::info, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(target, Level::warn, f, std::forward<A>(a)...); }
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) { emit(target, Level::error, f, std::forward<A>(a)...); }

}  // namespace vexo::log
