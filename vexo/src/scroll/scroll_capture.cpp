/*
 * Takes an overlay's capture session over into a scrolling capture, runs it and tears it down.
 * start_scroll_session claims the slot, takes Escape, opens the panel and the region frame, starts
 * the frame source and hands all of it to a background task. That task runs the worker, joins the
 * source and calls tear_down_scroll_session; a start that fails after the claim goes through the
 * same teardown. Escape and the loss of a capture window cancel the session under its mutex, and
 * the start looks for that between its steps. The closed flag marks a teardown in progress, so its
 * own window closing is not taken for a cancel.
 */
#include "vexo/src/scroll/scroll_capture.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <fmt/format.h>

#include "framework/base/log.h"
#include "framework/runtime.h"
#include "framework/screen.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/capture/overlay_standby.h"
#include "vexo/src/media/microphone.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/src/scroll/scroll_context.h"
#include "vexo/src/scroll/scroll_frame_source.h"
#include "vexo/src/scroll/scroll_panel.h"
#include "vexo/src/scroll/scroll_region_frame.h"
#include "vexo/src/scroll/scroll_worker.h"

namespace vexo::scroll {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = core::kScrollLogTarget;

const fw::Shortcut kEscape{0, "Escape"};

// Takes Escape only when nobody holds it yet; answers whether this capture took it.
Result<bool, std::string> take_escape(const ScrollContext& ctx) {
    auto* shortcuts = ctx.shortcuts;
    // Without a shortcut service, or with Escape already registered, the capture goes on without
    // the key. The false answer later keeps teardown from unregistering a shortcut this capture
    // did not take.
    if (!shortcuts || !shortcuts->available() || shortcuts->is_registered(kEscape)) return false;
    if (auto taken = shortcuts->register_shortcut(kEscape); !taken.ok()) return err(taken.error().message);
    return true;
}

void give_back_escape(const ScrollContext& ctx) {
    if (auto* shortcuts = ctx.shortcuts) (void)shortcuts->unregister(kEscape);
}

bool any_window_left(const fw::App& app, const std::vector<std::string>& labels) {
    return std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return app.window(l).has_value(); });
}

// Looks before it checks the clock, so windows already gone answer true even with no time left. It
// sleeps on the calling thread and belongs off the main thread, which has the windows to close
// meanwhile.
bool wait_windows_gone(const ScrollWindows& windows, const std::vector<std::string>& labels,
                       std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (windows.any_open(labels)) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void release_slot(ScrollState& state, const records::Uuid& id) {
    std::lock_guard lock(state.scroll_capture_mutex);
    // The id is compared so that a late release cannot clear a slot that by then holds another
    // session.
    if (state.scroll_capture && state.scroll_capture->session_id == id) state.scroll_capture.reset();
}

// Runs once per claimed session, called by the failing start or by the background task, never
// both. The outcome is empty when nothing was saved; the windows, Escape and the slot are given
// back all the same.
void tear_down_scroll_session(const ScrollContext& ctx, const std::shared_ptr<ScrollCaptureSession>& session,
                              const capture::CaptureSession& target, bool escape_registered,
                              std::optional<ScrollSaveOutcome> outcome) {
    const ScrollWindows& windows = ctx.windows;
    // Set before any window is closed: on_scroll_window_destroyed and the Escape handler return on
    // it, so the closing below does not come back as a cancel.
    session->closed = true;
    if (escape_registered) give_back_escape(ctx);
    const std::optional<platform::MonitorInfo> panel_monitor = windows.close(session);
    // Windows get two seconds to close by themselves, then are destroyed and given one more, so
    // these waits add up to about three seconds even for a stuck window.
    if (!wait_windows_gone(windows, session->window_labels, 2000ms)) {
        windows.destroy(session->window_labels);
        if (!wait_windows_gone(windows, session->window_labels, 1000ms))
            log::warn(kTarget, "[scroll] native window teardown is still pending");
    }
    // Asked once more, since a window may have gone just after the last wait gave up.
    const bool windows_gone = !windows.any_open(session->window_labels);
    if (!windows_gone && outcome && outcome->pin_on_top)
        log::warn(kTarget, "[scroll] saved screenshot could not be pinned while capture window teardown is pending");
    windows.run_on_main([&] {
        // What the capture had put aside is restored even without an outcome; only the completion
        // needs one.
        windows.restore_after(target);
        if (!outcome) return;
        bool pin = outcome->pin_on_top;
        // With a capture window possibly still on screen the screenshot is not pinned; the preview
        // is shown unpinned and its title tells the user why.
        if (pin && !windows_gone) {
            pin = false;
            outcome->completion.preview.title = "Could not pin this screenshot.";
        }
        // The monitor the panel was on comes first; the outcome's own is used when the panel was
        // gone before it could be asked.
        ctx.show_completion(outcome->completion.preview, panel_monitor ? panel_monitor : outcome->completion.toast_monitor,
                            pin);
    });
    session->teardown_done = true;
    // Freed only after the windows had their time to go, because start_scroll_session refuses a
    // new capture while the slot is taken.
    release_slot(ctx.state, session->session_id);
    // The waiting overlay this capture took is made only now (on_standby_window_destroyed).
    windows.schedule_overlay_standby(300ms);
}

// Main thread: builds the panel, closes the overlay and makes the region frame.
Result<void, std::string> open_scroll_windows(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                                              const capture::CaptureSession& target,
                                              const capture::SelectionRect& selection, const ScrollPanelPlacement& panel) {
    // The session's rectangles are page pixels; windows are placed in the toolkit's units, the page
    // zoom times as many.
    const double z = fw::page_zoom(app).value_or(1.0);
    fw::WindowOptions options;
    options.label = "scroll-capture";
    options.url = "index.html?window=scroll-capture&sessionId=" + session->session_id.to_string() +
                  (panel.compact ? "&compact=1" : "&compact=0");
    options.title = "vexo";
    // Clear around its rounded corners; without a compositor the page shapes it to them.
    options.transparent = true;
    // At a page zoom of 1.25 a panel at page pixel 400 is placed at 500. Size and position need
    // the same factor, and the region frame gets it too.
    options.x = panel.x * z;
    options.y = panel.y * z;
    options.width = panel.width * z;
    options.height = panel.height * z;
    options.resizable = false;
    options.visible = false;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.focused = false;
    options.focus_on_click = false;  // arrow keys keep scrolling the captured page
    options.gl_compositing = false;
    // The panel's page joins the overlay's web process, made while the overlay is still open: a
    // process of its own would cost more to start than all the panel's drawing.
    for (const auto& label : target.overlay_labels)
        if (app.window(label)) {
            options.shares_process_with = label;
            break;
        }
    auto made = app.create_window(std::move(options));
    // The text before the first colon is the stage name that start_scroll_session splits off, so
    // each error returned here needs such a prefix.
    if (!made.ok()) return err("create-panel-window: " + made.error());
    // Recorded as soon as the panel exists, since the steps below can still fail and leave it
    // open.
    session->panel_window_created = true;
    for (const auto& label : target.overlay_labels)
        if (auto window = app.window(label)) {
            (void)window->hide();
            if (auto closed = window->close(); !closed.ok()) return err("close-overlay: " + closed.error());
        }
    if (auto frame = open_region_frame(app, session, selection, z); !frame.ok())
        return err("create-region-window: " + frame.error());
    session->region_window_created = true;

    // The panel was made hidden, and a session closed in the meantime never shows it. It is shown
    // without taking focus, so the captured page keeps the keyboard.
    if (!session->closed) {
        show_region_frame(*session);
        (void)made->show_inactive();
    }
    return {};
}

}  // namespace

void on_escape_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState state) {
    // Only the press counts; the release of the same key would otherwise ask for a second cancel.
    if (!(shortcut == kEscape) || state != fw::ShortcutState::pressed) return;
    auto ctx = scroll_context_once_set_up(app);
    if (!ctx) return;
    auto session = scroll_capture_active(ctx->state);
    if (!session || session->closed) return;
    // The session's mutex must be held around cancel_scroll_session, as in
    // on_scroll_window_destroyed. A refused cancel is only logged.
    std::lock_guard lock(session->mutex);
    if (auto cancelled = cancel_scroll_session(*session); !cancelled.ok())
        log::info(kTarget, "[scroll] Escape: {}", cancelled.error());
}

// Does nothing unless VEXO_TEST_HOOKS is defined; the casts keep the otherwise unused parameters
// from raising warnings.
void on_scroll_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event) {
    (void)app;
    (void)label;
    (void)event;
#ifdef VEXO_TEST_HOOKS
    // Lets a test keep a capture window that ignores close requests, as a stuck client would.
    if (const char* keep = std::getenv("VEXO_TEST_SCROLL_IGNORE_CLOSE"))
        if (event.kind == fw::WindowEventKind::close_requested && label == keep) event.prevent_close();
#endif
}

// Losing either the panel or the region frame ends the capture, because the user would be left
// without its controls or its outline. Other labels are ignored, so the overlay closing during the
// start cancels nothing.
void on_scroll_window_destroyed(const fw::App& app, const std::string& label) {
    if (label != "scroll-capture" && label != "scroll-capture-region") return;
    auto ctx = scroll_context_once_set_up(app);
    if (!ctx) return;
    auto session = scroll_capture_active(ctx->state);
    if (!session || session->closed) return;
    std::lock_guard lock(session->mutex);
    (void)cancel_scroll_session(*session);
}

// Each callback holds its own copy of the app handle, so the set can be used from the background
// task. Opening, closing, destroying and asking for the panel's address hop to the main thread by
// themselves; restore_after does not, and teardown calls it inside run_on_main.
ScrollWindows scroll_windows(const fw::App& app) {
    return ScrollWindows{
        .open = [app](const std::shared_ptr<ScrollCaptureSession>& session, const capture::CaptureSession& target,
                      const capture::SelectionRect& selection, const ScrollPanelPlacement& panel) -> Result<void, std::string> {
            auto opened = app.run_on_main([&] { return open_scroll_windows(app, session, target, selection, panel); });
            // Two failures are kept apart: the outer one means the step never ran on the main
            // thread, the inner one is the error open_scroll_windows answered.
            if (!opened.ok()) return err("dispatch-control-windows: " + opened.error());
            return *opened;
        },
        .close = [app](const std::shared_ptr<ScrollCaptureSession>& session) -> std::optional<platform::MonitorInfo> {
            // The monitor is read before the panel is hidden and closed, while there is still a
            // window to ask. A window that fails to hide or close is logged and the loop goes on,
            // so one failure does not keep the others open.
            auto monitor = app.run_on_main([app, session, labels = session->window_labels]() -> std::optional<platform::MonitorInfo> {
                std::optional<platform::MonitorInfo> panel;
                if (auto window = app.window("scroll-capture"))
                    if (auto m = window->monitor(); m.ok()) panel = std::move(m).value();
                for (const auto& label : labels) {
                    auto window = app.window(label);
                    if (!window) continue;
                    if (auto hidden = window->hide(); !hidden.ok())
                        log::warn(kTarget, "[scroll] could not hide {}: {}", label, hidden.error());
                    if (auto closed = window->close(); !closed.ok())
                        log::warn(kTarget, "[scroll] could not close {}: {}", label, closed.error());
                }
                close_region_frame(*session);
                return panel;
            });
            // A failed hop to the main thread looks the same to the caller as a panel without a
            // monitor.
            return monitor.ok() ? *monitor : std::nullopt;
        },
        .destroy =
            [app](const std::vector<std::string>& labels) {
                (void)app.run_on_main([app, labels] {
                    // Labels are looked up again here, so windows that closed during the wait are
                    // skipped.
                    for (const auto& label : labels)
                        if (auto window = app.window(label))
                            if (auto gone = window->destroy(); !gone.ok())
                                log::warn(kTarget, "[scroll] could not destroy {}: {}", label, gone.error());
                });
            },
        .any_open = [app](const std::vector<std::string>& labels) { return any_window_left(app, labels); },
        .run_on_main = [app](const std::function<void()>& step) { (void)app.run_on_main(step); },
        .restore_after = [app](const capture::CaptureSession& target) { capture::restore_after_session(app, target); },
        .schedule_overlay_standby = [app](std::chrono::milliseconds delay) { capture::schedule_overlay_standby(app, delay); },
        .panel_url = [app]() -> std::optional<std::string> {
            auto url = app.run_on_main([app]() -> std::optional<std::string> {
                auto window = app.window("scroll-capture");
                if (!window) return std::nullopt;
                auto u = window->url();
                return u.ok() ? std::optional<std::string>(*u) : std::nullopt;
            });
            return url.ok() ? *url : std::nullopt;
        },
        .move_panel = [app](double x, double y, double display_scale) -> Result<void, std::string> {
            auto window = app.window("scroll-capture");
            if (!window) return err(std::string(kNoLongerActive));
            // Physical pixels in; the window moves in the toolkit's units, page pixels times the
            // page zoom.
            const double k = fw::page_zoom(app).value_or(1.0) / display_scale;
            // With a display scale of 2 and a page zoom of 1.25, k is 0.625: physical 800 is page
            // pixel 400 and lands at 500.
            return window->set_position(fw::Position{x * k, y * k});
        },
    };
}

// Blocks while windows open, so it is not for the main thread. Up to the claim a refusal leaves
// the overlay's session as it was; after it the overlay is given up and each failure has to go
// through fail.
Result<void, std::string> start_scroll_session(const ScrollContext& ctx, const std::string& caller,
                                               const records::Uuid& capture_id, const capture::SelectionRect& selection) {
    if (platform::is_wayland_session()) return err(std::string("Scrolling capture is unavailable in this desktop session."));
    ScrollState& state = ctx.state;
    CaptureState& captures = ctx.captures;
    auto session = std::make_shared<ScrollCaptureSession>();
    std::optional<ScrollPanelPlacement> panel;
    capture::CaptureSession target;
    {
        // The three locks are held together so that checking the slot, taking the capture session
        // and claiming the slot are one step. Code that needs more than one of them must keep this
        // order, or two threads could wait for each other.
        std::lock_guard operation(captures.capture_operation_mutex);
        std::lock_guard slot(state.scroll_capture_mutex);
        if (state.scroll_capture) return err(std::string("Finish the current scrolling capture first."));
        std::lock_guard lock(captures.capture_mutex);
        if (!captures.capture_session) return err(std::string("No active capture session."));
        auto& cs = *captures.capture_session;
        // Both the id and the calling window must belong to the session now open, so a page left
        // from an earlier capture cannot start one.
        if (!(cs.capture_id == capture_id) || !cs.lists(caller)) return err(std::string(capture::kOverlayOnly));
        if (cs.prepared_annotation) return err(std::string("Start scrolling capture before adding annotations."));
        auto region = TRY(check_scroll_region(scroll_display_of(cs), selection));
        // The document made here is dropped; the call serves to refuse a region size it does not
        // accept while the overlay can still be used.
        TRY(core::new_scroll_document(region.width, region.height));
        const auto& g = cs.frozen.geometry;
        panel = place_scroll_panel(g.x, g.y, g.width, g.height, selection);
        if (!panel) return err(std::string("Leave room outside the selection for scrolling capture controls."));
        // The overlay's labels are listed too, so teardown also closes and waits for an overlay
        // that a failed start left open. The region frame is not added here; close ends it through
        // close_region_frame.
        session->window_labels = cs.overlay_labels;
        session->window_labels.push_back("scroll-capture");
        session->session_id = records::random_uuid();
        session->display_x = g.x;
        session->display_y = g.y;
        session->display_width = g.width;
        session->display_height = g.height;
        // The selection counts from the display's corner, the session from the desktop's: x 100 on
        // a display that begins at 1920 becomes 2020.
        session->selection_x = selection.x + g.x;
        session->selection_y = selection.y + g.y;
        session->selection_width = selection.width;
        session->selection_height = selection.height;
        session->panel_width = panel->width;
        session->panel_height = panel->height;
        session->display_scale = g.scale;
        // Past the last refusal the session is moved out and its slot emptied at once, so nobody
        // finds the moved-from one. The scroll slot is filled under the same locks, leaving no
        // moment in which a second start could slip in.
        target = std::move(cs);
        captures.capture_session.reset();
        state.scroll_capture = session;
    }
    media::microphone_check_generation().fetch_add(1);
    ctx.release_capture(target);

    // fail holds this by reference, so a failure after Escape was taken gives it back and an
    // earlier one leaves it alone.
    bool escape_registered = false;
    auto fail = [&](std::string_view stage, std::string_view message, std::string detail) -> Result<void, std::string> {
        // Teardown comes first, whatever the reason. A cancel then wins over the stage that
        // failed: it answers kNoLongerActive without a toast, since a step may fail just because
        // the user stopped the capture.
        tear_down_scroll_session(ctx, session, target, escape_registered, std::nullopt);
        if (scroll_session_cancelled(*session) || stage == "cancelled") return err(std::string(kNoLongerActive));
        std::string text = fmt::format("{} [stage={}]: {}", message, stage, detail);
        ctx.shell.show_toast(message, "exclamationmark.triangle", std::nullopt);
        log::warn(kTarget, "[scroll] startup failed: {}", text);
        return err(std::move(text));
    };
    constexpr std::string_view kControls = "Could not create scrolling capture controls.";
    // The session has been reachable through the slot since the locks were dropped, so a cancel
    // can arrive before a single window is open.
    if (scroll_session_cancelled(*session)) return fail("cancelled", kNoLongerActive, std::string(kNoLongerActive));
    auto escape = take_escape(ctx);
    if (!escape.ok()) return fail("register-escape", "Could not register Escape for scrolling capture.", escape.error());
    escape_registered = *escape;
    if (auto opened = ctx.windows.open(session, target, selection, *panel); !opened.ok()) {
        const std::string& e = opened.error();
        // An error "create-panel-window: no display" becomes stage create-panel-window with detail
        // "no display". The split relies on that separator being there.
        const auto colon = e.find(": ");
        return fail(e.substr(0, colon), kControls, e.substr(colon + 2));
    }
    std::this_thread::sleep_for(120ms);
    // A cancel may have come while the windows opened or during the pause; it is caught here
    // before a stream is started that would need stopping.
    if (scroll_session_cancelled(*session)) return fail("cancelled", kNoLongerActive, std::string(kNoLongerActive));
    auto source = start_scroll_capture_source(target, selection, false, ctx.device_scale(target));
    if (!source.ok()) return fail("start-capture-stream", "Could not start the scrolling capture stream.", source.error());

    // The task owns all it uses and outlives this function. The target is moved into it, so fail
    // must not be called from here on.
    auto task = [ctx, session, target = std::move(target), selection, escape_registered,
                 src = std::move(source).value()]() mutable {
        std::optional<ScrollSaveOutcome> outcome;
        // A standard exception from the worker ends here with an empty outcome. If it left the
        // task, the join and the teardown would be skipped and the slot would stay taken, refusing
        // later captures.
        try {
            outcome = run_scroll_worker(ctx, *session, target, selection, src);
        } catch (const std::exception& e) {
            log::error(kTarget, "[scroll] worker panicked: {}", e.what());
        }
        // The source is joined before teardown, whether the worker finished or threw, so it no
        // longer runs when the windows go. A failed stop is logged and does not hold back a saved
        // outcome.
        if (auto failed = join_scroll_capture_worker(*src))
            log::warn(kTarget, "[scroll] stop failed: {}", *failed);
        tear_down_scroll_session(ctx, session, target, escape_registered, std::move(outcome));
    };
    // The worker blocks for the whole capture, so it runs on the runtime's blocking pool; its
    // handle is dropped, which leaves it running.
    if (ctx.runtime) (void)ctx.runtime->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
    // Success means only that the capture is under way; how it ends reaches the user through the
    // completion shown at teardown.
    return {};
}

}  // namespace vexo::scroll
