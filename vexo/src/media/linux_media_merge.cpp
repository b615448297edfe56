#include "vexo/src/media/linux_media_merge.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "framework/base/log.h"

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

bool holds_no_pictures(const std::filesystem::path& path, const MediaResult<FinalizedVideo>& verified) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (st.st_size == 0) return true;
    return !verified && verified.error().message == "The finalized MP4 has no positive duration.";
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

MediaResult<MergedRecording> merge_section_files(const std::vector<std::filesystem::path>& segments,
                                                      const std::filesystem::path& output_path) {
    // A section that ended before its first picture (paused right after a resume) holds nothing to
    // merge; leaving it out keeps the rest of the recording.
    std::vector<std::filesystem::path> kept;
    std::vector<FinalizedVideo> verified;
    for (const auto& segment : segments) {
        auto check = verify_finalized_mp4(segment, std::nullopt, AudioExpectation::either);
        if (holds_no_pictures(segment, check)) {
            log::warn(kMediaLogTarget, "recording: section {} holds no video frames and is left out of the merge",
                      segment.string());
            continue;
        }
        kept.push_back(segment);
    }
    if (kept.empty()) return err(media_error("No recording segments to merge."));

    FinalizedVideo first = TRY(verify_finalized_mp4(kept[0], std::nullopt, AudioExpectation::either));
    Discovered discovered = TRY(discover_media(kept[0]));
    GList* audio_streams = gst_discoverer_info_get_audio_streams(discovered.info.get());
    const bool has_audio = audio_streams != nullptr;
    gst_discoverer_stream_info_list_free(audio_streams);
    std::vector<std::uint64_t> durations{seconds_to_ns(first.duration_seconds)};
    double total_seconds = first.duration_seconds;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        FinalizedVideo v = TRY(verify_finalized_mp4(kept[i], ExpectedSize{first.width, first.height},
                                                    has_audio ? AudioExpectation::present : AudioExpectation::absent));
        durations.push_back(seconds_to_ns(v.duration_seconds));
        total_seconds += v.duration_seconds;
    }

    auto temp_result = TempMediaFile::create(parent_folder(output_path), ".vexo-media-", ".mp4");
    if (!temp_result) return err(media_error("Could not create a temporary media output", std::move(temp_result).error()));
    TempMediaFile temp = std::move(temp_result).value();

    if (kept.size() == 1) {
        std::error_code ec;
        std::filesystem::copy_file(kept[0], temp.path(), std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return err(media_error("Could not stage the recording", io_error(ec.value())));
    } else {
        Pipeline pipeline = TRY(launch_pipeline(merge_description(kept.size(), has_audio), "recording segment merge"));
        if (has_audio) {
            GstRef<GstElement> mux = pipeline.element("mux");
            if (!mux) return err(media_error("Missing MP4 mux"));
            GstRef<GstPad> pad = element_static_pad(mux.get(), "audio_0");
            if (!pad) return err(media_error("Missing AAC mux pad"));
            gst_pad_set_offset(pad.get(), -21'333'333);
        }
        TRY(set_element_location(pipeline, "output", temp.path()));
        for (std::size_t i = 0; i < kept.size(); ++i)
            TRY(set_element_location(pipeline, fmt::format("input_{}", i).c_str(), kept[i]));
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
        pipeline.reset();
    }
    FinalizedVideo merged = TRY(verify_finalized_mp4(temp.path(), ExpectedSize{first.width, first.height},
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
