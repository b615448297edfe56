#include "vexo/src/capture/overlay_standby.h"

#include <glib.h>

#include <cstdlib>
#include <utility>

#include "framework/base/log.h"
#include "framework/screen.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/records/json/writer.h"

namespace vexo::capture {
namespace {

struct Job {
    fw::App app;
};

struct IdleJob {
    fw::App app;
    unsigned generation;
};

constexpr std::string_view kTarget = "vexo_lib::commands";

OverlayStandby* standby_of(const fw::App& app) { return app.state<OverlayStandby>(); }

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
    return kStandbyIdleRelease;
}

// Main thread: destroys the waiting overlay of build `generation` if it is still there, untaken.
void release_if_idle(const fw::App& app, unsigned generation) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        std::lock_guard lock(standby->mutex);
        if (standby->stopped || !standby->built || standby->token || standby->generation != generation) return;
        standby->built = false;  // no capture takes it from here on
        standby->released = true;
    }
    log::info(kTarget, "[overlay] waiting overlay released after {} s unused",
              std::chrono::duration_cast<std::chrono::seconds>(idle_release_delay()).count());
    if (auto window = app.window(kOverlayLabel); window && window->destroy().ok()) return;
    std::lock_guard lock(standby->mutex);
    standby->released = false;
}

void release_when_idle(const fw::App& app, unsigned generation) {
    g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(idle_release_delay().count()),
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<IdleJob*>(data);
            release_if_idle(job->app, job->generation);
            return G_SOURCE_REMOVE;
        },
        new IdleJob{app, generation}, +[](gpointer data) { delete static_cast<IdleJob*>(data); });
}

}  // namespace

void prepare_overlay_standby(const fw::App& app) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        std::lock_guard lock(standby->mutex);
        standby->scheduled = false;
        if (standby->stopped || standby->built) return;
    }
    // On Wayland the overlay's monitor and full-screen placement are only known per capture.
    if (platform::is_wayland_session() || app.window(kOverlayLabel)) return;
    fw::WindowOptions options = platform::floating_window_options(std::string(kOverlayLabel), std::string(kStandbyUrl));
    // Drawn by the processor: without a graphics device a GL compositor redraws the whole screen's
    // layers on every pointer move, a selection drag's edge then lags by a fifth of a second.
    options.gl_compositing = false;
    if (auto monitors = fw::monitors(app); monitors.ok() && !monitors->empty()) {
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
        return;
    }
    unsigned generation = 0;
    {
        std::lock_guard lock(standby->mutex);
        standby->built = true;
        standby->waiting = false;
        standby->token.reset();
        generation = ++standby->generation;
    }
    log::info(kTarget, "[overlay] waiting overlay built");
    release_when_idle(app, generation);
}

void schedule_overlay_standby(const fw::App& app, std::chrono::milliseconds delay) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        std::lock_guard lock(standby->mutex);
        if (standby->stopped || standby->scheduled) return;
        standby->scheduled = true;
    }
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
        if (!standby->built || standby->token) return false;
        standby->token = token;
        waiting = standby->waiting;
    }
    log::info(kTarget, "[overlay] waiting overlay taken ready={}", waiting);
    if (waiting) hand_over(app, token);
    return true;
}

Result<void, std::string> overlay_standby_ready(const fw::App& app, std::string_view caller) {
    OverlayStandby* standby = standby_of(app);
    if (caller != kOverlayLabel || !standby) return err(std::string("This command is unavailable from this window."));
    std::optional<std::string> token;
    {
        std::lock_guard lock(standby->mutex);
        if (!standby->built) return {};
        standby->waiting = true;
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
        std::lock_guard lock(standby->mutex);
        standby->built = false;
        standby->waiting = false;
        standby->token.reset();
        // Released for being idle: the next capture builds its own, and one waits again after it.
        if (std::exchange(standby->released, false)) return;
    }
    // A moment after the capture ended, so its completion runs first.
    schedule_overlay_standby(app, std::chrono::milliseconds(300));
}

void on_standby_page_crashed(const fw::App& app, const std::string& label) {
    OverlayStandby* standby = standby_of(app);
    if (label != kOverlayLabel || !standby) return;
    std::lock_guard lock(standby->mutex);
    standby->waiting = false;
}

void on_monitors_changed(const fw::App& app) {
    OverlayStandby* standby = standby_of(app);
    if (!standby) return;
    {
        std::lock_guard lock(standby->mutex);
        if (!standby->built || standby->token) return;
    }
    // Made again at the new primary monitor's size once this one is destroyed.
    log::info(kTarget, "[overlay] monitors changed; the waiting overlay is made again");
    if (auto window = app.window(kOverlayLabel)) (void)window->destroy();
}

void stop_overlay_standby(const fw::App& app) {
    if (OverlayStandby* standby = standby_of(app)) {
        std::lock_guard lock(standby->mutex);
        standby->stopped = true;
    }
}

}  // namespace vexo::capture
