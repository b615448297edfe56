// The merge of a recording's sections: each section (written as fragments, perhaps cut short by a
// failure or a kill) keeps its whole fragments, and all are joined into one plain MP4 by copying
// their coded samples, each placed after the verified durations before it; the result is checked
// before it is published.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vexo/src/media/linux_media.h"

namespace vexo::media {

struct MergedRecording {
    FinalizedVideo video;
    bool has_audio = false;
    std::size_t sections = 0;  // sections that went into the result
};

// Joins `segments` (oldest first) into `output_path`. Sections that hold no pictures (a missing or
// empty file, a file without a video track or a positive duration) are left out; the others must
// agree in size and audio. Nothing is left at `output_path` on failure; working files are made
// beside it.
MediaResult<MergedRecording> merge_section_files(const std::vector<std::filesystem::path>& segments,
                                                      const std::filesystem::path& output_path);

}  // namespace vexo::media
