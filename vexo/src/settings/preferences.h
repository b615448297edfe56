// Preference files: where they live (the configuration folder named after the application
// identifier), the one procedure that writes them, the files the shell reads at setup (dock
// visibility, annotation appearance, recording options, interface language), the system locale,
// and opening a path or address with the desktop's default application.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/annotation_appearance.h"
#include "vexo/records/errors.h"
#include "vexo/records/recording.h"

namespace vexo::preferences {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> config_base();
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; none when neither is usable.
std::optional<std::filesystem::path> data_base();
// The program's configuration folder: the base plus "io.quorin.vexo".
std::optional<std::filesystem::path> config_dir();
// A preference file's path; without a configuration base, the file sits in the temporary folder.
std::filesystem::path preference_path(std::string_view file_name);
std::filesystem::path language_file_path();
std::filesystem::path recording_options_path();
std::filesystem::path annotation_appearance_path();

// Replaces a preference file whole: a new ".preference-" + 6 letters and digits + ".tmp" file (0600, exclusive) in
// the target's folder, written, fsynced and renamed over the target; the folder is then synced, a
// failure of that ignored. On failure the target is unchanged and the temporary file is gone.
// "Missing preference directory" for a target without a folder.
Result<void, records::IoError> write_preference_file(const std::filesystem::path& target, std::string_view bytes);

// The dock setting: dock-visibility.json's "visible", true when the file is missing or broken.
struct DockSettings {
    explicit DockSettings(bool v) : visible(v) {}
    std::mutex mutex;
    bool visible;  // guarded by mutex
};
bool load_dock_visibility();

// annotation-appearance.json read, filled from the defaults and clamped; the defaults when the
// file is missing or broken.
records::AnnotationAppearance load_annotation_appearance();
// countdown on, pointer shown, nothing else: what a missing or broken recording-options.json gives.
records::RecordingOptions default_recording_options();
// recording-options.json, normalised; the defaults when missing or broken.
records::RecordingOptions load_recording_options();
// Normalises and writes recording-options.json.
Result<void, records::IoError> save_recording_options(const records::RecordingOptions& options);

// The stored interface language: language.json holding one JSON text with a supported code.
std::optional<std::string> load_language();
// The interface language of the first locale the environment names (every entry of $LANGUAGE,
// then $LC_ALL, $LC_MESSAGES, $LANG; each cut at "." and "@", "_" made "-"); "en" when none.
std::string system_locale();

// Starts a program (looked up in PATH) with its arguments, the program name first, and does not
// wait for it (it is reaped when it ends); the system's error text when it cannot be started.
Result<void, std::string> start_detached(std::vector<std::string> argv);
// Starts "xdg-open" with `target` and does not wait for it (it is reaped when it ends); the
// system's error text when it cannot be started.
Result<void, std::string> open_with_system(std::string_view target);

}  // namespace vexo::preferences

namespace vexo {

// The preferences in memory, each behind its own lock; setup reads them from their files and
// registers this value.
struct PreferencesState {
    PreferencesState(records::AnnotationAppearance appearance, records::RecordingOptions options)
        : annotation_appearance(appearance), recording_options(std::move(options)) {}

    std::mutex annotation_appearance_mutex;
    records::AnnotationAppearance annotation_appearance;  // guarded by annotation_appearance_mutex

    std::mutex recording_options_mutex;
    records::RecordingOptions recording_options;  // guarded by recording_options_mutex
};

// The managed PreferencesState (present after setup).
PreferencesState& preferences_state(const fw::App& app);

}  // namespace vexo
