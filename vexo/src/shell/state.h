// The program's folders and the construction of the areas' own states (LibraryState, CaptureState,
// RecognitionState, ScrollState, GifState, RecordingState, PreferencesState) at setup, with the
// shell port through which the areas below reach the shell's windows, and the hooks through which
// they reach each other.
//
// Lock order: the asset_lock of the protocol store, then the library lock (LibraryState), then
// the GIF locks (gif_job::GifState). The capture locks come first (capture/capture_state.h). No
// lock is held while an event is emitted, a dialog is open or the bus is used.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/config/app_config.h"
#include "vexo/records/annotation_appearance.h"
#include "vexo/records/library_side.h"
#include "vexo/records/recording.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/recognition_state.h"
#include "vexo/src/settings/preferences.h"

namespace vexo {

inline constexpr std::string_view kAppIdentifier = config::identifier;

// What load_app_state builds; setup fills in the two preference members and registers the states
// (the library and the recovery folder as LibraryState, the OCR provider settings and the
// screenshot-OCR switch as RecognitionState, the preferences as PreferencesState).
struct AppStateParts {
    core::LibraryHandle library;
    std::filesystem::path recording_recovery_folder;
    std::shared_ptr<recognition::OcrProviderSettingsState> ocr_settings;
    recognition::ScreenshotOcrState screenshot_ocr;
    records::AnnotationAppearance annotation_appearance;
    records::RecordingOptions recording_options;
};

struct AppPaths {
    std::filesystem::path config_folder;  // XDG configuration folder / io.quorin.vexo
    std::filesystem::path data_base;      // XDG data folder
};

// The configuration and data folders from XDG_CONFIG_HOME / XDG_DATA_HOME (absolute only) or HOME.
Result<AppPaths, std::string> resolve_app_paths();

// Builds the states' parts: creates the configuration folder, opens the stored library (unavailable
// when it cannot be opened) or, on the first start, creates the default one; reads the OCR provider
// settings and finishes an interrupted credential change; reads the screenshot-OCR switch. Logs
// nothing.
Result<AppStateParts, std::string> load_app_state(const AppPaths& paths);
// The same, with the preferences read from their files, registered as the areas' states.
Result<void, std::string> load_app_state(const fw::App& app, const AppPaths& paths);

}  // namespace vexo
