/*
 * Keeps the library window resident: a close request hides it, a page hidden long enough is
 * released, and showing it recreates the window when it is missing. on_window_event takes the
 * events of every window, offers them to the capture, scrolling and viewer areas, and lets only
 * the library's own reach the residency and shortcut-recorder logic. LibraryResidency links events
 * over time: its generation voids release timers that are out of date, and its noted press count
 * tells whether a recorded chord was taken by another program.
 */
#include "vexo/src/shell/library_window.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstdlib>
#include <utility>

#include "framework/base/log.h"
#include "vexo/config/app_config.h"
#include "vexo/src/capture/overlay_standby.h"
#include "vexo/src/capture/viewer_window.h"
#include "vexo/src/capture/capture_start.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/recognition/recognition_state.h"
#include "vexo/src/page/events.h"
#include "vexo/src/shell/state.h"
#include "vexo/src/shell/toast.h"
#include "vexo/src/shortcuts/portal_controller.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/util/memory.h"

namespace vexo::library_window {
namespace {
constexpr std::string_view kTarget = "vexo_lib";

std::chrono::milliseconds page_idle_release() {
#ifdef VEXO_TEST_HOOKS
    // Lets a test see the release without waiting minutes.
    if (const char* ms = std::getenv("VEXO_TEST_LIBRARY_IDLE_MS")) return std::chrono::milliseconds(std::atoi(ms));
#endif
    return kPageIdleRelease;
}

// What one release timer carries. GLib owns it from g_timeout_add_full on and frees it through the
// destroy callback, whether or not the timer ever fired.
struct ReleaseJob {
    fw::App app;
    unsigned generation;
};

// Main thread: the hidden library lets its page go unless it was shown since `generation`.
void release_page_if_hidden(const fw::App& app, unsigned generation) {
    auto* residency = app.state<LibraryResidency>();
    auto window = app.window(kLabel);
    // A different generation means the window was shown, or a newer release was planned, after
    // this timer was set.
    if (!residency || residency->generation != generation || !window) return;
    // A failed query counts as visible, so the page is kept when in doubt.
    if (auto visible = window->is_visible(); !visible.ok() || visible.value()) return;
    // A refusal is not retried by a timer; the next hide, or a page loaded while hidden, plans a
    // new release.
    if (auto released = window->release_page(); !released.ok()) {
        log::warn(kTarget, "[window] the hidden library kept its page: {}", released.error());
        return;
    }
    log::info(kTarget, "[window] library page released after {} s hidden",
              std::chrono::duration_cast<std::chrono::seconds>(page_idle_release()).count());
    util::give_back_free_memory();
}

// Every hide (or a page loaded behind a hidden window) plans a release; every show drops it.
void follow_residency(const fw::App& app, fw::WindowEventKind kind) {
    auto* residency = app.state<LibraryResidency>();
    if (!residency) return;
    if (kind == fw::WindowEventKind::shown) ++residency->generation;
    if (kind != fw::WindowEventKind::hidden && kind != fw::WindowEventKind::page_loaded) return;
    // A page loaded in a visible window is in use and plans nothing; one loaded behind a hidden
    // window would otherwise stay without a timer.
    if (kind == fw::WindowEventKind::page_loaded) {
        auto window = app.window(kLabel);
        if (!window) return;
        if (auto visible = window->is_visible(); !visible.ok() || visible.value()) return;
    }
    // Old timers are not cancelled, only outdated. A hide raises the generation from 0 to 1 and
    // its timer carries 1; a show makes it 2, so that timer finds 2 and does nothing. A second
    // hide takes 3, and its timer counts the full idle time afresh.
    const unsigned generation = ++residency->generation;
    // The source runs once, in the default main context, which gives release_page_if_hidden its
    // main thread. At low priority, ready sources of higher priority go first.
    g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(page_idle_release().count()),
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<ReleaseJob*>(data);
            release_page_if_hidden(job->app, job->generation);
            return G_SOURCE_REMOVE;
        },
        new ReleaseJob{app, generation}, +[](gpointer data) { delete static_cast<ReleaseJob*>(data); });
}
}  // namespace

Result<void, std::string> show_library_window(const fw::App& app, std::string_view reason) {
    auto window = app.window(kLabel);
    if (!window) {
        log::warn(kTarget, "[window] library missing; recreating reason={}", reason);
        fw::WindowOptions options = config::library_window();
        options.url = "index.html?window=library";
        // Created hidden, so a new window goes through the same show, restore and focus steps as a
        // resident one.
        options.visible = false;
        auto created = app.create_window(std::move(options));
        if (!created) return err(fmt::format("library window could not be recreated: {}", created.error()));
        window = std::move(created).value();
    }
    // The steps run in this order and the first failure ends them. An error can therefore come
    // back with the window already visible, for instance when only the focus was refused.
    if (auto shown = window->show(); !shown) return err(fmt::format("library window could not be shown: {}", shown.error()));
    if (auto restored = window->unminimize(); !restored)
        return err(fmt::format("library window could not be restored: {}", restored.error()));
    if (auto focused = window->focus(); !focused)
        return err(fmt::format("library window could not be focused: {}", focused.error()));
    log::info(kTarget, "[window] library visible reason={}", reason);
    return {};
}

Result<void, std::string> show_library_window_for_launch(const fw::App& app, std::string_view reason,
                                                         const fw::LaunchMoment& launch) {
    // The moment is set before the window is shown and cleared again on success and failure alike.
    // A return between the two calls would leave it for a later, unrelated request to show the
    // window.
    fw::ask_as_of_launch(app, std::string(kLabel), launch);
    auto shown = show_library_window(app, reason);
    fw::ask_as_of_launch(app, std::string(kLabel), std::nullopt);  // when the window took none of it
    return shown;
}

bool library_window_focused(const fw::App& app) {
    auto window = app.window(kLabel);
    auto focused = window ? window->is_focused() : Result<bool, std::string>(false);
    // A missing window and a failed query both count as not focused.
    return focused.ok() && focused.value();
}

namespace {

// Everything a destroyed window owned, table by table, one lock at a time.
void release_window(RecognitionState& state, CaptureState& captures, const std::string& label) {
    state.qr->finish_qr_request(label);
    {
        std::lock_guard lock(captures.editor_snapshots_mutex);
        // Runs for destroyed windows of any label; erasing a label the table does not hold does
        // nothing.
        captures.editor_snapshots.erase(label);
    }
    {
        std::lock_guard lock(captures.editor_destinations_mutex);
        captures.editor_destinations.erase(label);
    }
    {
        std::lock_guard lock(captures.qr_editors_mutex);
        captures.qr_editors.erase(label);
    }
}

// The library window stops being the recorder's target when it closes, goes or loses focus.
void leave_library(RecognitionState* state, shortcuts::ShortcutBindings* bindings) {
    if (state) release_ocr_request(*state->ocr_requests, kLabel, std::nullopt);
    if (bindings) {
        bindings->shortcut_editing = false;
        bindings->library_focused = false;
    }
}

// A chord held by another program never reaches the recorder: that program's grab takes the
// keyboard until the keys are let go. The page hears why once the focus is back.
void tell_chord_held_elsewhere(const fw::App& app, const shortcuts::ShortcutBindings& bindings, const fw::WindowEvent& event) {
    auto* residency = app.state<LibraryResidency>();
    if (!residency) return;
    if (!event.focused) {
        // Notes the program's own press count as it stood when editing began, say 5. If the count
        // is still 5 when the focus returns, none of the program's own shortcuts fired and the
        // chord belongs to another program; at 6 the press was its own and the page is told
        // nothing.
        if (event.keyboard_grab && bindings.shortcut_editing)
            residency->grabbed_while_recording = bindings.own_presses_at_editing.load();
        return;
    }
    // Taking the note also clears it, so one grab is reported at most once.
    auto grabbed = std::exchange(residency->grabbed_while_recording, std::nullopt);
    if (!grabbed || *grabbed != bindings.own_presses.load()) return;
    log::info(kTarget, "[shortcut] the chord being recorded is held by another program");
    events::emit_shortcut_held_elsewhere(app);
}

}  // namespace

void on_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event) {
    auto* state = app.state<RecognitionState>();
    auto* captures = app.state<CaptureState>();
    auto* bindings = app.state<shortcuts::ShortcutBindings>();
    if (event.kind == fw::WindowEventKind::moved && label == "scroll-capture")
        log::debug(kTarget, "[scroll] panel moved native_x={} native_y={}", event.position.x, event.position.y);
    if (event.kind == fw::WindowEventKind::destroyed) {
        log::info(kTarget, "[window] destroyed label={}", label);
        // The window's table entries go first, before the capture and scrolling areas hear that it
        // is gone.
        if (state && captures) release_window(*state, *captures, label);
        capture_start::on_capture_window_destroyed(app, label);
        scroll::on_scroll_window_destroyed(app, label);
    }
    if (label == "confirm" && (event.kind == fw::WindowEventKind::hidden || event.kind == fw::WindowEventKind::destroyed))
        toast::release_confirm_backdrop(app);
    if (event.kind == fw::WindowEventKind::page_crashed) capture::on_standby_page_crashed(app, label);
    if (event.kind == fw::WindowEventKind::drawn) capture_start::on_capture_window_drawn(app, label);
    // Stands before the editor branch, which returns early, so the scrolling area also sees an
    // editor's close request.
    scroll::on_scroll_window_event(app, label, event);
    // The editor's page decides: it asks before discarding unsaved changes, then destroys itself.
    // A page that cannot be told keeps nothing open: the window closes as asked.
    if (event.kind == fw::WindowEventKind::close_requested && label.starts_with("editor-")) {
        if (app.emit_to(label, "editor-close-requested", "null")) event.prevent_close();
        return;
    }
    capture::on_viewer_window_event(app, label, event);
    // From here on only the library's events count; the areas above have already seen the others.
    if (label != kLabel) return;
    follow_residency(app, event.kind);
    switch (event.kind) {
        case fw::WindowEventKind::focused:
            // A keyboard grab (the very chord being recorded is one) leaves the library focused.
            if (bindings && !event.keyboard_grab) {
                bindings->library_focused = event.focused;
                if (!event.focused) bindings->shortcut_editing = false;
            }
            // Called for grabs too, and it relies on the branch above leaving shortcut_editing set
            // during one: that flag tells it a chord was being recorded.
            if (bindings) tell_chord_held_elsewhere(app, *bindings, event);
            break;
        case fw::WindowEventKind::close_requested:
            // Hiding ends the recorder's state and a pending portal request just as destruction
            // does, because the resident window lives on and would otherwise keep them.
            leave_library(state, bindings);
            portal::cancel_portal_request(app);
            log::info(kTarget, "[window] library close requested; hiding resident window");
            // Without this the close would go on to destroy the window. The hidden event is then
            // what plans the page's release in follow_residency.
            event.prevent_close();
            if (auto window = app.window(kLabel)) (void)window->hide();
            break;
        case fw::WindowEventKind::destroyed:
            // Repeats the clean-up of a close request, since a window can be destroyed without one
            // having come first.
            leave_library(state, bindings);
            portal::cancel_portal_request(app);
            break;
        default: break;
    }
}

Result<void, std::string> start_click_ripples(const fw::App& app) {
    (void)app;
    return err(std::string("Global click highlights are not available on this Linux session yet."));
}

}  // namespace vexo::library_window
