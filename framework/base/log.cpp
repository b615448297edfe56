/*
 * Parses a filter text and a colour style into one Config, publishes it through an atomic pointer
 * and checks records against it. enabled() compares a record's level with the threshold that
 * level_for() finds for its target, and write() formats and prints without checking again, so
 * callers ask enabled() first. The first init() decides for the rest of the process. Using the
 * logger before that installs the defaults through config(), after which a later init() changes
 * nothing and returns false.
 */
#include "framework/base/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vexo::log {
namespace {

struct Directive {
    std::string target;  // empty: the default level
    Level level;
};

struct Config {
    std::vector<Directive> directives;  // most specific (longest target) first
    Level fallback = Level::error;
    std::shared_ptr<spdlog::logger> sink;
};

std::once_flag g_once;
// Null until build() has finished. The release store in init() pairs with the acquire loads in
// config(), so a thread that sees the pointer also sees the finished directives and sink.
std::atomic<Config*> g_config{nullptr};

// Ignores case by lowering only the input, so the table must stay in lower case: "WARNING" gives
// Level::warn. When nothing matches, out is left untouched.
bool parse_level(std::string_view s, Level& out) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info}, {"warn", Level::warn},
        {"warning", Level::warn}, {"error", Level::error}, {"off", Level::off}};
    for (auto [name, level] : names)
        if (s.size() == name.size() && std::equal(s.begin(), s.end(), name.begin(),
                                                  [](char a, char b) { return std::tolower(a) == b; })) {
            out = level;
            return true;
        }
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

Config* build(const char* filter, const char* style) {
    auto* config = new Config;
    if (filter) {
        std::string_view rest = filter;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto item = trim(rest.substr(0, comma));
            // The npos check ends the loop: npos + 1 wraps to 0, so without it the last item would
            // be read again forever.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            if (item.empty()) continue;
            Level level;
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                // A bare word is a level, or else a target shown at every level.
                if (parse_level(item, level)) config->fallback = level;
                else config->directives.push_back({std::string(item), Level::trace});
            } else if (parse_level(trim(item.substr(eq + 1)), level)) {
                // An item whose level is unknown is dropped without a message, so "vexo_lib=loud"
                // has no effect.
                config->directives.push_back({std::string(trim(item.substr(0, eq))), level});
            }
        }
    }
    // level_for() takes the first match, so "vexo_lib::state" (15 characters) must come before
    // "vexo_lib" (8). Equal lengths keep their order in the text, so of two directives for one
    // target the first wins.
    std::stable_sort(config->directives.begin(), config->directives.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });

    auto mode = spdlog::color_mode::automatic;
    std::string_view s = style ? style : "auto";
    if (s == "always") mode = spdlog::color_mode::always;
    else if (s == "never") mode = spdlog::color_mode::never;
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    config->sink = std::make_shared<spdlog::logger>("vexo", sink);
    // The final Z is literal text and is true only because the time type is utc.
    config->sink->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
    // Filtering is done by enabled(); a higher level here would drop records it had let through.
    config->sink->set_level(spdlog::level::trace);
    config->sink->flush_on(spdlog::level::trace);
    return config;
}

Level level_for(const Config& config, std::string_view target) {
    for (const auto& d : config.directives) {
        if (target.substr(0, d.target.size()) != d.target) continue;
        // "vexo_lib" matches "vexo_lib" and "vexo_lib::state", not "vexo_library".
        if (target.size() == d.target.size() || target.substr(d.target.size(), 2) == "::") return d.level;
    }
    return config.fallback;
}

const Config& config() {
    if (auto* c = g_config.load(std::memory_order_acquire)) return *c;
    // If another thread is configuring at this moment, call_once waits for it, so the load below
    // finds a pointer either way.
    init(nullptr, nullptr);
    return *g_config.load(std::memory_order_acquire);
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: break;
    }
    return spdlog::level::off;
}

}  // namespace

bool init(const char* filter, const char* style) {
    bool installed = false;
    std::call_once(g_once, [&] {
        // The configuration lives for the whole process: records may be written from any thread
        // up to the very end, so it is never freed.
        g_config.store(build(filter, style), std::memory_order_release);
        installed = true;
    });
    return installed;
}

bool init_from_env() { return init(std::getenv("VEXO_LOG"), std::getenv("VEXO_LOG_STYLE")); }

bool enabled(std::string_view target, Level level) {
    // Off has the highest value and would pass a threshold of off, so it is excluded first.
    return level != Level::off && level >= level_for(config(), target);
}

bool disabled_entirely() {
    const auto& c = config();
    // One directive above off is enough to answer false, as in "off,vexo_lib=debug".
    if (c.fallback != Level::off) return false;
    for (const auto& d : c.directives)
        if (d.level != Level::off) return false;
    return true;
}

void write(std::string_view target, Level level, std::string_view message) {
    config().sink->log(to_spdlog(level), "{} {}", target, message);
}

}  // namespace vexo::log
