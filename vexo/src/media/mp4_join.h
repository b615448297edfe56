// The join of a recording's sections into one plain MP4 by copying their coded samples: no demuxer,
// muxer, decoder or encoder runs. Each section's fragments (or a plain file's sample tables) are
// read from its boxes, a section cut short by a kill keeping its whole fragments; the result has one
// video and at most one audio track, each with one sample description when the sections were coded
// alike, its index before its data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vexo/src/media/linux_media.h"

namespace vexo::media {

struct Mp4Sample {
    std::uint64_t offset = 0;  // in its file
    std::uint32_t size = 0;
    std::uint32_t duration = 0;  // in its track's timescale
    std::int32_t composition_offset = 0;
    bool sync = true;
};

struct Mp4TrackSamples {
    std::uint32_t id = 0;
    std::string handler;  // "vide", "soun", …
    std::uint32_t timescale = 0;
    std::uint32_t width = 0, height = 0;  // of the sample entry (video)
    std::vector<std::uint8_t> entry;      // the first sample entry, box and all
    // What decoding depends on in that entry: a section coded alike shares the first one's entry.
    std::vector<std::uint8_t> coding;
    std::vector<Mp4Sample> samples;
    std::uint64_t duration() const;
};

// Consecutive samples of one track, contiguous in the file (a fragment's run, a plain file's chunk).
struct Mp4Run {
    std::size_t track = 0, first = 0, count = 0;
};

struct Mp4Samples {
    std::vector<Mp4TrackSamples> tracks;
    std::vector<Mp4Run> runs;  // in the file's order
};

// The samples of `path`: from its sample tables and every fragment whose header and data the file
// holds whole. An error for a file that cannot be read or is not an MP4 container.
MediaResult<Mp4Samples> read_mp4_samples(const std::filesystem::path& path);

struct JoinedMp4 {
    std::uint32_t width = 0, height = 0;
    double duration_seconds = 0;
    std::size_t video_descriptions = 0, audio_descriptions = 0;
};

// Writes `sections` (oldest first, each with one video track and at most one audio track, all alike)
// one after the other into the open, empty file `out`. Each section's sound is cut or stretched at its
// last frame to end with its pictures, so the next section's sound starts with its own pictures.
MediaResult<JoinedMp4> write_joined_mp4(const std::vector<std::filesystem::path>& sections,
                                        const std::vector<Mp4Samples>& samples, int out);

}  // namespace vexo::media
