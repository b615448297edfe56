#include "vexo/src/shell/setup.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>

#include "framework/base/log.h"
#include "framework/global_shortcuts.h"
#include "framework/updater.h"
#include "vexo/src/capture/overlay_standby.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/recognition/recognition_state.h"
#include "vexo/src/scroll/scroll_capture.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/shell/application.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/shell/launch.h"
#include "vexo/src/shell/leftovers.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/shell/toast.h"
#include "vexo/src/commands/recovery_commands.h"
#include "vexo/src/shell/library_window.h"
#include "vexo/src/serving/media_playback.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/shell/state.h"
#include "vexo/src/shell/tray_menu.h"
#include "vexo/src/shortcuts/portal_task.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/shortcuts/shortcut_registration.h"
#include "vexo/src/shortcuts/start_at_login.h"

namespace vexo::setup {
namespace {
constexpr std::string_view kTarget = "vexo_lib";

bool has(std::span<const std::string> args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}
}  // namespace

void add_facilities(fw::AppBuilder& builder) {
    builder.on_start([](const fw::App& app) {
        // The updater only carries its configuration: the program never checks or downloads.
        app.manage<fw::Updater>(app.context().updater);
        // No shortcut is registered here; setup registers the bindings.
        app.manage<GlobalShortcutsHandle>(GlobalShortcutsHandle{fw::GlobalShortcuts::start(
            [app](const fw::Shortcut& shortcut, fw::ShortcutState state) {
                scroll::on_escape_shortcut(app, shortcut, state);
                shortcuts::on_global_shortcut(app, shortcut, state, launch::run_launch_action);
            })});
    });
}

bool keeps_library_hidden(std::span<const std::string> args) {
    auto after_program = args.empty() ? args : args.subspan(1);
    if (has(after_program, "--autostart")) return true;
    if (has(args, "--cancel-scroll-capture") || has(args, "--finish-scroll-capture")) return true;
    auto action = launch::launch_action_from_args(args);
    return action && *action != launch::LaunchAction::library;
}

Result<void, std::string> run_setup(const fw::App& app) {
    log::info(kTarget, "[app] setup beginning");
    app.manage<preferences::DockSettings>(preferences::load_dock_visibility());
    // A chosen interface language holds for the toolkit's own dialogs too.
    if (auto chosen = preferences::load_language(); chosen && ui_language::is_supported_language(*chosen))
        ui_language::speak_in_toolkit(*chosen);
    const AppPaths paths = TRY(resolve_app_paths());
    // What killed runs left outside the library; nothing writes there yet.
    leftovers::sweep_at_start(paths);
    TRY(load_app_state(app, paths));
    // Recordings a crash cut short are offered back. Listed before any recording can start, so a
    // new recording's sections are never taken for an interrupted one; finished off the UI thread.
    if (auto* runtime = app.state<app::RuntimeHandle>()) {
        auto found = core::find_interrupted_recordings(library_state(app).recovery_folder);
        (void)runtime->runtime->spawn_blocking([app, found = std::move(found)]() mutable {
            // A recording the library already holds is not offered again.
            recovery_commands::settle_attached_recordings(library_state(app), core::recovery_locks(app));
            recording_save::adopt_interrupted_recordings(app, std::move(found));
        });
    }
    // The test entry's RecordError reports through the error log like the program's own callers.
    app.set_record_error_hook([app](const std::string& message) { error_log::record_error(app, message, std::nullopt); });
    auto media = media_playback::start_media_server(app);
    if (!media.ok()) return err(std::move(media).error().message);
    app.manage<media_playback::MediaPlaybackServer>(std::move(media).value());
    app.manage<shortcuts::ShortcutBindings>(shortcuts::load_shortcut_bindings(app));
    app.state<shortcuts::ShortcutBindings>()->scroll_capture_holds_escape = [&scroll = scroll_state(app)] {
        std::lock_guard lock(scroll.scroll_capture_mutex);
        return scroll.scroll_capture != nullptr;
    };
    const auto& args = app::launch_arguments();
    app.manage<library_window::LibraryResidency>();
    if (!keeps_library_hidden(args))
        TRY(library_window::show_library_window_for_launch(app, "startup", app::launch_moment()));
    // Files the library's opening moved into its Files Set Aside folder are told of once.
    bool set_aside = false;
    {
        LibraryState& library = library_state(app);
        std::lock_guard lock(library.mutex);
        if (library.handle.library && !library.handle.library->set_aside_at_open.empty()) {
            library.handle.library->set_aside_at_open.clear();
            set_aside = true;
        }
    }
    if (set_aside)
        toast::show_toast(app, "Files the library couldn't use were moved to Files Set Aside.", "exclamationmark.triangle");
    shortcuts::register_all_shortcuts(app);
    portal::start_portal_shortcuts(app, launch::run_portal_action);

    std::string language = preferences::load_language().value_or(preferences::system_locale());
    TRY(tray_menu::create_tray(app, language));
    // A logout ends the program with SIGTERM: it quits as from the tray, so the tray's folder goes.
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, SIGTERM,
        +[](gpointer data) -> gboolean {
            log::info(kTarget, "[app] SIGTERM: quitting");
            static_cast<const fw::App*>(data)->exit(0);
            return G_SOURCE_REMOVE;
        },
        new fw::App(app), +[](gpointer data) { delete static_cast<fw::App*>(data); });

    app.manage<capture::OverlayStandby>();
    launch::run_desktop_command(app, args, &app::launch_moment());
    capture::schedule_overlay_standby(app, std::chrono::milliseconds(0));
    log::info(kTarget, "[app] setup complete");
    return {};
}

void stop_services(const fw::App& app) {
    if (auto* media = app.state<media_playback::MediaPlaybackServer>()) media_playback::stop_media_server(*media);
    // Managed states outlive the loop; the tray goes now, taking its icon folder with it.
    if (auto* tray = app.state<tray_menu::TrayState>()) tray->tray.reset();
    // No Japanese engine is left waiting past the program.
    if (auto* recognition = app.state<RecognitionState>()) recognition->japanese_standby->close();
}

}  // namespace vexo::setup
