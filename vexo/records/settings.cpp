/*
 * Converts shortcut, startup and download-progress records between structs and JSON. Enum values
 * travel as names looked up in tables that follow the enumerators' order, and the same action
 * table serves reading, writing and the ordering of bindings. Stored records have a reader, a text
 * entry point and a writer, while the status records for the settings page are only written. Two
 * response functions take a Result and turn just its success value into JSON, passing the error
 * text on.
 */
#include "vexo/records/settings.h"

namespace vexo::records {

namespace {

using json::Field;
using json::Presence;
using json::Shape;

// Indexed by ShortcutAction, so the order must follow the enumerators. read_bindings loops up to
// kShortcutActionCount over this table and casts the index back to the enum; a new action
// therefore needs its enumerator, its name here and a higher count together.
constexpr std::string_view kActions[] = {"capture", "record", "ocr", "library", "recordingPauseResume", "recordingStop"};
constexpr std::string_view kAvailability[] = {"enabled", "occupied", "disabled", "systemManaged", "inactive"};
// In the order of PortalSessionStatus, which is used to look up the name: Ready is the fourth
// enumerator and "ready" the fourth entry.
constexpr std::string_view kPortalStatuses[] = {"unsupported", "checking", "unavailable", "ready", "connecting",
                                                "active", "declined", "failed", "closed"};

// read_preferences tells the fields apart by position: 0 is "version", and the other is
// "bindings".
constexpr Field kPreferencesFields[] = {{"version"}, {"bindings"}};
constexpr Shape kPreferencesShape{"struct Preferences", kPreferencesFields, false};
constexpr Field kPreferenceFields[] = {{"visible"}};
constexpr Shape kPreferenceShape{"struct Preference", kPreferenceFields, false};
// These positions are the case numbers in read_partial, so both must change together.
constexpr Field kPartialFields[] = {{"key"}, {"total", Presence::Optional}, {"validator", Presence::Optional}, {"complete"}};
constexpr Shape kPartialShape{"struct Partial", kPartialFields, false};

// The "bindings" object: every key an action name, the later of a repeated action counting.
Result<std::vector<ShortcutBinding>, Error> read_bindings(const Reader& r, const Node& node) {
    // Checked before the loop, which treats the node's items as named members.
    if (node.kind != json::Kind::Object) return err(r.invalid_type(node, "a map"));
    // Two levels of optional keep two cases apart. The outer one is empty when the file does not
    // name the action; the inner one is empty when the action is named but bound to null. For
    // {"ocr": null}, slot 2 is filled and holds an empty optional, while the other five slots stay
    // empty.
    std::array<std::optional<std::optional<std::string>>, kShortcutActionCount> slots;
    for (const Node& member : node.items) {
        // The count itself is no valid index, so it serves as the "not found" mark tested after
        // the search.
        std::size_t action = kShortcutActionCount;
        for (std::size_t i = 0; i < kShortcutActionCount; ++i) {
            if (kActions[i] == member.key) action = i;
        }
        // An unknown action name fails the whole read instead of being skipped; the message lists
        // the accepted names and points to the end of the key.
        if (action == kShortcutActionCount) {
            return err(r.error_at(member.key_end, "unknown variant `" + member.key + "`, expected " +
                                                      json::expected_list(kActions)));
        }
        slots[action] = TRY(read_opt_string(r, member));
    }
    std::vector<ShortcutBinding> out;
    // Walking the slots, not the file's members, puts the result in action order: a file that
    // names "library" before "capture" still yields Capture first. Actions without a slot are left
    // out.
    for (std::size_t i = 0; i < kShortcutActionCount; ++i) {
        if (slots[i]) out.push_back({static_cast<ShortcutAction>(i), std::move(*slots[i])});
    }
    return out;
}

}  // namespace

std::string_view shortcut_action_name(ShortcutAction action) { return name_of(action, kActions); }

Result<ShortcutAction, Error> deserialize_shortcut_action(const Reader& r, const Node& node) {
    return read_enum<ShortcutAction>(r, node, kActions);
}

std::string_view shortcut_scope(ShortcutAction action) {
    return action == ShortcutAction::RecordingPauseResume || action == ShortcutAction::RecordingStop ? "recording"
                                                                                                      : "global";
}

std::string_view shortcut_availability_name(ShortcutAvailability a) { return name_of(a, kAvailability); }

// Writes a key and value only, so an object must be open in the writer; both callers here invoke
// it between begin_object and end_object.
void serialize_shortcut_availability(Writer& w, ShortcutAvailability a) {
    w.key("status").string(shortcut_availability_name(a));
}

std::string serialize_shortcut_entries(std::span<const ShortcutEntry> entries) {
    std::string out;
    Writer w(out);
    w.begin_array();
    for (const ShortcutEntry& e : entries) {
        w.begin_object();
        w.key("action").string(shortcut_action_name(e.action));
        w.key("scope").string(shortcut_scope(e.action));
        // The current label can be null, whereas the default label below is a plain string and is
        // written even when empty.
        write_string_or_null(w, "label", e.label);
        w.key("defaultLabel").string(e.default_label);
        serialize_shortcut_availability(w, e.status);
        w.key("isDefault").boolean(e.is_default);
        w.end_object();
    }
    w.end_array();
    return out;
}

std::string serialize_shortcut_status_response(std::string_view label, ShortcutAvailability status) {
    std::string out;
    Writer w(out);
    w.begin_object().key("label").string(label);
    serialize_shortcut_availability(w, status);
    w.end_object();
    return out;
}

std::string serialize_portal_shortcuts_status(const PortalShortcutStatus& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("revision").u64(s.revision);
    w.key("status").string(name_of(s.status, kPortalStatuses));
    w.key("available").boolean(s.available);
    w.key("canConfigure").boolean(s.can_configure);
    w.key("appId").string(s.app_id);
    w.key("bindings").begin_array();
    for (const PortalBinding& b : s.bindings) {
        w.begin_object();
        w.key("id").string(b.id);
        w.key("description").string(b.description);
        w.key("command").string(b.command);
        write_string_or_null(w, "trigger", b.trigger);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

// A failure keeps its message unchanged as this function's error and produces no JSON.
Result<std::string, std::string> serialize_portal_shortcuts_response(const Result<PortalShortcutStatus, std::string>& outcome) {
    if (!outcome.ok()) return err(outcome.error());
    return serialize_portal_shortcuts_status(outcome.value());
}

Result<std::string, std::string> serialize_startup_settings_response(const Result<StartupSettings, std::string>& outcome) {
    if (!outcome.ok()) return err(outcome.error());
    const StartupSettings& s = outcome.value();
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("supported").boolean(s.supported);
    w.key("enabled").boolean(s.enabled);
    w.key("requiresApproval").boolean(s.requires_approval);
    w.end_object();
    return out;
}

std::string serialize_recording_controls_layout_response(double max_width) {
    std::string out;
    Writer w(out);
    w.begin_object().key("maxWidth").real(max_width).end_object();
    return out;
}

Result<Preferences, Error> read_preferences(const Reader& r, const Node& node) {
    Preferences p;
    TRY(r.record(node, kPreferencesShape, [&](std::size_t f, const Node& v) -> Status {
        // The number is stored as read and not compared with a supported version, so a caller that
        // depends on the format has to check p.version itself.
        if (f == 0) p.version = TRY(r.integer<std::uint8_t>(v));
        else p.bindings = TRY(read_bindings(r, v));
        return {};
    }));
    return p;
}

Result<Preferences, Error> deserialize_preferences(std::string_view text) {
    return json::read_text(text, read_preferences);
}

void write_preferences(Writer& w, const Preferences& p) {
    w.begin_object();
    w.key("version").u64(p.version);
    w.key("bindings").begin_object();
    // The outer loop fixes the key order, whatever the order of the vector. The break writes an
    // action once even if the vector holds it twice, and the first entry then counts. An action
    // without an entry gets no key, while an entry without a shortcut is written as null, so
    // reading the file back keeps the two apart.
    for (std::size_t i = 0; i < kShortcutActionCount; ++i) {
        for (const ShortcutBinding& b : p.bindings) {
            if (static_cast<std::size_t>(b.action) == i) {
                write_string_or_null(w, shortcut_action_name(b.action), b.shortcut);
                break;
            }
        }
    }
    w.end_object();
    w.end_object();
}

std::string serialize_preferences_file(const Preferences& p) { return indented_text(write_preferences, p); }

Result<Preference, Error> read_preference(const Reader& r, const Node& node) {
    Preference p;
    // The field number is ignored because kPreferenceShape has a single field; a second one would
    // need a branch here.
    TRY(r.record(node, kPreferenceShape, [&](std::size_t, const Node& v) -> Status {
        p.visible = TRY(r.boolean(v));
        return {};
    }));
    return p;
}

Result<Preference, Error> deserialize_preference(std::string_view text) {
    return json::read_text(text, read_preference);
}

Result<std::optional<std::uint64_t>, Error> deserialize_optional_u64(const Reader& r, const Node& node) {
    return read_opt_integer<std::uint64_t>(r, node);
}

Result<Partial, Error> read_partial(const Reader& r, const Node& node) {
    Partial p;
    TRY(r.record(node, kPartialShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: p.key = TRY(r.string(v)); break;
            case 1: p.total = TRY(deserialize_optional_u64(r, v)); break;
            case 2: p.validator = TRY(read_opt_string(r, v)); break;
            case 3: p.complete = TRY(r.boolean(v)); break;
        }
        return {};
    }));
    return p;
}

Result<Partial, Error> deserialize_partial(std::string_view text) { return json::read_text(text, read_partial); }

void write_partial(Writer& w, const Partial& p) {
    w.begin_object();
    w.key("key").string(p.key);
    w.key("total");
    // Tests whether a total is present, not its value: a known total of 0 is written as 0, an
    // unknown one as null.
    if (p.total) w.u64(*p.total); else w.null();
    write_string_or_null(w, "validator", p.validator);
    w.key("complete").boolean(p.complete);
    w.end_object();
}

std::string serialize_partial(const Partial& p) { return compact_text(write_partial, p); }

}  // namespace vexo::records
