/*
 * Serves the pages' reads and writes of preferences, together with snapshots of the recorder. The
 * setters for appearance and recording options normalize the input, write it to disk and only then
 * replace the value in memory, all under the mutex that the matching getter takes. A getter
 * therefore sees either the old saved value or the new one. The language has no copy here: it is
 * written to its file and loaded from there again. Recorder data is copied under its lock and
 * serialized after the lock is released.
 */
#include "vexo/src/commands/preference_commands.h"

#include <cmath>

#include "framework/base/log.h"
#include "vexo/records/library_side.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/capture/capture_start.h"
#include "vexo/src/page/events.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/settings/ui_language.h"

namespace vexo::preference_commands {
namespace {

namespace cw = caller_window;
using commands::Call;

constexpr std::string_view kRecordingGone = "This recording is no longer active.";

Result<void, std::string> set_annotation_appearance(Call& call) {
    const auto patch =
        TRY(call.arg<records::AnnotationAppearancePatch>("appearance", records::deserialize_annotation_appearance_patch));
    PreferencesState& state = preferences_state(call.app());
    // Held across the write and the event, so concurrent changes reach the pages in store order.
    std::lock_guard lock(state.annotation_appearance_mutex);
    // The patch is applied to the current value under the lock, so two pages that change different
    // fields one after the other both keep their change. Normalizing the merged result, not the
    // patch, covers the stored fields too.
    auto next = records::normalize_annotation_appearance(
        records::apply_annotation_appearance_patch(state.annotation_appearance, patch));
    auto saved = preferences::write_preference_file(preferences::annotation_appearance_path(),
                                                    records::serialize_annotation_appearance_pretty(next));
    // On a failed write the function leaves before memory is touched and before the event, so the
    // pages and the store stay with the old appearance.
    if (!saved.ok()) return err(std::string(kAppearanceNotSaved));
    state.annotation_appearance = next;
    events::emit_annotation_appearance_changed(call.app(), next);
    call.resolve_json(records::serialize_annotation_appearance(next));
    return {};
}

void get_annotation_appearance(Call& call) {
    PreferencesState& state = preferences_state(call.app());
    std::lock_guard lock(state.annotation_appearance_mutex);
    call.resolve_json(records::serialize_annotation_appearance(state.annotation_appearance));
}

// Unlike the appearance, the options arrive as a complete set that replaces the old one. No event
// is sent and the answer is null, so a page that wants the normalized values has to read them
// back.
Result<void, std::string> set_recording_options(Call& call) {
    auto options = TRY(call.arg<records::RecordingOptions>("options", records::read_recording_options));
    auto normalized = records::normalize_recording_options(std::move(options));
    PreferencesState& state = preferences_state(call.app());
    std::lock_guard lock(state.recording_options_mutex);
    if (!preferences::save_recording_options(normalized).ok()) return err(std::string(kRecordingOptionsNotSaved));
    state.recording_options = std::move(normalized);
    call.resolve_null();
    return {};
}

void get_recording_options(Call& call) {
    PreferencesState& state = preferences_state(call.app());
    std::lock_guard lock(state.recording_options_mutex);
    call.resolve_json(records::serialize_recording_options(state.recording_options));
}

// With no recording the default-constructed snapshot is sent, so the absence of a recording is an
// ordinary answer and not an error.
void get_recording_state(Call& call) {
    RecordingState& state = recording_state(call.app());
    records::RecordingState snapshot;
    {
        std::lock_guard lock(state.recording_mutex);
        if (state.recording) snapshot = recording_state_of(*state.recording);
    }
    call.resolve_json(records::serialize_recording_state(snapshot));
}

void get_recording_save_jobs(Call& call) {
    RecordingState& state = recording_state(call.app());
    std::vector<records::RecordingSaveJob> jobs;
    {
        std::lock_guard lock(state.save_jobs_mutex);
        // Only the jobs are copied, without their map keys. Their order is settled by
        // ordered_save_jobs after the lock has been released.
        for (const auto& [id, job] : state.recording_save_jobs) jobs.push_back(job);
    }
    call.resolve_json(records::serialize_recording_save_jobs(events::ordered_save_jobs(std::move(jobs))));
}

Result<double, std::string> number_arg(Call& call, std::string_view key) {
    return call.arg<double>(key, [](const json::Reader& r, const json::Node& n) { return r.real(n); });
}

// Checks the caller, the dimensions and the recording in that order before it moves the controls,
// then answers the maximum width that the placement returned.
Result<std::string, std::string> position_recording_controls(Call& call) {
    auto session_id = TRY(call.arg<records::Uuid>("sessionId", records::read_uuid));
    double width = TRY(number_arg(call, "width"));
    double height = TRY(number_arg(call, "height"));
    double scale = TRY(number_arg(call, "contentScale"));
    bool preserve = TRY(call.bool_arg("preservePosition"));
    TRY(cw::require(call.label() == "control-panel"));
    // Both bounds are inclusive and non-finite numbers are refused. A panel of 96 by 40 at scale
    // 0.5 just passes, while a height of 39.5 is rejected.
    auto within = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    if (!within(width, 96, 640) || !within(height, 40, 96) || !within(scale, 0.5, 8))
        return err(std::string("Invalid recording control dimensions."));
    RecordingState& state = recording_state(call.app());
    {
        std::lock_guard lock(state.recording_mutex);
        const auto& s = state.recording;
        // A panel left over from an earlier recording carries another session id and is refused,
        // as is one whose recording is already finalizing. The lock ends with this block, so the
        // placement below runs without it.
        if (!s || s->id != session_id || s->phase == RecordingPhase::finalizing) return err(std::string(kRecordingGone));
    }
    double max_width = TRY(capture_start::place_recording_controls(call.app(), width, height, scale, preserve));
    return records::serialize_recording_controls_layout_response(max_width);
}

void mic_supported(Call& call) { call.resolve_json(media::check_gstreamer_elements() ? "true" : "false"); }

// An unsupported code is refused before anything is written. The order then matters: the file is
// saved first, so a failed write leaves the toolkit, the windows and the tray in the old language.
Result<void, std::string> set_language(Call& call) {
    const std::string code = TRY(call.string_arg("language"));
    if (!ui_language::is_supported_language(code)) return err(std::string(kInvalidLanguage));
    if (!preferences::write_preference_file(preferences::language_file_path(), records::serialize_string(code)).ok())
        return err(std::string(kLanguageNotSaved));
    ui_language::speak_in_toolkit(code);
    TRY(events::emit_language_changed(call.app(), code));
    // The language has changed by now (saved, every window told): a tray menu that cannot follow
    // keeps its old labels until the next start, which is no failed change.
    if (auto relabeled = shell_port(call.app()).relabel_tray(code); !relabeled)
        log::warn("vexo_lib::commands", "[tray] the menu keeps its labels; language={}: {}", code, relabeled.error());
    call.resolve_null();
    return {};
}

void get_language(Call& call) {
    // With no stored language the page receives an empty JSON string, not null.
    call.resolve_json(records::serialize_string(preferences::load_language().value_or("")));
}

void get_locale(Call& call) { call.resolve_json(records::serialize_string(preferences::system_locale())); }

constexpr std::string_view kDockOnlyInSettings = "Dock settings are only available in Settings.";

Result<void, std::string> get_dock_visibility(Call& call) {
    if (call.label() != cw::kLibrary) return err(std::string(kDockOnlyInSettings));
    // Visible is the default when no dock settings are registered. Either way the answer says that
    // the dock setting is not supported.
    bool visible = true;
    if (auto* dock = call.app().state<preferences::DockSettings>()) {
        std::lock_guard lock(dock->mutex);
        visible = dock->visible;
    }
    call.resolve_json(visible ? R"({"supported":false,"visible":true})" : R"({"supported":false,"visible":false})");
    return {};
}

Result<void, std::string> set_dock_visibility(Call& call) {
    // The argument is read only to validate it; its value is dropped. A well-formed call fails
    // too, with a text that depends on the calling window.
    TRY(call.bool_arg("visible"));
    if (call.label() == cw::kLibrary) return err(std::string("Dock visibility is only available on macOS."));
    return err(std::string(kDockOnlyInSettings));
}

// Handlers have differing signatures here: some return nothing, others a Result.
// position_recording_controls returns its JSON as a string and so goes through run_body.
constexpr commands::Command kTable[] = {
    {"set_annotation_appearance", commands::CommandKind::sync, set_annotation_appearance},
    {"get_annotation_appearance", commands::CommandKind::sync, get_annotation_appearance},
    {"set_recording_options", commands::CommandKind::sync, set_recording_options},
    {"get_recording_options", commands::CommandKind::sync, get_recording_options},
    {"get_recording_state", commands::CommandKind::sync, get_recording_state},
    {"get_recording_save_jobs", commands::CommandKind::sync, get_recording_save_jobs},
    {"position_recording_controls", commands::CommandKind::sync,
     [](Call& call) { commands::run_body(call, position_recording_controls); }},
    {"mic_supported", commands::CommandKind::sync, mic_supported},
    {"set_language", commands::CommandKind::sync, set_language},
    {"get_language", commands::CommandKind::sync, get_language},
    {"get_locale", commands::CommandKind::sync, get_locale},
    {"get_dock_visibility", commands::CommandKind::sync, get_dock_visibility},
    {"set_dock_visibility", commands::CommandKind::sync, set_dock_visibility},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::preference_commands
