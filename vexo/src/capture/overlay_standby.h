// The capture overlay made ahead of time: one hidden "overlay" window whose page has loaded and
// waits, so that a capture only hands it the frozen picture's token instead of building a window,
// loading the page and its view. It is made again in the background after each use, after its
// web process gave up and after the monitors changed. Left unused for kStandbyIdleRelease it is
// released, since it holds a web process's memory: the next capture then builds its own overlay,
// and a waiting one is made again after it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"

namespace vexo::capture {

inline constexpr std::string_view kStandbyUrl = "index.html?window=overlay&standby=1";
inline constexpr std::string_view kStandbyEvent = "overlay-capture";
inline constexpr std::chrono::minutes kStandbyIdleRelease{10};

// Where the waiting overlay stands. It moves only through move_overlay_standby, which logs each
// move and refuses what the phase does not take.
enum class StandbyPhase {
    absent,         // no waiting overlay (a window left by a failed release waits for its destruction)
    due,            // a build is scheduled
    loading,        // built; its page has not said it listens yet
    listening,      // built and listening for a capture
    taken_loading,  // handed a capture while its page loads (or reloads after a crash)
    taken,          // handed a capture its page has been told
    releasing,      // destroyed for being idle: its destruction makes none again
    stopped,        // the program is ending: nothing is made again
};
enum class StandbyEvent {
    schedule,        // a build is asked for
    built,           // the due build made the window
    not_built,       // the due build found it needless (Wayland, an overlay already there) or failed
    ready,           // its page listens
    take,            // a capture takes it
    crashed,         // its web process gave up: the page loads again
    release,         // unused too long: it is destroyed
    release_failed,  // the window could not be destroyed
    destroyed,       // the window is gone
    stop,            // the program ends
};
std::string_view standby_phase_name(StandbyPhase phase);
std::string_view standby_event_name(StandbyEvent event);

// The phase the event leads to, or none when this phase does not take it.
std::optional<StandbyPhase> standby_phase_after(StandbyPhase phase, StandbyEvent event);

struct OverlayStandby {
    std::mutex mutex;
    StandbyPhase phase = StandbyPhase::absent;  // guarded by mutex
    unsigned generation = 0;  // counts the builds, so an idle timer knows its own window
    std::optional<std::string> token;  // the capture it was handed, while taken
};

// Moves the standby by the event (the caller holds its mutex); `token` is the capture a take
// hands it. Answers the phase it left, none when the event was refused and nothing changed.
std::optional<StandbyPhase> move_overlay_standby(OverlayStandby& standby, StandbyEvent event,
                                                 std::optional<std::string> token = std::nullopt);

// Main thread: builds the waiting overlay unless an "overlay" window exists already.
void prepare_overlay_standby(const fw::App& app);
// Any thread: builds it on the main thread after `delay`.
void schedule_overlay_standby(const fw::App& app, std::chrono::milliseconds delay);

// Main thread: hands the waiting overlay the capture of `token`; false when there is none free.
// A page still loading gets the capture as soon as it says it waits.
bool take_overlay_standby(const fw::App& app, const std::string& token);

// The page of the "overlay" window listens now (command overlay_standby_ready).
Result<void, std::string> overlay_standby_ready(const fw::App& app, std::string_view caller);

// Window and run events (main thread).
void on_standby_window_destroyed(const fw::App& app, const std::string& label);
void on_standby_page_crashed(const fw::App& app, const std::string& label);
void on_monitors_changed(const fw::App& app);
void stop_overlay_standby(const fw::App& app);

}  // namespace vexo::capture
