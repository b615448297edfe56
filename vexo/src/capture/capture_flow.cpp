#include "vexo/src/capture/capture_flow.h"

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "framework/input_order.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/recognition/recognition_state.h"
#include "vexo/src/capture/overlay_standby.h"
#include "vexo/src/media/microphone.h"
#include "vexo/src/settings/error_log.h"
#include "vexo/src/platform/active_window.h"
#include "vexo/src/platform/frozen_cover.h"
#include "vexo/records/json/writer.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/platform/window_helpers.h"
#include "framework/screen.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/capture/recording_flow.h"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <gdk/gdkx.h>

namespace vexo::capture {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";
constexpr std::string_view kLinuxTarget = "vexo_lib::capture::linux";
constexpr std::string_view kToastLabel = "toast";
constexpr std::string_view kLibraryLabel = "library";

// Runs one step on the GUI main thread and waits for it with no time limit; a step dropped unrun
// (the loop ended) ends the wait with the UI-thread sentence.
template <class T>
Result<T, std::string> on_ui_thread(const fw::App& app, std::function<Result<T, std::string>()> step) {
    auto promise = std::make_shared<std::promise<Result<T, std::string>>>();
    auto answer = promise->get_future();
    app.post_to_main([promise = std::move(promise), step = std::move(step)]() mutable {
        promise->set_value(step());
        promise.reset();
    });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return err(std::string(kUiThreadStopped));
    }
}

// A monotonic sleep that a signal does not cut short.
void pause_before_freeze() {
    timespec left{0, 120'000'000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {}
}

std::string shortest(double v) { return fmt::format("{}", v); }

void restore_from(const fw::App& app, const CapturePreparation& p) {
    restore_windows_after_capture(app, p.hidden_windows, p.source_is_own, p.source_pid.has_value(),
                                  p.source_pid.value_or(0));
}

// A recording session in any phase; the caller holds the recording lock.
bool recording_in_progress(const RecordingState& state) { return state.recording.has_value(); }

std::optional<std::string> library_unavailable(LibraryState& lib_state) {
    std::lock_guard lock(lib_state.mutex);
    auto library = core::borrow_available_library(lib_state.handle);
    if (!library.ok()) return library.error().message();
    return std::nullopt;
}

// Lets the start go however the start's flow ends.
struct StartHold {
    std::atomic<capture_start::CaptureStartPhase>& phase;
    ~StartHold() { (void)capture_start::move_capture_start(phase, capture_start::CaptureStartEvent::end); }
};

Result<CaptureInfo, StartFailure> capture_failed(const CaptureContext& ctx, const CapturePreparation& preparation,
                                                const platform::CaptureError& error) {
    const bool denied = error.access_not_granted.has_value();
    std::string message = denied ? "Screenshot access was not granted. Request access from the Vexo Library, then try "
                                   "Capture again."
                                 : "Screen capture could not start: " + error.text;
    log::error(kTarget, "start_capture: display capture failed: {}", error.text);
    // The failure is recorded here, once, with its recovery action; the trigger's thread only
    // shows the library window and the toast for it.
    std::optional<error_log::RecoveryAction> recovery;
    if (denied) recovery = error_log::RecoveryAction::authorize_screenshot;
    (void)on_ui_thread<bool>(ctx.app, [app = ctx.app, preparation, message, recovery]() -> Result<bool, std::string> {
        restore_from(app, preparation);
        error_log::record_error(app, message, recovery);
        return true;
    });
    return err(StartFailure{std::move(message), true});
}

// Ends a capture whose overlay could not be opened or shown: the window goes, and the session, if
// it is still this capture's, is released and what it hid is shown again.
// `built`: the "overlay" window is this capture's (a failed build leaves another capture's alone).
Result<CaptureInfo, std::string> overlay_failed(const CaptureContext& ctx, const records::Uuid& id, std::string error,
                                                bool built) {
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    if (built)
        if (auto window = app.window(std::string(kOverlayLabel))) (void)window->destroy();
    std::optional<CaptureSession> taken;
    {
        std::lock_guard lock(state.capture_mutex);
        if (state.capture_session && state.capture_session->capture_id == id) {
            taken = std::move(state.capture_session);
            state.capture_session.reset();
        }
    }
    if (taken) {
        release_capture_session(ctx, *taken);
        restore_after_session(app, *taken);
    }
    log::error(kTarget, "start_capture: overlay window creation failed: {}", error);
    return err(std::move(error));
}

// A page that never says it painted (stalled on a loaded machine) still gets its overlay shown:
// a late picture is better than a capture that seems not to have started.
void show_overlay_later(const CaptureContext& ctx, const records::Uuid& id) {
    struct Job {
        CaptureContext ctx;
        records::Uuid id;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 3000,
        +[](gpointer data) -> gboolean {
            auto& job = *static_cast<Job*>(data);
            {
                std::lock_guard lock(job.ctx.state.capture_mutex);
                const auto& session = job.ctx.state.capture_session;
                if (!session || session->capture_id != job.id || session->painted) return G_SOURCE_REMOVE;
            }
            if (!job.ctx.app.window(std::string(kOverlayLabel))) return G_SOURCE_REMOVE;
            log::warn(kTarget, "start_capture: the overlay page has not painted; showing it now");
            (void)show_capture_overlay(job.ctx, kOverlayLabel);
            return G_SOURCE_REMOVE;
        },
        new Job{ctx, id}, +[](gpointer data) { delete static_cast<Job*>(data); });
}

// X11: the pointer and the keyboard held from the start of a capture, and the frozen picture over
// the screen once it is frozen, until the overlay of its capture is shown whole. A cover the overlay
// never replaces (its page hangs) goes after kCoverLimitMs all the same, so the screen never stays
// frozen without an overlay to end it.
struct Cover {
    std::mutex mutex;
    std::unique_ptr<platform::FrozenCover> shown;
    std::optional<records::Uuid> capture;  // none while its capture's overlay is being made
    unsigned generation = 0;
    // Handed over: the picture kept just beneath the overlay for a while (kBeneathMs), in case a
    // compositor shows what lies beneath the overlay before it has the overlay's first frame, and
    // its pieces over windows that stay above the overlay until the capture ends.
    std::unique_ptr<platform::FrozenCover> beneath;
    unsigned beneath_generation = 0;
};
constexpr guint kCoverLimitMs = 8000;
constexpr guint kBeneathMs = 250;
// To the overlay's page: a press made on the cover, in page units ({x, y, held[, releasedX,
// releasedY]}) and in device pixels (deviceX, deviceY[, releasedDeviceX, releasedDeviceY]).
constexpr std::string_view kCoverPressEvent = "overlay-cover-press";

Cover& cover_slot() {
    static Cover cover;
    return cover;
}

// Any thread. `capture`: only that capture's cover.
std::unique_ptr<platform::FrozenCover> take_cover(std::optional<records::Uuid> capture = std::nullopt) {
    Cover& cover = cover_slot();
    std::lock_guard lock(cover.mutex);
    if (!cover.shown || (capture && cover.capture != capture)) return nullptr;
    cover.capture.reset();
    ++cover.generation;  // its time limit is spent
    return std::move(cover.shown);
}

// Any thread: the picture kept beneath the overlay goes (the overlay goes, or its time is up).
void drop_cover_beneath(std::optional<unsigned> generation = std::nullopt) {
    std::unique_ptr<platform::FrozenCover> gone;
    {
        Cover& cover = cover_slot();
        std::lock_guard lock(cover.mutex);
        if (generation && *generation != cover.beneath_generation) return;
        gone = std::move(cover.beneath);
    }
    if (gone) log::debug(kTarget, "start_capture: the frozen cover's last picture taken away");
}

void hide_cover(std::optional<records::Uuid> capture = std::nullopt) {
    drop_cover_beneath();
    if (!take_cover(capture)) return;
    log::debug(kTarget, "start_capture: frozen cover taken away");
}

// Main thread: the overlay's own X window, 0 when it has none.
unsigned long overlay_xid(const fw::App& app) {
    auto window = app.window(std::string(kOverlayLabel));
    if (!window) return 0;
    auto gtk = window->gtk_window();
    if (!gtk.ok()) return 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*gtk));
    return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

// Main thread: a right-click or Escape on the cover ends its capture, as on the overlay. A capture
// whose overlay is still being made is ended once it is (see start_capture_flow).
void cancel_from_cover(const fw::App& app) {
    std::optional<records::Uuid> capture;
    {
        Cover& cover = cover_slot();
        std::lock_guard lock(cover.mutex);
        if (!cover.shown) return;
        capture = cover.capture;
    }
    if (!capture) return;
    log::info(kTarget, "start_capture: cancelled on the frozen cover");
    (void)cancel_capture(capture_context(app), kOverlayLabel);
}

// Main thread, the overlay shown whole: the overlay takes the pointer and the keyboard from the
// cover, and a press of the main button made while the cover held them goes on in the overlay's
// page as if made there, so a drag begun at once is not lost. The cover's picture goes first,
// while its grabs still hold, then the grabs (the server gives a grab to one client at a time): a
// press in the moment before the overlay's own grab lands on the overlay itself.
void hand_over_cover(const fw::App& app) {
    auto cover = take_cover();
    if (!cover) return;
    const platform::CoverInput input = cover->release_input(overlay_xid(app));
    if (input.cancelled) {
        cover.reset();
        log::info(kTarget, "start_capture: cancelled on the frozen cover");
        // Not from inside the window event that brought us here.
        app.post_to_main([app] { (void)cancel_capture(capture_context(app), kOverlayLabel); });
        return;
    }
    if (auto window = app.window(std::string(kOverlayLabel)))
        if (auto grabbed = window->grab_input(fw::InputGrab::keyboard_and_pointer); !grabbed.ok())
            log::warn(kTarget, "start_capture: the overlay could not take the input: {}", grabbed.error());
    if (const auto& press = input.press) {
        double scale = 1;
        if (CaptureState* state = app.state<CaptureState>()) {
            std::lock_guard lock(state->capture_mutex);
            if (state->capture_session && state->capture_session->frozen.geometry.scale > 0)
                scale = state->capture_session->frozen.geometry.scale;
        }
        std::string payload;
        json::Writer w(payload);
        w.begin_object().key("x").real(press->x / scale).key("y").real(press->y / scale).key("held").boolean(press->held);
        if (!press->held) w.key("releasedX").real(press->released_x / scale).key("releasedY").real(press->released_y / scale);
        // The device pixels themselves, so the drag's ends sit on them as the page's own do.
        w.key("deviceX").i64(press->x).key("deviceY").i64(press->y);
        if (!press->held) w.key("releasedDeviceX").i64(press->released_x).key("releasedDeviceY").i64(press->released_y);
        w.end_object();
        if (auto sent = app.emit_to(kOverlayLabel, kCoverPressEvent, std::move(payload)); !sent.ok())
            log::warn(kTarget, "start_capture: the overlay could not be handed the press on the cover: {}", sent.error());
        else
            log::info(kTarget, "start_capture: the overlay goes on with a press made on the frozen cover ({})",
                      press->held ? "held" : "released");
    }
    // A capture that ended before its overlay was drawn (its session released) keeps nothing: no
    // later end would take the pieces away.
    bool running = false;
    if (CaptureState* state = app.state<CaptureState>()) {
        std::lock_guard lock(state->capture_mutex);
        running = state->capture_session.has_value();
    }
    if (!running) {
        cover.reset();
        log::debug(kTarget, "start_capture: frozen cover taken away after its capture ended");
        return;
    }
    unsigned generation = 0;
    {
        Cover& slot = cover_slot();
        std::lock_guard lock(slot.mutex);
        std::swap(slot.beneath, cover);  // an earlier one goes below, outside the lock
        generation = ++slot.beneath_generation;
    }
    cover.reset();
    // Then only its pieces over windows above the overlay stay, until the capture ends.
    struct Due {
        fw::App app;
        unsigned generation;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kBeneathMs,
        +[](gpointer data) -> gboolean {
            const Due& due = *static_cast<Due*>(data);
            bool pieces = false;
            {
                Cover& slot = cover_slot();
                std::lock_guard lock(slot.mutex);
                if (slot.beneath && slot.beneath_generation == due.generation) pieces = slot.beneath->leave_pieces_only();
            }
            // Only while the overlay is up.
            if (pieces) {
                auto window = due.app.window(std::string(kOverlayLabel));
                auto visible = window ? window->is_visible() : Result<bool, std::string>(err(std::string()));
                pieces = visible.ok() && *visible;
            }
            if (!pieces) drop_cover_beneath(due.generation);
            log::info(kTarget, "start_capture: the frozen picture beneath the overlay is gone{}",
                      pieces ? "; its pieces over the windows above the overlay stay" : "");
            return G_SOURCE_REMOVE;
        },
        new Due{app, generation}, +[](gpointer data) { delete static_cast<Due*>(data); });
    log::debug(kTarget, "start_capture: frozen cover taken away, its picture kept beneath the overlay a while");
}

// The start's thread, at its beginning (X11): the input is the capture's from here on.
void take_input_for_cover(const fw::App& app) {
    hide_cover();
    auto cover = platform::FrozenCover::take_input([app] { app.post_to_main([app] { cancel_from_cover(app); }); });
    if (!cover) return;
    log::debug(kTarget, "start_capture: input held for the capture");
    Cover& slot = cover_slot();
    unsigned generation = 0;
    {
        std::lock_guard lock(slot.mutex);
        slot.shown = std::move(cover);
        generation = ++slot.generation;
    }
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCoverLimitMs,
        +[](gpointer data) -> gboolean {
            bool due = false;
            {
                Cover& cover = cover_slot();
                std::lock_guard lock(cover.mutex);
                due = cover.shown && cover.generation == GPOINTER_TO_UINT(data);
            }
            if (due) {
                log::warn(kTarget, "start_capture: the overlay was not shown in {} ms; the frozen cover goes", kCoverLimitMs);
                hide_cover();
            }
            return G_SOURCE_REMOVE;
        },
        GUINT_TO_POINTER(generation), nullptr);
}

// The start's thread, before the overlay step: the main thread may be busy for a while yet.
void show_cover(const platform::CoverPicture& picture) {
    Cover& cover = cover_slot();
    std::lock_guard lock(cover.mutex);
    if (cover.shown && cover.shown->show(picture)) log::debug(kTarget, "start_capture: frozen cover shown");
}

// The cover held now belongs to `capture`, whose overlay is being made; true when the user has
// cancelled on it meanwhile.
bool cover_is_of(const records::Uuid& capture) {
    Cover& cover = cover_slot();
    std::lock_guard lock(cover.mutex);
    if (!cover.shown) return false;
    cover.capture = capture;
    return cover.shown->input().cancelled;
}

// A start that ends before its overlay is made lets the input go.
struct CoverUntilOverlay {
    bool kept = false;
    ~CoverUntilOverlay() {
        if (!kept) hide_cover();
    }
};

// X11: what the screen showed stays where the overlay has not drawn yet. Its default background is
// black, which the X server paints the instant the window is shown whole, before the toolkit draws
// the frozen picture over it.
void keep_screen_until_drawn(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), None);
}

// The frozen display's centre in the X server's pixels: the overlay is shown on its monitor.
struct OverlayPlace {
    double device_centre_x = 0, device_centre_y = 0;
};

OverlayPlace place_of(const platform::FrozenCapture& frozen) {
    return {frozen.device_x + frozen.pixel_width / 2.0, frozen.device_y + frozen.pixel_height / 2.0};
}

// Shows the overlay full screen on the frozen display and focuses it (main thread). `held` (X11):
// it is mapped at once and shown whole only once its page has painted the frozen picture
// (show_capture_overlay), so the map and the web view's first frame overlap the page's work
// instead of following it.
Result<void, std::string> show_overlay_window(const fw::App& app, const fw::Window& window, const OverlayPlace& place,
                                              bool held) {
    const std::string& label = window.label();
    if (!app.on_main_thread()) return err(std::string("Capture windows must be shown on the GTK main thread."));
    auto gtk = window.gtk_window();
    if (!gtk.ok()) return err(std::string("Could not access the capture window."));
    if (platform::is_wayland_session()) {
        gtk_window_fullscreen(*gtk);
    } else {
        // The monitors are RandR's, those without an output of their own included.
        auto monitors = fw::monitors(app);
        if (!monitors.ok()) return err(std::string("Could not access the capture screen."));
        auto chosen = platform::monitor_at_device_point(*monitors, place.device_centre_x, place.device_centre_y);
        if (!chosen) return err(std::string("The captured display is no longer available."));
        TRY(window.set_fullscreen(true, chosen->name));
        gtk_widget_realize(GTK_WIDGET(*gtk));
        keep_screen_until_drawn(*gtk);
        // A selection holds the device pixels dragged, finer than the page's own pointer events.
        if (auto handed = window.hand_device_pointer(); !handed.ok())
            log::warn(kTarget, "create_overlay_window: no device pointer for {}: {}", label, handed.error());
        if (held) TRY(window.hold_veil(true));
    }
    // Enter, undo and Delete apply after the strokes drawn before them (overlay/input-order.ts).
    if (auto counting = fw::count_presses_for_keys(app, label); !counting.ok())
        log::warn(kTarget, "create_overlay_window: keys of {} not ordered among presses: {}", label, counting.error());
    gtk_widget_show_all(GTK_WIDGET(*gtk));
    log::info(kTarget, "create_overlay_window: focusing window label={}", label);
    TRY(window.focus());
    log::info(kTarget, "create_overlay_window: window focused label={}", label);
    return {};
}

// X11, once the page has its capture: the overlay is mapped, held (show_overlay_window), unless
// the page painted first or the capture ended meanwhile.
void map_overlay_ahead(const CaptureContext& ctx, const records::Uuid& id) {
    ctx.app.post_to_main([ctx, id] {
        const fw::App& app = ctx.app;
        CaptureState& state = ctx.state;
        std::lock_guard operation(state.capture_operation_mutex);
        OverlayPlace place;
        {
            std::lock_guard lock(state.capture_mutex);
            const auto& session = state.capture_session;
            if (!session || session->capture_id != id || session->painted) return;
            place = place_of(session->frozen);
        }
        auto window = app.window(std::string(kOverlayLabel));
        if (!window) return;
        if (auto visible = window->is_visible(); !visible.ok() || *visible) return;
        if (auto shown = show_overlay_window(app, *window, place, true); !shown.ok())
            (void)overlay_failed(ctx, id, std::move(shown).error(), true);
    });
}

// The frozen picture's rows as the overlay's page reads them (frozen-picture.ts), copied once into
// memory its web process maps: a fetch through the scheme moves them in small pieces, 33 MB of
// them at 4K, before the page can draw. Any thread; none when the capture has no rows.
fw::SharedBuffer frozen_picture_to_share(const std::shared_ptr<const platform::RgbaImage>& pixels) {
    if (!pixels || pixels->pixels.empty()) return {};
    const auto head = protocol::frozen_pixels_head(pixels->width, pixels->height);
    auto shared = fw::SharedBuffer::create({head, pixels->pixels});
    if (!shared.ok()) {
        log::warn(kTarget, "start_capture: the frozen picture cannot be shared with the overlay: {}", shared.error());
        return {};
    }
    return std::move(shared).value();
}

// Main thread. A page that does not get it fetches the picture instead.
void share_frozen_picture(const fw::App& app, const std::string& label, const std::string& token,
                          const fw::SharedBuffer& shared) {
    if (auto handed = fw::share_with_page(app, label, "frozen-" + token, shared); !handed.ok())
        log::warn(kTarget, "start_capture: the frozen picture was not handed to the overlay: {}", handed.error());
}

}  // namespace

Result<CaptureInfo, std::string> start_linux_capture_from_shortcut(const CaptureContext& ctx, CaptureMode mode) {
    auto started = start_capture_flow(ctx, mode);
    if (!started.ok()) return err(std::move(started).error().text);
    return std::move(started).value();
}

Result<CaptureInfo, std::string> start_capture_for(const CaptureContext& ctx, std::string_view caller) {
    // An overlay opens only after its session is published, so one that finds none belongs to a
    // capture that ended while its page loaded (cancelled from the tray, a shortcut or a second
    // launch): starting another would freeze the screen again.
    if (caller == kOverlayLabel) {
        std::lock_guard lock(ctx.state.capture_mutex);
        if (!ctx.state.capture_session) return err(std::string(kCaptureEnded));
    }
    return start_linux_capture_from_shortcut(ctx, CaptureMode::screenshot);
}

Result<CaptureInfo, StartFailure> start_capture_flow(const CaptureContext& ctx, CaptureMode mode) {
    log::info(kTarget, "start_linux_capture_from_shortcut: beginning capture flow");
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    {
        std::lock_guard lock(state.capture_mutex);
        if (state.capture_session) return capture_info_of(*state.capture_session);
    }
    if (!capture_start::move_capture_start(state.capture_start, capture_start::CaptureStartEvent::begin))
        return err(StartFailure{std::string(kAlreadyStarting)});
    StartHold release{state.capture_start};
    const bool x11 = !platform::is_wayland_session();
    if (x11) take_input_for_cover(app);
    CoverUntilOverlay cover_guard{!x11};

    auto prepared = on_ui_thread<CapturePreparation>(app, [&ctx] { return capture_precheck_on_ui_thread(ctx); });
    if (!prepared.ok()) return err(StartFailure{std::move(prepared).error()});
    CapturePreparation preparation = std::move(prepared).value();
    log::debug(kTarget, "start_capture: prepared; pausing before the freeze");
    pause_before_freeze();

    bool idle = false;
    if (!platform::frozen_capture_running().compare_exchange_strong(idle, true)) {
        return capture_failed(ctx, preparation,
                              {"A previous Linux screen capture is still in progress. Restart Vexo if capture remains "
                               "unavailable.",
                               std::nullopt});
    }
    using Outcome = Result<platform::FrozenCapture, platform::CaptureError>;
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    auto thread = spawn_thread("vexo-frozen-capture", [promise]() mutable {
        platform::run_frozen_capture_thread([&](Outcome result) { promise->set_value(std::move(result)); });
        promise.reset();
    });
    if (!thread.ok()) {
        platform::frozen_capture_running().store(false);
        return capture_failed(ctx, preparation, {"Could not start the Linux capture worker: " + thread.error(), std::nullopt});
    }
    std::optional<Outcome> frozen;
    try {
        frozen.emplace(answer.get());
    } catch (const std::future_error&) {
        platform::frozen_capture_running().store(false);
        return capture_failed(ctx, preparation, {"The Linux screen capture worker stopped unexpectedly.", std::nullopt});
    }
    if (!frozen->ok()) return capture_failed(ctx, preparation, frozen->error());
    log::debug(kTarget, "start_capture: screen frozen");
    // Copied for the overlay's page while the cover is made.
    auto shared = std::make_shared<fw::SharedBuffer>();
    auto sharer = spawn_thread("vexo-frozen-share", [shared, pixels = frozen->value().pixels] {
        *shared = frozen_picture_to_share(pixels);
    });
    if (!sharer.ok()) *shared = frozen_picture_to_share(frozen->value().pixels);
    // Shown from here, before the overlay's window is placed or its page told.
    if (x11)
        if (auto cover = platform::cover_picture(frozen->value(), platform::kCoverDimming)) show_cover(*cover);
    if (sharer.ok()) (void)sharer.value().join();  // a panic in it leaves no picture to share

    auto opened = on_ui_thread<CaptureInfo>(
        app, [&ctx, preparation = std::move(preparation), capture = std::move(*frozen).value(), mode, shared]() mutable {
            auto info = create_overlay_window(ctx, std::move(preparation), std::move(capture), mode, shared.get());
            if (!info.ok()) {
                hide_cover();
            } else if (cover_is_of(info.value().capture_id)) {
                log::info(kTarget, "start_capture: cancelled on the frozen cover");
                (void)cancel_capture(ctx, kOverlayLabel);
            }
            return info;
        });
    cover_guard.kept = opened.ok();
    if (!opened.ok()) return err(StartFailure{std::move(opened).error()});
    if (!platform::is_wayland_session()) map_overlay_ahead(ctx, opened.value().capture_id);
    return std::move(opened).value();
}

Result<CapturePreparation, std::string> capture_precheck_on_ui_thread(const CaptureContext& ctx) {
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    RecordingState& recordings = ctx.recordings;
    if (scroll_capture_active(state)) return err(std::string("Finish the current scrolling capture first."));
    if (platform::is_wayland_session() && platform::desktop_monitors(app).size() != 1)
        return err(std::string(
            "Experimental Wayland capture currently requires one display. Use an X11 session for multiple displays."));
    {
        std::lock_guard lock(state.capture_mutex);
        if (state.capture_session) return err(std::string(kAlreadyStarting));
        std::lock_guard recording(recordings.recording_mutex);
        if (recording_in_progress(recordings)) return err(std::string("A recording session is active."));
    }
    if (auto refused = library_unavailable(ctx.library)) return err(std::move(*refused));
    CapturePreparation preparation;
    if (auto active = platform::note_foreground_window()) {
        preparation.source_application = active->application_name;
        preparation.source_pid = active->pid;
        preparation.source_is_own = active->pid == static_cast<std::uint32_t>(::getpid());
    }
    preparation.hidden_windows = TRY(hide_windows_for_capture(app));
    return preparation;
}

Result<std::vector<std::string>, std::string> hide_windows_for_capture(const fw::App& app) {
    std::vector<std::string> hidden;
    for (const std::string& label : app.window_labels()) {
        auto window = app.window(label);
        if (!window) continue;
        fw::Outcome outcome;
        if (label == kToastLabel) {
            outcome = window->hide();
            (void)app.emit("toast-dismiss", "");
        } else if (label == kLibraryLabel) {
            auto visible = window->is_visible();
            if (!visible.ok() || !*visible) continue;
            hidden.push_back(label);
            outcome = window->hide();
        } else {
            continue;
        }
        if (!outcome.ok()) {
            restore_windows_after_capture(app, hidden, false, false, 0);
            std::string message = "Screen capture could not start: " + outcome.error();
            log::error(kTarget, "start_capture: hide window failed: {}", outcome.error());
            error_log::record_error(app, message, std::nullopt);
            return err(std::move(message));
        }
    }
    return hidden;
}

void restore_windows_after_capture(const fw::App& app, const std::vector<std::string>& labels, bool focus_hidden,
                                   bool restore_focus, std::uint32_t pid) {
    for (const auto& label : labels)
        if (app.window(label)) platform::show_capture_window(app, label);
    if (focus_hidden) {
        if (labels.empty()) return;
        const bool has_library = std::find(labels.begin(), labels.end(), kLibraryLabel) != labels.end();
        if (auto window = app.window(has_library ? std::string(kLibraryLabel) : labels.front())) (void)window->focus();
        return;
    }
    if (restore_focus) platform::restore_capture_focus(pid);
}

void release_capture_session(const CaptureContext& ctx, const CaptureSession& session) {
    for (const auto& label : session.overlay_labels) ctx.release_ocr_request(label, session.capture_id);
    protocol::release_frozen_capture(ctx.protocol, session.capture_id);
    hide_cover(session.capture_id);
}

void restore_after_session(const fw::App& app, const CaptureSession& s) {
    restore_windows_after_capture(app, s.hidden_windows, s.source_is_own, s.source_pid.has_value(),
                                  s.source_pid.value_or(0));
}

Result<CaptureInfo, std::string> create_overlay_window(const CaptureContext& ctx, CapturePreparation preparation,
                                                       platform::FrozenCapture frozen, CaptureMode mode,
                                                       const fw::SharedBuffer* shared) {
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    std::lock_guard operation(state.capture_operation_mutex);
    if (scroll_capture_active(state)) {
        restore_from(app, preparation);
        return err(std::string("Finish the current scrolling capture first."));
    }
    if (auto refused = library_unavailable(ctx.library)) return err(std::move(*refused));
    {
        std::unique_lock lock(state.capture_mutex);
        if (state.capture_session) {
            lock.unlock();
            restore_from(app, preparation);
            return err(std::string(kAlreadyStarting));
        }
    }
    std::vector<platform::MonitorCandidate> candidates;
    // Device pixels: the framework's logical rectangles times each monitor's own scale.
    for (const auto& m : platform::desktop_monitors(app)) {
        const double s = std::max(m.scale_factor, 1.0);
        candidates.push_back({m.geometry.x * s, m.geometry.y * s, m.geometry.width * s, m.geometry.height * s, s});
    }
    if (auto hypr = platform::hyprland_focused_monitor()) {
        log::info(kLinuxTarget, "Linux Hyprland focused monitor: {} {}x{} at ({},{}) scale={:.2f}", hypr->name,
                  shortest(hypr->width), shortest(hypr->height), shortest(hypr->x), shortest(hypr->y), hypr->scale);
        candidates.insert(candidates.begin(),
                          {hypr->x * hypr->scale, hypr->y * hypr->scale, hypr->width, hypr->height, hypr->scale});
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        log::info(kTarget, "Linux monitor[{}]: reported={}x{} at ({},{}) scale={:.2f}", i, shortest(c.width),
                  shortest(c.height), shortest(c.x), shortest(c.y), c.scale);
    }
    if (platform::is_wayland_session()) {
        auto g = platform::choose_overlay_geometry(static_cast<long long>(frozen.pixel_width),
                                                   static_cast<long long>(frozen.pixel_height), candidates);
        frozen.geometry = g;
        if (frozen.display) {
            auto to_i32 = [](double v) -> std::int32_t {
                if (std::isnan(v)) return 0;
                return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
            };
            frozen.display->x = to_i32(g.x * g.scale);
            frozen.display->y = to_i32(g.y * g.scale);
            frozen.display->scale = g.scale;
        }
        log::info(kLinuxTarget, "Linux overlay geometry: logical={}x{} at ({},{}) scale={:.2f}", shortest(g.width),
                  shortest(g.height), shortest(g.x), shortest(g.y), g.scale);
    }
    // One scale for the display on X11: the framework's device pixels per page pixel of its monitor.
    const double device_centre_x = frozen.device_x + frozen.pixel_width / 2.0;
    const double device_centre_y = frozen.device_y + frozen.pixel_height / 2.0;
    if (!platform::is_wayland_session())
        if (auto scale = platform::device_scale_at(app, device_centre_x, device_centre_y))
            platform::use_device_scale(frozen, *scale);
    const platform::OverlayGeometry geometry = frozen.geometry;
    log::info(kTarget, "start_capture: display frozen logical={}x{} pixels={}x{} scale={}", shortest(geometry.width),
              shortest(geometry.height), frozen.pixel_width, frozen.pixel_height, shortest(geometry.scale));

    CaptureSession session;
    session.capture_id = records::random_uuid();
    session.mode = mode;
    session.frozen = std::move(frozen);
    session.hidden_windows = std::move(preparation.hidden_windows);
    session.source_application = std::move(preparation.source_application);
    session.source_pid = preparation.source_pid;
    session.source_is_own = preparation.source_is_own;
    session.overlay_labels = {std::string(kOverlayLabel)};
    const records::Uuid id = session.capture_id;
    const std::string id_text = id.to_string();
    CaptureInfo info = capture_info_of(session);

    log::info(kTarget, "start_capture: publishing frozen image capture_id={}", id_text);
    const std::string token = protocol::new_capture_token();
    {
        protocol::FrozenCapture entry{token, session.frozen.image, id};
        entry.encode_png = [frozen = session.frozen] { return platform::frozen_png(frozen); };
        if (const auto& pixels = session.frozen.pixels) {
            entry.rgba = std::shared_ptr<const protocol::Bytes>(pixels, &pixels->pixels);  // shares, no copy
            entry.width = pixels->width;
            entry.height = pixels->height;
        }
        protocol::publish_frozen_capture(ctx.protocol, std::move(entry));
    }
    log::info(kTarget, "start_capture: frozen image published capture_id={}", id_text);
    log::info(kTarget, "start_capture: publishing capture session capture_id={}", id_text);
    {
        std::lock_guard lock(state.capture_mutex);
        state.capture_session = std::move(session);
    }
    log::info(kTarget, "start_capture: capture session published capture_id={}", id_text);
    log::info(kTarget, "start_capture: creating overlay window capture_id={}", id_text);

    const std::string label(kOverlayLabel);
    auto fail = [&](std::string error) { return overlay_failed(ctx, id, std::move(error), false); };

    // The window's size and place are in the toolkit's units: on X11 the page's units times the
    // page zoom. A window made smaller lays its page out again when it goes full screen, and a frame
    // of that layout could reach the screen once the cover has gone.
    const double zoom = platform::is_wayland_session() ? 1.0 : fw::page_zoom(app).value_or(1.0);
    const fw::Size size{geometry.width * zoom, geometry.height * zoom};
    const fw::Position position{geometry.x * zoom, geometry.y * zoom};
    // The waiting overlay only needs its capture; otherwise one is built for this capture alone.
    // Either is shown once its page has painted the frozen picture (show_capture_overlay).
    // Ahead of the token: the waiting overlay's page is told its capture at once.
    if (shared && *shared && app.window(label)) share_frozen_picture(app, label, token, *shared);
    if (take_overlay_standby(app, token)) {
        auto window = app.window(label);
        log::info(kTarget, "create_overlay_window: waiting webview taken label={}", label);
        log::info(kTarget, "create_overlay_window: placing window label={}", label);
        (void)window->set_size(size);
        (void)window->set_position(position);
        log::info(kTarget, "create_overlay_window: window placed label={}", label);
    } else {
        fw::WindowOptions options =
            platform::floating_window_options(label, "index.html?window=overlay&captureToken=" + token);
        options.width = size.width;
        options.height = size.height;
        options.x = position.x;
        options.y = position.y;
        // Drawn by the processor, as the waiting overlay is (overlay_standby.cpp).
        options.gl_compositing = false;
        log::info(kTarget, "create_overlay_window: building webview label={}", label);
        auto window = app.create_window(std::move(options));
        if (!window.ok()) return fail(window.error());
        if (shared && *shared) share_frozen_picture(app, label, token, *shared);
        log::info(kTarget, "create_overlay_window: webview built label={}", label);
        log::info(kTarget, "create_overlay_window: placing window label={}", label);
        log::info(kTarget, "create_overlay_window: window placed label={}", label);
    }
    log::info(kTarget, "create_overlay_window: configuring window label={}", label);
    platform::make_capture_window_fullscreen(app, label, platform::CaptureWindowKind::overlay);
    log::info(kTarget, "create_overlay_window: window configured label={}", label);
    show_overlay_later(ctx, id);
    return info;
}

Result<void, std::string> show_capture_overlay(const CaptureContext& ctx, std::string_view caller) {
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    std::lock_guard operation(state.capture_operation_mutex);
    records::Uuid id;
    OverlayPlace place;
    {
        std::lock_guard lock(state.capture_mutex);
        auto& session = state.capture_session;
        // The capture ended (confirmed or cancelled) before its overlay had drawn: nothing to show.
        if (!session && caller == kOverlayLabel) return {};
        if (!session || !session->lists(caller)) return err(std::string(kOverlayOnly));
        id = session->capture_id;
        place = place_of(session->frozen);
        session->painted = true;
    }
    const std::string label(caller);
    auto window = app.window(label);
    if (!window) return err(std::string(kOverlayOnly));
    auto fail = [&](std::string error) -> Result<void, std::string> {
        (void)overlay_failed(ctx, id, std::move(error), true);
        return {};
    };
    // Mapped already (X11): shown whole after the page's next frame.
    if (auto visible = window->is_visible(); visible.ok() && *visible) {
        if (auto released = window->hold_veil(false); !released.ok()) return fail(released.error());
        log::info(kTarget, "start_capture: overlay window ready ({})", label);
        return {};
    }
    if (auto shown = show_overlay_window(app, *window, place, false); !shown.ok()) return fail(shown.error());
    log::info(kTarget, "start_capture: overlay window ready ({})", label);
    return {};
}

Result<void, std::string> cancel_capture(const CaptureContext& ctx, std::string_view caller) {
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    std::lock_guard operation(state.capture_operation_mutex);
    std::optional<CaptureSession> session;
    {
        std::lock_guard lock(state.capture_mutex);
        if (state.capture_session) {
            if (!state.capture_session->lists(caller)) return err(std::string(kOverlayOnly));
            session = std::move(state.capture_session);
            state.capture_session.reset();
        } else if (caller != kOverlayLabel) {
            return err(std::string(kOverlayOnly));
        }
    }
    media::microphone_check_generation().fetch_add(1);
    if (!session) {
        log::info(kTarget, "cancel_capture: no active session; closing orphan overlay");
        if (auto window = app.window(caller)) (void)window->close();
        return {};
    }
    log::info(kTarget, "cancel_capture: capture_id={} requested", session->capture_id.to_string());
    release_capture_session(ctx, *session);
    for (const auto& label : session->overlay_labels)
        if (auto window = app.window(label)) (void)window->close();
    restore_after_session(app, *session);
    return {};
}

Result<void, std::string> ensure_capture_idle(const CaptureContext& ctx) {
    CaptureState& state = ctx.state;
    RecordingState& recordings = ctx.recordings;
    std::unique_lock lock(state.capture_mutex);
    if (state.capture_session) return err(std::string("Finish the current capture before moving the library."));
    lock.unlock();
    if (scroll_capture_active(state)) return err(std::string("Finish the current capture before moving the library."));
    std::lock_guard recording(recordings.recording_mutex);
    if (recording_in_progress(recordings)) return err(std::string("Finish the current recording before moving the library."));
    return {};
}

void on_window_drawn(const fw::App& app, const std::string& label) {
    // Only one capture runs at a time: its overlay's picture now lies where the cover is.
    if (label != kOverlayLabel) return;
#ifdef VEXO_TEST_HOOKS
    // Keeps the cover up a while longer, so that a test can press on it before the overlay takes over.
    if (const char* ms = std::getenv("VEXO_TEST_COVER_HOLD_MS")) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, guint(std::atoi(ms)),
            +[](gpointer data) -> gboolean {
                hand_over_cover(*static_cast<fw::App*>(data));
                return G_SOURCE_REMOVE;
            },
            new fw::App(app), +[](gpointer data) { delete static_cast<fw::App*>(data); });
        return;
    }
#endif
    hand_over_cover(app);
}

void on_window_destroyed(const fw::App& app, const std::string& label) {
    if (label == kOverlayLabel) drop_cover_beneath();
    recording_flow::on_recording_window_destroyed(app, label);
    const auto ctx = capture_context_once_set_up(app);
    if (!ctx) return;
    CaptureState* state = &ctx->state;
    // An overlay that went away without a cancel or a confirmation (closed by the window manager,
    // or its page gave up) leaves the session; its last overlay takes the session with it.
    std::optional<CaptureSession> session;
    std::optional<records::Uuid> member_of;
    {
        std::lock_guard lock(state->capture_mutex);
        if (auto& published = state->capture_session; published && std::erase(published->overlay_labels, label) > 0) {
            member_of = published->capture_id;
            if (published->overlay_labels.empty()) {
                session = std::move(published);
                published.reset();
                session->overlay_labels = {label};
            }
        }
    }
    if (member_of && !session) ctx->release_ocr_request(label, *member_of);
    if (session) {
        release_capture_session(*ctx, *session);
        restore_after_session(app, *session);
    }
    close_capture_overlays(*ctx, label);
    on_standby_window_destroyed(app, label);
}

}  // namespace vexo::capture

namespace vexo::capture_start {

void run_capture_start_thread(const fw::App& app, CaptureMode mode, const std::string& source,
                              CaptureStartGuard guard) {
    CaptureStartGuard held = std::move(guard);
    const CaptureContext ctx = capture_context(app);
    // A trigger of another mode while the overlay is open (Record over a screenshot) switches the
    // open overlay to it, as its mode button would.
    {
        std::lock_guard lock(ctx.state.capture_mutex);
        if (auto& session = ctx.state.capture_session; session && session->mode != mode) {
            session->mode = mode;
            std::string payload;
            json::Writer w(payload);
            w.begin_object();
            w.key("mode").string(capture_mode_name(mode));
            w.end_object();
            log::info("vexo_lib", "[{}] the open overlay switches to {}", source, capture_mode_name(mode));
            app.post_to_main([app, payload = std::move(payload)] { (void)app.emit("overlay-mode", payload); });
            return;
        }
    }
    auto started = capture::start_capture_flow(ctx, mode);
    if (started.ok()) return;
    capture::StartFailure failure = std::move(started).error();
    log::warn("vexo_lib", "[{}] capture start returned: {}", source, failure.text);
    app.post_to_main([ctx, failure = std::move(failure)] {
        if (!failure.recorded) return ctx.shell.report_capture_failure(failure.text);
        // Recorded once already, with its recovery action: only the window and the toast follow.
        {
            std::lock_guard lock(ctx.recordings.recording_mutex);
            if (ctx.recordings.recording) return;
        }
        (void)ctx.shell.show_library_window("capture-error");
        ctx.shell.show_toast(failure.text, "exclamationmark.triangle", std::nullopt);
    });
}

void on_capture_window_destroyed(const fw::App& app, const std::string& label) { capture::on_window_destroyed(app, label); }
void on_capture_window_drawn(const fw::App& app, const std::string& label) { capture::on_window_drawn(app, label); }

}  // namespace vexo::capture_start
