// The recording flow: from the overlay's Record mode to a saved recording. The session's states
// (starting, recording, pausing, paused, resuming, finalizing) live in RecordingState; this
// module keeps its private part, starts and closes sections, stops on request or on failure and
// saves on a thread of its own.
//
// Locks: the recording lock is held only for short checks and updates; sections are started,
// stopped and joined, windows touched and files deleted after it is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/app.h"
#include "vexo/records/recording.h"
#include "vexo/src/capture/recording_context.h"
#include "vexo/src/capture/recording_state.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/media/linux_media_backend.h"
#include "vexo/src/media/linux_media_recorder.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/monitors.h"

namespace vexo {

// One section being recorded: its encoder and the recorder that feeds it.
struct RecordingSection {
    std::optional<media::EncoderHandle> encoder;
    std::unique_ptr<media::CaptureBackend> recorder;
};

struct RecordingDetail {
    records::RecordingOptions options;  // the session options: everything later reads these
    std::optional<platform::DisplayIdentity> display;
    platform::OverlayGeometry frame;  // the display's logical rectangle and scale
    records::RectDto region;          // logical, relative to the display's origin
    std::vector<std::filesystem::path> segment_paths;
    std::shared_ptr<RecordingSection> active_section;
    // The first section, made ready during the countdown and held until it ends, so the recording
    // starts when the countdown ends rather than after its source has warmed up.
    std::shared_ptr<RecordingSection> prepared_section;
    std::optional<platform::MonitorInfo> toast_monitor;
    std::optional<std::uint32_t> source_pid;
    bool own_window_was_active = false;
    bool controls_shown = false;
    bool begin_pending = false;
    records::Uuid start_attempt_id;
};

namespace recording_flow {

std::span<const commands::Command> table();

// Logical rectangles of the control panel's placement.
struct ControlsRect {
    double x = 0, y = 0, width = 0, height = 0;
};
// The panel's rectangle inside `area` (kept an inset from its edges): below, above, right of or
// left of the region, whichever fits first, else inside its lower right corner; a preferred
// position is only pulled back inside.
ControlsRect inset_controls_rect(const ControlsRect& area, const ControlsRect& region,
                                 std::optional<std::pair<double, double>> preferred, double width, double height);
double controls_inset(const ControlsRect& area);
// The panel window's position (signed 32-bit range) and size (unsigned 32-bit range) in physical
// pixels at `scale`, each rounded half away from zero.
struct ControlsPixels {
    double x = 0, y = 0, width = 0, height = 0;
};
ControlsPixels controls_window_pixels(const ControlsRect& rect, double scale);

// The sentence the user sees for a failed start of the recorder (`paused`: while resuming) and of
// the encoder.
std::string user_facing_recording_error(std::string_view text, bool paused);
std::string check_audio_sources(std::string_view text);

// What the user is told when a section fails while recording: what happened (the sound's own
// failure when it was the sound, else that the recording stopped) and what was kept of it.
struct SectionFailureNotice {
    std::string what, kept;
    bool operator==(const SectionFailureNotice&) const = default;
};
SectionFailureNotice section_failure_notice(std::string_view failure, const std::optional<std::string>& save_error,
                                            bool saved);

// The save job's even pixel size of a region side at `scale` (at least 2).
std::int64_t recording_pixel_size(double logical, double scale);
// The video encoder takes no picture narrower or lower than 16 pixels.
inline constexpr std::int64_t kMinRecordingSide = 16;
inline constexpr std::string_view kRegionTooSmall =
    "The selected region is too small to record. Select at least 16 × 16 pixels.";
// Whether a region of that logical size makes a picture the encoder takes at `scale`.
bool recording_region_fits_encoder(double width, double height, double scale);

// The moves of a running session. Each acts only on the session `session` names (any without
// one) in the phase it takes, and answers nothing for another phase: begin from `starting` once
// the countdown ends (an error only when there is no session at all), pause from `recording`,
// resume from `paused`.
// Takes over the overlay's capture session for a recording of `request`'s region and opens its
// countdown; the recording begins when the countdown asks.
Result<void, std::string> start_recording(const RecordingContext& ctx, const records::StartRecordingRequest& request);
Result<void, std::string> begin_recording(const RecordingContext& ctx, std::optional<records::Uuid> session);
Result<void, std::string> pause_recording(const RecordingContext& ctx, std::optional<records::Uuid> session);
Result<void, std::string> resume_recording(const RecordingContext& ctx, std::optional<records::Uuid> session);
// Sizes, places and (first time) shows the control panel; answers its widest width in page pixels.
Result<double, std::string> position_controls(const fw::App& app, double width, double height, double content_scale,
                                              bool preserve_position);

// Stops the recording: `failure_check` set only stops when that session's section has failed;
// `session` set only stops that session, and only once it has started and is not yet finalised.
// A session still starting ends without a save; one recording or paused is handed to its save.
// Never fails.
void stop_recording(const RecordingContext& ctx, std::optional<records::Uuid> failure_check,
                    std::optional<records::Uuid> session);

// Main thread: a window went; the countdown made ahead goes with the overlay it was made for,
// unless a session took it.
void on_recording_window_destroyed(const fw::App& app, const std::string& label);

}  // namespace recording_flow
}  // namespace vexo
