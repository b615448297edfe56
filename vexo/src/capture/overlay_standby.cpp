/*
 * Keeps one hidden overlay window loaded before a capture needs it, driven by a small table of
 * phases and events. Scheduling marks a build due and starts a main-loop timer; the build makes
 * the window, its page reports that it listens, and a capture takes it by leaving a token. When
 * that window is destroyed the cycle starts again, unless it was released for being idle, a
 * scrolling capture is active or the program is stopping. Phase, token and generation are shared
 * under one mutex, which is let go before windows are created or destroyed and before events are
 * sent.
 */
#include "vexo/src/capture/overlay_standby.h"

#include <glib.h>

#include <cstdlib>
#include <utility>

#include "framework/base/log.h"
#include "framework/screen.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/records/json/writer.h"

namespace vexo::capture {
namespace {

// Carries the app handle into a GLib timer, which takes a bare pointer; the timer's destroy notify
// deletes it.
struct Job {
    fw::App app;
};

// Like Job, but also remembers which build the timer was started for.
struct IdleJob {
    fw::App app;
    unsigned generation;
};

constexpr std::string_view kTarget = "vexo_lib::commands";

using P = StandbyPhase;
using E = StandbyEvent;

// Null when the app manages no standby, so callers check it before locking.
OverlayStandby* standby_of(const fw::App& app) { return app.state<OverlayStandby>(); }

// Sends a payload such as {"token":"abc"} to the overlay page. A failed send is only logged: the
// phase stays as it is. It takes no lock, and its callers hold none.
void hand_over(const fw::App& app, const std::string& token) {
    std::string payload;
    json::Writer(payload).begin_object().key("token").string(token).end_object();
    if (auto sent = app.emit_to(kOverlayLabel, kStandbyEvent, std::move(payload)); !sent.ok())
        log::warn(kTarget, "[overlay] the waiting overlay could not be told its capture: {}", sent.error());
}

std::chrono::milliseconds idle_release_delay() {
#ifdef VEXO_TEST_HOOKS
    // Lets a test see the release without waiting minutes.
    if (const char* ms = std::getenv("VEXO_TEST_STANDBY_IDLE_MS")) return std::chrono::milliseconds(std::atoi(ms));
#endif
    // The ten minutes convert implicitly to 600000 ms, the unit the GLib timer takes.
    return kStandbyIdleRelease;
}

// Main thread: destroys the waiting overlay of build `generation` if it is still there, untaken.
void release_if_idle(const fw::App& app, unsigned generation) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        // No capture takes it from here on.
        std::lock_guard lock(standby->mutex);
        // Idle timers are not cancelled, so one started for build 3 can fire while build 4 waits;
        // the differing generation ends it here. The table refuses the release once a capture has
        // taken the window.
        if (standby->generation != generation || !move_overlay_standby(*standby, E::release)) return;
    }
    log::info(kTarget, "[overlay] waiting overlay released after {} s unused",
              std::chrono::duration_cast<std::chrono::seconds>(idle_release_delay()).count());
    // Called without the mutex, because the handler for the destroyed window locks it too and a
    // std::mutex cannot be locked twice by one thread. On success the phase stays at releasing
    // until that handler runs.
    if (auto window = app.window(kOverlayLabel); window && window->destroy().ok()) return;
    // No window was found or it would not go. Moving from releasing to absent lets a later
    // schedule be accepted again.
    std::lock_guard lock(standby->mutex);
    (void)move_overlay_standby(*standby, E::release_failed);
}

void release_when_idle(const fw::App& app, unsigned generation) {
    // Runs once on the main loop, since the callback answers G_SOURCE_REMOVE; removal of the
    // source then frees the job.
    g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(idle_release_delay().count()),
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<IdleJob*>(data);
            release_if_idle(job->app, job->generation);
            return G_SOURCE_REMOVE;
        },
        new IdleJob{app, generation}, +[](gpointer data) { delete static_cast<IdleJob*>(data); });
}

// Ends a due build without a window, so the next schedule is accepted. It locks the mutex itself:
// the caller must not hold it.
void not_built(OverlayStandby& standby) {
    std::lock_guard lock(standby.mutex);
    (void)move_overlay_standby(standby, E::not_built);
}

}  // namespace

std::string_view standby_phase_name(StandbyPhase phase) {
    switch (phase) {
        case P::absent: return "absent";
        case P::due: return "due";
        case P::loading: return "loading";
        case P::listening: return "listening";
        case P::taken_loading: return "taken_loading";
        case P::taken: return "taken";
        case P::releasing: return "releasing";
        case P::stopped: return "stopped";
    }
    return "absent";
}

std::string_view standby_event_name(StandbyEvent event) {
    switch (event) {
        case E::schedule: return "schedule";
        case E::built: return "built";
        case E::not_built: return "not_built";
        case E::ready: return "ready";
        case E::take: return "take";
        case E::crashed: return "crashed";
        case E::release: return "release";
        case E::release_failed: return "release_failed";
        case E::destroyed: return "destroyed";
        case E::stop: return "stop";
    }
    return "schedule";
}

// A pure table without locking or side effects. An empty answer is a refusal, which differs from
// an accepted event that leads back to the same phase. A capture arriving early goes from loading
// on take to taken_loading, then on ready to taken.
std::optional<StandbyPhase> standby_phase_after(StandbyPhase p, StandbyEvent event) {
    const bool untaken = p == P::loading || p == P::listening;
    const bool taken = p == P::taken_loading || p == P::taken;
    switch (event) {
        case E::schedule: return p == P::absent ? std::optional(P::due) : std::nullopt;
        case E::built: return p == P::due ? std::optional(P::loading) : std::nullopt;
        case E::not_built: return p == P::due ? std::optional(P::absent) : std::nullopt;
        // Also accepted while listening or taken, so a page that reports twice changes nothing in
        // the phase.
        case E::ready:
            if (untaken) return P::listening;
            if (taken) return P::taken;
            return std::nullopt;
        // A build that is only due cannot be taken, as it has no window yet.
        case E::take:
            if (p == P::loading) return P::taken_loading;
            if (p == P::listening) return P::taken;
            return std::nullopt;
        // The page must report again, but who holds the window is kept: listening falls back to
        // loading, and taken to taken_loading.
        case E::crashed:
            if (untaken) return P::loading;
            if (taken) return P::taken_loading;
            return std::nullopt;
        case E::release: return untaken ? std::optional(P::releasing) : std::nullopt;
        case E::release_failed: return p == P::releasing ? std::optional(P::absent) : std::nullopt;
        // A build already due stays due: a window a failed release left went meanwhile.
        case E::destroyed:
            if (p == P::stopped) return std::nullopt;
            return p == P::due ? P::due : P::absent;
        // Accepted from every phase and final: once stopped, every other event is refused, so late
        // timers and window events have no effect.
        case E::stop: return P::stopped;
    }
    return std::nullopt;
}

std::optional<StandbyPhase> move_overlay_standby(OverlayStandby& standby, StandbyEvent event,
                                                 std::optional<std::string> token) {
    // The phase before the move is the answer because callers decide by it: a take needs to know
    // if the page was listening, a destruction if it was a release.
    const StandbyPhase was = standby.phase;
    const auto next = standby_phase_after(was, event);
    if (!next) {
        log::debug(kTarget, "[overlay] standby {} refuses {}", standby_phase_name(was), standby_event_name(event));
        return std::nullopt;
    }
    if (*next != was)
        log::debug(kTarget, "[overlay] standby {} -> {} on {}", standby_phase_name(was), standby_phase_name(*next),
                   standby_event_name(event));
    standby.phase = *next;
    switch (event) {
        // A new window starts without a capture and with a new number; the first build is
        // generation 1.
        case E::built:
            standby.token.reset();
            ++standby.generation;
            break;
        // The token outlives ready and crashed, so a page that reloads during its capture can be
        // given it again.
        case E::take: standby.token = std::move(token); break;
        case E::destroyed: standby.token.reset(); break;
        default: break;
    }
    return was;
}

void prepare_overlay_standby(const fw::App& app) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        // The lock covers only this check, as building the window takes other calls. The phase is
        // checked again by the built event below.
        std::lock_guard lock(standby->mutex);
        if (standby->phase != P::due) return;
    }
    // On Wayland the overlay's monitor and full-screen placement are only known per capture.
    if (platform::is_wayland_session() || app.window(kOverlayLabel)) return not_built(*standby);
    fw::WindowOptions options = platform::floating_window_options(std::string(kOverlayLabel), std::string(kStandbyUrl));
    // Drawn by the processor: without a graphics device a GL compositor redraws the whole screen's
    // layers on every pointer move, a selection drag's edge then lags by a fifth of a second.
    options.gl_compositing = false;
    if (auto monitors = fw::monitors(app); monitors.ok() && !monitors->empty()) {
        // The first monitor stands in when none is marked primary. With no monitor list, the
        // options keep the position and size they came with.
        const fw::Monitor* chosen = &monitors->front();
        for (const auto& m : *monitors)
            if (m.primary) chosen = &m;
        options.x = chosen->geometry.x;
        options.y = chosen->geometry.y;
        options.width = chosen->geometry.width;
        options.height = chosen->geometry.height;
    }
    auto window = app.create_window(std::move(options));
    if (!window.ok()) {
        log::warn(kTarget, "[overlay] the waiting overlay could not be built: {}", window.error());
        return not_built(*standby);
    }
    unsigned generation = 0;
    {
        std::lock_guard lock(standby->mutex);
        // Refused if the program stopped while the window was being made; no idle timer is started
        // then.
        if (!move_overlay_standby(*standby, E::built)) return;
        generation = standby->generation;
    }
    log::info(kTarget, "[overlay] waiting overlay built");
    release_when_idle(app, generation);
}

void schedule_overlay_standby(const fw::App& app, std::chrono::milliseconds delay) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        // The phase becomes due before anything is posted, so a second request is refused while
        // the first is pending and only one timer is started.
        std::lock_guard lock(standby->mutex);
        if (!move_overlay_standby(*standby, E::schedule)) return;
    }
    // The delay counts from when the main thread runs this, not from the call.
    app.post_to_main([app, delay] {
        g_timeout_add_full(
            G_PRIORITY_LOW, static_cast<guint>(delay.count()),
            +[](gpointer data) -> gboolean {
                prepare_overlay_standby(static_cast<Job*>(data)->app);
                return G_SOURCE_REMOVE;
            },
            new Job{app}, +[](gpointer data) { delete static_cast<Job*>(data); });
    });
}

bool take_overlay_standby(const fw::App& app, const std::string& token) {
    OverlayStandby* standby = standby_of(app);
    if (!standby || !app.window(kOverlayLabel)) return false;
    bool waiting = false;
    {
        std::lock_guard lock(standby->mutex);
        const auto was = move_overlay_standby(*standby, E::take, token);
        if (!was) return false;
        // A listening page is told at once. One still loading finds the token in the standby when
        // it reports ready.
        waiting = *was == P::listening;
    }
    log::info(kTarget, "[overlay] waiting overlay taken ready={}", waiting);
    if (waiting) hand_over(app, token);
    return true;
}

Result<void, std::string> overlay_standby_ready(const fw::App& app, std::string_view caller) {
    OverlayStandby* standby = standby_of(app);
    // Only the overlay window may report, so another page cannot move the phase.
    if (caller != kOverlayLabel || !standby) return err(std::string("This command is unavailable from this window."));
    std::optional<std::string> token;
    {
        std::lock_guard lock(standby->mutex);
        // A refused report still answers success, and no token is sent.
        if (!move_overlay_standby(*standby, E::ready)) return {};
        token = standby->token;
    }
    log::info(kTarget, "[overlay] waiting overlay listens");
    // Taken while its page loaded, or reloaded after a crash during its capture.
    if (token) hand_over(app, *token);
    return {};
}

void on_standby_window_destroyed(const fw::App& app, const std::string& label) {
    OverlayStandby* standby = standby_of(app);
    if (label != kOverlayLabel || !standby) return;
    {
        // Released for being idle: the next capture builds its own, and one waits again after it.
        std::lock_guard lock(standby->mutex);
        // A window destroyed while taken, loading or listening leads on to a new build. While a
        // build is already due, the schedule below is refused and the pending one serves.
        const auto was = move_overlay_standby(*standby, E::destroyed);
        if (!was || *was == P::releasing) return;
    }
    // A scrolling capture took it: that capture's end makes it again, since a third page loading
    // beside the capture's panel and frame costs as much as both.
    if (const CaptureState* captures = app.state<CaptureState>(); captures && scroll_capture_active(*captures)) return;
    // A moment after the capture ended, so its completion runs first.
    schedule_overlay_standby(app, std::chrono::milliseconds(300));
}

void on_standby_page_crashed(const fw::App& app, const std::string& label) {
    OverlayStandby* standby = standby_of(app);
    if (label != kOverlayLabel || !standby) return;
    std::lock_guard lock(standby->mutex);
    (void)move_overlay_standby(*standby, E::crashed);
}

void on_monitors_changed(const fw::App& app) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        std::lock_guard lock(standby->mutex);
        // A taken overlay is left to its capture, and a build that is due reads the monitors when
        // it runs.
        if (standby->phase != P::loading && standby->phase != P::listening) return;
    }
    // Made again at the new primary monitor's size once this one is destroyed.
    log::info(kTarget, "[overlay] monitors changed; the waiting overlay is made again");
    // The phase is not touched here: the destruction handler sees loading or listening, not
    // releasing, and so schedules the new build.
    if (auto window = app.window(kOverlayLabel)) (void)window->destroy();
}

void stop_overlay_standby(const fw::App& app) {
    if (OverlayStandby* standby = standby_of(app)) {
        std::lock_guard lock(standby->mutex);
        (void)move_overlay_standby(*standby, E::stop);
    }
}

}  // namespace vexo::capture
