// A library video converted to a GIF item on a thread of its own, with its commands: start,
// cancel and the list of running conversions, each published as "gif-conversion-state".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "framework/app.h"
#include "vexo/src/capture/gif_cancel.h"
#include "vexo/records/library_side.h"
#include "vexo/records/uuid.h"
#include "vexo/src/page/commands.h"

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

std::span<const commands::Command> table();

// Records the state (kept while converting, dropped when final) and emits it.
void publish_gif_conversion_state(const fw::App& app, const records::GifConversionState& state);

}  // namespace vexo::gif_job
