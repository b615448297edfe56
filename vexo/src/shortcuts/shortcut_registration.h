// Puts the bindings into effect through the X11 global-shortcut facility, changes one binding
// with a release-register-save sequence that undoes itself on failure, keeps the recording-scope
// chords grabbed only while a recording runs, and handles every press and release of a grabbed
// chord.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "vexo/records/settings.h"

namespace vexo::shortcuts {

inline constexpr std::string_view kUnavailableChord = "This shortcut is unavailable. Choose another combination.";
inline constexpr std::string_view kCouldNotChange = "Could not change the shortcut.";
inline constexpr std::string_view kCouldNotSave = "Could not save the shortcuts.";
inline constexpr std::string_view kDesktopOwnsShortcuts = "Set this shortcut in your desktop settings.";

// "Capture", "Record", ..., "RecordingStop": the action as the shell's log lines name it.
std::string_view action_log_name(records::ShortcutAction action);

// Registers `shortcut`; the error is the unsupported-key text or the facility's own.
Result<void, std::string> register_hotkey(const fw::App& app, const fw::Shortcut& shortcut);
// Puts one action's binding into effect (nothing for an unbound or not yet live action).
Result<void, std::string> register_action_shortcut(const fw::App& app, records::ShortcutAction action);
// Setup's registration of the six actions; failures are logged and setup goes on.
void register_all_shortcuts(const fw::App& app);
// Changes an action's binding to the chord `text` names (none: unbound) and saves shortcuts.json.
Result<void, std::string> save_shortcut_settings(const fw::App& app, records::ShortcutAction action,
                                                 const std::optional<std::string>& text);
// Starts or ends the recording of a new chord by the library window.
Result<void, std::string> set_shortcut_editing(const fw::App& app, bool editing);

// Grabs the recording-scope chords while a recording runs, releases them after, then tells the
// pages. Main thread.
void sync_recording_shortcuts(const fw::App& app);
// Asks the main thread for sync_recording_shortcuts after recording_shortcuts_active changed.
void schedule_shortcut_work(const fw::App& app);

// Runs an action for `source` ("shortcut"); the shell's launch actions, which sit above this area.
using ActionRunner = void (*)(const fw::App& app, records::ShortcutAction action, std::string_view source);

// The facility's handler for every press and release of a grabbed chord; a press bound to an
// action has `run` start it.
void on_global_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState state, ActionRunner run);

}  // namespace vexo::shortcuts
