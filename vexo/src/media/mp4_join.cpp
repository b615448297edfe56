/*
 * Joins the MP4 sections of a recording into one file without recoding: the samples' bytes are
 * copied as they are and a new index is written in front of them. read_mp4_samples turns a
 * section's sample tables or movie fragments into one list of samples and runs. write_joined_mp4
 * takes those lists in the same order as the paths, gathers them into one video track and at most
 * one audio track, lays out the chunks, and then writes the index and copies the data. The output
 * tracks point into the caller's lists, which must stay alive and unmoved during the join.
 */
#include "vexo/src/media/mp4_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <optional>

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
using Bytes = std::vector<std::uint8_t>;

MediaError unreadable() { return media_error("The recording section's index could not be read."); }

// Sample entries: the fields before their child boxes.
constexpr std::size_t kVisualEntryFields = 78, kAudioEntryFields = 28;

// An entry's bytes less what describes one section's own bit rate (which a section's muxer writes
// from what it measured), so that sections coded alike compare equal.
Bytes coding_of(const Bytes& entry, std::string_view handler) {
    // The length of the fixed fields depends on the track's kind. An entry of another kind, or one
    // too short for its fields, is returned whole and so compares byte for byte.
    const std::size_t fields = handler == "vide" ? kVisualEntryFields : handler == "soun" ? kAudioEntryFields : 0;
    if (fields == 0 || entry.size() < 8 + fields) return entry;
    Bytes out(entry.begin(), entry.begin() + 8 + static_cast<std::ptrdiff_t>(fields));
    for (const Box& child : children(entry, 8 + fields, entry.size())) {
        // This box holds nothing but buffer size and bit rates, so it is left out of the
        // comparison altogether.
        if (child.type == "btrt") continue;
        const std::size_t start = child.body - 8;
        const std::size_t at = out.size();
        out.insert(out.end(), entry.begin() + static_cast<std::ptrdiff_t>(start),
                   entry.begin() + static_cast<std::ptrdiff_t>(child.end));
        if (child.type != "esds") continue;
        // The elementary stream descriptor (tag 3) holds the decoder configuration (tag 4), whose
        // buffer size and bit rates follow its object and stream type.
        std::size_t p = at + 8 + 4;
        // Steps over a descriptor's tag and its length, which takes one to four bytes, each with
        // the top bit set when another follows: 80 80 80 22 skips four bytes and 22 alone skips
        // one. The length's value is not needed, because the fields wanted come straight after it.
        auto descriptor = [&](std::uint8_t tag) {
            if (p >= out.size() || out[p] != tag) return false;
            ++p;
            for (int i = 0; i < 4 && p < out.size(); ++i)
                if (!(out[p++] & 0x80)) break;
            return p <= out.size();
        };
        if (!descriptor(3) || p + 3 > out.size()) continue;
        // Two bytes of stream number come before the flags. The flags then announce optional
        // fields in a fixed order: a two-byte number of another stream, a URL with its length byte
        // in front, and a two-byte clock reference. All present ones must be passed to reach the
        // decoder configuration.
        const std::uint8_t flags = out[p + 2];
        p += 3;
        if (flags & 0x80) p += 2;
        if ((flags & 0x40) && p < out.size()) p += 1 + out[p];
        if (flags & 0x20) p += 2;
        if (!descriptor(4) || p + 13 > out.size()) continue;
        // The first two of the 13 bytes are the object and stream type and stay. The other 11 are
        // the buffer size (3), the maximum rate (4) and the average rate (4). They are zeroed
        // rather than removed, so the rest keeps its place. Just the comparison copy changes: the
        // entry written to the file keeps its numbers.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(p + 2), out.begin() + static_cast<std::ptrdiff_t>(p + 13), 0);
    }
    return out;
}

// What a sample gets when its fragment gives no value of its own. The values come from the movie
// box, and a track fragment's header may replace them for that fragment.
struct TrackDefaults {
    std::uint32_t duration = 0, size = 0, flags = 0;
};

// The bit marks a sample that is not a sync sample, hence the negation; flags of 0 mean sync.
bool is_sync(std::uint32_t sample_flags) { return !(sample_flags & 0x00010000); }

// A plain file's samples from its sample tables, chunk by chunk.
MediaResult<void> read_sample_tables(const Bytes& d, const std::vector<Box>& table, std::size_t track, Mp4Samples& out) {
    const Box* stsz = find(table, "stsz");
    const Box* stsc = find(table, "stsc");
    const Box* stts = find(table, "stts");
    const Box* stco = find(table, "stco");
    const Box* co64 = find(table, "co64");
    if (!stsz || stsz->size() < 12 || !stsc || stsc->size() < 8 || !stts || stts->size() < 8 || !(stco || co64))
        return {};  // no samples (a fragmented file's empty tables)
    // A size other than 0 here applies to all the samples, and then no table of sizes follows.
    const std::uint32_t constant = be32(&d[stsz->body + 4]);
    const std::uint32_t count = be32(&d[stsz->body + 8]);
    if (count == 0) return {};
    // Checked before the list grows, so a count larger than its own table ends in an error instead
    // of reads beyond the box.
    if (constant == 0 && stsz->size() < 12 + 4ull * count) return err(unreadable());
    auto& samples = out.tracks[track].samples;
    samples.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) samples[i].size = constant ? constant : be32(&d[stsz->body + 12 + 4 * i]);

    // The duration table is run-length coded and the position carries over from entry to entry:
    // (3, 512), (1, 600) gives 512, 512, 512, 600. A table cut short ends the loop, and samples it
    // does not reach keep their initial duration.
    std::size_t at = 0;
    for (std::uint32_t e = 0, n = be32(&d[stts->body + 4]); e < n && 8 + 8ull * e + 8 <= stts->size(); ++e) {
        const std::uint32_t run = be32(&d[stts->body + 8 + 8 * e]), delta = be32(&d[stts->body + 12 + 8 * e]);
        for (std::uint32_t k = 0; k < run && at < count; ++k) samples[at++].duration = delta;
    }
    if (const Box* ctts = find(table, "ctts"); ctts && ctts->size() >= 8) {
        at = 0;
        for (std::uint32_t e = 0, n = be32(&d[ctts->body + 4]); e < n && 8 + 8ull * e + 8 <= ctts->size(); ++e) {
            const std::uint32_t run = be32(&d[ctts->body + 8 + 8 * e]);
            const auto offset = static_cast<std::int32_t>(be32(&d[ctts->body + 12 + 8 * e]));
            for (std::uint32_t k = 0; k < run && at < count; ++k) samples[at++].composition_offset = offset;
        }
    }
    if (const Box* stss = find(table, "stss"); stss && stss->size() >= 8) {
        // When the table exists, just the samples it lists are sync samples, so the marks are
        // cleared first. Its numbers start at 1, and those outside the list of samples are
        // ignored.
        for (auto& s : samples) s.sync = false;
        for (std::uint32_t e = 0, n = be32(&d[stss->body + 4]); e < n && 8 + 4ull * e + 4 <= stss->size(); ++e) {
            const std::uint32_t number = be32(&d[stss->body + 8 + 4 * e]);
            if (number >= 1 && number <= count) samples[number - 1].sync = true;
        }
    }
    // The two offset tables differ in the width of their entries; the 64-bit one is taken when
    // both are there.
    const Box* offsets = co64 ? co64 : stco;
    const std::size_t width = co64 ? 8 : 4;
    const std::uint32_t chunks = be32(&d[offsets->body + 4]);
    if (offsets->size() < 8 + width * chunks) return err(unreadable());
    const std::uint32_t entries = be32(&d[stsc->body + 4]);
    if (stsc->size() < 8 + 12ull * entries) return err(unreadable());
    std::size_t sample = 0;
    // An entry gives the first chunk it applies to and the samples in each chunk, and holds until
    // the next entry's first chunk, or through the last chunk for the final entry. With 3 chunks,
    // the entries (1, 10) and (3, 4) put 10 samples in chunks 1 and 2 and 4 in chunk 3.
    for (std::uint32_t e = 0; e < entries && sample < count; ++e) {
        const std::uint32_t first = be32(&d[stsc->body + 8 + 12 * e]);
        const std::uint32_t per_chunk = be32(&d[stsc->body + 12 + 12 * e]);
        const std::uint32_t last = e + 1 < entries ? be32(&d[stsc->body + 20 + 12 * e]) : chunks + 1;
        for (std::uint32_t chunk = first; chunk < last && chunk <= chunks && sample < count; ++chunk) {
            const std::size_t p = offsets->body + 8 + width * (chunk - 1);
            std::uint64_t offset = co64 ? be64(&d[p]) : be32(&d[p]);
            // The sample count has the last word: a chunk said to hold more than remain is cut to
            // what is left.
            const std::size_t take = std::min<std::size_t>(per_chunk, count - sample);
            out.runs.push_back({track, sample, take});
            // Samples lie back to back inside a chunk, so an offset is the chunk's start plus the
            // sizes before it.
            for (std::size_t k = 0; k < take; ++k, ++sample) {
                samples[sample].offset = offset;
                offset += samples[sample].size;
            }
        }
    }
    // Samples that no chunk holds have no place in the file and are removed.
    samples.resize(sample);
    return {};
}

struct FragmentTrack {
    std::size_t track;
    TrackDefaults defaults;
};

// One movie fragment (its header at `moof`, read into `d`): its samples appended, or false when
// some of its data lies past the end of the file, which a kill left cut short.
bool read_fragment(const Bytes& d, std::uint64_t moof, std::uint64_t file_size,
                   const std::map<std::uint32_t, FragmentTrack>& tracks, Mp4Samples& out) {
    struct Pending {
        std::size_t track;
        Mp4Sample sample;
    };
    // Samples and runs collect here first and reach the result at the very end, so a return of
    // false leaves no part of the fragment behind.
    std::vector<Pending> pending;
    std::vector<Mp4Run> runs;
    std::uint64_t previous_end = moof;
    for (const Box& traf : children(d, 0, d.size())) {
        if (traf.type != "traf") continue;
        const auto parts = children(d, traf);
        const Box* tfhd = find(parts, "tfhd");
        if (!tfhd || tfhd->size() < 8) return false;
        const std::uint32_t flags = be32(&d[tfhd->body]) & 0xffffff;
        auto known = tracks.find(be32(&d[tfhd->body + 4]));
        if (known == tracks.end()) return false;
        TrackDefaults defaults = known->second.defaults;
        std::size_t p = tfhd->body + 8;
        // Reads the next optional header field and moves past it. The fields have a fixed order
        // and are present only when their flag is set, so the calls below must keep their order,
        // and even an unused field has to be read.
        auto field = [&](std::size_t bytes) -> std::optional<std::uint64_t> {
            if (p + bytes > tfhd->end) return std::nullopt;
            const std::uint64_t v = bytes == 8 ? be64(&d[p]) : be32(&d[p]);
            p += bytes;
            return v;
        };
        // Where the data offsets count from: the fragment's own start when the flag says so,
        // otherwise the end of the previous track's data, which for the first track is again the
        // fragment's start. An explicit base in the header replaces either.
        std::uint64_t base = (flags & 0x020000) ? moof : previous_end;
        if (flags & 0x01) {
            auto v = field(8);
            if (!v) return false;
            base = *v;
        }
        if (flags & 0x02 && !field(4)) return false;
        if (flags & 0x08) defaults.duration = static_cast<std::uint32_t>(field(4).value_or(defaults.duration));
        if (flags & 0x10) defaults.size = static_cast<std::uint32_t>(field(4).value_or(defaults.size));
        if (flags & 0x20) defaults.flags = static_cast<std::uint32_t>(field(4).value_or(defaults.flags));
        std::uint64_t next = base;
        for (const Box& trun : parts) {
            if (trun.type != "trun" || trun.size() < 8) continue;
            const std::uint32_t tf = be32(&d[trun.body]) & 0xffffff;
            const std::uint32_t count = be32(&d[trun.body + 4]);
            std::size_t q = trun.body + 8;
            if (tf & 0x01) {
                if (q + 4 > trun.end) return false;
                // The offset is signed and relative to the base. A run without one continues where
                // the previous run of this track ended.
                next = base + static_cast<std::int64_t>(static_cast<std::int32_t>(be32(&d[q])));
                q += 4;
            }
            std::optional<std::uint32_t> first_flags;
            if (tf & 0x04) {
                if (q + 4 > trun.end) return false;
                first_flags = be32(&d[q]);
                q += 4;
            }
            // Each of the four flags adds one 32-bit field per sample (duration, size, flags,
            // composition offset), so flags of 0x300 mean 8 bytes. Checking the whole run here
            // lets the loop below read without testing each field.
            const std::size_t per_sample = 4u * (((tf >> 8) & 1) + ((tf >> 9) & 1) + ((tf >> 10) & 1) + ((tf >> 11) & 1));
            if (per_sample * count > trun.end - q) return false;
            // The index the run's first sample will have once the pending ones are appended: those
            // already in the result plus those waiting for the same track.
            const std::size_t first = out.tracks[known->second.track].samples.size() +
                                      static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), [&](const Pending& s) {
                                          return s.track == known->second.track;
                                      }));
            for (std::uint32_t i = 0; i < count; ++i) {
                Mp4Sample s;
                s.duration = (tf & 0x100) ? be32(&d[q]) : defaults.duration;
                q += (tf & 0x100) ? 4 : 0;
                s.size = (tf & 0x200) ? be32(&d[q]) : defaults.size;
                q += (tf & 0x200) ? 4 : 0;
                // A sample's own flags win, then the first-sample flags for the run's first one,
                // then the defaults.
                std::uint32_t sample_flags = i == 0 && first_flags ? *first_flags : defaults.flags;
                if (tf & 0x400) sample_flags = be32(&d[q]), q += 4;
                if (tf & 0x800) s.composition_offset = static_cast<std::int32_t>(be32(&d[q])), q += 4;
                s.sync = is_sync(sample_flags);
                s.offset = next;
                next += s.size;
                // One sample beyond the end of the file rejects the whole fragment, so the tracks
                // are not left with different amounts of it.
                if (next > file_size) return false;
                pending.push_back({known->second.track, s});
            }
            // An empty run is not recorded, because the final sort looks up the first sample of
            // each run.
            if (count) runs.push_back({known->second.track, first, count});
        }
        previous_end = next;
    }
    for (auto& p : pending) out.tracks[p.track].samples.push_back(p.sample);
    out.runs.insert(out.runs.end(), runs.begin(), runs.end());
    return true;
}

}  // namespace

std::uint64_t Mp4TrackSamples::duration() const {
    std::uint64_t sum = 0;
    for (const auto& s : samples) sum += s.duration;
    return sum;
}

// Walks the top-level boxes and reads into memory just the movie box and the fragment headers;
// media data is passed over by its size. Damage after the movie box ends the walk and keeps what
// was read before it, while an unreadable index or a failing read is an error. A symbolic link as
// the last part of the path is refused.
MediaResult<Mp4Samples> read_mp4_samples(const std::filesystem::path& path) {
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return err(io_error(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return err(io_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    Mp4Samples out;
    // Keyed by the track number that fragments use. The movie box fills it, which is why fragments
    // count only after that box.
    std::map<std::uint32_t, FragmentTrack> tracks;
    bool first = true, have_moov = false;
    for (std::uint64_t at = 0; at + 8 <= size;) {
        // Sixteen bytes cover a header with a 64-bit size. Near the end of the file fewer may come
        // back, and 8 are enough for the short form.
        auto head = TRY(mp4::read_range(fd.get(), at, 16));
        if (head.size() < 8) break;
        std::uint64_t box = be32(head.data());
        std::uint64_t header = 8;
        // A size of 1 means the real one follows as 64 bits, and 0 means the box reaches to the
        // end of the file.
        if (box == 1 && head.size() == 16) box = be64(head.data() + 8), header = 16;
        else if (box == 0) box = size - at;
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        if (first && type != "ftyp") return err(media_error("The recording is not an MP4 container."));
        first = false;
        if (box < header || box > size - at) break;  // cut short: what follows is not whole
        if (type == "moov") {
            // The box is loaded whole, so its size is capped at 64 MiB before memory is taken for
            // it.
            if (box > (64u << 20)) return err(unreadable());
            const Bytes d = TRY(mp4::read_range(fd.get(), at + header, box - header));
            const auto top = children(d, 0, d.size());
            std::map<std::uint32_t, TrackDefaults> defaults;
            // The defaults are gathered before the tracks, wherever they stand in the box, because
            // each track looks up its own below. A track without any gets zeros.
            if (const Box* mvex = find(top, "mvex"))
                for (const Box& trex : children(d, *mvex))
                    if (trex.type == "trex" && trex.size() >= 24)
                        defaults[be32(&d[trex.body + 4])] = {be32(&d[trex.body + 12]), be32(&d[trex.body + 16]),
                                                             be32(&d[trex.body + 20])};
            for (const Box& trak : top) {
                if (trak.type != "trak") continue;
                const auto t = children(d, trak);
                const Box* tkhd = find(t, "tkhd");
                const Box* mdia = find(t, "mdia");
                if (!tkhd || !mdia || tkhd->size() < 24) continue;
                Mp4TrackSamples track;
                // Version 1 stores the two times before this field in 64 bits: 4 + 8 + 8 puts it
                // at 20, against 4 + 4 + 4 = 12 in version 0. The timescale below sits at the same
                // two places in its box.
                track.id = be32(&d[tkhd->body + (d[tkhd->body] == 1 ? 20 : 12)]);
                const auto media = children(d, *mdia);
                const Box* mdhd = find(media, "mdhd");
                const Box* hdlr = find(media, "hdlr");
                const Box* minf = find(media, "minf");
                if (!mdhd || mdhd->size() < 24 || !hdlr || hdlr->size() < 12 || !minf) continue;
                track.timescale = be32(&d[mdhd->body + (d[mdhd->body] == 1 ? 20 : 12)]);
                track.handler.assign(reinterpret_cast<const char*>(&d[hdlr->body + 8]), 4);
                const auto info = children(d, *minf);
                const Box* stbl = find(info, "stbl");
                if (!stbl) continue;
                const auto table = children(d, *stbl);
                const Box* stsd = find(table, "stsd");
                if (!stsd || stsd->size() < 16) continue;
                // The entries start after the version, flags and count. The first entry describes
                // the whole track here; further ones are not read.
                const auto entries = children(d, stsd->body + 8, stsd->end);
                if (entries.empty()) continue;
                track.entry.assign(d.begin() + static_cast<std::ptrdiff_t>(entries[0].body - 8),
                                   d.begin() + static_cast<std::ptrdiff_t>(entries[0].end));
                track.coding = coding_of(track.entry, track.handler);
                if (track.handler == "vide" && track.entry.size() >= 8 + kVisualEntryFields) {
                    track.width = be16(&track.entry[8 + 24]);
                    track.height = be16(&track.entry[8 + 26]);
                }
                const std::size_t index = out.tracks.size();
                // The track must be in the list before its tables are read, since
                // read_sample_tables fills it by index.
                tracks[track.id] = {index, defaults[track.id]};
                out.tracks.push_back(std::move(track));
                TRY(read_sample_tables(d, table, index, out));
            }
            have_moov = true;
        } else if (type == "moof" && have_moov) {
            // An oversized fragment header ends the walk instead of failing it, so the earlier
            // fragments remain usable.
            if (box > (16u << 20)) break;
            const Bytes d = TRY(mp4::read_range(fd.get(), at + header, box - header));
            if (!read_fragment(d, at, size, tracks, out)) break;
        }
        at += box;
    }
    // Still set when the file is shorter than one box header, as an empty file is.
    if (first) return err(media_error("The recording is not an MP4 container."));
    // The runs in the file's order: a plain file lists its chunks track by track.
    std::stable_sort(out.runs.begin(), out.runs.end(), [&](const Mp4Run& a, const Mp4Run& b) {
        return out.tracks[a.track].samples[a.first].offset < out.tracks[b.track].samples[b.first].offset;
    });
    // A file whose movie box is not there whole gives a result without tracks, not an error;
    // write_joined_mp4 then refuses it for having no video.
    return out;
}

namespace {

// Builds nested boxes in memory. open leaves four bytes for the size and returns where the box
// starts, and close fills them in from the bytes written since. A box must therefore be closed
// after everything inside it and before anything that follows it.
class BoxWriter {
public:
    std::size_t open(const char* type) {
        const std::size_t at = bytes_.size();
        u32(0);
        bytes_.insert(bytes_.end(), type, type + 4);
        return at;
    }
    std::size_t open_full(const char* type, std::uint8_t version, std::uint32_t flags) {
        const std::size_t at = open(type);
        u32((std::uint32_t(version) << 24) | flags);
        return at;
    }
    void close(std::size_t at) {
        // The size is 32 bits wide, so this suits the index boxes; the header of the media data,
        // which may need 64 bits, is written by hand in write_joined_mp4.
        const auto size = static_cast<std::uint32_t>(bytes_.size() - at);
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { u8(static_cast<std::uint8_t>(v >> 8)), u8(static_cast<std::uint8_t>(v)); }
    void u32(std::uint32_t v) { u16(static_cast<std::uint16_t>(v >> 16)), u16(static_cast<std::uint16_t>(v)); }
    void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v >> 32)), u32(static_cast<std::uint32_t>(v)); }
    // A 32- or 64-bit field as the box's version says.
    void sized(std::uint64_t v, bool wide) { wide ? u64(v) : u32(static_cast<std::uint32_t>(v)); }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    // The identity transform: 1.0 is 0x00010000 in 16.16 fixed point, and the last value is 1.0 in
    // 2.30.
    void matrix() {
        for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// `value` in `from` units as `to` units, rounded to the nearest.
std::uint64_t rescale(std::uint64_t value, std::uint32_t from, std::uint32_t to) {
    // The product is formed in 128 bits so that long durations cannot overflow it. 1024 units at
    // 44,100 are 1114.56 at 48,000 and become 1115. A source scale of 0 returns the value as it
    // is, which avoids the division.
    if (from == to || from == 0) return value;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(value) * to + from / 2) / from);
}

// A contiguous piece of one section's file. source is its place there; offset, its place in the
// joined file, stays 0 until the size of the index is known.
struct OutChunk {
    std::size_t section;
    std::uint64_t source = 0, bytes = 0, offset = 0;
    std::uint32_t samples = 0, description = 1;
};

// One track of the joined file, gathered over all sections in its own timescale. sizes, durations
// and composition_offsets have one element per sample and must grow together.
struct OutTrack {
    std::string handler;
    std::uint32_t timescale = 0, width = 0, height = 0;
    std::vector<const Mp4TrackSamples*> descriptions;  // the entry of each, 1-based in the file
    std::vector<std::uint32_t> sizes, durations;
    std::vector<std::int32_t> composition_offsets;
    std::vector<std::uint32_t> sync;  // 1-based numbers of the sync samples
    std::vector<OutChunk> chunks;
    std::uint64_t duration = 0;

    std::uint32_t description_of(const Mp4TrackSamples& t) {
        // Entries are compared without their bit rates, so sections coded alike share one
        // description, and the first section's entry stands for them. A new coding is added at the
        // end, and the number returned counts from 1.
        for (std::size_t i = 0; i < descriptions.size(); ++i)
            if (descriptions[i]->coding == t.coding) return static_cast<std::uint32_t>(i + 1);
        descriptions.push_back(&t);
        return static_cast<std::uint32_t>(descriptions.size());
    }
};

// Run-length entries of `values` as (count, value).
template <typename T>
std::vector<std::pair<std::uint32_t, T>> runs_of(const std::vector<T>& values) {
    std::vector<std::pair<std::uint32_t, T>> out;
    for (const T& v : values) {
        if (!out.empty() && out.back().second == v) ++out.back().first;
        else out.emplace_back(1, v);
    }
    return out;
}

void write_track(BoxWriter& w, const OutTrack& t, std::uint32_t id, std::uint32_t movie_timescale, std::uint64_t now,
                 bool wide_offsets) {
    // The track header counts in the movie's timescale and the media header in the track's own, so
    // the same length is written twice in different units.
    const std::uint64_t movie_duration = rescale(t.duration, t.timescale, movie_timescale);
    const bool video = t.handler == "vide";
    const std::size_t trak = w.open("trak");
    {
        // Times and duration share the box's version, so one value above 32 bits widens all of
        // them.
        const bool wide = movie_duration > kMax32 || now > kMax32;
        const std::size_t tkhd = w.open_full("tkhd", wide ? 1 : 0, 0x000003);  // enabled, in the movie
        w.sized(now, wide), w.sized(now, wide);
        w.u32(id), w.u32(0);
        w.sized(movie_duration, wide);
        w.zeros(8);
        w.u16(0), w.u16(0);  // layer, alternate group
        w.u16(video ? 0 : 0x0100), w.u16(0);
        w.matrix();
        // Width and height are 16.16 fixed point: 1920 is written as 0x07800000.
        w.u32(video ? t.width << 16 : 0), w.u32(video ? t.height << 16 : 0);
        w.close(tkhd);
    }
    const std::size_t mdia = w.open("mdia");
    {
        const bool wide = t.duration > kMax32 || now > kMax32;
        const std::size_t mdhd = w.open_full("mdhd", wide ? 1 : 0, 0);
        w.sized(now, wide), w.sized(now, wide);
        w.u32(t.timescale);
        w.sized(t.duration, wide);
        w.u16(0x55c4), w.u16(0);  // "und"
        w.close(mdhd);
        const std::size_t hdlr = w.open_full("hdlr", 0, 0);
        w.u32(0);
        for (char c : t.handler) w.u8(static_cast<std::uint8_t>(c));
        w.zeros(12);
        for (char c : std::string_view(video ? "VideoHandler" : "SoundHandler")) w.u8(static_cast<std::uint8_t>(c));
        w.u8(0);
        w.close(hdlr);
    }
    const std::size_t minf = w.open("minf");
    if (video) {
        const std::size_t vmhd = w.open_full("vmhd", 0, 1);
        w.zeros(8);
        w.close(vmhd);
    } else {
        const std::size_t smhd = w.open_full("smhd", 0, 0);
        w.zeros(4);
        w.close(smhd);
    }
    const std::size_t dinf = w.open("dinf");
    const std::size_t dref = w.open_full("dref", 0, 0);
    w.u32(1);
    w.close(w.open_full("url ", 0, 1));  // the data is in this file
    w.close(dref);
    w.close(dinf);
    const std::size_t stbl = w.open("stbl");
    {
        const std::size_t stsd = w.open_full("stsd", 0, 0);
        w.u32(static_cast<std::uint32_t>(t.descriptions.size()));
        // The order must stay that of description_of, because the chunks refer to entries by their
        // position.
        for (const auto* d : t.descriptions) w.append(d->entry);
        w.close(stsd);

        const auto durations = runs_of(t.durations);
        const std::size_t stts = w.open_full("stts", 0, 0);
        w.u32(static_cast<std::uint32_t>(durations.size()));
        for (auto [count, delta] : durations) w.u32(count), w.u32(delta);
        w.close(stts);

        // Without this table decoding and display times are equal, so it is left out when all
        // offsets are 0. Version 1 is what makes the offsets signed.
        if (std::any_of(t.composition_offsets.begin(), t.composition_offsets.end(), [](std::int32_t v) { return v != 0; })) {
            const auto offsets = runs_of(t.composition_offsets);
            const bool negative = std::any_of(offsets.begin(), offsets.end(), [](auto& r) { return r.second < 0; });
            const std::size_t ctts = w.open_full("ctts", negative ? 1 : 0, 0);
            w.u32(static_cast<std::uint32_t>(offsets.size()));
            for (auto [count, offset] : offsets) w.u32(count), w.u32(static_cast<std::uint32_t>(offset));
            w.close(ctts);
        }
        // A missing table means that each sample is a sync sample, which holds for the audio track
        // by construction. It is written as soon as one sample is not.
        if (t.sync.size() != t.sizes.size()) {
            const std::size_t stss = w.open_full("stss", 0, 0);
            w.u32(static_cast<std::uint32_t>(t.sync.size()));
            for (std::uint32_t n : t.sync) w.u32(n);
            w.close(stss);
        }

        std::vector<std::pair<std::uint32_t, std::uint32_t>> per_chunk;  // (samples, description)
        for (const auto& c : t.chunks) per_chunk.emplace_back(c.samples, c.description);
        const std::size_t stsc = w.open_full("stsc", 0, 0);
        std::vector<std::size_t> firsts;
        // An entry is needed only where the sample count or the description changes. Chunks of
        // (30, 1), (30, 1), (12, 1), (30, 2) give entries for chunks 1, 3 and 4.
        for (std::size_t i = 0; i < per_chunk.size(); ++i)
            if (i == 0 || per_chunk[i] != per_chunk[i - 1]) firsts.push_back(i);
        w.u32(static_cast<std::uint32_t>(firsts.size()));
        for (std::size_t i : firsts)
            w.u32(static_cast<std::uint32_t>(i + 1)), w.u32(per_chunk[i].first), w.u32(per_chunk[i].second);
        w.close(stsc);

        const std::size_t stsz = w.open_full("stsz", 0, 0);
        // The 0 says that the sizes differ and that the table follows.
        w.u32(0), w.u32(static_cast<std::uint32_t>(t.sizes.size()));
        for (std::uint32_t s : t.sizes) w.u32(s);
        w.close(stsz);

        const std::size_t stco = w.open_full(wide_offsets ? "co64" : "stco", 0, 0);
        w.u32(static_cast<std::uint32_t>(t.chunks.size()));
        for (const auto& c : t.chunks) w.sized(c.offset, wide_offsets);
        w.close(stco);
    }
    w.close(stbl);
    w.close(minf);
    w.close(mdia);
    w.close(trak);
}

// `now` in seconds since 1904, as the format counts them.
Bytes movie_box(const std::vector<OutTrack>& tracks, std::uint32_t movie_timescale, bool wide_offsets,
                std::uint64_t now) {
    std::uint64_t duration = 0;
    // The movie lasts as long as its longest track, compared in the movie's units.
    for (const auto& t : tracks) duration = std::max(duration, rescale(t.duration, t.timescale, movie_timescale));
    BoxWriter w;
    const std::size_t moov = w.open("moov");
    const bool wide = duration > kMax32 || now > kMax32;
    const std::size_t mvhd = w.open_full("mvhd", wide ? 1 : 0, 0);
    w.sized(now, wide), w.sized(now, wide);
    w.u32(movie_timescale);
    w.sized(duration, wide);
    w.u32(0x00010000), w.u16(0x0100), w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(static_cast<std::uint32_t>(tracks.size() + 1));
    w.close(mvhd);
    for (std::size_t i = 0; i < tracks.size(); ++i)
        write_track(w, tracks[i], static_cast<std::uint32_t>(i + 1), movie_timescale, now, wide_offsets);
    w.close(moov);
    return w.bytes();
}

Bytes file_type_box() {
    BoxWriter w;
    const std::size_t ftyp = w.open("ftyp");
    // Four bytes of each string are copied by count, since the second one begins with zero bytes
    // and would end at once as a C string.
    for (const char* brand : {"isom", "\0\0\2\0", "isom", "iso2", "avc1", "mp41"})
        for (int i = 0; i < 4; ++i) w.u8(static_cast<std::uint8_t>(brand[i]));
    w.close(ftyp);
    return w.bytes();
}

MediaResult<void> write_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing is reported as an I/O error; retrying it could loop forever.
        // Short writes simply go on from where they stopped.
        if (n <= 0) return err(io_error(n < 0 ? errno : EIO));
        data += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Copies in the kernel where it can (sharing the blocks on file systems that do), through a buffer
// where it cannot.
MediaResult<void> copy_range(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t length) {
    while (length > 0) {
        // The kernel call advances these copies; the function's own positions move below, by what
        // was really copied.
        auto in_at = static_cast<off64_t>(from), out_at = static_cast<off64_t>(to);
        const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, length, 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean that the kernel cannot copy between these two files. Leaving the loop
        // keeps the progress made, and the buffer below takes over at the same position.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (n < 0) return err(io_error(errno));
        if (n == 0) return err(media_error("A recording section ended before its samples."));
        from += static_cast<std::uint64_t>(n), to += static_cast<std::uint64_t>(n), length -= static_cast<std::uint64_t>(n);
    }
    // At most 1 MiB, and empty when the kernel copied everything, in which case the loop below
    // does not run.
    Bytes buffer(std::min<std::uint64_t>(length, 1u << 20));
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        auto got = TRY(mp4::read_range(in, from, want));
        // read_range returns fewer bytes only at the end of the file, so a short result means that
        // the section no longer holds what its index promised.
        if (got.size() != want) return err(media_error("A recording section ended before its samples."));
        TRY(write_all(out, got.data(), got.size(), to));
        from += want, to += want, length -= want;
    }
    return {};
}

}  // namespace

MediaResult<JoinedMp4> write_joined_mp4(const std::vector<std::filesystem::path>& sections,
                                        const std::vector<Mp4Samples>& samples, int out) {
    if (sections.empty() || sections.size() != samples.size()) return err(media_error("No recording segments to merge."));
    std::vector<OutTrack> tracks(1);
    std::vector<std::size_t> video_of, audio_of;
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    for (const auto& section : samples) {
        std::size_t video = kNone, audio = kNone, others = 0;
        for (std::size_t i = 0; i < section.tracks.size(); ++i) {
            const auto& handler = section.tracks[i].handler;
            if (handler == "vide" && video == kNone) video = i;
            else if (handler == "soun" && audio == kNone) audio = i;
            else ++others;
        }
        // Each section needs a video track, may have one audio track and nothing else, and
        // timescales must not be 0. Sections must also agree with the first on having sound: one
        // silent section among others with sound is refused.
        if (video == kNone || others > 0 || section.tracks[video].timescale == 0 ||
            (audio != kNone && section.tracks[audio].timescale == 0) ||
            (!audio_of.empty() && (audio == kNone) != (audio_of[0] == kNone)))
            return err(media_error("The Linux recording contains unexpected media tracks."));
        video_of.push_back(video);
        audio_of.push_back(audio);
    }
    // The first section sets the picture size and the timescales of the output; later sections are
    // converted to its units.
    const Mp4TrackSamples& first_video = samples[0].tracks[video_of[0]];
    tracks[0].handler = "vide";
    tracks[0].timescale = first_video.timescale;
    tracks[0].width = first_video.width;
    tracks[0].height = first_video.height;
    const bool has_audio = audio_of[0] != kNone;
    if (has_audio) {
        tracks.emplace_back();
        tracks[1].handler = "soun";
        tracks[1].timescale = samples[0].tracks[audio_of[0]].timescale;
    }

    for (std::size_t s = 0; s < samples.size(); ++s) {
        const auto& section = samples[s];
        const bool last = s + 1 == samples.size();
        // How many samples of each of the section's tracks go in, and at what durations.
        std::vector<std::size_t> kept(section.tracks.size(), 0);
        std::vector<std::size_t> out_track(section.tracks.size(), 0);
        std::vector<std::uint32_t> description(section.tracks.size(), 1);
        {
            const auto& v = section.tracks[video_of[s]];
            OutTrack& t = tracks[0];
            description[video_of[s]] = t.description_of(v);
            std::uint64_t in = 0;
            for (const auto& sample : v.samples) {
                // The sample's start and end are rounded and then subtracted, so rounding errors
                // do not add up. Three samples of 1 unit at 30 become 3, 4 and 3 at 100, which is
                // 10 in total; rounding each alone would give 9.
                const std::uint64_t start = rescale(in, v.timescale, t.timescale);
                in += sample.duration;
                t.durations.push_back(static_cast<std::uint32_t>(rescale(in, v.timescale, t.timescale) - start));
                const std::int64_t offset = sample.composition_offset;
                // The magnitude is converted and the sign put back, because rescale works on
                // unsigned values.
                const auto magnitude = static_cast<std::int64_t>(
                    rescale(static_cast<std::uint64_t>(offset < 0 ? -offset : offset), v.timescale, t.timescale));
                t.composition_offsets.push_back(static_cast<std::int32_t>(offset < 0 ? -magnitude : magnitude));
                t.sizes.push_back(sample.size);
                // Taken after the size was added, so it is the sample's number counted from 1
                // across all the sections so far.
                if (sample.sync) t.sync.push_back(static_cast<std::uint32_t>(t.sizes.size()));
                t.duration += t.durations.back();
            }
            kept[video_of[s]] = v.samples.size();
        }
        if (has_audio) {
            const auto& a = section.tracks[audio_of[s]];
            OutTrack& t = tracks[1];
            out_track[audio_of[s]] = 1;
            description[audio_of[s]] = t.description_of(a);
            // The sound ends with the section's pictures, to the nearest of its frames: the next
            // section's sound then starts with its own first picture.
            const std::uint64_t end = rescale(tracks[0].duration, tracks[0].timescale, t.timescale);
            std::uint64_t in = 0;
            for (const auto& sample : a.samples) {
                const std::uint64_t start = rescale(in, a.timescale, t.timescale);
                const std::uint64_t duration = rescale(in + sample.duration, a.timescale, t.timescale) - start;
                // A frame goes in when at least half of it fits. With pictures ending at 48,000
                // and frames of 1024, the frame at 47,104 stays and ends at 48,128, and the next
                // is dropped. The comparison uses totals since the start, so the overshoot of 128
                // is made up in the next section instead of growing. The last section keeps all
                // its sound.
                if (!last && t.duration + duration / 2 > end) break;
                in += sample.duration;
                t.durations.push_back(static_cast<std::uint32_t>(duration));
                t.composition_offsets.push_back(0);
                t.sizes.push_back(sample.size);
                t.sync.push_back(static_cast<std::uint32_t>(t.sizes.size()));
                t.duration += duration;
                ++kept[audio_of[s]];
            }
            // A section whose sound stopped short: its last frame lasts until its pictures end.
            if (!last && t.duration < end && !t.durations.empty() && end - t.duration <= kMax32 - t.durations.back()) {
                // When this section contributed no sound at all, the frame stretched is the last
                // one of an earlier section. The condition above keeps the sum within 32 bits.
                t.durations.back() += static_cast<std::uint32_t>(end - t.duration);
                t.duration = end;
            }
        }
        for (const Mp4Run& run : section.runs) {
            const auto& track = section.tracks[run.track];
            if (run.track != video_of[s] && run.track != audio_of[s]) continue;
            // The samples kept are the first ones of the track, so a run is cut at that number:
            // with 47 kept, a run of 10 starting at 40 gives 7, and one starting at 47 or later
            // gives none.
            const std::size_t count = run.first >= kept[run.track] ? 0 : std::min(run.count, kept[run.track] - run.first);
            if (count == 0) continue;
            OutChunk chunk{s, track.samples[run.first].offset, 0, 0, 0, description[run.track]};
            for (std::size_t i = run.first; i < run.first + count; ++i) {
                // A chunk has one offset for all its samples, so it may hold only bytes that
                // follow each other directly in the source.
                if (track.samples[i].offset != chunk.source + chunk.bytes) {
                    // Not contiguous after all: a chunk of its own from here.
                    tracks[out_track[run.track]].chunks.push_back(chunk);
                    chunk = OutChunk{s, track.samples[i].offset, 0, 0, 0, description[run.track]};
                }
                chunk.bytes += track.samples[i].size;
                ++chunk.samples;
            }
            tracks[out_track[run.track]].chunks.push_back(chunk);
        }
    }
    if (tracks[0].sizes.empty()) return err(media_error("No recording segments to merge."));

    // The index first, then the samples in the order they were recorded.
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (track, chunk)
    std::uint64_t data_bytes = 0;
    {
        // Chunks were added section by section, so one position per track is enough to pick out
        // those of the current section.
        std::vector<std::size_t> next(tracks.size(), 0);
        for (std::size_t s = 0; s < sections.size(); ++s) {
            // Chunks of one section go out in their file's order, which the runs kept.
            std::vector<std::pair<std::uint64_t, std::pair<std::size_t, std::size_t>>> here;
            for (std::size_t t = 0; t < tracks.size(); ++t)
                for (; next[t] < tracks[t].chunks.size() && tracks[t].chunks[next[t]].section == s; ++next[t])
                    here.push_back({tracks[t].chunks[next[t]].source, {t, next[t]}});
            // Sorting by the place in the source keeps sound and pictures interleaved as the
            // section had them, and lets the copy read each section front to back.
            std::stable_sort(here.begin(), here.end(), [](auto& a, auto& b) { return a.first < b.first; });
            for (auto& [source, at] : here) {
                order.push_back(at);
                data_bytes += tracks[at.first].chunks[at.second].bytes;
            }
        }
    }
    const Bytes ftyp = file_type_box();
    const std::uint32_t movie_timescale = tracks[0].timescale;
    // Chunk offsets count from the start of the file, so 64 MiB are allowed for the index ahead of
    // the samples. The choice is made before measuring because it changes the width of each
    // offset.
    const bool wide = data_bytes + (64u << 20) > kMax32;
    // Measured first, then written with the chunks' offsets: the same fields, so the same size.
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr)) + 2'082'844'800ULL;
    const std::size_t movie_size = movie_box(tracks, movie_timescale, wide, now).size();
    const std::size_t mdat_header = wide ? 16 : 8;
    std::uint64_t at = ftyp.size() + movie_size + mdat_header;
    // Chunks follow each other without gaps, so an offset is the end of the chunk before it, and
    // the first begins right after the media data's header.
    for (auto [t, c] : order) {
        tracks[t].chunks[c].offset = at;
        at += tracks[t].chunks[c].bytes;
    }
    const Bytes moov = movie_box(tracks, movie_timescale, wide, now);
    // The offsets just assigned rest on the measured size; with any other size they would all
    // point to the wrong bytes.
    if (moov.size() != movie_size) return err(media_error("The recording's index changed its size while written."));
    BoxWriter head;
    head.append(ftyp);
    head.append(moov);
    if (wide) {
        // The long form: a size of 1, the type, and then the real size in 64 bits, which includes
        // the 16 bytes of this header.
        head.u32(1);
        for (char c : std::string_view("mdat")) head.u8(static_cast<std::uint8_t>(c));
        head.u64(16 + data_bytes);
    } else {
        head.u32(static_cast<std::uint32_t>(8 + data_bytes));
        for (char c : std::string_view("mdat")) head.u8(static_cast<std::uint8_t>(c));
    }
    TRY(write_all(out, head.bytes().data(), head.bytes().size(), 0));

    std::vector<core::UniqueFd> inputs;
    for (const auto& path : sections) {
        // Kept in the order of the sections, because a chunk finds its source by the section's
        // index. They close when the vector goes, on errors too.
        inputs.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!inputs.back().valid()) return err(media_error("Could not read a recording section", io_error(errno)));
    }
    for (auto [t, c] : order) {
        const OutChunk& chunk = tracks[t].chunks[c];
        // Source and target positions are both explicit, so the copies do not depend on the
        // position of either descriptor.
        TRY(copy_range(inputs[chunk.section].get(), chunk.source, out, chunk.offset, chunk.bytes));
    }
    // The disk starts on the file now, so the sync that makes the recording durable waits less.
    (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);

    JoinedMp4 joined;
    joined.width = tracks[0].width;
    joined.height = tracks[0].height;
    std::uint64_t duration = 0;
    // The same calculation as in movie_box, so the length returned matches the one in the file's
    // header.
    for (const auto& t : tracks) duration = std::max(duration, rescale(t.duration, t.timescale, movie_timescale));
    joined.duration_seconds = static_cast<double>(duration) / movie_timescale;
    // More than 1 means that the sections were not all coded alike.
    joined.video_descriptions = tracks[0].descriptions.size();
    joined.audio_descriptions = has_audio ? tracks[1].descriptions.size() : 0;
    return joined;
}

}  // namespace vexo::media
