// The recovery store of finished recordings: a byte-identical copy "{id}.mp4" and a manifest
// "{id}.json" in the "Recording Recovery" folder for every recording whose place in the library is
// not yet confirmed, so a recording survives a crash between its final MP4 and the library. Pure
// file work; callers hold the recovery lock (and take locks in the order import, recovery, library).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/library_side.h"
#include "vexo/src/library/library.h"

namespace vexo::core {

using records::PendingRecording;
using records::RecoveryError;

// The two locks of the recovery store. `import_lock` is held by the import of a finished recording
// for its whole duration; `folder_lock` guards the folder and its manifests.
struct RecordingRecoveryLocks {
    std::mutex import_lock;
    std::mutex folder_lock;
};

// The recovery locks of the program (present after setup); the recording save takes `import_lock`
// for the whole import of a finished recording.
RecordingRecoveryLocks& recovery_locks(const fw::App& app);

struct FileProof {
    std::uint64_t byte_len = 0;
    std::string sha256;
};

Result<FileProof, RecoveryError> compute_file_proof(const fs::path& path);
Result<void, RecoveryError> sync_directory(const fs::path& folder);
Result<void, RecoveryError> write_pending_recording(const fs::path& path, std::string_view bytes, bool replace);
Result<void, RecoveryError> write_recovery_manifest(const fs::path& folder, const PendingRecording& record);
Result<void, RecoveryError> validate_pending_recording(const PendingRecording& record, const fs::path& manifest);
std::optional<PendingRecording> load_pending_recording(const fs::path& manifest);
Result<fs::path, RecoveryError> locate_pending_recording(const fs::path& folder, const PendingRecording& record);
Result<fs::path, RecoveryError> verify_pending_recording(const fs::path& folder, const PendingRecording& record);
Result<void, RecoveryError> record_imported_asset(const fs::path& folder, PendingRecording& record, AssetKind kind,
                                                  const fs::path& file);
Result<bool, RecoveryError> imported_copy_matches(const fs::path& folder, const PendingRecording& record,
                                                  AssetKind kind, const fs::path& file);
// `id` names the recording when it has one already (the sections it came from carry it); a new
// random one otherwise. `imported_as_copy`: the library is to take the copy itself as the video, so
// the manifest names it as the import's proof at once and the proof needs no write of its own.
// `link_finished`: `finished` is a working file of the caller's that nothing writes again, on the
// folder's file system; it is linked in as the copy (copied where the file system cannot link).
Result<PendingRecording, RecoveryError> stage_pending_recording(const fs::path& folder, const fs::path& finished,
                                                                std::int64_t width, std::int64_t height,
                                                                std::optional<double> duration,
                                                                std::optional<records::Uuid> id = std::nullopt,
                                                                bool imported_as_copy = false,
                                                                bool link_finished = false);
// Removes what a write killed midway left in the folder: its temporaries, and manifests whose copy
// never got its name. Run at start, before anything else uses the folder.
void sweep_recording_recovery(const fs::path& folder);

// Sections of a recording are written into a folder of the store while they are recorded, so that
// a recording killed midway is found at the next start: "{id}-{nnn}.mp4" once closed, a dotted
// temporary of that name while written.
fs::path recording_sections_folder(const fs::path& folder);
fs::path recording_section_path(const fs::path& folder, const records::Uuid& recording, std::size_t index);
struct InterruptedRecording {
    records::Uuid id;
    std::vector<fs::path> sections;  // in recording order
};
// The recordings whose sections are still in the store, as a start finds them.
std::vector<InterruptedRecording> find_interrupted_recordings(const fs::path& folder);
std::vector<PendingRecording> scan_recording_recovery(const fs::path& folder);
// Milliseconds since the epoch of a file time; the current time when missing or before 1970.
double file_time_millis(std::optional<std::pair<std::int64_t, std::int64_t>> time);
// Removes the copy, then the manifest (gone counts as removed), then syncs the folder.
Result<void, RecoveryError> remove_pending_recording(const fs::path& folder, const PendingRecording& record);

// The completion step, under the recovery lock and then the library lock (it takes both):
// confirms the library item against the proof, marks the manifest imported, then removes the copy
// and the manifest. Shared by the save of a finished recording and the retry of pending ones.
Result<void, std::string> finish_pending_recording(RecordingRecoveryLocks& locks, const fs::path& folder,
                                                   std::mutex& library_mutex, LibraryHandle& library,
                                                   PendingRecording& record);

// The list of pending recordings, unless a recording is being imported (then empty at once).
std::vector<std::pair<std::string, double>> list_pending_recordings_task(RecordingRecoveryLocks& locks,
                                                                         const fs::path& folder);

}  // namespace vexo::core
