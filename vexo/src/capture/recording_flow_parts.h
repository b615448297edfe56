// The recording flow's own parts, shared by its files and nothing else: the session and its
// commands (recording_flow.cpp), the sections a session records (recording_flow_sections.cpp), its
// windows and their geometry (recording_flow_windows.cpp) and the save it hands a stopped
// recording to (recording_flow_save.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/recording.h"
#include "vexo/records/uuid.h"
#include "vexo/src/capture/recording_flow.h"
#include "vexo/src/library/library.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/monitors.h"

namespace vexo::recording_flow {

namespace fs = std::filesystem;
using Lock = std::unique_lock<std::mutex>;

inline constexpr std::string_view kTarget = "vexo_lib::commands";
inline constexpr std::string_view kCouldNotStart = "Could not start screen recording.";

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Ends the session without saving and sends that; its sections are abandoned and their files deleted.
void abort_recording_session(const RecordingContext& ctx);

// ---- sections (recording_flow_sections.cpp)

void abandon_section(std::shared_ptr<RecordingSection> section);

struct SectionFailure {
    std::string text;
    bool from_encoder = false;
};

// Starts the encoder and the source of a section of the session's region into a new temporary
// file; a held section records nothing until its encoder is released.
Result<std::shared_ptr<RecordingSection>, SectionFailure> launch_section(const RecordingContext& ctx,
                                                                         const core::Uuid& recording,
                                                                         const RecordingDetail& d, bool held);

// Waits until the section's clock really runs; answers the section and that instant.
Result<std::pair<std::shared_ptr<RecordingSection>, media::Instant>, SectionFailure> await_section(
    std::shared_ptr<RecordingSection> section, const std::function<bool()>& still_wanted);

Result<std::pair<std::shared_ptr<RecordingSection>, media::Instant>, SectionFailure> start_section(
    const RecordingContext& ctx, const core::Uuid& recording, const RecordingDetail& d,
    const std::function<bool()>& still_wanted);

// How a section was closed: its file, its failure, or both when it failed midway and kept the
// frames recorded until then.
struct SectionEnd {
    std::optional<fs::path> file;
    std::optional<std::string> failure;
};

// Closes a section: the source first, then the encoder, which keeps what reached it even when the
// source or the encoder failed.
SectionEnd finish_section(RecordingSection& section, bool was_recording);

// ---- windows (recording_flow_windows.cpp)

// The recording's windows over the program's own (RecordingWindows, which recording_context
// builds from these).
RecordingWindows recording_windows(const fw::App& app);

// Main thread: makes the countdown ahead of a Start over the capture's screen frame, its page
// loaded and drawing while held mapped to one pixel (X11 only; nothing when one is there).
void make_countdown_ahead(const fw::App& app, const platform::OverlayGeometry& frame);
// Main thread: the page of the countdown made ahead listens for its session.
void countdown_ahead_listens(const fw::App& app);

// ---- save (recording_flow_save.cpp)

// Called under the save-jobs lock, so that two changes cannot send their lists out of order: the
// main thread sends the list as it stands, then (`library_changed`) "library-changed".
void publish_save_jobs_locked(const RecordingContext& ctx, bool library_changed);

// A save job ended: drops it and sends the remaining jobs, then "library-changed".
void publish_save_jobs(const RecordingContext& ctx, std::string_view job_id);

struct SaveRequest {
    std::string job_id;
    core::Uuid recording_id;  // the session's: its sections carry it, and so does the item
    std::vector<fs::path> completed;
    std::shared_ptr<RecordingSection> active;
    std::optional<platform::MonitorInfo> toast_monitor;
    std::optional<std::uint32_t> source_pid;
    bool own_window = false;
    bool was_recording = false;
    bool gif = false;
};

// Saves the completed sections alone: (error, the saved item).
std::pair<std::optional<std::string>, std::optional<core::CaptureAsset>> finalize_recording(
    const RecordingContext& ctx, const std::vector<fs::path>& sections, const core::Uuid& recording);

// The save of a stopped recording, on a thread of its own that carries the stop's context.
void recording_save_thread(const RecordingContext& ctx, SaveRequest request);

// Shows and logs the notice of a section that failed (section_failure_notice); its card opens what
// was saved of the recording, if anything.
void report_section_failure(const RecordingContext& ctx, const SectionFailureNotice& notice,
                            const std::optional<platform::MonitorInfo>& monitor,
                            const std::optional<core::CaptureAsset>& saved = std::nullopt);

}  // namespace vexo::recording_flow
