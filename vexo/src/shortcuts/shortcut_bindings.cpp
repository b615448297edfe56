/*
 * Turns the stored shortcut settings into a Bindings array, one optional chord per action, and
 * turns that array back into file bytes and settings-page entries. Loading tries shortcuts.json,
 * then the older capture file, then built-in defaults, and place_shortcut keeps one chord from
 * landing on two actions. The loaded array seeds ShortcutBindings, whose mutex guards the chords
 * while its atomics serve lock-free readers. Changing the recording flag raises the generation
 * and, outside Wayland, hands the grab changes to the registration code on the main thread.
 */
#include "vexo/src/shortcuts/shortcut_bindings.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "framework/base/log.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/util/app_handles.h"
#include "vexo/src/shortcuts/shortcut_registration.h"
#include "vexo/src/util/read_file.h"

namespace vexo::shortcuts {
namespace {

using records::ShortcutAction;

// Indexed by the action's numeric value, so the order must match ShortcutAction; reordering either
// one makes a row show another action's command.
constexpr std::string_view kLaunchers[] = {"vexo --capture", "vexo --record", "vexo --ocr", "vexo --library",
                                           "vexo --toggle-recording-pause", "vexo --stop-recording"};

struct KeyText {
    std::string_view code, text;
};
constexpr KeyText kKeyTexts[] = {
    {"Backquote", "`"}, {"Backslash", "\\"}, {"BracketLeft", "["}, {"BracketRight", "]"}, {"Comma", ","},
    {"Equal", "="}, {"Minus", "-"}, {"Period", "."}, {"Quote", "'"}, {"Semicolon", ";"}, {"Slash", "/"},
    {"CapsLock", "Caps Lock"}, {"PageDown", "Page Down"}, {"PageUp", "Page Up"}, {"ArrowDown", "↓"},
    {"ArrowLeft", "←"}, {"ArrowRight", "→"}, {"ArrowUp", "↑"}, {"NumLock", "Num Lock"},
    {"NumpadAdd", "Num +"}, {"NumpadDecimal", "Num ."}, {"NumpadDivide", "Num /"},
    {"NumpadEnter", "Num Enter"}, {"NumpadEqual", "Num ="}, {"NumpadMultiply", "Num *"},
    {"NumpadSubtract", "Num -"}, {"Escape", "Esc"}, {"PrintScreen", "Print Screen"},
    {"ScrollLock", "Scroll Lock"}, {"MediaPlayPause", "Play/Pause"}, {"MediaStop", "Media Stop"},
    {"MediaTrackNext", "Next Track"}, {"MediaTrackPrevious", "Previous Track"},
    {"AudioVolumeDown", "Volume Down"}, {"AudioVolumeMute", "Mute"}, {"AudioVolumeUp", "Volume Up"},
    {"MediaPause", "Media Pause"}, {"MediaPlay", "Media Play"},
};

// The table is searched first because its entries would also match the prefix rules: NumpadAdd
// must give "Num +", not "Num Add". Codes outside it lose their prefix, so Numpad5 gives "Num 5",
// KeyA gives "A" and Digit7 gives "7"; a code that fits no rule is shown as it is.
std::string key_text(std::string_view code) {
    for (const KeyText& k : kKeyTexts)
        if (k.code == code) return std::string(k.text);
    if (code.size() > 6 && code.starts_with("Numpad")) return "Num " + std::string(code.substr(6));
    if (code.starts_with("Key")) return std::string(code.substr(3));
    if (code.size() >= 5 && code.starts_with("Digit")) return std::string(code.substr(5));
    return std::string(code);
}

enum class ReadOutcome { missing, failed, read };

// The string's meaning follows the outcome: the contents for read, nothing for missing, the
// system's error message for failed. A missing file is kept apart so that the loader passes over
// it without a warning.
std::pair<ReadOutcome, std::string> read_file(const std::filesystem::path& path) {
    auto read = util::read_whole_file(path);
    if (read.ok()) return {ReadOutcome::read, std::move(read).value()};
    if (read.error() == ENOENT) return {ReadOutcome::missing, {}};
    return {ReadOutcome::failed, std::error_code(read.error(), std::generic_category()).message()};
}

// Text of nothing but whitespace gives an empty string. Otherwise the last search must find
// something, because the first did.
std::string trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// Fills the actions from index `from` on, leaving earlier ones alone. A default whose chord is
// already taken is dropped, so that action ends up unbound instead of stealing the chord.
Bindings defaults_after(Bindings bindings, std::size_t from) {
    for (std::size_t i = from; i < records::kShortcutActionCount; ++i)
        (void)place_shortcut(bindings, action_at(i), default_shortcut(action_at(i)));
    return bindings;
}

// shortcuts.json's bindings, or the reason the file is not usable.
Result<Bindings, std::string> bindings_from_file(std::string_view text) {
    auto prefs = records::deserialize_preferences(text);
    if (!prefs.ok()) return err(prefs.error().message());
    if (prefs.value().version != 1) return err(std::string(records::kUnsupportedShortcutVersion));
    Bindings bindings;
    std::array<bool, records::kShortcutActionCount> present{};
    for (const records::ShortcutBinding& b : prefs.value().bindings) {
        // Marked before the null check, so an entry without a chord counts as deliberately
        // disabled and gets no default below.
        present[index_of(b.action)] = true;
        if (!b.shortcut) continue;
        auto parsed = fw::parse_shortcut(*b.shortcut);
        if (!parsed.ok()) return err(std::string(kUnsupportedKey));
        // One duplicate chord rejects the whole file, as does one unparsable chord; the loader
        // then goes on to the older file and the defaults.
        TRY(place_shortcut(bindings, b.action, parsed.value()));
    }
    // Defaults come after the file's own chords so that the user's choices win. If the file gives
    // Record Shift+Ctrl+A and omits Capture, Capture's default is taken and Capture stays unbound.
    for (std::size_t i = 0; i < records::kShortcutActionCount; ++i)
        if (!present[i]) (void)place_shortcut(bindings, action_at(i), default_shortcut(action_at(i)));
    return bindings;
}

}  // namespace

ShortcutBindings::ShortcutBindings(const Bindings& initial) : shortcuts(initial) {
    // Zero means no chord, which is why slot_value adds one to the id: a chord with id 0 is stored
    // as 1.
    for (std::size_t i = 0; i < initial.size(); ++i) registered_shortcut_ids[i] = initial[i] ? slot_value(*initial[i]) : 0;
}

// Capture gets Shift+Ctrl+A; the other actions add Alt, as in Shift+Ctrl+Alt+R for Record. The
// defaults differ from each other, so placing them into an empty array cannot conflict.
fw::Shortcut default_shortcut(ShortcutAction action) {
    static constexpr std::string_view kKeys[] = {"KeyA", "KeyR", "KeyO", "KeyL", "KeyP", "KeyS"};
    std::uint8_t mods = fw::kShift | fw::kControl;
    if (action != ShortcutAction::Capture) mods |= fw::kAlt;
    return fw::Shortcut{mods, std::string(kKeys[index_of(action)])};
}

std::string_view launcher_line(ShortcutAction action) { return kLaunchers[index_of(action)]; }

std::string shortcut_display_name(const fw::Shortcut& shortcut) {
    std::string out;
    if (shortcut.modifiers & fw::kShift) out += "Shift+";
    if (shortcut.modifiers & fw::kControl) out += "Ctrl+";
    if (shortcut.modifiers & fw::kAlt) out += "Alt+";
    if (shortcut.modifiers & fw::kSuper) out += "Win+";
    return out + key_text(shortcut.code);
}

Result<void, std::string> place_shortcut(Bindings& bindings, ShortcutAction action, const fw::Shortcut& shortcut) {
    // The action's own slot is skipped, so giving it the chord it already has succeeds. Empty
    // slots never equal a chord, and on a conflict the array is left unchanged.
    for (std::size_t i = 0; i < bindings.size(); ++i)
        if (i != index_of(action) && bindings[i] == shortcut) return err(std::string(kAlreadyAssigned));
    bindings[index_of(action)] = shortcut;
    return {};
}

Bindings load_bindings_from(const std::optional<std::filesystem::path>& config_folder) {
    if (!config_folder) return defaults_after({}, 0);
    auto [outcome, text] = read_file(*config_folder / kShortcutsFile);
    // An unreadable or rejected shortcuts.json is only logged; control goes on to the older file,
    // so the caller gets bindings in every case.
    if (outcome == ReadOutcome::failed) {
        log::warn(kSettingsTarget, "Could not read action shortcuts: {}", text);
    } else if (outcome == ReadOutcome::read) {
        auto loaded = bindings_from_file(text);
        if (loaded.ok()) return loaded.value();
        log::warn(kSettingsTarget, "Could not load action shortcuts: {}", loaded.error());
    }
    // The older file names only the capture chord; the others take their defaults around it.
    Bindings bindings;
    auto [old_outcome, old_text] = read_file(*config_folder / "capture-shortcut.txt");
    std::optional<fw::Shortcut> capture;
    if (old_outcome == ReadOutcome::read) {
        auto parsed = fw::parse_shortcut(trimmed(old_text));
        if (parsed.ok()) capture = parsed.value();
    }
    bindings[0] = capture ? *capture : default_shortcut(ShortcutAction::Capture);
    // Starts at 1 to keep the capture chord just set. If that chord equals another action's
    // default, that other action stays unbound.
    return defaults_after(bindings, 1);
}

Bindings load_shortcut_bindings(const fw::App& app) {
    (void)app;
    return load_bindings_from(preferences::config_dir());
}

std::string serialize_bindings_file(const Bindings& bindings) {
    records::Preferences prefs;
    // Unbound actions are written too, with no chord; leaving them out would bring their defaults
    // back on the next load.
    for (std::size_t i = 0; i < bindings.size(); ++i)
        prefs.bindings.push_back({action_at(i), bindings[i] ? std::optional(bindings[i]->text()) : std::nullopt});
    return records::serialize_preferences_file(prefs);
}

fw::GlobalShortcuts* facility(const fw::App& app) {
    auto* handle = app.state<setup::GlobalShortcutsHandle>();
    return handle ? handle->shortcuts.get() : nullptr;
}

// ShortcutBindings must already be managed, as the pointer is used unchecked; a missing grab
// facility is allowed and makes a bound, active chord show as Occupied.
std::vector<records::ShortcutEntry> shortcut_entries(const fw::App& app) {
    auto& state = *app.state<ShortcutBindings>();
    fw::GlobalShortcuts* grabs = facility(app);
    bool wayland = platform::is_wayland_session();
    std::lock_guard lock(state.mutex);
    std::vector<records::ShortcutEntry> entries;
    for (std::size_t i = 0; i < records::kShortcutActionCount; ++i) {
        ShortcutAction action = action_at(i);
        const auto& bound = state.shortcuts[i];
        records::ShortcutEntry entry;
        entry.action = action;
        fw::Shortcut fallback = default_shortcut(action);
        entry.default_label = shortcut_display_name(fallback);
        entry.is_default = bound && *bound == fallback;
        if (wayland) {
            entry.label = std::string(launcher_line(action));
            entry.status = records::ShortcutAvailability::SystemManaged;
        } else if (!bound) {
            entry.status = records::ShortcutAvailability::Disabled;
        } else {
            entry.label = shortcut_display_name(*bound);
            // Tested before the grab, because a recording chord is not expected to be grabbed
            // while no recording runs and would otherwise be shown as Occupied.
            if (records::shortcut_scope(action) == "recording" && !state.recording_shortcuts_active)
                entry.status = records::ShortcutAvailability::Inactive;
            else
                entry.status = grabs && grabs->is_registered(*bound) ? records::ShortcutAvailability::Enabled
                                                                     : records::ShortcutAvailability::Occupied;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<fw::Shortcut> shortcut_bindings_lookup(const fw::App& app) {
    auto& state = *app.state<ShortcutBindings>();
    std::lock_guard lock(state.mutex);
    return state.shortcuts[0];
}

std::uint64_t recording_generation(const fw::App& app) {
    auto* bindings = app.state<ShortcutBindings>();
    return bindings ? bindings->recording_generation.load() : 0;
}

void set_recording_shortcuts_active(const fw::App& app, bool wanted) {
    auto* bindings = app.state<ShortcutBindings>();
    // The exchange makes a repeated call with the same value a no-op, and of two racing callers
    // only one goes on. The generation therefore rises once per real change: off, on, off takes it
    // from 0 to 2.
    if (!bindings || bindings->recording_shortcuts_active.exchange(wanted) == wanted) return;
    bindings->recording_generation.fetch_add(1);
    if (!platform::is_wayland_session()) schedule_shortcut_work(app);
}

}  // namespace vexo::shortcuts
