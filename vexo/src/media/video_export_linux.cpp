/*
 * Exports cuts of a video by decoding each range and feeding it, with new timestamps, into one
 * H.264/AAC encoder pipeline. export_video_linux checks the request, inspects the source and
 * starts the encoder; then a picture thread and, for sound, the calling thread push into its two
 * inputs, opening a new decoder for each cut. The workers share the encoder, the cancel control
 * and a stop flag, and poll them while they wait. Both inputs must be ended before
 * finish_export_mp4 can see the end of the stream. The file is inspected again and only then moved
 * out of its private folder.
 */
#include "vexo/src/media/video_export_linux.h"

#include <fmt/format.h>

#include "vexo/records/uuid.h"
#include "vexo/src/util/temporary.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vexo::media {
namespace {

constexpr std::string_view kExportLabel = "Linux video export";
constexpr auto kPrepareDeadline = std::chrono::seconds(30);
// One waiting step inside GStreamer calls, and so about how long a cancel can go unnoticed there.
constexpr GstClockTime kStateWait = 20 * GST_MSECOND;
constexpr auto kFeedDeadline = std::chrono::seconds(30);
constexpr auto kFeedPause = std::chrono::milliseconds(5);
constexpr auto kFinishDeadline = std::chrono::seconds(30);
constexpr std::uint64_t kAudioRate = 48'000;
constexpr std::uint64_t kAudioFrameBytes = 4;  // two S16LE channels
// 1024 ÷ 48,000 s is 21,333,333 ns. The value is negative because, as a pad offset, it moves the
// sound earlier by that much, back in line with the pictures.
constexpr gint64 kAudioPadOffset = -21'333'333;  // the AAC encoder's priming delay of 1024 samples
constexpr std::uint32_t kMaxExportSide = 8192;
// Stricter than the side limit alone: 7680×4320 has sides within 8192 but 33,177,600 pixels, and
// is refused.
constexpr std::uint64_t kMaxExportPixels = 32'000'000;

// block=false leaves the waiting to feed_export_encoder, which can notice a cancel meanwhile.
// zerolatency keeps x264 from holding pictures back, which suits the short queue before the muxer.
// prepare_export_encoder finds the elements by the names video, mux and output.
constexpr std::string_view kEncoderVideo =
    "appsrc name=video format=time is-live=false block=false ! x264enc tune=zerolatency speed-preset=fast "
    "bitrate=12000 key-int-max=120 ! "
    "video/x-h264,stream-format=avc,alignment=au ! queue max-size-buffers=4 max-size-bytes=0 max-size-time=0 ! "
    "mux.video_0 mp4mux name=mux ! filesink name=output";
// Appended to the video description, hence the leading space. `mux.audio_0` links to the muxer
// named there, and prepare_export_encoder later looks up that very pad name.
constexpr std::string_view kEncoderAudio =
    " appsrc name=audio format=time is-live=false block=false max-bytes=192000 ! audioconvert ! "
    "audio/x-raw,format=F32LE ! avenc_aac bitrate=192000 ! audio/mpeg,mpegversion=4,base-profile=lc ! aacparse ! "
    "queue max-size-buffers=8 max-size-bytes=0 max-size-time=0 ! mux.audio_0";

// frames × 1e9 ÷ 48000 without overflow, rounded down.
std::uint64_t audio_frames_to_ns(std::uint64_t frames) {
    // In 64 bits the product would overflow after about four days of sound. 1024 frames give
    // 21,333,333 ns, 48,000 frames exactly one second.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) * GST_SECOND / kAudioRate);
}

// Takes over the caller's reference to `caps` on every path: `owned` drops it at return, while the
// appsrc holds its own. `missing` and `invalid` are the messages for an absent element and for one
// that is not an appsrc.
MediaResult<GstRef<GstElement>> encoder_input(const Pipeline& pipeline, const char* name, std::string_view missing,
                                              std::string_view invalid, GstCaps* caps) {
    GstRef<GstElement> input = pipeline.element(name);
    GstMiniRef<GstCaps> owned(caps);
    if (!input) return err(media_error(std::string(missing)));
    if (!GST_IS_APP_SRC(input.get())) return err(media_error(std::string(invalid)));
    gst_app_src_set_caps(GST_APP_SRC(input.get()), owned.get());
    return input;
}

MediaError cancelled_error() { return media_error(std::string(kVideoExportCancelled)); }

#ifdef VEXO_TEST_HOOKS
// Armed by fail_next_export_worker_start and cleared by the one worker start it makes fail.
std::atomic<bool> fail_worker_start{false};
#endif

}  // namespace

MediaResult<Pipeline> launch_export_pipeline(std::string_view description) {
    auto pipeline = launch_pipeline(description, kExportLabel);
    if (pipeline.ok()) return pipeline;
    // Only a parse failure carries a cause; a non-pipeline answer has none.
    MediaError e = std::move(pipeline).error();
    if (!e.cause) return err(media_error("Linux video export did not create a pipeline"));
    return err(std::move(e));
}

MediaResult<void> set_export_location(const Pipeline& pipeline, const char* element,
                                      const std::filesystem::path& path) {
    const std::string& text = path.native();
    // Checked before the path reaches GStreamer, so that a name which is not UTF-8 gets a message
    // of its own.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return err(media_error("The media path is not UTF-8"));
    if (!pipeline.element(element)) return err(media_error("The media file element is missing"));
    return set_element_location(pipeline, element, path);
}

MediaResult<GstRef<GstBus>> export_pipeline_bus(const Pipeline& pipeline) {
    // gst_element_get_bus hands out a new reference, which the returned GstRef takes over.
    GstBus* bus = pipeline ? gst_element_get_bus(pipeline.get()) : nullptr;
    if (!bus) return err(media_error("The Linux video pipeline has no bus"));
    return GstRef<GstBus>(bus);
}

// Empties the bus without waiting and stops at the first error; no bus counts as no error. An
// error goes to whichever worker pops it, and the other learns of it through the stop flag. Other
// messages are discarded, so the encoder's bus must not be checked here once both inputs have
// ended: finish_export_mp4 would miss the end-of-stream message.
MediaResult<void> check_export_bus(GstBus* encoder_bus) {
    if (!encoder_bus) return {};
    for (;;) {
        GstMiniRef<GstMessage> message(gst_bus_pop(encoder_bus));
        if (!message) return {};
        if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_ERROR) continue;
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message.get(), &error, &debug);
        std::string text = fmt::format("Linux video export failed: {} ({})",
                                       error && error->message ? error->message : "", debug ? debug : "no details");
        // Built before the GError is cleared, since it reads from it.
        MediaError cause = gerror_error(error);
        g_clear_error(&error);
        g_free(debug);
        return err(media_error(std::move(text), std::move(cause)));
    }
}

// The order decides which answer wins: a cancel, then the partner's stop, then an error of the
// encoder. run_export_workers recognises the stop answer by its message.
MediaResult<void> check_export_abort(VideoExportControl& control, const std::atomic<bool>& stopped,
                                     GstBus* encoder_bus) {
    if (control.cancel_requested()) return err(cancelled_error());
    if (stopped.load(std::memory_order_acquire)) return err(media_error(std::string(kExportWorkerStopped)));
    return check_export_bus(encoder_bus);
}

// videoflip applies the stored orientation before the scaling, so `size` is the displayed size,
// the one inspect_export_source reports. The closing caps force square pixels at exactly that
// size.
std::string export_video_tail(ExportSize size, std::string_view format) {
    return fmt::format(
        "video/x-raw ! videoconvert ! videoflip video-direction=auto ! videoscale ! "
        "video/x-raw,format={},width={},height={},pixel-aspect-ratio=1/1",
        format, size.width, size.height);
}

// `start` and `end` are seconds in the source, and the returned decoder is already playing that
// range. The snap option makes it begin at the key frame at or before `start`, so the caller must
// expect pictures from before the cut.
MediaResult<ExportDecoder> start_export_decoder(const std::filesystem::path& source, std::string_view tail,
                                                VideoExportControl& control, double start, double end,
                                                const std::atomic<bool>& stopped, GstBus* encoder_bus,
                                                bool snap_to_key_frame) {
    ExportDecoder decoder;
    // Dropping `decoder` on any failure below sets the pipeline to NULL and releases it.
    decoder.pipeline = TRY(launch_export_pipeline(fmt::format(
        "filesrc name=input ! decodebin name=decoder ! {} ! appsink name=sink max-buffers=2 drop=false sync=false",
        tail)));
    TRY(set_export_location(decoder.pipeline, "input", source));
    // The picture worker and the sound worker each decode the one stream they feed.
    decode_only(decoder.pipeline, "decoder", tail.starts_with("audio/") ? "audio" : "video");
    decoder.sink = decoder.pipeline.element("sink");
    if (!decoder.sink) return err(media_error("The decoder sink is missing"));
    if (!GST_IS_APP_SINK(decoder.sink.get())) return err(media_error("The decoder sink has the wrong type"));
    decoder.bus = TRY(export_pipeline_bus(decoder.pipeline));
    // Paused first because the seek needs a pipeline that has found its streams. The change may
    // still be under way when this returns, so the loop below waits for it.
    if (!decoder.pipeline.set_state(GST_STATE_PAUSED))
        return err(media_error("Could not prepare the Linux video decoder"));

    const auto deadline = std::chrono::steady_clock::now() + kPrepareDeadline;
    for (;;) {
        TRY(check_export_abort(control, stopped, encoder_bus));
        GstState state = GST_STATE_VOID_PENDING;
        // Waits one short step at a time; a step that runs out is not a failure, and the loop then
        // looks for a cancel, a stopped partner, an encoder error and the deadline.
        if (gst_element_get_state(decoder.pipeline.get(), &state, nullptr, kStateWait) == GST_STATE_CHANGE_FAILURE)
            return err(media_error("Could not prepare the source video for seeking"));
        if (state == GST_STATE_PAUSED) break;
        if (std::chrono::steady_clock::now() >= deadline)
            return err(media_error("The video decoder timed out before seeking"));
    }

    const std::uint64_t start_ns = TRY(seconds_to_nanoseconds(start));
    const std::uint64_t end_ns = TRY(seconds_to_nanoseconds(end));
    // FLUSH throws away what was decoded from the beginning of the file while pausing; without it
    // those samples would come out ahead of the range.
    auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (snap_to_key_frame) flags = static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE);
    // Both ends are absolute positions. The stop position makes the decoder reach end of stream at
    // the cut's end, which is what ends the workers' read loops.
    if (!gst_element_seek(decoder.pipeline.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                          static_cast<gint64>(start_ns), GST_SEEK_TYPE_SET, static_cast<gint64>(end_ns)))
        return err(media_error("Failed to seek"));

    TRY(check_export_abort(control, stopped, encoder_bus));
    if (!decoder.pipeline.set_state(GST_STATE_PLAYING))
        return err(media_error("Could not start Linux video decoding"));
    return decoder;
}

MediaResult<std::uint64_t> sample_stream_time(GstSample* sample) {
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return err(media_error("A decoded media sample has no timestamp"));
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!segment || segment->format != GST_FORMAT_TIME)
        return err(media_error("A decoded media sample has no time segment"));
    // A buffer's timestamp alone need not be a position in the source; the segment maps it to one,
    // and only that can be compared with a cut's start and end. A time outside the segment has no
    // such position and is an error.
    const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (stream == GST_CLOCK_TIME_NONE) return err(media_error("A decoded media timestamp is outside its segment"));
    return std::uint64_t{stream};
}

// Serves the source before the export and the finished file after it, so both are measured by the
// same rules, with the displayed size and the duration in seconds.
MediaResult<ExportSourceInfo> inspect_export_source(const std::filesystem::path& path) {
    auto discovered = discover_media(path);
    if (!discovered) {
        MediaError e = std::move(discovered).error();
        // Compares the exact text that discover_media gives, so the two must be changed together;
        // any other error passes through with its own message and cause.
        if (e.message != "The media file could not be completely inspected.") return err(std::move(e));
        return err(media_error("The video could not be completely inspected"));
    }
    GstDiscovererInfo* info = discovered.value().info.get();
    GList* videos = gst_discoverer_info_get_video_streams(info);
    GList* audios = gst_discoverer_info_get_audio_streams(info);
    GList* subtitles = gst_discoverer_info_get_subtitle_streams(info);
    // Counted while the lists are alive. The sound and subtitle lists are freed at once, the video
    // list only after its entry has been read.
    const guint video_count = g_list_length(videos), audio_count = g_list_length(audios);
    const bool has_subtitles = subtitles != nullptr;
    gst_discoverer_stream_info_list_free(subtitles);
    gst_discoverer_stream_info_list_free(audios);
    // Failures go through here while `videos` is held, so that the list is freed on those paths;
    // after it has been freed, the plain err is used.
    const auto done = [&](MediaError e) -> MediaResult<ExportSourceInfo> {
        gst_discoverer_stream_info_list_free(videos);
        return err(std::move(e));
    };
    if (video_count != 1 || audio_count > 1 || has_subtitles)
        return done(media_error(
            "Linux export requires one video track, at most one audio track, and no subtitle tracks"));
    // The count check above guarantees an entry; an empty list would be a null pointer here.
    auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
    guint par_n = gst_discoverer_video_info_get_par_num(video), par_d = gst_discoverer_video_info_get_par_denom(video);
    if (par_n == 0 || par_d == 0 || par_n != par_d)
        return done(media_error("Linux editing requires square-pixel video; anamorphic input is not supported"));
    if (gst_discoverer_video_info_is_interlaced(video))
        return done(media_error("Interlaced video is not supported by Linux editing"));
    ExportSourceInfo result;
    result.width = gst_discoverer_video_info_get_width(video);
    result.height = gst_discoverer_video_info_get_height(video);
    // A 1920×1080 stream stored with a quarter turn is reported as 1080×1920, in agreement with
    // the picture that videoflip delivers.
    if (orientation_turns_sideways(video)) std::swap(result.width, result.height);
    // `video` points into this list, so the list goes only after the last read from it.
    gst_discoverer_stream_info_list_free(videos);
    if (result.width < 2 || result.height < 2 || result.width > kMaxExportSide || result.height > kMaxExportSide ||
        std::uint64_t{result.width} * result.height > kMaxExportPixels)
        return err(media_error("Video dimensions exceed the Linux editing limit"));
    const GstClockTime duration = gst_discoverer_info_get_duration(info);
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return err(media_error("Video duration is unavailable"));
    if (duration == 0) return err(media_error("Video duration is invalid"));
    result.duration_seconds = static_cast<double>(duration) / 1e9;
    result.has_audio = audio_count == 1;
    return result;
}

// Leaves the pipeline unstarted, with caps, queue limits and the pad offset in place before any
// data flows. `encoder.audio` stays empty without sound, so only a caller that asked for sound may
// feed it.
MediaResult<ExportEncoder> prepare_export_encoder(const std::filesystem::path& output, ExportSize size, bool audio) {
    ExportEncoder encoder;
    std::string description(kEncoderVideo);
    if (audio) description += kEncoderAudio;
    encoder.pipeline = TRY(launch_export_pipeline(description));
    TRY(set_export_location(encoder.pipeline, "output", output));
    encoder.video = TRY(encoder_input(
        encoder.pipeline, "video", "The video encoder input is missing", "The video encoder input is invalid",
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, kExportPictureFormat.data(), "width", G_TYPE_INT,
                            gint(size.width), "height", G_TYPE_INT, gint(size.height), "framerate", GST_TYPE_FRACTION,
                            0, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)));
    // The same limit that feed_pictures gives to feed_export_encoder, so the appsrc and the
    // waiting loop agree on when the queue is full.
    gst_app_src_set_max_bytes(GST_APP_SRC(encoder.video.get()), export_video_queue_bytes(size));
    if (audio) {
        encoder.audio = TRY(encoder_input(
            encoder.pipeline, "audio", "The audio encoder input is missing", "The audio encoder input is invalid",
            gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                "interleaved", "channels", G_TYPE_INT, 2, "rate", G_TYPE_INT, gint(kAudioRate),
                                nullptr)));
        GstRef<GstElement> mux = encoder.pipeline.element("mux");
        if (!mux) return err(media_error("The MP4 muxer is missing"));
        GstRef<GstPad> pad = element_static_pad(mux.get(), "audio_0");
        if (!pad) return err(media_error("The MP4 audio pad is missing"));
        // Applied to the sound's way into the muxer, so push_export_audio can stamp its buffers
        // from frame 0 without knowing about the encoder's delay.
        gst_pad_set_offset(pad.get(), kAudioPadOffset);
    }
    encoder.bus = TRY(export_pipeline_bus(encoder.pipeline));
    return encoder;
}

// Owns `buffer` from the call on, whether it is pushed or an error comes first. Waits until the
// queue has room and gives up after 30 s without any.
MediaResult<void> feed_export_encoder(GstElement* appsrc, GstBuffer* buffer, std::uint64_t limit,
                                      VideoExportControl& control, const std::atomic<bool>& stopped,
                                      GstBus* encoder_bus) {
    GstMiniRef<GstBuffer> owned(buffer);
    const auto deadline = std::chrono::steady_clock::now() + kFeedDeadline;
    const std::uint64_t size = gst_buffer_get_size(buffer);
    // A buffer above the limit would not fit even into an empty queue, and the loop below would
    // run until its deadline.
    if (size > limit) return err(media_error("A decoded media buffer exceeds the export queue limit"));
    auto* src = GST_APP_SRC(appsrc);
    // Counts the new buffer in: with a limit of 100 bytes and 90 queued, 10 more go in and 11 have
    // to wait.
    while (gst_app_src_get_current_level_bytes(src) + size > limit) {
        TRY(check_export_abort(control, stopped, encoder_bus));
        if (std::chrono::steady_clock::now() >= deadline)
            return err(media_error("Linux video encoding stopped accepting media"));
        std::this_thread::sleep_for(kFeedPause);
    }
    // Needed even when there was room at once and the loop did not run; otherwise a fast encoder
    // would keep a cancel from being seen here.
    TRY(check_export_abort(control, stopped, encoder_bus));
    // The push takes the reference over even when it fails, hence the release; `owned` would
    // otherwise free the buffer a second time.
    const GstFlowReturn flow = gst_app_src_push_buffer(src, owned.release());
    if (flow != GST_FLOW_OK)
        return err(media_error("The Linux encoder rejected decoded media", media_error(gst_flow_get_name(flow))));
    return {};
}

// `position` counts stereo frames from the start of the output, and the answer is the position for
// the next call, so timestamps come from the number of frames and no rounding adds up.
MediaResult<std::uint64_t> push_export_audio(GstElement* appsrc, std::span<const std::uint8_t> bytes,
                                             std::uint64_t position, VideoExportControl& control,
                                             const std::atomic<bool>& stopped, GstBus* encoder_bus) {
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    const std::uint64_t next = position + bytes.size() / kAudioFrameBytes;
    GST_BUFFER_PTS(buffer) = audio_frames_to_ns(position);
    // Taken as the difference of two rounded times, so that each buffer ends exactly where the
    // next begins: frames 1024–2048 last 21,333,333 ns and frames 2048–3072 last 21,333,334 ns,
    // ending at 64,000,000.
    GST_BUFFER_DURATION(buffer) = audio_frames_to_ns(next) - audio_frames_to_ns(position);
    TRY(feed_export_encoder(appsrc, buffer, kExportAudioQueueBytes, control, stopped, encoder_bus));
    return next;
}

// The muxer completes the file only after all its inputs have ended, so each worker makes this its
// last call.
MediaResult<void> end_export_input(GstElement* appsrc, std::string_view failure) {
    const GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    if (flow != GST_FLOW_OK) return err(media_error(std::string(failure), media_error(gst_flow_get_name(flow))));
    return {};
}

// mp4mux writes the file's index at the end of the stream, so the file cannot be read before that
// message has come. Other messages are skipped and do not extend the 30 s.
MediaResult<void> finish_export_mp4(GstBus* encoder_bus, VideoExportControl& control) {
    const auto deadline = std::chrono::steady_clock::now() + kFinishDeadline;
    for (;;) {
        if (control.cancel_requested()) return err(cancelled_error());
        GstMiniRef<GstMessage> message(gst_bus_timed_pop(encoder_bus, kStateWait));
        if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) return {};
        if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message.get(), &error, nullptr);
            std::string text = fmt::format("Linux MP4 finalization failed: {}", error && error->message ? error->message : "");
            g_clear_error(&error);
            return err(media_error(std::move(text)));
        }
        if (std::chrono::steady_clock::now() >= deadline) return err(media_error("Linux MP4 finalization timed out"));
    }
}

namespace {

// The export's private folder, removed with whatever is left in it.
class PrivateFolder {
public:
    static MediaResult<PrivateFolder> create() {
        // mkdtemp writes the chosen name over the six X in place, which needs a string of its own,
        // and creates the folder for this user alone.
        std::string pattern =
            (core::temporary_folder() / (core::prefix_with_pid(kExportFolderPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return err(io_error(errno));
        return PrivateFolder(pattern);
    }
    // Clearing the source keeps its destructor from deleting the folder that the new owner is
    // still using.
    PrivateFolder(PrivateFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    PrivateFolder(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        // The form with an error code does not throw for a file it cannot remove, which matters in
        // a destructor that may run while an error is being returned.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Holds mostly references, which is enough because export_video_linux owns what they name and does
// not go on before both workers are done.
struct WorkerContext {
    const ExportRequest& request;
    const ExportTimeline& timeline;
    const ExportEncoder& encoder;
    ExportSize size;
    std::atomic<bool>& stopped;
};

void report(const ExportRequest& request, double fraction) {
    report_video_export_progress(*request.control, VideoExportPhase::rendering, true, fraction);
}

// The decoder's next sample, or none at its end; waits in 20 ms steps so that a cancel, a stopped
// partner or an encoder error is noticed while the decoder is silent, and gives up after 30 s.
MediaResult<GstMiniRef<GstSample>> next_export_sample(const WorkerContext& c, const ExportDecoder& decoder,
                                                      std::string_view stalled) {
    auto* sink = GST_APP_SINK(decoder.sink.get());
    // Set anew on each call: the limit is for one silent wait, not for the length of the cut.
    const auto deadline = std::chrono::steady_clock::now() + kFeedDeadline;
    for (;;) {
        TRY(check_export_abort(*c.request.control, c.stopped, c.encoder.bus.get()));
        TRY(check_export_bus(decoder.bus.get()));
        // Pulled before the end is tested, so samples still queued when the decoder finishes are
        // delivered first. Null means a step without a sample or the end, and the next line tells
        // which.
        if (GstSample* sample = gst_app_sink_try_pull_sample(sink, kStateWait)) return GstMiniRef<GstSample>(sample);
        if (gst_app_sink_is_eos(sink)) return GstMiniRef<GstSample>();
        if (std::chrono::steady_clock::now() >= deadline) return err(media_error(std::string(stalled)));
    }
}

// Pictures of every cut, restamped onto the output's timeline; frames decoded from the key frame
// before a cut's start are dropped.
MediaResult<void> feed_pictures(const WorkerContext& c) {
    // The output time at which the current cut begins, the sum of the lengths before it.
    std::uint64_t offset = 0;
    const auto limit = export_video_queue_bytes(c.size);
    for (const ExportCut& cut : c.timeline.cuts) {
        ExportDecoder decoder = TRY(start_export_decoder(
            c.request.source, export_video_tail(c.size, kExportPictureFormat), *c.request.control,
            double(cut.start_ns) / 1e9, double(cut.end_ns) / 1e9, c.stopped, c.encoder.bus.get(), true));
        // How much of the cut, counted from its start, already has a picture.
        std::uint64_t covered = 0;
        // A picture is shown until the next one begins (the last one until the cut's end), clipped to
        // the cut: the key frame decoded before the start still covers the cut's first moments.
        const auto emit = [&](GstSample* sample, std::uint64_t t, std::uint64_t e) -> MediaResult<void> {
            // A picture of no or negative length would give the encoder repeated or falling
            // timestamps.
            if (t >= e) return err(media_error("The source has non-increasing video timestamps"));
            // For a cut from 10 s, a key frame at 9.9 s shown until 10.02 s becomes the range
            // 10–10.02 s. A picture that ends by the cut's start, or begins at its end or later,
            // leaves nothing and is dropped.
            const std::uint64_t from = std::max(t, cut.start_ns), to = std::min(e, cut.end_ns);
            if (from >= to) return {};
            // Up to 1 ms is tolerated. Each picture lasts until the next begins, so a larger gap
            // can only lie before the first.
            if (cut.start_ns + covered + 1'000'000 < from)
                return err(media_error("The source contains a gap before its first video frame"));
            GstBuffer* decoded = gst_sample_get_buffer(sample);
            if (!decoded) return err(media_error("The decoded video buffer is missing"));
            // The sample's buffer may be in use elsewhere and must not be altered; the copy has
            // its own timestamps but shares the picture memory.
            GstBuffer* buffer = gst_buffer_copy(decoded);
            // With a cut that starts at 10 s and an offset of 5 s, a picture at 10.5 s goes out at
            // 5.5 s. The decode time and offsets below are cleared, as they belong to the source's
            // timeline.
            GST_BUFFER_PTS(buffer) = from - cut.start_ns + offset;
            GST_BUFFER_DURATION(buffer) = to - from;
            GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
            GST_BUFFER_OFFSET_END(buffer) = GST_BUFFER_OFFSET_NONE;
            TRY(feed_export_encoder(c.encoder.video.get(), buffer, limit, *c.request.control, c.stopped,
                                    c.encoder.bus.get()));
            covered = std::max(covered, to - cut.start_ns);
            // Feeding fills 95 % of the phase, the rest being left for finishing and inspecting
            // the file: 4 s of an 8 s output report 0.475.
            report(c.request, std::min(0.95 * double(covered + offset) / double(c.timeline.total_ns), 1.0));
            return {};
        };
        // A picture's end is known only when the next one arrives, so one sample is held back.
        GstMiniRef<GstSample> held;
        std::uint64_t held_time = 0;
        for (;;) {
            GstMiniRef<GstSample> sample =
                TRY(next_export_sample(c, decoder, "Linux video decoding stopped delivering frames"));
            if (!sample) break;
            const std::uint64_t t = TRY(sample_stream_time(sample.get()));
            // Must come before `held` is replaced, or the waiting picture would be lost.
            if (held) TRY(emit(held.get(), held_time, t));
            held = std::move(sample);
            held_time = t;
            if (c.request.control->cancel_requested()) return err(cancelled_error());
        }
        if (held) TRY(emit(held.get(), held_time, cut.end_ns));
        // The loop also ends when the stream stops early, so errors still waiting on either bus
        // are looked for before the coverage is judged.
        TRY(check_export_abort(*c.request.control, c.stopped, c.encoder.bus.get()));
        TRY(check_export_bus(decoder.bus.get()));
        const std::uint64_t length = cut.end_ns - cut.start_ns;
        // A difference of up to 1 ms is accepted; the separate test for 0 catches a cut shorter
        // than that which got no picture at all.
        const std::uint64_t shortfall = covered > length ? covered - length : length - covered;
        if (covered == 0 || shortfall > 1'000'000)
            return err(media_error(fmt::format("Decoded video did not cover the complete requested cut ({} of {} ns)",
                                               covered, length)));
        // Adds the planned length, not `covered`, so small shortfalls do not add up, and
        // feed_sound, which adds the same lengths, stays in step.
        offset += length;
    }
    return end_export_input(c.encoder.video.get(), "Could not finish the Linux video stream");
}

// ns × 48000 ÷ 1e9, rounded down, exactly.
std::uint64_t ns_to_audio_frames(std::uint64_t ns) {
    // 20,833 ns is still frame 0 and 20,834 ns frame 1; a full second is frame 48,000.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * kAudioRate / GST_SECOND);
}

constexpr std::uint64_t kSilencePiece = 4096;  // frames

// Pushes in pieces, so 10,000 missing frames go out as 4096, 4096 and 1808, each waiting for room
// in the queue. Does nothing when `written` has already reached `until`, and returns the new
// position.
MediaResult<std::uint64_t> push_silence(const WorkerContext& c, std::uint64_t written, std::uint64_t until) {
    static const std::vector<std::uint8_t> zeros(kSilencePiece * kAudioFrameBytes, 0);
    while (written < until) {
        const std::uint64_t n = std::min(until - written, kSilencePiece);
        written = TRY(push_export_audio(c.encoder.audio.get(), {zeros.data(), n * kAudioFrameBytes}, written,
                                        *c.request.control, c.stopped, c.encoder.bus.get()));
    }
    return written;
}

// Sound of every cut placed by its timestamps at the cut's offset on the output: a late start or an
// early end is filled with silence and sound beyond the cut is dropped, so each cut's sound begins
// exactly where its pictures do.
MediaResult<void> feed_sound(const WorkerContext& c) {
    // `written` counts the frames pushed over all cuts and is not reset between them; `offset` is
    // the output time at which the current cut begins.
    std::uint64_t written = 0, offset = 0;
    for (const ExportCut& cut : c.timeline.cuts) {
        const std::uint64_t length = cut.end_ns - cut.start_ns;
        // Both borders are rounded from total times, not from single lengths, so one cut's end is
        // exactly the next one's start and no frame is lost or doubled between them.
        const std::uint64_t cut_start = ns_to_audio_frames(offset), cut_end = ns_to_audio_frames(offset + length);
        ExportDecoder decoder = TRY(start_export_decoder(c.request.source, kExportAudioTail, *c.request.control,
                                                         double(cut.start_ns) / 1e9, double(cut.end_ns) / 1e9,
                                                         c.stopped, c.encoder.bus.get(), false));
        for (;;) {
            GstMiniRef<GstSample> sample =
                TRY(next_export_sample(c, decoder, "Linux audio decoding stopped delivering samples"));
            if (!sample) break;
            const std::uint64_t t = TRY(sample_stream_time(sample.get()));
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            GstMapInfo map;
            if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
                return err(media_error("The decoded audio buffer is missing"));
            // Unmaps whenever the iteration is left, by `continue` or an error return included. It
            // is declared after `sample`, so the mapping ends before the sample is released.
            std::unique_ptr<GstMapInfo, std::function<void(GstMapInfo*)>> mapped(
                &map, [buffer](GstMapInfo* m) { gst_buffer_unmap(buffer, m); });
            if (map.size % kAudioFrameBytes != 0) return err(media_error("Decoded audio is not complete stereo samples"));
            const std::uint64_t count = map.size / kAudioFrameBytes;
            std::uint64_t target = cut_start, skip = 0;
            if (t >= cut.start_ns && count > 0) {
                target = ns_to_audio_frames(t - cut.start_ns + offset);
            } else {
                // A buffer that begins 10 ms before the cut has 480 frames to skip; of 1024
                // frames, 544 remain, and they belong at cut_start.
                skip = ns_to_audio_frames(cut.start_ns - t);
                if (skip >= count) continue;  // wholly before the cut
            }
            // Fills a gap before this buffer's place. The minimum keeps the silence inside the cut
            // when the buffer lies beyond it.
            if (written < std::min(target, cut_end)) written = TRY(push_silence(c, written, std::min(target, cut_end)));
            // Counts the frames to drop from the front: those before the cut and those whose place
            // is already filled. With 48,100 written and a target of 48,000, the first 100 of 1024
            // go.
            const std::uint64_t covered = std::min(count, written < target ? skip : skip + (written - target));
            // Also trims the back at the cut's end: of the 924 frames left in that example, a
            // cut_end of 48,500 lets 400 through. It is 0 once the cut is full, and the loop then
            // just reads the decoder to its end.
            const std::uint64_t n = std::min(count - covered, cut_end > written ? cut_end - written : 0);
            if (n > 0)
                written = TRY(push_export_audio(c.encoder.audio.get(),
                                                {map.data + covered * kAudioFrameBytes, n * kAudioFrameBytes},
                                                written, *c.request.control, c.stopped, c.encoder.bus.get()));
            if (c.request.control->cancel_requested()) return err(cancelled_error());
        }
        TRY(check_export_abort(*c.request.control, c.stopped, c.encoder.bus.get()));
        TRY(check_export_bus(decoder.bus.get()));
        // Brings the sound up to the cut's end, which also makes a cut without any sound wholly
        // silent, so the next cut starts at its right frame.
        written = TRY(push_silence(c, written, cut_end));
        offset += length;
    }
    return end_export_input(c.encoder.audio.get(), "Could not finish the Linux audio stream");
}

// Pictures on a thread of their own, sound (when there is any) on the calling thread; both run to
// their end. A failure of either stops the other through the stop flag, and the first real failure
// wins over the "stopped" answer the other worker then gives.
MediaResult<void> run_export_workers(const WorkerContext& c, bool audio) {
    // `pictures` is written by the other thread and may be read only after the join.
    MediaResult<void> pictures, sound;
    std::thread picture_worker;
    try {
#ifdef VEXO_TEST_HOOKS
        if (fail_worker_start.exchange(false)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
#endif
        picture_worker = std::thread([&] {
            // An exception that left a thread's function would end the process, so it becomes an
            // error result instead.
            try {
                pictures = feed_pictures(c);
            } catch (...) {
                pictures = err(media_error(std::string(kExportWorkerPanicked)));
            }
            // Set only after the result is stored; the other worker sees it at its next check and
            // gives up instead of waiting for a muxer input that gets no more data.
            if (!pictures.ok()) c.stopped = true;
        });
    } catch (const std::system_error&) {
        return err(media_error("Could not start the Linux video export workers"));
    }
    if (audio) {
        // Nothing may leave this function before the join, because destroying a thread that is
        // still running ends the process; hence exceptions are caught here too.
        try {
            sound = feed_sound(c);
        } catch (...) {
            sound = err(media_error(std::string(kExportWorkerPanicked)));
        }
        if (!sound.ok()) c.stopped = true;
    }
    picture_worker.join();
    const auto is_stop = [](const MediaResult<void>& r) { return !r.ok() && r.error().message == kExportWorkerStopped; };
    // If the sound fails and the pictures then answer that they were stopped, the sound's error is
    // returned. With two real errors the pictures' one is returned.
    if (!pictures.ok() && !(is_stop(pictures) && !sound.ok())) return pictures;
    if (!sound.ok()) return sound;
    return {};
}

MediaResult<void> fail_if_cancelled(const ExportRequest& request) {
    if (request.control->cancel_requested()) return err(cancelled_error());
    return {};
}

}  // namespace

MediaResult<ExportedVideo> export_video_linux(const ExportRequest& request) {
    TRY(fail_if_cancelled(request));
    // Checked without a duration first, so a malformed request fails before the source is opened;
    // the check is repeated with the duration once that is known.
    TRY(validate_export_plan(request.segments, std::nullopt));
    TRY(validate_export_effects(request.effects));
    TRY(check_export_annotations(request.annotations));
    std::uint64_t budget = kAnnotationPixelBudget;
    // Run for its errors alone: a malformed annotation gets its own message before
    // check_plain_cuts refuses annotations as such.
    TRY(decode_export_annotations(request.annotations, *request.control, budget));
    // Declared before the encoder and therefore destroyed after it, so on an early return the
    // pipeline is gone before its folder is removed.
    PrivateFolder folder = TRY(PrivateFolder::create());
    const std::filesystem::path output = folder.path() / "export.mp4";
    TRY(fail_if_cancelled(request));
    report(request, 0);
    TRY(check_plain_cuts(request.segments, request.effects.size(), request.annotations.size()));
    if (!check_export_plugins())
        return err(media_error("Linux video export requires the installed GStreamer video and AAC encoding plugins"));

    const ExportSourceInfo source = TRY(inspect_export_source(request.source));
    TRY(fail_if_cancelled(request));
    const std::vector<VideoSegment> segments = TRY(validate_export_plan(request.segments, source.duration_seconds));
    const ExportTimeline timeline = TRY(export_timeline(segments));
    const ExportSize size = export_output_size({source.width, source.height}, request.preset);

    // O_EXCL and O_NOFOLLOW make this fail if the name exists already, even as a link. Creating
    // the file here sets its mode to 0600 before the pipeline's filesink opens it.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err(media_error("Could not create a private Linux video export", io_error(errno)));
    ::close(fd);

    ExportEncoder encoder = TRY(prepare_export_encoder(output, size, source.has_audio));
    // Comes before the workers, because an appsrc refuses buffers until its pipeline has been
    // started.
    if (!encoder.pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start Linux MP4 encoding"));
    std::atomic<bool> stopped{false};
    auto workers = run_export_workers({request, timeline, encoder, size, stopped}, source.has_audio);
    // Placed ahead of the workers' result, so a cancel is reported as such even when a worker
    // failed at the same moment.
    TRY(fail_if_cancelled(request));
    TRY(std::move(workers));
    TRY(finish_export_mp4(encoder.bus.get(), *request.control));
    // Releases the pipeline, and with it the output file, before that file is inspected and moved.
    encoder.pipeline.reset();
    TRY(fail_if_cancelled(request));

    const ExportSourceInfo result = TRY(inspect_export_source(output));
    // Durations may differ by 10 ms: for cuts of 5 s in total, a file of 5.005 s passes and one of
    // 5.02 s fails.
    if (result.width != size.width || result.height != size.height || result.has_audio != source.has_audio ||
        std::abs(result.duration_seconds - double(timeline.total_ns) / 1e9) > 0.01) {
        return err(media_error("The exported MP4 does not match the requested dimensions, duration or audio tracks"));
    }
    report(request, 1);
    TRY(fail_if_cancelled(request));
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(output, ec);
    if (ec) return err(io_error(ec.value()));
    if (!(std::isfinite(result.duration_seconds) && result.duration_seconds > 0) || bytes == 0)
        return err(media_error("The native exporter produced an invalid video"));

    // Two levels up is the temporary folder itself: outside the private folder, whose destructor
    // would delete the result, yet next to it, so that a plain rename can move the file. From then
    // on the file is the caller's to save or remove.
    const std::filesystem::path kept =
        output.parent_path().parent_path() / fmt::format("{}{}.mp4", core::prefix_with_pid(kExportResultPrefix), records::random_uuid().to_string());
    if (::rename(output.c_str(), kept.c_str()) != 0)
        return err(media_error("could not retain the exported video", io_error(errno)));
    report(request, 1);
    return ExportedVideo{kept, size.width, size.height, result.duration_seconds};
}

#ifdef VEXO_TEST_HOOKS
// Affects one start only, since run_export_workers resets the flag as it reads it.
void fail_next_export_worker_start() { fail_worker_start = true; }
#endif

}  // namespace vexo::media
