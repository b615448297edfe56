// AppState: the managed record of the areas that have no state of their own yet, each member behind
// its own lock; this module builds it and the areas' own states (LibraryState, CaptureState,
// RecognitionState, ScrollState, GifState) at setup.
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
#include "vexo/records/annotation_appearance.h"
#include "vexo/records/library_side.h"
#include "vexo/records/recording.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo {

inline constexpr std::string_view kAppIdentifier = "io.quorin.vexo";

// What the recording flow keeps of a session beyond its public view (capture/recording_flow.h);
// reached only under the recording lock.
struct RecordingDetail;

// The running recording as the shell reads it; the recording flow owns and fills it.
struct RecordingSession {
    core::Uuid id;
    bool is_starting = false;
    bool is_recording = false;
    bool is_paused = false;
    bool is_transitioning = false;
    bool is_finalizing = false;
    double accumulated_seconds = 0;  // recorded before the last resume
    std::optional<std::chrono::steady_clock::time_point> running_since;  // set while a section runs
    // Two points whose sum is the region's top-left corner in logical desktop pixels.
    double region_origin_x = 0, region_origin_y = 0, region_offset_x = 0, region_offset_y = 0;
    double scale = 1;  // physical pixels per logical pixel
    bool highlights_clicks = false;
    std::shared_ptr<RecordingDetail> detail;  // set by the recording flow for the session's life
};

// Seconds recorded so far: the accumulated sections plus the running one on the monotonic clock.
double recording_elapsed(const RecordingSession& session);
records::RecordingState recording_state_of(const RecordingSession& session);
// Recording shortcuts act while a recording runs or is paused (or switches between the two), never
// while it starts or is finalised.
bool recording_shortcuts_wanted(const std::optional<RecordingSession>& session);

// What load_app_state builds; setup fills in the two preference members and registers the states
// (the library and the recovery folder as LibraryState, the OCR provider settings and the
// screenshot-OCR switch as RecognitionState, the rest as AppState).
struct AppStateParts {
    core::LibraryHandle library;
    std::filesystem::path recording_recovery_folder;
    std::shared_ptr<recognition::OcrProviderSettingsState> ocr_settings;
    recognition::ScreenshotOcrState screenshot_ocr;
    records::AnnotationAppearance annotation_appearance;
    records::RecordingOptions recording_options;
};

struct AppState {
    AppState() = default;
    explicit AppState(AppStateParts parts)
        : annotation_appearance(parts.annotation_appearance),
          recording_options(std::move(parts.recording_options)) {}

    std::mutex annotation_appearance_mutex;
    records::AnnotationAppearance annotation_appearance;  // guarded by annotation_appearance_mutex

    std::mutex recording_options_mutex;
    records::RecordingOptions recording_options;  // guarded by recording_options_mutex

    std::mutex recording_mutex;
    std::optional<RecordingSession> recording;  // guarded by recording_mutex

    std::mutex save_jobs_mutex;
    std::map<std::string, records::RecordingSaveJob> recording_save_jobs;  // guarded by save_jobs_mutex
};

struct AppPaths {
    std::filesystem::path config_folder;  // XDG configuration folder / io.quorin.vexo
    std::filesystem::path data_base;      // XDG data folder
};

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; none when neither is usable.
std::optional<std::filesystem::path> data_base_folder();
// The configuration and data folders from XDG_CONFIG_HOME / XDG_DATA_HOME (absolute only) or HOME.
Result<AppPaths, std::string> resolve_app_paths();

// Builds AppState's parts: creates the configuration folder, opens the stored library (unavailable
// when it cannot be opened) or, on the first start, creates the default one; reads the OCR provider
// settings and finishes an interrupted credential change; reads the screenshot-OCR switch. Logs
// nothing.
Result<AppStateParts, std::string> load_app_state(const AppPaths& paths);
// The same, with the preferences read from their files, registered as LibraryState and AppState.
Result<void, std::string> load_app_state(const fw::App& app, const AppPaths& paths);

// The managed AppState (present after setup).
AppState& app_state(const fw::App& app);

}  // namespace vexo
