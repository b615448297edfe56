// The save of a stopped recording: its sections merged into one verified MP4, a recovery copy with
// its manifest staged so that a crash or a failed import loses nothing, and the result attached to
// the library as MP4 or, when asked, as GIF with the MP4 as the fallback.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/library/recording_recovery.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/library/library_state.h"

namespace vexo::recording_save {

namespace fs = std::filesystem;

// A save's merged file; in the temporary folder (when the sections folder cannot be made) it is
// "{prefix}{pid}-<uuid>.mp4", which a start removes only once its maker has ended.
inline constexpr std::string_view kMergedRecordingPrefix = "vexo-recording-merged-";

// A GIF made from a video; `path` is a temporary file the save removes after its attach attempt.
struct ConvertedGif {
    fs::path path;
    std::uint32_t width = 0, height = 0;
    std::optional<double> duration_seconds;
};
// The video-to-GIF conversion of the capture flow, as the save needs it: a source video, a cancel
// flag and a progress callback (0..1). Empty: GIF output is unavailable and the MP4 is kept.
using GifConversion = std::function<Result<ConvertedGif, std::string>(
    const fs::path& video, const std::atomic<bool>& cancel, const std::function<void(double)>& progress)>;

struct SaveRequest {
    std::vector<fs::path> segments;  // oldest first
    fs::path output_path;            // where the merged MP4 appears
    bool output_is_gif = false;
    std::optional<core::Uuid> id;  // the recording's id, which its sections carry
    bool merged = false;                                     // out: the merged file exists at output_path
    std::optional<core::PendingRecording> staged_recovery;  // out: the recovery copy made for it
};

struct SavedRecording {
    core::CaptureAsset item;
    bool gif_fell_back_to_mp4 = false;
};

// Merges, stages and attaches; the library item or the error text.
Result<SavedRecording, std::string> merge_recording_segments(SaveRequest& request, LibraryState& state,
                                                             core::RecordingRecoveryLocks& locks,
                                                             const GifConversion& to_gif);

// Links the merged recording into the recovery folder as its copy (copies it across file systems)
// with its manifest; none when staging failed (logged). The merged file is never written again.
// Takes the recovery folder lock.
std::optional<core::PendingRecording> stage_merged_recording(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                                             const fs::path& merged,
                                                             const std::optional<media::MediaInfo>& info,
                                                             std::optional<core::Uuid> id = std::nullopt,
                                                             bool imported_as_copy = false);

// Installs `file` as a new library item; through the staged record (its id and file name) when one
// is given, so that the recovery store recognises the item as this recording.
Result<core::CaptureAsset, std::string> attach_recording_to_library(LibraryState& state, const fs::path& file,
                                                                    const core::PendingRecording* staged,
                                                                    core::AssetKind kind,
                                                                    std::optional<double> duration,
                                                                    std::uint32_t width, std::uint32_t height);

// The whole import of a finished recording, under the recovery import lock: the merged path in the
// temporary folder, the merge and attach, then the clean-up of sections, merged file and recovery
// copy. A failed import whose recovery copy holds the recording is queued for retry. `attached`
// hears of the item as soon as the library holds it, before the clean-up.
enum class ImportFailure { failed, queued_for_retry };
struct ImportError {
    ImportFailure kind;
    std::string message;
};
using Attached = std::function<void(const core::CaptureAsset&)>;
Result<SavedRecording, ImportError> import_finished_recording(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                                              const std::vector<fs::path>& sections,
                                                              bool output_is_gif, const GifConversion& to_gif,
                                                              std::optional<core::Uuid> id = std::nullopt,
                                                              const Attached& attached = {});

// The same from the application: emits "library-changed" when the library took the recording (at
// once, before the clean-up) or its recovery copy now holds it.
Result<SavedRecording, ImportError> import_finished_recording(const fw::App& app,
                                                              const std::vector<fs::path>& sections,
                                                              bool output_is_gif, const GifConversion& to_gif,
                                                              std::optional<core::Uuid> id = std::nullopt);

// The message of a recording that could not be written for want of space, and whether a failure
// text says so.
inline constexpr std::string_view kDiskFull =
    "Could not save the recording: the disk is full. Free some space; Vexo keeps what was recorded and offers it "
    "again at the next start.";
bool is_disk_full(std::string_view text);

// What a start finds of recordings that were killed or left unsaved: each recording whose sections
// are still in the recovery store is finished into a pending recording under its own id, so
// `list_pending_recordings` offers it back; the store's own temporaries and the temporary folder's
// merged files are removed; the sections earlier versions left in the temporary folder are adopted
// too. `recordings` is what `core::find_interrupted_recordings` answered before any recording could
// start. Emits "library-changed" when one was adopted.
void adopt_interrupted_recordings(const fw::App& app, std::vector<core::InterruptedRecording> recordings);

}  // namespace vexo::recording_save
