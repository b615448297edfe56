#include "vexo/src/media/linux_media_merge.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/src/media/recording_mp4.h"

namespace vexo::media {
namespace {

struct SegmentShift {
    std::uint64_t offset, duration;
};

// Places section i in the merged running time at the sum of the earlier sections and cuts it at
// its own verified duration; without this the audio and video branches disagree and the muxer
// never sees both end.
GstPadProbeReturn shift_segment_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
    const auto* shift = static_cast<const SegmentShift*>(user_data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
    const GstSegment* incoming = nullptr;
    gst_event_parse_segment(event, &incoming);
    if (!incoming || incoming->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
    GstSegment segment;
    gst_segment_copy_into(incoming, &segment);
    segment.base = shift->offset;
    const std::uint64_t start = GST_CLOCK_TIME_IS_VALID(segment.start) ? segment.start : 0;
    const std::uint64_t max = GST_CLOCK_TIME_NONE - 1;
    segment.stop = shift->duration > max - start ? max : start + shift->duration;
    GstEvent* replacement = gst_event_new_segment(&segment);
    gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = replacement;
    return GST_PAD_PROBE_OK;
}

std::uint64_t seconds_to_ns(double seconds) {
    const double ns = std::floor(seconds * 1e9);
    constexpr double kMax = 18446744073709551614.0;
    if (!(ns > 0)) return 0;
    return ns >= kMax ? 18446744073709551614ULL : static_cast<std::uint64_t>(ns);
}

MediaResult<void> add_shift_probe(const Pipeline& pipeline, const std::string& queue, SegmentShift shift) {
    GstRef<GstElement> element = pipeline.element(queue.c_str());
    if (!element) return err(media_error("Missing merge queue"));
    GstRef<GstPad> pad = element_static_pad(element.get(), "src");
    if (!pad) return err(media_error("Missing merge pad"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, shift_segment_event, new SegmentShift(shift),
                      +[](gpointer p) { delete static_cast<SegmentShift*>(p); });
    return {};
}

// The disk starts on the output every few MiB as the muxer writes it, so the sync that makes the
// finished recording durable waits for the last few instead of the whole file.
constexpr std::uint64_t kWritebackBytes = 4u << 20;

struct Writeback {
    int fd;
    std::uint64_t pending = 0;
};

GstPadProbeReturn start_writeback(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
    auto* writeback = static_cast<Writeback*>(user_data);
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) writeback->pending += gst_buffer_get_size(buffer);
    if (writeback->pending >= kWritebackBytes) {
        writeback->pending = 0;
        (void)::sync_file_range(writeback->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return GST_PAD_PROBE_OK;
}

void write_back_as_written(const Pipeline& pipeline, const TempMediaFile& file) {
    GstRef<GstElement> sink = pipeline.element("output");
    GstRef<GstPad> pad = sink ? element_static_pad(sink.get(), "sink") : GstRef<GstPad>{};
    if (!pad || file.fd() < 0) return;
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, start_writeback, new Writeback{file.fd()},
                      +[](gpointer p) { delete static_cast<Writeback*>(p); });
}

}  // namespace

std::string merge_description(std::size_t sections, bool has_audio) {
    std::string d = fmt::format(
        "concat name=c adjust-base={} ! identity single-segment=true ! video/x-h264,stream-format=avc,alignment=au ! "
        "mp4mux name=mux interleave-time=0 ! filesink name=output",
        has_audio ? "false" : "true");
    if (has_audio)
        d += " concat name=ac adjust-base=false ! identity single-segment=true ! audiorate ! audioconvert ! "
             "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! avenc_aac bitrate=192000 ! aacparse ! "
             "queue max-size-buffers=0 max-size-bytes=262144 max-size-time=0 ! mux.audio_0";
    for (std::size_t i = 0; i < sections; ++i) {
        d += fmt::format(
            " filesrc name=input_{0} ! qtdemux name=demux_{0} demux_{0}.video_0 ! "
            "video/x-h264,stream-format=avc,alignment=au ! queue name=video_merge_{0} max-size-buffers=2 "
            "max-size-bytes=0 max-size-time=0 ! c.sink_{0}",
            i);
        if (has_audio)
            d += fmt::format(
                " demux_{0}.audio_0 ! decodebin ! audioconvert ! audioresample ! "
                "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! queue name=audio_merge_{0} "
                "max-size-buffers=0 max-size-bytes=96000 max-size-time=0 ! ac.sink_{0}",
                i);
    }
    return d;
}

namespace {

// A section ready for the recording, with what its check found: rewritten as a plain MP4 (its
// fragments joined under one index), or as it was closed when it is only read by the join.
struct FinishedSection {
    std::optional<TempMediaFile> rewritten;
    std::filesystem::path path;
    FinalizedVideo video;
    bool has_audio = false;
};

std::string remux_description(bool has_audio) {
    std::string d =
        "filesrc name=input ! qtdemux name=demux demux.video_0 ! video/x-h264,stream-format=avc,alignment=au ! "
        "queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 ! mux.video_0 "
        "mp4mux name=mux interleave-time=0 ! filesink name=output";
    if (has_audio) d += " demux.audio_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 ! mux.audio_0";
    return d;
}

// None when the section holds no pictures: a missing or empty file, one without a readable video
// track (killed before its first fragment) or without a positive duration.
// `joined`: the section is read by the join of several; one closed normally (its length in its
// header) is read as it is, a rewrite would only copy its pictures once more.
MediaResult<std::optional<FinishedSection>> finish_section_file(const std::filesystem::path& section,
                                                                const std::filesystem::path& folder, bool joined) {
    struct stat st{};
    if (::stat(section.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<FinishedSection>{};
        return err(media_error("Could not read a recording section", io_error(errno)));
    }
    if (st.st_size == 0) return std::optional<FinishedSection>{};
    // The tracks from the file's header boxes, which a section writes first.
    auto layout = read_mp4_layout(section);
    if (!layout || layout->video_tracks == 0) return std::optional<FinishedSection>{};
    const std::uint32_t video_count = layout->video_tracks, audio_count = layout->audio_tracks;
    if (video_count != 1 || audio_count > 1 || layout->other_tracks > 0)
        return err(media_error("The Linux recording contains unexpected media tracks."));

    const AudioExpectation audio = audio_count == 1 ? AudioExpectation::present : AudioExpectation::absent;
    if (joined && layout->duration_seconds > 0)
        if (auto closed = check_recording_mp4(section, std::nullopt, audio))
            return std::optional<FinishedSection>{FinishedSection{std::nullopt, section, *closed, audio_count == 1}};

    auto temp = TempMediaFile::create(folder, ".vexo-media-", ".mp4");
    if (!temp) return err(media_error("Could not create a temporary media output", std::move(temp).error()));
    {
        Pipeline pipeline = TRY(launch_pipeline(remux_description(audio_count == 1), "recording section finish"));
        TRY(set_element_location(pipeline, "input", section));
        TRY(set_element_location(pipeline, "output", temp->path()));
        if (!joined) write_back_as_written(pipeline, *temp);
        GstRef<GstBus> bus = TRY(pipeline_bus(pipeline));
        if (!pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start the recording section finish"));
        TRY(wait_pipeline_eos(bus.get(), 120, "Recording section finish"));
    }
    log::debug(kMediaLogTarget, "recording: section {} rewritten", section.filename().string());
    auto video = check_recording_mp4(temp->path(), std::nullopt, audio);
    if (!video) {
        if (video.error().message == "The finalized MP4 has no positive duration.") return std::optional<FinishedSection>{};
        return err(std::move(video).error());
    }
    const std::filesystem::path path = temp->path();
    return std::optional<FinishedSection>{FinishedSection{std::move(temp).value(), path, *video, audio_count == 1}};
}

}  // namespace

MediaResult<MergedRecording> merge_section_files(const std::vector<std::filesystem::path>& segments,
                                                      const std::filesystem::path& output_path) {
    // Every section is rewritten first: a section closed normally is a fragmented file, and one
    // whose recording failed or was killed ends with its last whole fragment. A section that ended
    // before its first picture (paused right after a resume) holds nothing and is left out.
    const std::filesystem::path folder = parent_folder(output_path);
    std::vector<FinishedSection> kept;
    for (const auto& segment : segments) {
        auto finished = TRY(finish_section_file(segment, folder, segments.size() > 1));
        if (!finished) {
            log::warn(kMediaLogTarget, "recording: section {} holds no video frames and is left out of the merge",
                      segment.string());
            continue;
        }
        kept.push_back(std::move(*finished));
    }
    if (kept.empty()) return err(media_error("No recording segments to merge."));

    const FinalizedVideo first = kept[0].video;
    const bool has_audio = kept[0].has_audio;
    std::vector<std::uint64_t> durations;
    double total_seconds = 0;
    for (const auto& section : kept) {
        if (section.has_audio != has_audio) return err(media_error("The Linux recording contains unexpected media tracks."));
        if (section.video.width != first.width || section.video.height != first.height)
            return err(media_error("The finalized recording has invalid dimensions."));
        durations.push_back(seconds_to_ns(section.video.duration_seconds));
        total_seconds += section.video.duration_seconds;
    }

    log::debug(kMediaLogTarget, "recording: {} sections checked", kept.size());
    // One section is the recording as it is.
    if (kept.size() == 1) {
        // The others held nothing: the one left is rewritten after all.
        if (!kept[0].rewritten) {
            auto finished = TRY(finish_section_file(kept[0].path, folder, false));
            if (!finished) return err(media_error("No recording segments to merge."));
            kept[0] = std::move(*finished);
        }
        if (auto published = kept[0].rewritten->publish(output_path); !published) {
            MediaError cause = std::move(published).error();
            std::string text = "Could not publish the merged recording: " + cause.message;
            return err(media_error(std::move(text), std::move(cause)));
        }
        return MergedRecording{first, has_audio, 1};
    }

    auto temp_result = TempMediaFile::create(folder, ".vexo-media-", ".mp4");
    if (!temp_result) return err(media_error("Could not create a temporary media output", std::move(temp_result).error()));
    TempMediaFile temp = std::move(temp_result).value();
    {
        Pipeline pipeline = TRY(launch_pipeline(merge_description(kept.size(), has_audio), "recording segment merge"));
        if (has_audio) {
            GstRef<GstElement> mux = pipeline.element("mux");
            if (!mux) return err(media_error("Missing MP4 mux"));
            GstRef<GstPad> pad = element_static_pad(mux.get(), "audio_0");
            if (!pad) return err(media_error("Missing AAC mux pad"));
            gst_pad_set_offset(pad.get(), -21'333'333);
        }
        TRY(set_element_location(pipeline, "output", temp.path()));
        write_back_as_written(pipeline, temp);
        for (std::size_t i = 0; i < kept.size(); ++i)
            TRY(set_element_location(pipeline, fmt::format("input_{}", i).c_str(), kept[i].path));
        if (has_audio) {
            std::uint64_t offset = 0;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                const SegmentShift shift{offset, durations[i]};
                TRY(add_shift_probe(pipeline, fmt::format("audio_merge_{}", i), shift));
                TRY(add_shift_probe(pipeline, fmt::format("video_merge_{}", i), shift));
                offset = durations[i] > std::numeric_limits<std::uint64_t>::max() - 1 - offset
                             ? 18446744073709551614ULL
                             : offset + durations[i];
            }
        }
        GstRef<GstBus> bus = TRY(pipeline_bus(pipeline));
        if (!pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start recording segment merge"));
        TRY(wait_pipeline_eos(bus.get(), 120, "Recording segment merge"));
    }
    log::debug(kMediaLogTarget, "recording: {} sections joined", kept.size());
    // Read from its boxes, as each section was: the file is the muxer's own, just written.
    FinalizedVideo merged = TRY(check_recording_mp4(temp.path(), ExpectedSize{first.width, first.height},
                                                    has_audio ? AudioExpectation::present : AudioExpectation::absent));
    if (std::fabs(merged.duration_seconds - total_seconds) > 0.1)
        return err(media_error("The merged recording duration does not match its completed segments."));
    auto published = temp.publish(output_path);
    if (!published) {
        MediaError cause = std::move(published).error();
        std::string text = "Could not publish the merged recording: " + cause.message;
        return err(media_error(std::move(text), std::move(cause)));
    }
    return MergedRecording{merged, has_audio, kept.size()};
}

}  // namespace vexo::media
