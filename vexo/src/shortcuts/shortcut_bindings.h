// ShortcutBindings: the managed record of the six actions' shortcuts, their registration and
// press state, the recording-mode flags of the shortcut recorder and the recording generation that
// keeps a recording-control request from acting on a later recording. Setup builds it from
// shortcuts.json (or the older capture-shortcut.txt and the defaults); the global-shortcut
// handler, the library window's focus handling and the recording-state emitter read and write its
// atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "vexo/records/settings.h"

namespace vexo::shortcuts {

using Bindings = std::array<std::optional<fw::Shortcut>, records::kShortcutActionCount>;

struct ShortcutBindings {
    ShortcutBindings() = default;
    explicit ShortcutBindings(const Bindings& initial);

    std::mutex mutex;
    Bindings shortcuts;  // guarded by mutex
    // Per action, in ShortcutAction order: the shortcut id plus one, 0 for none. Written with
    // `shortcuts` under the mutex; read without it by the key handler.
    std::array<std::atomic<std::uint64_t>, records::kShortcutActionCount> registered_shortcut_ids{};
    std::array<std::atomic<std::uint64_t>, records::kShortcutActionCount> held_shortcuts{};
    std::atomic<bool> shortcut_editing{false};
    std::atomic<bool> library_focused{false};
    std::atomic<bool> print_screen_armed{false};
    std::atomic<bool> print_screen_latched{false};
    std::atomic<bool> recording_shortcuts_active{false};
    std::atomic<std::uint64_t> recording_generation{0};
    // Presses of the program's own grabbed chords, and their count when recording a chord began:
    // a keyboard grab that took the library's focus while recording, with none of them since,
    // was another program's.
    std::atomic<std::uint64_t> own_presses{0};
    std::atomic<std::uint64_t> own_presses_at_editing{0};

    // Asks the scroll area whether a scrolling capture holds Escape (it cancels itself on it, and
    // the scroll area sits above this one); set once at setup. Takes scroll_capture_mutex.
    std::function<bool()> scroll_capture_holds_escape;
};

inline constexpr std::string_view kSettingsTarget = "vexo_lib::shortcut_settings";
inline constexpr std::string_view kShortcutsFile = "shortcuts.json";
inline constexpr std::string_view kUnsupportedKey = "This key is not supported as a shortcut.";
inline constexpr std::string_view kAlreadyAssigned = "This shortcut is already assigned to another action.";

constexpr records::ShortcutAction action_at(std::size_t index) { return static_cast<records::ShortcutAction>(index); }
constexpr std::size_t index_of(records::ShortcutAction action) { return static_cast<std::size_t>(action); }

fw::Shortcut default_shortcut(records::ShortcutAction action);
// "vexo --capture", ...: what a desktop shortcut runs for the action.
std::string_view launcher_line(records::ShortcutAction action);
// "Shift+Ctrl+Alt+R", "Win+1", "Num 5", "Print Screen".
std::string shortcut_display_name(const fw::Shortcut& shortcut);
// The slot value of a chord in registered_shortcut_ids and held_shortcuts.
inline std::uint64_t slot_value(const fw::Shortcut& shortcut) { return std::uint64_t{shortcut.id()} + 1; }

// Places `shortcut` on `action` unless another action holds it already.
Result<void, std::string> place_shortcut(Bindings& bindings, records::ShortcutAction action, const fw::Shortcut& shortcut);

// The bindings a configuration folder (none: unavailable) gives, with the warnings logged.
Bindings load_bindings_from(const std::optional<std::filesystem::path>& config_folder);
// Setup's step: builds the state from the user's configuration folder.
Bindings load_shortcut_bindings(const fw::App& app);

// shortcuts.json's bytes for a bindings array.
std::string serialize_bindings_file(const Bindings& bindings);

// The facility, when the application has one.
fw::GlobalShortcuts* facility(const fw::App& app);

// The six entries of the settings page, in action order, built under the bindings mutex.
std::vector<records::ShortcutEntry> shortcut_entries(const fw::App& app);
// The capture binding, read under the mutex.
std::optional<fw::Shortcut> shortcut_bindings_lookup(const fw::App& app);

// The recording generation, 0 when the bindings are not registered yet.
std::uint64_t recording_generation(const fw::App& app);
// Lets the recording shortcuts act or not; a change raises the recording generation and, on X11,
// schedules the shortcut synchronisation.
void set_recording_shortcuts_active(const fw::App& app, bool wanted);

}  // namespace vexo::shortcuts
