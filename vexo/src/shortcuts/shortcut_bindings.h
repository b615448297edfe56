// ShortcutBindings: the managed record of the six actions' shortcuts, their registration and
// press state, the recording-mode flags of the shortcut recorder and the recording generation that
// keeps a recording-control request from acting on a later recording. Setup registers it; the
// global-shortcut handler, the library window's focus handling and the recording-state emitter
// read and write its atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "vexo/records/settings.h"

namespace vexo::shortcuts {

struct ShortcutBindings {
    std::mutex mutex;
    std::array<std::optional<fw::Shortcut>, records::kShortcutActionCount> shortcuts;  // guarded by mutex
    // Per action, in ShortcutAction order: the shortcut id plus one, 0 for none.
    std::array<std::atomic<std::uint64_t>, records::kShortcutActionCount> registered_shortcut_ids{};
    std::array<std::atomic<std::uint64_t>, records::kShortcutActionCount> held_shortcuts{};
    std::atomic<bool> shortcut_editing{false};
    std::atomic<bool> library_focused{false};
    std::atomic<bool> print_screen_armed{false};
    std::atomic<bool> print_screen_latched{false};
    std::atomic<bool> recording_shortcuts_active{false};
    std::atomic<std::uint64_t> recording_generation{0};
};

// The recording generation, 0 when the bindings are not registered yet.
std::uint64_t recording_generation(const fw::App& app);

// Runs the recording-shortcut synchronisation on the main thread, after a change of
// recording_shortcuts_active.
void schedule_shortcut_work(const fw::App& app);

}  // namespace vexo::shortcuts
