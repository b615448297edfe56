/*
 * Maps command-line flags and shortcut actions to calls on capture control, the library window and
 * the active scrolling capture. A desktop command first looks for the four flags that act on
 * something already running, then for a launch action, which mostly goes through the same
 * dispatcher as the global shortcuts. A later launch takes that path too and falls back to showing
 * the library when no flag decides. Showing the library is posted to the main thread and finishing
 * a scrolling capture goes to a runtime task, while cancelling one runs on the caller's thread.
 */
#include "vexo/src/shell/launch.h"

#include <algorithm>

#include "framework/base/log.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/shell/application.h"
#include "vexo/src/shell/capture_control.h"
#include "vexo/src/shell/library_window.h"
#include "vexo/src/shell/state.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"

namespace vexo::launch {
namespace {

constexpr std::string_view kTarget = "vexo_lib";
using capture_start::CaptureMode;
using capture_start::RecordingAction;

bool has(std::span<const std::string> args, std::string_view flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
}

void open_library_from(const fw::App& app, std::string_view source, std::optional<fw::LaunchMoment> launch = {}) {
    // The closure owns copies of the source and the launch moment, since it runs after the caller
    // may have returned.
    app.post_to_main([app, source = std::string(source), launch] {
        auto shown = launch ? library_window::show_library_window_for_launch(app, source, *launch)
                            : library_window::show_library_window(app, source);
        if (!shown) log::warn(kTarget, "[{}] library open failed: {}", source, shown.error());
    });
}

// The active scrolling capture that has not closed, or none.
std::shared_ptr<ScrollCaptureSession> open_scroll_session(const fw::App& app) {
    auto* state = app.state<ScrollState>();
    if (!state) return nullptr;
    auto session = scroll::scroll_capture_active(*state);
    // A session can still be listed as active after it has closed, so both are checked. The shared
    // pointer keeps the session alive for the caller even if it stops being the active one
    // meanwhile.
    if (!session || session->closed) return nullptr;
    return session;
}

void cancel_scroll_capture(const fw::App& app) {
    // Starts as the failure for a missing session, so that case and a refused cancel share the one
    // log line below.
    Result<void, std::string> outcome = err(std::string(scroll::kNoLongerActive));
    if (auto session = open_scroll_session(app)) {
        // cancel_scroll_session is called with the session's mutex held, whereas
        // finish_scroll_session below is called without it. The lock is declared after `session`,
        // so it is released before the reference that keeps the mutex alive.
        std::lock_guard lock(session->mutex);
        outcome = scroll::cancel_scroll_session(*session);
    }
    if (!outcome.ok()) log::warn(kTarget, "[desktop-command] scrolling cancel failed: {}", outcome.error());
}

void finish_scroll_capture_from_desktop(const fw::App& app) {
    // The session is chosen when the command arrives, not when the task runs, so a capture opened
    // in between is not finished by mistake. The closure's copy keeps it alive until then.
    auto session = open_scroll_session(app);
    auto* handle = app.state<app::RuntimeHandle>();
    if (!handle) return;
    (void)handle->runtime->spawn_blocking([app, session] {
        if (!session) {
            log::warn(kTarget, "[desktop-command] scrolling finish failed: {}", scroll::kNoLongerActive);
            return;
        }
        auto saved = scroll::finish_scroll_session(session, false, false);
        if (saved.ok()) log::info(kTarget, "[desktop-command] scrolling capture saved");
        else log::warn(kTarget, "[desktop-command] scrolling finish failed: {}", saved.error());
    });
}

}  // namespace

std::optional<LaunchAction> launch_action_from_args(std::span<const std::string> args) {
    // The order of these tests decides, not the order of the arguments: "--ocr --capture" answers
    // capture.
    if (has(args, "--capture")) return LaunchAction::capture;
    if (has(args, "--record")) return LaunchAction::record;
    if (has(args, "--ocr")) return LaunchAction::ocr;
    if (has(args, "--library")) return LaunchAction::library;
    return std::nullopt;
}

bool run_desktop_command(const fw::App& app, std::span<const std::string> args, const fw::LaunchMoment* launch) {
    // The flags for something already running come before the launch actions: "--capture
    // --stop-recording" stops the recording and starts no capture.
    if (has(args, "--cancel-scroll-capture")) {
        cancel_scroll_capture(app);
        return true;
    }
    if (has(args, "--finish-scroll-capture")) {
        finish_scroll_capture_from_desktop(app);
        return true;
    }
    if (has(args, "--stop-recording")) {
        capture_control::control_recording_from(app, RecordingAction::stop);
        return true;
    }
    if (has(args, "--toggle-recording-pause")) {
        capture_control::control_recording_from(app, RecordingAction::toggle_pause);
        return true;
    }
    auto action = launch_action_from_args(args);
    if (!action) return false;
    using records::ShortcutAction;
    // Indexed by the numeric value of LaunchAction, so the entries must keep that enum's order:
    // ocr is 2 and picks ShortcutAction::Ocr. A new enumerator needs its entry at the same
    // position.
    static constexpr ShortcutAction kActions[] = {ShortcutAction::Capture, ShortcutAction::Record, ShortcutAction::Ocr,
                                                  ShortcutAction::Library};
    // The dispatcher has no parameter for a launch moment, so a library request that carries one
    // goes straight to open_library_from.
    if (*action == LaunchAction::library && launch) open_library_from(app, "desktop-command", *launch);
    else run_launch_action(app, kActions[static_cast<int>(*action)], "desktop-command");
    return true;
}

void run_launch_action(const fw::App& app, records::ShortcutAction action, std::string_view source) {
    using records::ShortcutAction;
    switch (action) {
        case ShortcutAction::Capture:
            return capture_control::start_capture_from(app, source, CaptureMode::screenshot);
        case ShortcutAction::Record: return capture_control::start_capture_from(app, source, CaptureMode::record);
        case ShortcutAction::Ocr: return capture_control::start_capture_from(app, source, CaptureMode::ocr);
        case ShortcutAction::Library: return open_library_from(app, source);
        case ShortcutAction::RecordingPauseResume:
            // The generation is read at dispatch; if the recording has moved on before the task
            // runs, the action is dropped.
            return capture_control::control_recording_logged(app, shortcuts::recording_generation(app), source,
                                                             RecordingAction::toggle_pause);
        case ShortcutAction::RecordingStop:
            return capture_control::control_recording_logged(app, shortcuts::recording_generation(app), source,
                                                             RecordingAction::stop);
    }
}

void run_portal_action(const fw::App& app, records::ShortcutAction action) {
    using records::ShortcutAction;
    switch (action) {
        case ShortcutAction::Capture:
            return capture_control::start_capture_from(app, "portal-shortcut", CaptureMode::screenshot);
        case ShortcutAction::RecordingPauseResume:
            return capture_control::control_recording_from(app, RecordingAction::toggle_pause);
        case ShortcutAction::RecordingStop: return capture_control::control_recording_from(app, RecordingAction::stop);
        // Dropped without a log line.
        case ShortcutAction::Record:
        case ShortcutAction::Ocr:
        case ShortcutAction::Library: return;
    }
}

void on_second_instance(const fw::App& app, std::span<const std::string> args, const std::string& cwd,
                        const fw::LaunchMoment& launch) {
    log::info(kTarget, "[single-instance] reopen requested args={} cwd_present={}", args.size(),
              cwd.empty() ? "false" : "true");
    // Tested before "--autostart", so a launch with both "--autostart" and "--capture" still
    // starts a capture.
    if (run_desktop_command(app, args, &launch)) return;
    // The size test comes first because subspan(1) is not allowed on an empty list. With the
    // program path left out, an automatic launch that finds the program already running shows
    // nothing.
    if (args.size() > 1 && has(args.subspan(1), "--autostart")) return;
    app.post_to_main([app, launch] {
        if (auto shown = library_window::show_library_window_for_launch(app, "single-instance", launch); !shown)
            log::error(kTarget, "[single-instance] library reopen failed: {}", shown.error());
    });
}

}  // namespace vexo::launch
