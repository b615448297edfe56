/*
 * Opens support folders, copies the support text, passes confirm requests to the shell and gives
 * the update commands their fixed answers. The folder and copy commands accept only the library
 * window, while a confirm request may come from any. Work that must run elsewhere is handed over
 * and waited for: folder creation goes to a blocking task, the confirm window to the main thread.
 * Such a handover has two results to check, that of the handover and that of the work itself.
 */
#include "vexo/src/commands/support_commands.h"

#include <cstdlib>

#include "framework/base/log.h"
#include "framework/screen.h"
#include "vexo/config/app_config.h"
#include "vexo/records/forms.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/platform/reveal.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/util/temporary.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/commands/support_info.h"

namespace vexo::support_commands {
namespace {

namespace cw = caller_window;
using commands::Call;

constexpr std::string_view kCouldNotOpenFolder = "Couldn't open folder";
constexpr std::string_view kMainThreadStopped = "The Linux UI thread stopped before capture could continue.";

enum class SupportFolder { settings, logs, errors, temporary };

// Listed in the order of the SupportFolder enumerators. read_enum is given no other mapping, so
// both lists must change together.
constexpr std::string_view kFolderNames[] = {"settings", "logs", "errors", "temporary"};

Result<SupportFolder, json::Error> read_support_folder(const json::Reader& r, const json::Node& node) {
    return records::read_enum<SupportFolder>(r, node, kFolderNames);
}

// logs and errors lead to the same folder: a data base of /data gives /data/vexo/logs for both.
// Without a data base there is no path, and the caller answers with its fixed error.
std::optional<std::filesystem::path> support_folder_path(SupportFolder folder) {
    switch (folder) {
        case SupportFolder::settings: return preferences::config_dir();
        case SupportFolder::logs:
        case SupportFolder::errors:
            if (auto base = preferences::data_base()) return *base / "vexo" / "logs";
            return std::nullopt;
        case SupportFolder::temporary: return core::temporary_folder();
    }
    return std::nullopt;
}

Result<void, std::string> open_support_folder(Call& call) {
    const SupportFolder folder = TRY(call.arg<SupportFolder>("folder", read_support_folder));
    if (call.label() != cw::kLibrary) return err(std::string(cw::kUnavailable));
    auto path = support_folder_path(folder);
    if (!path) return err(std::string(kCouldNotOpenFolder));
    // The path is captured by value, so the task owns it. An empty string means success, which
    // includes a folder that already exists; otherwise the string is the system's message.
    auto created = app::runtime(call.app()).spawn_blocking([path = *path]() -> std::string {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        return ec ? ec.message() : std::string();
    }).wait();
    // This error is the task's own failure to run; a folder that could not be created shows up as
    // a non-empty value below.
    if (!created.ok()) return err(created.error().text());
    if (!created.value().empty()) {
        log::warn("vexo_lib::commands", "Could not prepare support folder: {}", created.value());
        return err(std::string(kCouldNotOpenFolder));
    }
    // Reached only once the folder exists, so the file manager is not sent to a missing path.
    platform::reveal_path_in_file_manager(path->string());
    call.resolve_null();
    return {};
}

Result<void, std::string> copy_support_info(Call& call) {
    if (call.label() != cw::kLibrary) return err(std::string(cw::kUnavailable));
    // Stays empty when the monitors cannot be read, which the text reports as unavailable. A
    // successful read of no monitors gives a count of 0 instead.
    std::optional<std::vector<support_info::DisplayFacts>> displays;
    if (auto monitors = fw::monitors(call.app()); monitors.ok()) {
        displays.emplace();
        for (const fw::Monitor& m : monitors.value()) {
            double s = m.scale_factor;
            // The geometry is multiplied by the scale to get physical pixels: 1280 × 720 at 1.5
            // becomes 1920 × 1080. Rounding keeps a fractional product from being cut down.
            displays->push_back({static_cast<std::uint32_t>(std::llround(m.geometry.width * s)),
                                 static_cast<std::uint32_t>(std::llround(m.geometry.height * s)), s});
        }
    }
    std::string language = preferences::load_language().value_or("");
    // An empty saved language counts as none, so the system locale is used in both cases.
    if (language.empty()) language = preferences::system_locale();
    TRY(platform::copy_text_to_clipboard(call.app(), support_info::collect_support_info(config::version, language, displays)));
    call.resolve_null();
    return {};
}

Result<void, std::string> show_confirm_dialog(Call& call) {
    ConfirmWindowRequest request;
    // The four texts are required and read in this order; the first that fails ends the call
    // before any window is touched.
    for (auto [key, field] : {std::pair{"kind", &request.kind}, {"title", &request.title}, {"message", &request.message},
                              {"confirmLabel", &request.confirm_label}})
        *field = TRY(call.string_arg(key));
    auto ids = TRY(call.optional_arg<std::vector<std::string>>("ids", [](const json::Reader& r, const json::Node& n) {
        return r.strings(n);
    }));
    auto localize = TRY(call.optional_arg<bool>("localize", [](const json::Reader& r, const json::Node& n) { return r.boolean(n); }));
    // Absent ids become an empty list and an absent localize becomes false.
    request.ids = std::move(ids).value_or(std::vector<std::string>{});
    request.localize = localize.value_or(false);
    const fw::App app = call.app();
    // open_confirm_window belongs on the main thread, and this handler is async. The closure holds
    // its own copies of the app and the request.
    auto opened = app.run_on_main([app, request] { return shell_port(app).open_confirm_window(request); });
    // The outer result tells whether the main thread ran the closure, the inner one whether the
    // window opened.
    if (!opened.ok()) return err(std::string(kMainThreadStopped));
    TRY(std::move(opened).value());
    call.resolve_null();
    return {};
}

Result<void, std::string> download_app_update(Call& call) {
    // The values are read and dropped, so a missing or non-integer one is reported before the
    // fixed answer.
    for (const char* key : {"rid", "onEvent"})
        TRY(call.arg<std::uint64_t>(key, [](const json::Reader& r, const json::Node& n) { return r.integer<std::uint64_t>(n); }));
    return err(std::string(R"({"downloaded":0,"total":null})"));
}

Result<void, std::string> install_app_update(Call& call) {
    // Checked in the same way, updateRid first, before the call is refused.
    for (const char* key : {"updateRid", "bytesRid"})
        TRY(call.arg<std::uint64_t>(key, [](const json::Reader& r, const json::Node& n) { return r.integer<std::uint64_t>(n); }));
    return err(std::string(cw::kUnavailable));
}

constexpr commands::Command kTable[] = {
    {"open_support_folder", commands::CommandKind::async, open_support_folder},
    {"copy_support_info", commands::CommandKind::async, copy_support_info},
    {"show_confirm_dialog", commands::CommandKind::async, show_confirm_dialog},
    {"download_app_update", commands::CommandKind::sync, download_app_update},
    {"install_app_update", commands::CommandKind::sync, install_app_update},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::support_commands
