/*
 * Finds the moov box by stepping over the top-level box headers, loads that box into memory and
 * fills an Mp4Layout from its tracks and duration fields. Boxes that are missing or too short
 * leave the layout's zero and false defaults instead of raising an error. check_recording_mp4 then
 * judges those values, so a half-written file is turned down there, while read_mp4_layout itself
 * fails on read errors and on files that do not start with ftyp.
 */
#include "vexo/src/media/recording_mp4.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

#include "vexo/src/media/mp4_boxes.h"
#include "vexo/src/util/files.h"

namespace vexo::media {
namespace {

using mp4::be16;
using mp4::be32;
using mp4::be64;
using mp4::Box;
using mp4::children;
using mp4::find;
using mp4::read_range;

// Descends from trak through mdia, minf and stbl to the first entry of stsd, with an empty list
// standing in for a missing level. A track without a usable hdlr is not counted at all; one
// without a sample entry is counted, but its format flags stay false.
void read_track(const std::vector<std::uint8_t>& d, const Box& trak, Mp4Layout& layout) {
    const auto track = children(d, trak.body, trak.end);
    const Box* mdia = find(track, "mdia");
    if (!mdia) return;
    const auto media = children(d, mdia->body, mdia->end);
    const Box* hdlr = find(media, "hdlr");
    const Box* minf = find(media, "minf");
    if (!hdlr || hdlr->end - hdlr->body < 12) return;
    // The handler type follows 4 bytes of version and flags and 4 reserved bytes, hence offset 8
    // and the 12-byte minimum above.
    const std::string_view handler(reinterpret_cast<const char*>(&d[hdlr->body + 8]), 4);
    const auto info = minf ? children(d, minf->body, minf->end) : std::vector<Box>{};
    const Box* stbl = find(info, "stbl");
    const auto table = stbl ? children(d, stbl->body, stbl->end) : std::vector<Box>{};
    const Box* stsd = find(table, "stsd");
    // The first sample entry, after the full-box header and the entry count.
    const auto entries = stsd && stsd->end - stsd->body > 8 ? children(d, stsd->body + 8, stsd->end) : std::vector<Box>{};
    const Box* entry = entries.empty() ? nullptr : &entries[0];
    if (handler == "vide") {
        ++layout.video_tracks;
        // Width sits at offset 24 and height at 26, two bytes each, so the entry must hold 28
        // bytes.
        if (entry && entry->type == "avc1" && entry->end - entry->body >= 28) {
            layout.video_is_h264 = true;
            layout.width = be16(&d[entry->body + 24]);
            layout.height = be16(&d[entry->body + 26]);
        }
    } else if (handler == "soun") {
        ++layout.audio_tracks;
        if (entry && entry->type == "mp4a" && entry->end - entry->body >= 28) {
            layout.audio_is_aac = true;
            layout.audio_channels = be16(&d[entry->body + 16]);
            // The rate is a 16.16 fixed-point number; its upper half is the whole hertz, and 48000
            // still fits in 16 bits.
            layout.audio_rate = be16(&d[entry->body + 24]);
        }
    } else {
        ++layout.other_tracks;
    }
}

}  // namespace

MediaResult<Mp4Layout> read_mp4_layout(const std::filesystem::path& path) {
    // With O_NOFOLLOW a symbolic link as the last path component fails to open.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return err(io_error(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return err(io_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The top-level boxes by their headers alone, so the media data is never read.
    std::uint64_t at = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> moov;
    bool first = true;
    while (at + 8 <= size) {
        auto head = TRY(read_range(fd.get(), at, 16));
        if (head.size() < 8) break;
        std::uint64_t box = be32(head.data());
        std::uint64_t header = 8;
        // A 32-bit size of 1 means the real size is in the 8 bytes after the type, and 0 means the
        // box runs to the end of the file.
        if (box == 1 && head.size() == 16) box = be64(head.data() + 8), header = 16;
        else if (box == 0) box = size - at;
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        if (first && type != "ftyp") return err(media_error("The recording is not an MP4 container."));
        first = false;
        // A size smaller than its own header is malformed; going on would make the subtraction
        // below wrap around.
        if (box < header) break;
        // A moov cut short is clamped to the file: at 1000 in a 1500-byte file, a declared 800
        // gives 492 bytes from 1008.
        if (type == "moov") moov = {at + header, std::min(box, size - at) - header};
        if (moov) break;
        at += box;
    }
    // Reached with first still true when the file is too short for one box header, as an empty
    // file is.
    if (first) return err(media_error("The recording is not an MP4 container."));
    Mp4Layout layout;
    // A missing moov, or one above 64 MiB, gives the default layout, which the check rejects for
    // having no video track.
    if (!moov || moov->second > (64u << 20)) return layout;
    const auto d = TRY(read_range(fd.get(), moov->first, moov->second));
    const auto top = children(d, 0, d.size());
    for (const auto& b : top)
        if (b.type == "trak") read_track(d, b, layout);
    std::uint64_t timescale = 0, duration = 0;
    if (const Box* mvhd = find(top, "mvhd"); mvhd && mvhd->end - mvhd->body >= 32) {
        const std::uint8_t* p = &d[mvhd->body];
        // Version 1 has 64-bit creation and modification times before the timescale, version 0 has
        // 32-bit ones, so the offsets differ.
        if (p[0] == 1) timescale = be32(p + 20), duration = be64(p + 24);
        else timescale = be32(p + 12), duration = be32(p + 16);
    }
    if (duration == 0)
        if (const Box* mvex = find(top, "mvex")) {
            const auto extends = children(d, mvex->body, mvex->end);
            if (const Box* mehd = find(extends, "mehd"); mehd && mehd->end - mehd->body >= 8) {
                const std::uint8_t* p = &d[mehd->body];
                duration = p[0] == 1 && mehd->end - mehd->body >= 12 ? be64(p + 4) : be32(p + 4);
            }
        }
    // A timescale of 0 keeps the duration at 0 and avoids the division; 12500 units at 1000 per
    // second give 12.5.
    if (timescale > 0) layout.duration_seconds = static_cast<double>(duration) / static_cast<double>(timescale);
    return layout;
}

MediaResult<FinalizedVideo> check_recording_mp4(const std::filesystem::path& path, std::optional<ExpectedSize> size,
                                                AudioExpectation audio) {
    const Mp4Layout layout = TRY(read_mp4_layout(path));
    // Unless either is accepted, the expectation must match whether there is exactly one audio
    // track. Two tracks would pass as not present here, so the count is tested again below.
    const bool audio_ok = audio == AudioExpectation::either ||
                          (audio == AudioExpectation::present) == (layout.audio_tracks == 1);
    if (layout.video_tracks != 1 || layout.audio_tracks > 1 || layout.other_tracks > 0 || !audio_ok ||
        !layout.video_is_h264)
        return err(media_error("The Linux recording contains unexpected media tracks."));
    if (layout.audio_tracks == 1 && (!layout.audio_is_aac || layout.audio_rate != 48000 || layout.audio_channels != 2))
        return err(media_error("The finalized recording has an invalid AAC audio track."));
    if (layout.width == 0 || layout.height == 0 || (size && (layout.width != size->width || layout.height != size->height)))
        return err(media_error("The finalized recording has invalid dimensions."));
    if (!(layout.duration_seconds > 0)) return err(media_error("The finalized MP4 has no positive duration."));
    return FinalizedVideo{layout.width, layout.height, layout.duration_seconds};
}

}  // namespace vexo::media
