/*
 * Keeps the keyboard grabs in step with the bindings and turns grabbed key presses into actions.
 * Saving a change checks it in memory, writes the new file, swaps the grabs just before the
 * rename, and publishes the new bindings only once that has succeeded. The two recording actions
 * are grabbed only while a recording runs, by a sync posted to the main thread. Presses are
 * matched through the atomic slot values, without the bindings mutex, and the held slots filter
 * out key repeats until the release arrives. On Wayland, registering does nothing and saving is
 * refused.
 */
#include "vexo/src/shortcuts/shortcut_registration.h"

#include <utility>

#include "framework/base/log.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/page/events.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::shortcuts {
namespace {

using records::ShortcutAction;
constexpr std::string_view kShellTarget = "vexo_lib";

bool is_recording_scope(ShortcutAction action) { return records::shortcut_scope(action) == "recording"; }

// Compares by exact text: register_hotkey must return kUnsupportedKey unchanged for that message
// to reach the user. Other errors become the general unavailable-chord message, and their detail
// stays in the log.
std::string message_from(const std::string& error) {
    return error == kUnsupportedKey ? error : std::string(kUnavailableChord);
}

// Requires the state to be managed already; on_global_shortcut can run without it and so does its
// own null check.
ShortcutBindings& bindings_of(const fw::App& app) { return *app.state<ShortcutBindings>(); }

// The first action in action order whose grabbed chord is `value`; the recording-scope ones count
// only while a recording runs.
std::optional<std::size_t> action_of(const ShortcutBindings& state, std::uint64_t value) {
    bool recording = state.recording_shortcuts_active;
    for (std::size_t i = 0; i < records::kShortcutActionCount; ++i) {
        if (state.registered_shortcut_ids[i] != value) continue;
        // The slot values also hold recording chords that are bound but not active, so a match
        // alone is not enough; without this test a pause or stop chord could act with no recording
        // running.
        if (is_recording_scope(action_at(i)) && !recording) continue;
        return i;
    }
    return std::nullopt;
}

// Clears only slots that still hold this chord, so a slot another press has since taken is left
// alone. `expected` is set anew for each slot because a failed compare-exchange overwrites it with
// the slot's value.
void release_held(ShortcutBindings& state, std::uint64_t value) {
    for (auto& slot : state.held_shortcuts) {
        std::uint64_t expected = value;
        slot.compare_exchange_strong(expected, 0);
    }
}

// What one change did to the grabs, so a failed save can undo it.
struct ChangeSteps {
    bool registered_new = false;
    bool released_old = false;
    std::string failure;
};

// Registers the new chord (when asked) and releases the old one; false with the failure set.
bool swap_grabs(const fw::App& app, fw::GlobalShortcuts& grabs, const std::optional<fw::Shortcut>& old_chord,
                const std::optional<fw::Shortcut>& new_chord, bool register_now, ChangeSteps& steps) {
    // The new chord is taken before the old one is let go, so a refused registration leaves the
    // old shortcut working. A chord that is already grabbed is not registered again, and
    // registered_new stays false so that an undo will not drop a grab this change did not make.
    if (new_chord && register_now && !grabs.is_registered(*new_chord)) {
        auto registered = register_hotkey(app, *new_chord);
        if (!registered.ok()) {
            log::warn(kSettingsTarget, "Could not register shortcut replacement: {}", registered.error());
            steps.failure = message_from(registered.error());
            return false;
        }
        steps.registered_new = true;
    }
    // The old grab is kept only when the same chord is to stay registered. Clearing a shortcut
    // passes no new chord, so the old one is released.
    bool release = old_chord && !(new_chord && register_now && *old_chord == *new_chord);
    if (release && grabs.is_registered(*old_chord)) {
        auto released = grabs.unregister(*old_chord);
        if (!released.ok()) {
            // Undone here because the caller does not roll back when this function returns false;
            // the flag is cleared to match.
            if (steps.registered_new) (void)grabs.unregister(*new_chord);
            steps.registered_new = false;
            log::warn(kSettingsTarget, "Could not release previous shortcut: {}", released.error().message);
            steps.failure = std::string(kCouldNotChange);
            return false;
        }
        steps.released_old = true;
    }
    return true;
}

// The release-register-save sequence: the new file is complete on disk before any grab changes,
// and the grabs change just before it is renamed over shortcuts.json.
Result<void, std::string> change_shortcut(const fw::App& app, const std::optional<fw::Shortcut>& old_chord,
                                          const std::optional<fw::Shortcut>& new_chord, bool register_now,
                                          const std::filesystem::path& target, const std::string& bytes) {
    fw::GlobalShortcuts* grabs = facility(app);
    // Checked before anything is written, so an unsupported key touches neither the disk nor the
    // grabs.
    if (new_chord && !fw::is_supported_key(new_chord->code)) return err(std::string(kUnsupportedKey));
    if (!grabs) return err(std::string(kCouldNotChange));
    ChangeSteps steps;
    core::AtomicWriteOptions options{.prefix = core::kShortcutsTemporary};
    // The callback's false return stops the write and comes back as the check step, with the
    // user's message waiting in `steps`.
    auto written = core::atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), options,
                                      [&](int, const std::filesystem::path&) {
                                          return swap_grabs(app, *grabs, old_chord, new_chord, register_now, steps);
                                      });
    if (written.ok()) return {};
    // swap_grabs has already undone its own work in this case, so the rollback below must not run.
    if (written.error().step == core::WriteFailure::Step::check) return err(steps.failure);
    // The save failed in another step, so the grabs go back to match the old file. If the failure
    // came before the swap, both flags are still false and nothing is undone.
    if (steps.registered_new) (void)grabs->unregister(*new_chord);
    if (steps.released_old) {
        auto restored = grabs->register_shortcut(*old_chord);
        if (!restored.ok())
            log::warn(kSettingsTarget, "Could not restore shortcut after save failure: {}", restored.error().message);
    }
    log::warn(kSettingsTarget, "Could not save action shortcuts: {}", written.error().io.message);
    return err(std::string(kCouldNotSave));
}

}  // namespace

// The name order must match the ShortcutAction values, which index the table.
std::string_view action_log_name(ShortcutAction action) {
    static constexpr std::string_view kNames[] = {"Capture", "Record", "Ocr", "Library", "RecordingPauseResume",
                                                  "RecordingStop"};
    return kNames[index_of(action)];
}

// Both the early key test and the facility's own unsupported_key error give the same
// kUnsupportedKey text, which message_from looks for.
Result<void, std::string> register_hotkey(const fw::App& app, const fw::Shortcut& shortcut) {
    if (!fw::is_supported_key(shortcut.code)) return err(std::string(kUnsupportedKey));
    fw::GlobalShortcuts* grabs = facility(app);
    if (!grabs) return err(std::string("global shortcuts are not available"));
    auto registered = grabs->register_shortcut(shortcut);
    if (registered.ok()) return {};
    if (registered.error().kind == fw::ShortcutError::Kind::unsupported_key) return err(std::string(kUnsupportedKey));
    return err(registered.error().message);
}

// The bindings change on the main thread only (the commands that change them are its own, and so
// are setup and the recording's sync), one change at a time: the mutex keeps the readers on other
// threads from a half-made change and is never held across a file write or an X round trip.

Result<void, std::string> register_action_shortcut(const fw::App& app, ShortcutAction action) {
    // Reported as success, since there is no grab to make; register_all_shortcuts then logs
    // nothing on such a session.
    if (platform::is_wayland_session()) return {};
    ShortcutBindings& state = bindings_of(app);
    if (is_recording_scope(action) && !state.recording_shortcuts_active) return {};
    std::optional<fw::Shortcut> bound;
    {
        std::lock_guard lock(state.mutex);
        bound = state.shortcuts[index_of(action)];
    }
    if (!bound) return {};
    // An existing grab counts as success. With no facility the test fails and register_hotkey
    // supplies the error.
    if (fw::GlobalShortcuts* grabs = facility(app); grabs && grabs->is_registered(*bound)) return {};
    auto registered = register_hotkey(app, *bound);
    if (registered.ok()) return {};
    log::warn(kSettingsTarget, "Could not register {} shortcut: {}", records::shortcut_action_name(action),
              registered.error());
    return err(message_from(registered.error()));
}

// A chord that cannot be grabbed is logged and the loop goes on, so one taken shortcut does not
// cost the user the others.
void register_all_shortcuts(const fw::App& app) {
    for (std::size_t i = 0; i < records::kShortcutActionCount; ++i) {
        auto registered = register_action_shortcut(app, action_at(i));
        if (!registered.ok())
            log::warn(kSettingsTarget, "[shortcut] {} registration failed: {}", action_log_name(action_at(i)),
                      registered.error());
    }
}

// No text means the action is to be disabled. Each failure returns before the bindings in memory
// change, so they keep describing the last successful save.
Result<void, std::string> save_shortcut_settings(const fw::App& app, ShortcutAction action,
                                                 const std::optional<std::string>& text) {
    if (platform::is_wayland_session()) return err(std::string(kDesktopOwnsShortcuts));
    std::optional<fw::Shortcut> chord;
    if (text) {
        auto parsed = fw::parse_shortcut(*text);
        if (!parsed.ok()) return err(std::string(kUnsupportedKey));
        chord = std::move(parsed).value();
    }
    ShortcutBindings& state = bindings_of(app);
    Bindings current;
    {
        std::lock_guard lock(state.mutex);
        current = state.shortcuts;
    }
    Bindings next = current;
    // Cleared first so that a request without a chord leaves the action unbound. With a chord, a
    // conflict ends the save here: asking for Shift+Ctrl+A on Record while Capture holds it
    // returns kAlreadyAssigned with no file written.
    next[index_of(action)].reset();
    if (chord) TRY(place_shortcut(next, action, *chord));
    auto folder = preferences::config_dir();
    if (!folder) return err(std::string(kCouldNotSave));
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return err(std::string(kCouldNotSave));
    // A recording chord changed while nothing records is saved but not grabbed;
    // sync_recording_shortcuts grabs it when a recording starts.
    bool register_now = !is_recording_scope(action) || state.recording_shortcuts_active;
    std::optional<fw::Shortcut> old_chord = current[index_of(action)];
    TRY(change_shortcut(app, old_chord, chord, register_now, *folder / kShortcutsFile, serialize_bindings_file(next)));
    {
        // The chord and its slot value change under one lock, after the file and the grabs, so a
        // reader holding the mutex never sees one without the other.
        std::lock_guard lock(state.mutex);
        state.shortcuts = next;
        state.registered_shortcut_ids[index_of(action)] = chord ? slot_value(*chord) : 0;
    }
    // A press of the old chord may still be marked as held, and with its grab gone the release
    // might not clear it. When the chord is unchanged the mark stays, so a key still down is not
    // taken as a new press.
    if (old_chord && old_chord != chord) release_held(state, slot_value(*old_chord));
    return {};
}

Result<void, std::string> set_shortcut_editing(const fw::App& app, bool editing) {
    ShortcutBindings& state = bindings_of(app);
    if (!editing) {
        state.shortcut_editing = false;
        return {};
    }
    // Starting is refused unless the library window has the focus; ending always succeeds.
    if (!shell_port(app).library_window_focused()) return err(std::string(kCouldNotChange));
    state.library_focused = true;
    state.own_presses_at_editing = state.own_presses.load();
    // Set last, so that a key handler that sees editing turned on also sees the focus flag and the
    // press count stored above.
    state.shortcut_editing = true;
    return {};
}

void sync_recording_shortcuts(const fw::App& app) {
    ShortcutBindings& state = bindings_of(app);
    {
        constexpr ShortcutAction kRecording[] = {ShortcutAction::RecordingPauseResume, ShortcutAction::RecordingStop};
        std::optional<fw::Shortcut> bounds[std::size(kRecording)];
        {
            std::lock_guard lock(state.mutex);
            for (std::size_t i = 0; i < std::size(kRecording); ++i) bounds[i] = state.shortcuts[index_of(kRecording[i])];
        }
        fw::GlobalShortcuts* grabs = facility(app);
        // Read when the task runs, not when it was posted. If a recording starts and stops before
        // the main thread gets here, both posted runs see false and the second finds nothing left
        // to change.
        bool active = state.recording_shortcuts_active;
        for (std::size_t i = 0; i < std::size(kRecording); ++i) {
            const ShortcutAction action = kRecording[i];
            const auto& bound = bounds[i];
            if (!bound || !grabs) continue;
            // A chord another action also needs stays grabbed for it.
            bool registered = grabs->is_registered(*bound);
            if (active && !registered) {
                auto done = register_hotkey(app, *bound);
                if (!done.ok())
                    log::warn(kSettingsTarget, "Could not register {} shortcut: {}",
                              records::shortcut_action_name(action), done.error());
            } else if (!active && registered) {
                // Clears the held mark along with the grab, so that the chord's next press, in a
                // later recording, is not mistaken for a repeat.
                release_held(state, slot_value(*bound));
                auto done = grabs->unregister(*bound);
                if (!done.ok())
                    log::warn(kSettingsTarget, "Could not release {} shortcut: {}",
                              records::shortcut_action_name(action), done.error().message);
            }
        }
    }
    // Sent even when a registration failed, so that the settings page can show that chord as
    // Occupied.
    events::emit_shortcut_settings_changed(app, shortcut_entries(app));
}

void schedule_shortcut_work(const fw::App& app) {
    // The app handle is captured by value because the task runs after this call may have returned,
    // when the caller's reference could be gone.
    app.post_to_main([app] { sync_recording_shortcuts(app); });
}

void on_global_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState event, ActionRunner run) {
    auto* state = app.state<ShortcutBindings>();
    if (!state) return;
    std::uint64_t value = slot_value(shortcut);
    // Also sent when a held chord's grab ends (stopping a recording ungrabs its chords while the
    // Stop key is still down): the next press of the chord then acts.
    if (event == fw::ShortcutState::released) return release_held(*state, value);
    // Counted before the early returns below, so Escape, repeats and unbound chords count as the
    // program's own presses too.
    ++state->own_presses;
    // The scrolling capture cancels itself on Escape; its slot stays empty until it runs.
    if (shortcut.modifiers == 0 && shortcut.code == "Escape" && state->scroll_capture_holds_escape &&
        state->scroll_capture_holds_escape())
        return;
    // A chord found in a slot is still down, so holding Shift+Ctrl+A gives one capture however
    // often the key repeats. The slot empties on release.
    for (const auto& slot : state->held_shortcuts)
        if (slot == value) {
            log::debug(kShellTarget, "[shortcut] {} is still held; the press is taken as its repeat", shortcut.text());
            return;
        }
    auto index = action_of(*state, value);
    if (!index) {
        log::debug(kShellTarget, "[shortcut] {} is bound to no action", shortcut.text());
        return;
    }
    // Marked before the editing test, so a chord held while it is being recorded is also reported
    // once, not on each repeat.
    state->held_shortcuts[*index] = value;
    ShortcutAction action = action_at(*index);
    // While the user is recording a chord in the focused library, a press of an existing shortcut
    // goes to the page as input and its action does not run.
    if (state->shortcut_editing && state->library_focused) {
        events::emit_shortcut_recorded(app, shortcut.text(), action);
        return;
    }
    log::info(kShellTarget, "[shortcut] pressed action={}", action_log_name(action));
    run(app, action, "shortcut");
}

}  // namespace vexo::shortcuts
