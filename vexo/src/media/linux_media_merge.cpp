/*
 * Joins the section files of a recording into one MP4. read_section sorts each file into usable,
 * empty or failed, and merge_section_files checks that the usable ones agree, writes the join to a
 * temporary file, checks that file and then publishes it. The first usable section sets the size
 * and the presence of sound that the others must match.
 */
#include "vexo/src/media/linux_media_merge.h"

#include <sys/stat.h>

#include <cmath>

#include "framework/base/log.h"
#include "vexo/src/media/mp4_join.h"
#include "vexo/src/media/recording_mp4.h"

namespace vexo::media {
namespace {

// A section ready for the join, with its samples and what they make.
struct FinishedSection {
    std::filesystem::path path;
    Mp4Samples samples;
    std::uint32_t width = 0, height = 0;
    double duration_seconds = 0;
    bool has_audio = false;
};

// None when the section holds no pictures: a missing or empty file, one without a readable video
// track (killed before its first fragment) or without a positive duration.
MediaResult<std::optional<FinishedSection>> read_section(const std::filesystem::path& section) {
    struct stat st{};
    if (::stat(section.c_str(), &st) != 0) {
        // Only a missing file counts as an empty section here. Another stat failure, such as a
        // denied permission, fails the merge, since leaving the section out would lose pictures
        // that may exist.
        if (errno == ENOENT) return std::optional<FinishedSection>{};
        return err(media_error("Could not read a recording section", io_error(errno)));
    }
    if (st.st_size == 0) return std::optional<FinishedSection>{};
    auto samples = read_mp4_samples(section);
    // An unreadable file is treated like an empty one and the reader's error is dropped; the
    // caller logs which section it leaves out.
    if (!samples) return std::optional<FinishedSection>{};
    FinishedSection out{section, std::move(samples).value()};
    std::uint32_t video = 0, audio = 0, other = 0;
    const Mp4TrackSamples* picture = nullptr;
    for (const auto& track : out.samples.tracks) {
        if (track.handler == "vide") ++video, picture = &track;
        else if (track.handler == "soun") ++audio;
        else ++other;
    }
    // This test comes before the one on track counts, so a file with sound alone is left out,
    // while one with two picture tracks fails the merge.
    if (video == 0) return std::optional<FinishedSection>{};
    if (video != 1 || audio > 1 || other > 0)
        return err(media_error("The Linux recording contains unexpected media tracks."));
    if (picture->samples.empty() || picture->timescale == 0 || picture->duration() == 0)
        return std::optional<FinishedSection>{};
    out.width = picture->width;
    out.height = picture->height;
    out.has_audio = audio == 1;
    // The longest track sets the length. Pictures of 9,000 ticks at 3,000 a second and sound of
    // 144,960 at 48,000 make max(3.00, 3.02) = 3.02 s.
    for (const auto& track : out.samples.tracks)
        if (track.timescale > 0)
            out.duration_seconds =
                std::max(out.duration_seconds, static_cast<double>(track.duration()) / track.timescale);
    return std::optional<FinishedSection>{std::move(out)};
}

}  // namespace

MediaResult<MergedRecording> merge_section_files(const std::vector<std::filesystem::path>& segments,
                                                      const std::filesystem::path& output_path) {
    // A section closed normally is a fragmented file, and one whose recording failed or was killed
    // ends with its last whole fragment. A section that ended before its first picture (paused
    // right after a resume) holds nothing and is left out.
    std::vector<FinishedSection> kept;
    for (const auto& segment : segments) {
        auto finished = TRY(read_section(segment));
        if (!finished) {
            log::warn(kMediaLogTarget, "recording: section {} holds no video frames and is left out of the merge",
                      segment.string());
            continue;
        }
        kept.push_back(std::move(*finished));
    }
    if (kept.empty()) return err(media_error("No recording segments to merge."));

    const FinishedSection& first = kept[0];
    double total_seconds = 0;
    for (const auto& section : kept) {
        if (section.has_audio != first.has_audio)
            return err(media_error("The Linux recording contains unexpected media tracks."));
        if (section.width != first.width || section.height != first.height)
            return err(media_error("The finalized recording has invalid dimensions."));
        total_seconds += section.duration_seconds;
    }
    log::debug(kMediaLogTarget, "recording: {} sections checked", kept.size());

    auto temp_result = TempMediaFile::create(parent_folder(output_path), ".vexo-media-", ".mp4");
    if (!temp_result) return err(media_error("Could not create a temporary media output", std::move(temp_result).error()));
    TempMediaFile temp = std::move(temp_result).value();
    // Both lists are filled in the same order, so an index means the same section in each. The
    // samples are moved out of kept, whose sizes, sound flags and count are still read below.
    std::vector<std::filesystem::path> paths;
    std::vector<Mp4Samples> samples;
    for (auto& section : kept) {
        paths.push_back(section.path);
        samples.push_back(std::move(section.samples));
    }
    auto joined = write_joined_mp4(paths, samples, temp.fd());
    if (!joined) return err(media_error("Could not join the recording sections", std::move(joined).error()));
    log::debug(kMediaLogTarget, "recording: {} sections joined", kept.size());
    // Read from its boxes, as each section was.
    FinalizedVideo merged = TRY(check_recording_mp4(temp.path(), ExpectedSize{first.width, first.height},
                                                    first.has_audio ? AudioExpectation::present : AudioExpectation::absent));
    // A tenth of a second is allowed between the sum and the result: sections of 3.02 s and 2.00 s
    // expect 5.02 s, so 4.95 s passes and 4.90 s fails.
    if (std::fabs(merged.duration_seconds - total_seconds) > 0.1)
        return err(media_error("The merged recording duration does not match its completed segments."));
    auto published = temp.publish(output_path);
    if (!published) {
        MediaError cause = std::move(published).error();
        std::string text = "Could not publish the merged recording: " + cause.message;
        return err(media_error(std::move(text), std::move(cause)));
    }
    return MergedRecording{merged, first.has_audio, kept.size()};
}

}  // namespace vexo::media
