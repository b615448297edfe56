// What a recording flow uses of the program around it: its own state, the library's, the capture
// it takes over, the shell port, its windows and the few things it tells the other areas. Built
// once where a recording command begins, from the app; a test builds one from a temporary library
// and ports of its own. A closure that outlives its command (a thread, a timer, a post to the main
// thread) carries its context: a copy, whose functions hold the program's states alive.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/records/library_side.h"
#include "vexo/records/recording.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/page/shell_port.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/settings/preferences.h"

namespace vexo {

struct RecordingDetail;

// The recording's windows as its flows use them: the countdown, the control panel, the region
// frame, and the capture's overlays it closes. The builder opens them over the program's windows.
struct RecordingWindows {
    // The monitor the window `label` is on, if it is open (the platform area).
    std::function<std::optional<platform::MonitorInfo>(std::string_view label)> monitor_of;
    // Hides and closes the capture's overlays `labels` and opens the countdown over `region` of
    // the display `frame`, on the main thread.
    std::function<Result<void, std::string>(const std::vector<std::string>& labels, const platform::OverlayGeometry& frame,
                                            const records::RectDto& region, const records::Uuid& session)>
        open_countdown;
    // Closes those of the windows `labels` that are open.
    std::function<void(const std::vector<std::string>& labels)> close;
    // Takes the countdown off the screen and hides the toast, on the main thread, before a
    // section records its first frame.
    std::function<Result<void, std::string>()> clear_for_recording;
    // Opens the session's control panel and region frame (hidden, unfocusable, on top).
    std::function<void(const RecordingDetail& detail, const records::Uuid& session)> open_controls;
    // Closes the countdown, the control panel, the region frame and the ripple, those that are open.
    std::function<void()> close_recording_windows;
};

struct RecordingContext {
    RecordingState& state;
    LibraryState& library;
    // The capture a recording takes over: its session, its operation lock.
    CaptureState& captures;
    // Where the options chosen are kept for the next recording.
    PreferencesState& preferences;
    const ShellPort& shell;
    RecordingWindows windows;
    // The recording shortcuts are grabbed while a recording runs or is paused (the shortcuts
    // area); told under the recording lock, at every change of the session.
    std::function<void(bool active)> recording_shortcuts;
    // A failure the user finds in the error log.
    std::function<void(const std::string& message)> record_error;
    // Lets go of the capture session a recording took over (the capture area); called under the
    // capture operation lock and the recording lock.
    std::function<void(const capture::CaptureSession& session)> release_capture;
    // Runs `step` on the main thread after the steps posted before it: what the changes of a
    // session tell the pages leaves in their order.
    std::function<void(std::function<void()> step)> on_main;
    // Sends the session's public view ("recording-state") to the pages; main thread.
    std::function<void(const records::RecordingState& view)> emit_state;
    // Sends the save jobs ("recording-save-jobs"), then the library's change when a save ended;
    // main thread.
    std::function<void(const std::vector<records::RecordingSaveJob>& jobs, bool library_changed)> emit_save_jobs;
    // Takes the finished sections into the library as one recording, a GIF through `to_gif` (the
    // media area), and tells the library's change.
    std::function<Result<recording_save::SavedRecording, recording_save::ImportError>(
        const std::vector<std::filesystem::path>& sections, bool output_is_gif, const recording_save::GifConversion& to_gif,
        const records::Uuid& recording)>
        import_recording;
    // Where a section's recorder runs; none: no section can start.
    fw::Runtime* runtime = nullptr;
};

// The program's own context; the app must have been set up.
RecordingContext recording_context(const fw::App& app);

}  // namespace vexo
