/*
 * Runs the start-up sweeps one after another: configuration folder, autostart entries, export
 * journal, import staging, GIF leftovers, and last a single pass over the temporary folder driven
 * by a table of name forms. No step's outcome decides whether the next one runs.
 */
#include "vexo/src/shell/leftovers.h"

#include "framework/tray.h"
#include "vexo/src/library/export_journal.h"
#include "vexo/src/capture/gif_conversion.h"
#include "vexo/src/library/media_import.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/media/video_export.h"
#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/shortcuts/start_at_login.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/temporary.h"

namespace vexo::leftovers {

void sweep_at_start(const AppPaths& paths) {
    core::sweep_temporaries(paths.config_folder, core::kConfigTemporaryPrefixes);
    start_at_login::sweep_autostart_temporaries();
    export_journal::settle_export_journal();
    media_import::sweep_import_staging();
    gif::sweep_gif_leftovers();
    // Each row gives the prefix and the ending of a leftover's name, some also the count of random
    // characters between them. The prefixes are the owning areas' constants, so a changed prefix
    // is followed here, while a new kind of temporary file needs a row of its own.
    static constexpr core::LeftoverForm kForms[] = {
        {recognition::kOcrHistoryStagingPrefix, ""},
        {recognition::kOcrWorkFolderPrefix, "", core::kRandomNameCharacters, true},
        {fw::kTrayFolderPrefix, "", core::kRandomNameCharacters, true},
        {media::kExportSourcePrefix, ".mp4"},
        {media::kExportResultPrefix, ".mp4", 36},
        {media::kExportFolderPrefix, "", core::kRandomNameCharacters, true},
        {recording_save::kMergedRecordingPrefix, ".mp4", 36},
    };
    core::sweep_leftovers(core::temporary_folder(), kForms);
}

}  // namespace vexo::leftovers
