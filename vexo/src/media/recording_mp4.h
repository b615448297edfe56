// A structural check of the MP4 files the recorder and the merge write, read from their boxes
// without decoding: the tracks, the picture size, the sound's format and the length. It answers
// in the same words as the full finished-file check, at a fraction of its cost on the Stop path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "vexo/src/media/linux_media.h"

namespace vexo::media {

struct Mp4Layout {
    std::uint32_t video_tracks = 0, audio_tracks = 0, other_tracks = 0;
    bool video_is_h264 = false;
    std::uint32_t width = 0, height = 0;  // of the H.264 sample entry
    bool audio_is_aac = false;
    std::uint32_t audio_rate = 0, audio_channels = 0;
    // From the movie header, or for a fragmented file from its fragment header; 0 when the file
    // was never closed.
    double duration_seconds = 0;
};

// The boxes of `path`: an error for a file that cannot be read or is not an MP4 container.
MediaResult<Mp4Layout> read_mp4_layout(const std::filesystem::path& path);

// The finished-file check of a recording from its boxes: one H.264 track of `size` (any size when
// none), AAC at 48 kHz in stereo as `audio` asks, and a positive length.
MediaResult<FinalizedVideo> check_recording_mp4(const std::filesystem::path& path, std::optional<ExpectedSize> size,
                                                AudioExpectation audio);

}  // namespace vexo::media
