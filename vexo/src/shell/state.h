// AppState: the managed record of the areas that have no state of their own yet, each member behind
// its own lock; this module builds it, the library's LibraryState and the capture's CaptureState at
// setup.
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/annotation_appearance.h"
#include "vexo/records/library_side.h"
#include "vexo/records/recording.h"
#include "vexo/src/library/library.h"
#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/recognition/qr_controller.h"
#include "vexo/src/recognition/remote_ocr.h"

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

// The screenshot-OCR switch (screenshot-ocr.json) and the worker's queue once it runs.
struct ScreenshotOcrState {
    std::filesystem::path path;
    bool enabled = false;
    std::uint64_t epoch = 0;      // odd while on; every change adds one, so no earlier job matches
    std::shared_ptr<void> queue;  // none until the screenshot-OCR worker starts
};

// Prepared OCR requests by request id; each preparing, taking or cancelling first drops the
// requests prepared `lifetime` ago or earlier.
struct OcrRequestSlots {
    struct Slot {
        std::string owner_label;
        std::optional<core::Uuid> capture_id;
        std::chrono::steady_clock::time_point prepared_at;
        std::shared_ptr<void> request;  // the prepared request, as the recognition flow keeps it
    };
    std::mutex mutex;
    std::chrono::seconds lifetime{300};
    std::map<std::string, Slot> slots;  // guarded by mutex
    // Raised each time the library window's requests are released, so that a history request
    // prepared across that release is refused.
    std::atomic<std::uint64_t> generation{0};
};
// Drops the slots `owner` holds for `capture` (for "library" without a capture: all of its slots).
void release_ocr_request(OcrRequestSlots& slots, std::string_view owner, const std::optional<core::Uuid>& capture);

// The scrolling-capture session; defined by the scrolling-capture flow.
struct ScrollCaptureSession;

// What load_app_state builds; setup fills in the two preference members and registers the states
// (the library and the recovery folder as LibraryState, the rest as AppState).
struct AppStateParts {
    core::LibraryHandle library;
    std::filesystem::path recording_recovery_folder;
    std::shared_ptr<recognition::OcrProviderSettingsState> ocr_settings;
    ScreenshotOcrState screenshot_ocr;
    records::AnnotationAppearance annotation_appearance;
    records::RecordingOptions recording_options;
};

struct AppState {
    AppState() = default;
    explicit AppState(AppStateParts parts)
        : ocr_settings(std::move(parts.ocr_settings)),
          screenshot_ocr(std::move(parts.screenshot_ocr)),
          annotation_appearance(parts.annotation_appearance),
          recording_options(std::move(parts.recording_options)) {}

    // Shared with the OCR commands, which keep their reference past their own return.
    std::shared_ptr<recognition::OcrProviderSettingsState> ocr_settings =
        std::make_shared<recognition::OcrProviderSettingsState>();

    // QR requests per window and the one-decode-at-a-time flag; the scan job keeps a reference.
    std::shared_ptr<recognition::QrController> qr = std::make_shared<recognition::QrController>();

    std::mutex screenshot_ocr_mutex;
    ScreenshotOcrState screenshot_ocr;  // guarded by screenshot_ocr_mutex

    std::mutex annotation_appearance_mutex;
    records::AnnotationAppearance annotation_appearance;  // guarded by annotation_appearance_mutex

    std::mutex recording_options_mutex;
    records::RecordingOptions recording_options;  // guarded by recording_options_mutex

    std::mutex recording_mutex;
    std::optional<RecordingSession> recording;  // guarded by recording_mutex

    std::mutex save_jobs_mutex;
    std::map<std::string, records::RecordingSaveJob> recording_save_jobs;  // guarded by save_jobs_mutex

    std::mutex scroll_capture_mutex;
    std::shared_ptr<ScrollCaptureSession> scroll_capture;  // guarded by scroll_capture_mutex

    std::shared_ptr<OcrRequestSlots> ocr_requests = std::make_shared<OcrRequestSlots>();

    // The HTTP clients of remote OCR, built on the first remote recognition; none when that failed.
    std::once_flag remote_ocr_clients_once;
    std::shared_ptr<recognition::RemoteOcrClients> remote_ocr_clients;  // written once, under the flag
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
