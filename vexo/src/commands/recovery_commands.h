// The pending-recording commands of the library window: list_pending_recordings and
// retry_pending_recordings over the recording-recovery store. Both only try the import lock and
// stand back while a finished recording is being imported.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/library/recording_recovery.h"
#include "vexo/src/library/library_state.h"

namespace vexo::recovery_commands {

std::span<const commands::Command> table();

// The recovery locks of the program (made on first use); the recording save takes `import_lock`
// for the whole import of a finished recording.
core::RecordingRecoveryLocks& recovery_locks(const fw::App& app);

std::string serialize_pending_list(std::span<const std::pair<std::string, double>> list);

// Imports or confirms every pending recording; the number imported, or the first failure.
struct RecoveryOutcome {
    std::uint64_t imported = 0;
    bool handled_any = false;
};
Result<RecoveryOutcome, std::string> recover_pending_recordings(LibraryState& state, core::RecordingRecoveryLocks& locks);

// The completion step: confirms the library item against the proof, marks the manifest imported,
// then removes the copy and the manifest.
Result<void, std::string> finish_pending_recording(LibraryState& state, core::RecordingRecoveryLocks& locks,
                                                   core::PendingRecording& record);

}  // namespace vexo::recovery_commands
