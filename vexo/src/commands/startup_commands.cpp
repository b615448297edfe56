/*
 * Lets the library window read and switch start-at-login and open the system's startup tool.
 * Failures pass through logged, which keeps the detail in the log and hands on a fixed sentence.
 * The two state commands give the whole Result, success or failure, to the serializer, and its own
 * result decides what the page receives.
 */
#include "vexo/src/commands/startup_commands.h"

#include "framework/base/log.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/shortcuts/start_at_login.h"

namespace vexo::startup_commands {
namespace {

namespace cw = caller_window;
using commands::Call;

constexpr std::string_view kOnlyInSettings = "Startup settings are only available in Settings.";

// The page gets only the fixed answer; the reason goes to the log.
template <class T>
Result<T, std::string> logged(Result<T, std::string> outcome, std::string_view answer) {
    if (outcome.ok()) return outcome;
    log::warn("vexo_lib::startup_settings", "[startup] {} {}", answer, outcome.error());
    return err(std::string(answer));
}

Result<void, std::string> get_startup_settings(Call& call) {
    if (call.label() != cw::kLibrary) return err(std::string(kOnlyInSettings));
    // The lambda gives TRY a scope of its own: a failure of startup_environment becomes the
    // lambda's result and still goes through logged, instead of leaving the handler with its raw
    // text.
    auto read = [&]() -> Result<records::StartupSettings, std::string> {
        return start_at_login::read_startup_state(TRY(start_at_login::startup_environment()));
    };
    auto state = logged(read(), "Couldn't load startup settings.");
    call.resolve_json(TRY(records::serialize_startup_settings_response(state)));
    return {};
}

Result<void, std::string> set_startup_enabled(Call& call) {
    // Read before the window check, so a bad argument is reported first whichever window calls.
    const bool enabled = TRY(call.bool_arg("enabled"));
    if (call.label() != cw::kLibrary) return err(std::string(kOnlyInSettings));
    auto state = logged(start_at_login::set_startup_enabled(enabled), "Couldn't change startup settings.");
    call.resolve_json(TRY(records::serialize_startup_settings_response(state)));
    return {};
}

Result<void, std::string> open_system_startup_settings(Call& call) {
    if (call.label() != cw::kLibrary) return err(std::string(kOnlyInSettings));
    // With no state to serialize, a failure is returned directly as the fixed sentence, and
    // success answers null.
    TRY(logged(start_at_login::open_system_startup_settings(), "Couldn't open system startup settings."));
    call.resolve_null();
    return {};
}

constexpr commands::Command kTable[] = {
    {"get_startup_settings", commands::CommandKind::sync, get_startup_settings},
    {"set_startup_enabled", commands::CommandKind::sync, set_startup_enabled},
    {"open_system_startup_settings", commands::CommandKind::sync, open_system_startup_settings},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::startup_commands
