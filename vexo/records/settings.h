// Shortcut and small settings records: the six shortcut actions and each binding's state as the
// settings page gets them, the portal shortcut session's status, start at login, the recording
// controls' layout, and the files shortcuts.json, dock-visibility.json and the updater's partial
// download record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/records/forms.h"

namespace vexo::records {

enum class ShortcutAction : std::uint8_t { Capture, Record, Ocr, Library, RecordingPauseResume, RecordingStop };
inline constexpr std::size_t kShortcutActionCount = 6;
std::string_view shortcut_action_name(ShortcutAction action);
// From an argument value: a name, as every enumeration.
Result<ShortcutAction, Error> deserialize_shortcut_action(const Reader& r, const Node& node);
// "recording" for the two actions that act on a running recording, else "global".
std::string_view shortcut_scope(ShortcutAction action);

enum class ShortcutAvailability : std::uint8_t { Enabled, Occupied, Disabled, SystemManaged, Inactive };
std::string_view shortcut_availability_name(ShortcutAvailability availability);
// The "status" member.
void serialize_shortcut_availability(Writer& w, ShortcutAvailability availability);

struct ShortcutEntry {
    ShortcutAction action = ShortcutAction::Capture;
    std::optional<std::string> label;  // null when nothing is bound
    std::string default_label;
    ShortcutAvailability status = ShortcutAvailability::Enabled;
    bool is_default = false;
};
std::string serialize_shortcut_entries(std::span<const ShortcutEntry> entries);
// {"label":...,"status":...}: the capture shortcut commands' result.
std::string serialize_shortcut_status_response(std::string_view label, ShortcutAvailability status);

enum class PortalSessionStatus : std::uint8_t {
    Unsupported, Checking, Unavailable, Ready, Connecting, Active, Declined, Failed, Closed,
};
struct PortalBinding {
    std::string id, description, command;
    std::optional<std::string> trigger;
};
struct PortalShortcutStatus {
    std::uint64_t revision = 0;
    PortalSessionStatus status = PortalSessionStatus::Unsupported;
    bool available = false;
    bool can_configure = false;
    std::string app_id;
    std::vector<PortalBinding> bindings;
};
std::string serialize_portal_shortcuts_status(const PortalShortcutStatus& status);
Result<std::string, std::string> serialize_portal_shortcuts_response(const Result<PortalShortcutStatus, std::string>& outcome);

struct StartupSettings {
    bool supported = false, enabled = false, requires_approval = false;
};
Result<std::string, std::string> serialize_startup_settings_response(const Result<StartupSettings, std::string>& outcome);
// {"maxWidth":w}, null when not finite.
std::string serialize_recording_controls_layout_response(double max_width);

// shortcuts.json. Each action at most once, in action order; an action may be missing, and a
// present one may be bound to nothing (null).
struct ShortcutBinding {
    ShortcutAction action = ShortcutAction::Capture;
    std::optional<std::string> shortcut;
    bool operator==(const ShortcutBinding&) const = default;
};
struct Preferences {
    std::uint8_t version = 1;
    std::vector<ShortcutBinding> bindings;
    bool operator==(const Preferences&) const = default;
};
Result<Preferences, Error> read_preferences(const Reader& r, const Node& node);
Result<Preferences, Error> deserialize_preferences(std::string_view text);
void write_preferences(Writer& w, const Preferences& prefs);
// The file's bytes: indented, ending at the closing bracket.
std::string serialize_preferences_file(const Preferences& prefs);
inline constexpr std::string_view kUnsupportedShortcutVersion = "Unsupported shortcut settings version.";

// dock-visibility.json
struct Preference {
    bool visible = true;
    bool operator==(const Preference&) const = default;
};
Result<Preference, Error> read_preference(const Reader& r, const Node& node);
Result<Preference, Error> deserialize_preference(std::string_view text);

// The updater's partial.json.
struct Partial {
    std::string key;
    std::optional<std::uint64_t> total;
    std::optional<std::string> validator;
    bool complete = false;
    bool operator==(const Partial&) const = default;
};
Result<std::optional<std::uint64_t>, Error> deserialize_optional_u64(const Reader& r, const Node& node);
Result<Partial, Error> read_partial(const Reader& r, const Node& node);
Result<Partial, Error> deserialize_partial(std::string_view text);
void write_partial(Writer& w, const Partial& partial);
std::string serialize_partial(const Partial& partial);  // compact

}  // namespace vexo::records
