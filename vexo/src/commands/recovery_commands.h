// The pending-recording commands of the library window: list_pending_recordings and
// retry_pending_recordings over the recording-recovery store. Both only try the import lock and
// stand back while a finished recording is being imported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/library/recording_recovery.h"
#include "vexo/src/library/library_state.h"

namespace vexo::recovery_commands {

std::span<const commands::Command> table();

std::string serialize_pending_list(std::span<const std::pair<std::string, double>> list);

// The pending recordings the library window offers ({id, createdAt}, in the store's order): those
// the library does not already hold. Empty while a recording is being imported.
std::vector<std::pair<std::string, double>> list_pending_recordings(LibraryState& state,
                                                                    core::RecordingRecoveryLocks& locks);
// Run at start: lets go of the pending recordings the library already holds (a kill late in a
// save, after the index took the item), each proved equal to its copy first. How many went.
std::size_t settle_attached_recordings(LibraryState& state, core::RecordingRecoveryLocks& locks);

// Imports or confirms every pending recording; the number imported, or the first failure.
struct RecoveryOutcome {
    std::uint64_t imported = 0;
    bool handled_any = false;
};
Result<RecoveryOutcome, std::string> recover_pending_recordings(LibraryState& state, core::RecordingRecoveryLocks& locks);

}  // namespace vexo::recovery_commands
