// A library video converted to a GIF item on a thread of its own, with its commands: start,
// cancel and the list of running conversions, each published as "gif-conversion-state".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/capture/gif_cancel.h"
#include "vexo/records/library_side.h"
#include "vexo/records/uuid.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/platform/monitors.h"

namespace vexo::gif_job {

// The running conversions. Lock order: the library lock, then mutex, then states_mutex.
struct GifState {
    // The cancel of each running conversion, by item (a rename waits for it). Also orders
    // progress publication against cancellation.
    std::mutex mutex;
    std::map<records::Uuid, gif::CancelFlag> flags;  // guarded by mutex
    // Each running conversion's last state, by item.
    std::mutex states_mutex;
    std::map<records::Uuid, records::GifConversionState> states;  // guarded by states_mutex
};

// The managed GifState (present after setup).
GifState& gif_state(const fw::App& app);

// What a GIF conversion uses of the program around it: its state, the library's, the shell port
// and the few things it tells the pages. Built where a command begins; the conversion's thread,
// which outlives that command, carries a copy. A test builds one from a temporary library and
// functions of its own.
struct GifContext {
    GifState& state;
    LibraryState& library;
    const ShellPort& shell;
    // Tells the pages that the library changed; called with no lock held.
    std::function<void()> library_changed;
    // A failure the user finds in the error log.
    std::function<void(const std::string& message)> record_error;
    // A passive notice in the library window.
    std::function<void(std::string_view title, std::string_view symbol)> notice;
    // Sends a conversion's state to the pages ("gif-conversion-state"); called under the GIF lock.
    std::function<void(const records::GifConversionState& state)> emit_state;
    // The monitor the window `label` is on, if it is open (the platform area).
    std::function<std::optional<platform::MonitorInfo>(std::string_view label)> window_monitor;
};

// The program's own context; the app must have been set up.
GifContext gif_context(const fw::App& app);

std::span<const commands::Command> table();

// Starts converting the video `id_text` asked for by the window `caller` on a thread of its own;
// the answer comes before the GIF, which the states published on the way tell.
Result<void, std::string> start_gif_conversion(const GifContext& ctx, std::string_view caller, const std::string& id_text);
// Asks the running conversion of `id_text` to stop: true if it was running and had not committed.
Result<bool, std::string> cancel_gif_conversion(const GifContext& ctx, std::string_view caller, const std::string& id_text);

// Records the state (kept while converting, dropped when final) and emits it.
void publish_gif_conversion_state(const GifContext& ctx, const records::GifConversionState& state);

}  // namespace vexo::gif_job
