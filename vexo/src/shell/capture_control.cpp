/*
 * Takes capture and recording requests, checks them against the shared state and passes the work
 * on: a capture start to a thread of its own, a recording action to the runtime's blocking tasks.
 * A capture request meets its gates in a fixed order: an active scrolling capture, then missing
 * application state, then a start already pending. A recording request carries a generation
 * number, which the task compares again before it acts, so a late request cannot reach a newer
 * recording. State is looked up by type on each call and may be null early in the run.
 */
#include "vexo/src/shell/capture_control.h"

#include <optional>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "vexo/src/scroll/scroll_region_frame.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/shell/application.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/shell/library_window.h"
#include "vexo/src/shell/toast.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/shell/state.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"

namespace vexo::capture_start {

std::string_view capture_mode_name(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::screenshot: return "screenshot";
        case CaptureMode::record: return "record";
        case CaptureMode::ocr: return "ocr";
    }
    // Reached only by a value that has no case above; a mode added to the enum without its case
    // would be named "screenshot".
    return "screenshot";
}

}  // namespace vexo::capture_start

namespace vexo::capture_control {
namespace {

constexpr std::string_view kTarget = "vexo_lib";
using capture_start::RecordingAction;

// Shows and focuses a window of a scrolling capture; failures are only logged.
void show_capture_window(const fw::App& app, std::string_view label) {
    // Two results are nested here: the outer one tells whether the main thread ran the lambda, the
    // inner one how the window's own steps went. TRY leaves at a failed show, so focus is not
    // asked of a window that did not appear. The lambda may borrow its arguments because its
    // answer is read below, before they go.
    auto shown = app.run_on_main([&]() -> Result<void, std::string> {
        auto window = app.window(label);
        if (!window) return err(std::string("window not found"));
        TRY(window->show());
        return window->focus();
    });
    if (!shown.ok()) log::warn(kTarget, "Could not show capture feedback: {}", shown.error());
    else if (!shown.value().ok()) log::warn(kTarget, "Could not show capture feedback: {}", shown.value().error());
}

// The session id and pause flag when a request of `generation` may act on the recording now:
// nothing starting, switching or finalising, and recording or paused.
std::optional<std::pair<records::Uuid, bool>> actionable_recording(const fw::App& app, std::uint64_t generation) {
    auto* state = app.state<RecordingState>();
    if (!state) return std::nullopt;
    // The returned id and pause flag are read under one lock and so belong to the same recording.
    // They are copies: the lock is gone before the action runs, and the id goes along to say which
    // recording was meant.
    std::lock_guard lock(state->recording_mutex);
    if (shortcuts::recording_generation(app) != generation) return std::nullopt;
    const auto& s = state->recording;
    if (!s || !recording_settled(*s)) return std::nullopt;
    return std::pair{s->id, s->phase == RecordingPhase::paused};
}

// Both recording-control tasks; `source` set: the logged form of a global shortcut.
void spawn_recording_control(const fw::App& app, std::uint64_t generation, std::optional<std::string> source,
                             RecordingAction action) {
    auto* handle = app.state<app::RuntimeHandle>();
    // PreferencesState is tested only for presence, as the sign that the application state has
    // been built; nothing is read from it.
    if (!handle || !app.state<PreferencesState>()) {
        log::warn(kTarget, "[{}] recording control ignored before app state was ready", source.value_or("recording"));
        return;
    }
    (void)handle->runtime->spawn_blocking([app, generation, source = std::move(source), action] {
        // The check runs inside the task, so the caller never waits for recording_mutex. A request
        // of generation 4 that runs when the counter stands at 5 ends here without a message.
        auto recording = actionable_recording(app, generation);
        if (!recording) return;
        auto done = capture_start::handle_recording_action(app, recording->first, recording->second, action);
        if (done.ok()) return;
        if (source) log::warn(kTarget, "[{}] recording shortcut failed: {}", *source, done.error());
        else error_log::record_error(app, done.error(), std::nullopt);
    });
}

}  // namespace

void start_capture_from(const fw::App& app, std::string_view source, capture_start::CaptureMode mode) {
    auto* state = app.state<PreferencesState>();
    if (state) {
        // An active session ends the request even when it is already closed; in that case no
        // window comes forward. Otherwise the panel is shown after the region frame, and it is the
        // one focused here.
        if (auto scroll = scroll::scroll_capture_active(scroll_state(app))) {
            if (!scroll->closed) {
                if (scroll->region_window_created) scroll::show_region_frame_from(app, scroll);
                if (scroll->panel_window_created) show_capture_window(app, "scroll-capture");
            }
            return;
        }
    }
    auto* captures = app.state<CaptureState>();
    if (!state || !captures) {
        log::warn(kTarget, "[{}] capture start ignored before app state was ready", source);
        return;
    }
    // Must stay behind the checks above and directly before the guard: once this succeeds the
    // start is marked as pending, and a return in between would leave it so and turn later
    // requests away.
    if (!capture_start::move_capture_start(captures->capture_start, capture_start::CaptureStartEvent::request)) {
        log::debug(kTarget, "[{}] capture start coalesced with pending request", source);
        return;
    }
    // The guard travels with the closure: the flag clears when the thread ends, unwinds, or is
    // never created (the closure is then dropped unrun).
    auto guard = std::make_shared<capture_start::CaptureStartGuard>(captures->capture_start);
    auto thread = spawn_thread("vexo-capture-start", [app, mode, source = std::string(source), guard]() mutable {
        // Moved out of the shared pointer and on into the thread function's by-value parameter, so
        // the pending mark lasts as long as that function holds the guard.
        auto owned = std::move(guard);
        capture_start::run_capture_start_thread(app, mode, source, std::move(*owned));
    });
    if (!thread.ok()) log::warn(kTarget, "[{}] could not spawn capture start: {}", source, thread.error());
}

void control_recording_from(const fw::App& app, RecordingAction action) {
    // The generation is read now, at the moment of asking, not when the task gets its turn.
    spawn_recording_control(app, shortcuts::recording_generation(app), std::nullopt, action);
}

void control_recording_logged(const fw::App& app, std::uint64_t generation, std::string_view source,
                              RecordingAction action) {
    // The view is copied into a string because the task can outlive the caller's text.
    spawn_recording_control(app, generation, std::string(source), action);
}

void report_capture_failure(const fw::App& app, std::string message) {
    bool recording = false;
    // The flag is copied out and the lock dropped before a toast or window is touched. Any
    // recording counts here, even one still starting or finalising, unlike in
    // actionable_recording; missing state counts as no recording.
    if (auto* state = app.state<RecordingState>()) {
        std::lock_guard lock(state->recording_mutex);
        recording = state->recording.has_value();
    }
    // During a recording the library stays where it is, but the refusal is still said.
    if (recording) return toast::show_refusal(app, message, "exclamationmark.triangle");
    // A library that fails to open does not end the report: the error is still recorded and the
    // toast still asked for.
    if (auto shown = library_window::show_library_window(app, "capture-error"); !shown)
        log::warn("vexo_lib", "[capture-error] library open failed: {}", shown.error());
    error_log::record_error(app, message, std::nullopt);
    toast::show_toast(app, message, "exclamationmark.triangle");
}

}  // namespace vexo::capture_control
