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

struct OverlayStandby {
    std::mutex mutex;
    bool built = false;     // the window exists (until its destroyed event)
    bool waiting = false;   // its page said it listens for a capture
    bool stopped = false;   // the program is ending: nothing is made again
    bool scheduled = false; // a build is due
    bool released = false;  // destroyed for being idle: its destruction makes none again
    unsigned generation = 0;  // counts the builds, so an idle timer knows its own window
    std::optional<std::string> token;  // the capture it was handed
};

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
