/*
 * Encodes one section of a recording into a fragmented MP4 on a worker thread. start_linux_encoder
 * checks the configuration, prepares the GStreamer pipeline and starts the worker, where
 * RecorderLoop takes pictures from the frame queue, has RecorderMachine time them, feeds pictures
 * and sound to the appsrcs and finally checks and publishes the file. The owner of the
 * EncoderHandle steers the worker through shared atomic flags and learns of the start through
 * SectionStart. The outcome slot has no lock, so it may be read only after the worker is joined.
 */
#include "vexo/src/media/linux_media_recorder.h"

#include <gst/app/gstappsrc.h>
#include <sys/stat.h>

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "vexo/src/media/recorder_machine.h"
#include "vexo/src/media/recording_mp4.h"

namespace vexo::media {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kEncodingLabel = "Linux MP4 encoding";
// A quarter second of sound: 48,000 frames a second of 2 channels at 4 bytes are 384,000 bytes a
// second, and a quarter of that is 96,000.
constexpr std::uint64_t kAudioAppsrcBytes = 96'000;
// A section is written as fragments of this length, each handed to the file as it is made: a
// program killed while recording leaves a file that plays up to its last whole fragment instead of
// one without an index.
constexpr unsigned kFragmentMillis = 250;
// The picture's conversion to I420 is spread over a few threads, and a one-picture queue after it
// lets the next picture be converted while the encoder works on the one before: a picture costs the
// encoder's time alone instead of both, so fewer are dropped while recording, and what is still
// queued when the recording stops reaches the file sooner.
constexpr unsigned kConvertThreads = 4;
// The pictures are coded at a constant quality, the bit rate only their ceiling: a bit-rate target
// without look-ahead gives each key frame the bits of the still frames before it, so a key frame of a
// still screen came out blurred and the frames after it spent theirs repairing it.
constexpr unsigned kQuality = 20;

Instant now() { return std::chrono::steady_clock::now(); }

// Shared with GStreamer's streaming threads through the per-source buffer probe.
struct AudioWatch {
    std::atomic<std::uint64_t> buffers{0};
    std::mutex mutex;
    // Empty until the first buffer arrives; check_audio_flow then measures the silence from the
    // start of the recording clock instead.
    std::optional<Instant> last_buffer;
    // The same flag as the pipeline's, so a gap in one source fails the whole section.
    std::shared_ptr<std::atomic<bool>> failure;
};

// Holds what the encoder of one section owns. audio_sources, audio_appsrcs and watches run in
// parallel: an index means the same sound source in all three.
struct EncoderPipeline {
    std::vector<AudioSourceInfo> audio_sources;
    std::vector<GstRef<GstElement>> audio_appsrcs;
    std::vector<std::shared_ptr<AudioWatch>> watches;
    // Set on GStreamer's threads when a sound queue overruns or a gap appears, and read by the
    // recorder loop. It is shared because the callbacks keep references of their own.
    std::shared_ptr<std::atomic<bool>> failure = std::make_shared<std::atomic<bool>>(false);
    TempMediaFile temp;
    // Declared after the elements so the pipeline is stopped first and released last.
    GstRef<GstElement> video_appsrc;
    GstRef<GstBus> bus;
    Pipeline pipeline;
    // The bytes of one picture and of the two that the appsrc may hold: 1920x1080 gives 8,294,400
    // and 16,588,800.
    std::uint64_t frame_bytes = 0, max_bytes = 0;
    std::uint32_t width = 0, height = 0, fps = 0;

    ~EncoderPipeline() {
        pipeline.reset();  // NULL state before the element references go
    }
};

// Runs on a streaming thread for each buffer that enters a source's queue. A discontinuity flag is
// normal on the first buffer of a stream; on a later one it means a break in the sound, which
// fails the section. The time noted is that of arrival, not the buffer's timestamp, because
// check_audio_flow looks for sources that have gone quiet.
GstPadProbeReturn stamp_audio_buffer(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
    auto* watch = static_cast<std::shared_ptr<AudioWatch>*>(user_data)->get();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const std::uint64_t before = watch->buffers.fetch_add(1);
    if (before != 0 && buffer && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) watch->failure->store(true);
    std::lock_guard lock(watch->mutex);
    watch->last_buffer = now();
    return GST_PAD_PROBE_OK;
}

// The largest 64-bit value means "no time" to GStreamer, so a time that would equal it is lowered
// by one and stays a time.
GstClockTime clock_time(std::uint64_t ns) {
    return ns >= GST_CLOCK_TIME_NONE ? GST_CLOCK_TIME_NONE - 1 : static_cast<GstClockTime>(ns);
}

// Gives the bytes to GStreamer without copying them. The vector moves to the heap and is deleted
// when the buffer's memory is released, which may happen on a streaming thread. The read-only flag
// keeps elements from changing the bytes in place.
GstBuffer* wrap_bytes(std::vector<std::uint8_t> bytes) {
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, owned->data(), owned->size(), 0, owned->size(), owned,
                                       +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
}

MediaResult<void> push_video_frame(EncoderPipeline& enc, Frame bytes, std::uint64_t pts, std::uint64_t duration) {
    if (!enc.pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start Linux media capture"));
    GstBuffer* buffer = wrap_bytes(std::move(bytes));
    // The timestamps below may be set only on a buffer with a single owner. Up to the push the
    // reference belongs to this function, so this way out has to release it.
    if (!gst_buffer_is_writable(buffer)) {
        gst_buffer_unref(buffer);
        return err(media_error("The encoder buffer is not writable."));
    }
    GST_BUFFER_PTS(buffer) = clock_time(pts);
    GST_BUFFER_DURATION(buffer) = clock_time(duration);
    // The push takes over the reference even when it fails, so the error path below must not
    // release the buffer again.
    GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(enc.video_appsrc.get()), buffer);
    if (flow < GST_FLOW_OK)
        return err(media_error("The Linux encoder rejected a video frame", media_error(gst_flow_get_name(flow))));
    return {};
}

MediaResult<void> push_audio_chunk(EncoderPipeline& enc, std::size_t source, std::vector<std::uint8_t> bytes,
                                   std::uint64_t pts, std::uint64_t duration) {
    GstElement* element = enc.audio_appsrcs[source].get();
    if (!GST_IS_APP_SRC(element)) return err(audio_stopped());
    GstAppSrc* appsrc = GST_APP_SRC(element);
    // A full audio appsrc means the encoder fell behind by a quarter second: an error, not a wait.
    if (gst_app_src_get_current_level_bytes(appsrc) + bytes.size() > kAudioAppsrcBytes) return err(audio_stopped());
    GstBuffer* buffer = wrap_bytes(std::move(bytes));
    if (!gst_buffer_is_writable(buffer)) {
        gst_buffer_unref(buffer);
        return err(audio_stopped());
    }
    GST_BUFFER_PTS(buffer) = clock_time(pts);
    GST_BUFFER_DURATION(buffer) = clock_time(duration);
    GstFlowReturn flow = gst_app_src_push_buffer(appsrc, buffer);
    if (flow < GST_FLOW_OK) return err(media_error(std::string(kAudioStopped), media_error(gst_flow_get_name(flow))));
    return {};
}

// Fails once the shared flag is set or a source has been quiet for more than two seconds. A source
// without a buffer yet is measured from z, the start of the recording clock, which gives it the
// same two seconds to begin.
MediaResult<void> check_audio_flow(EncoderPipeline& enc, Instant z) {
    if (enc.failure->load()) return err(audio_stopped());
    const Instant t = now();
    for (auto& watch : enc.watches) {
        Instant last;
        {
            std::lock_guard lock(watch->mutex);
            last = watch->last_buffer.value_or(z);
        }
        // t was read before the loop, so a streaming thread may have stamped a later time since;
        // such a source is flowing.
        if (t > last && t - last > 2s) return err(audio_stopped());
    }
    return {};
}

// Catches a source that delivered nothing in a section too short for the two-second test of
// check_audio_flow. It is called after the end of stream has passed through the pipeline, when the
// probes have seen what there was to see.
MediaResult<void> check_audio_delivered(EncoderPipeline& enc) {
    if (enc.failure->load()) return err(audio_stopped());
    for (auto& watch : enc.watches)
        if (watch->buffers.load() == 0) return err(audio_stopped());
    return {};
}

// Tells whether one more picture fits under max_bytes: with none or one waiting it does, with two
// it does not. The recorder loop passes the answer to the machine while recording, so a busy
// encoder does not make the loop wait.
bool appsrc_has_room(EncoderPipeline& enc) {
    if (enc.frame_bytes == 0) return false;
    const std::uint64_t level = gst_app_src_get_current_level_bytes(GST_APP_SRC(enc.video_appsrc.get()));
    // Compared by subtraction, because level + frame_bytes could wrap around and look small.
    if (level > std::numeric_limits<std::uint64_t>::max() - enc.frame_bytes) return false;
    return level + enc.frame_bytes <= enc.max_bytes;
}

// Waits for room for the section's last picture, looking every 5 ms for at most 15 s. The bus is
// polled in each round, so an encoder that has failed ends the wait with its own error instead of
// the time-out.
MediaResult<void> wait_appsrc_room(EncoderPipeline& enc) {
    const Instant deadline = now() + 15s;
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
    while (!appsrc_has_room(enc)) {
        TRY(poll_bus(enc.bus.get(), types, kEncodingLabel));
        if (now() >= deadline) return err(media_error("The Linux MP4 encoder stopped accepting frames."));
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

// Sets the finished pipeline to NULL and releases it on a thread of its own; on this one when no
// thread can be had.
void release_in_background(std::unique_ptr<EncoderPipeline> encoder) {
    // The extra shared pointer leaves this function an owner of the pipeline when the thread
    // cannot be started, so it can still release it. It also makes the lambda copyable, which a
    // captured unique_ptr would not.
    auto shared = std::make_shared<std::unique_ptr<EncoderPipeline>>(std::move(encoder));
    auto released = spawn_thread("vexo-encoder-release", [shared] { shared->reset(); });
    if (!released) shared->reset();
}

// What the worker owns or shares with the handle. Dropping it stops the pipeline and closes the
// receiving end, which tells the capture side that nobody takes its pictures any more.
struct LoopInputs {
    std::unique_ptr<EncoderPipeline> encoder;
    std::filesystem::path output_path;
    FrameReceiver frames;
    // stop ends the section normally, cancel abandons it, and held keeps it from starting its
    // clock. kept goes the other way: the worker sets it when a failed section's file was
    // published all the same.
    std::shared_ptr<std::atomic<bool>> stop, cancel, kept, held;
    std::shared_ptr<SectionStart> start;
};

// Drives one section through the machine's phases: waiting for the first picture, a pre-roll when
// there is sound, recording, finishing. The machine decides which picture is pushed and with what
// times, while this class does the receiving, pushing and waiting. It runs on a single thread and
// is used for one run.
class RecorderLoop {
public:
    explicit RecorderLoop(LoopInputs& in)
        : in_(in), enc_(*in.encoder), machine_(enc_.fps, !enc_.audio_sources.empty()) {}

    MediaResult<void> run() {
        MediaResult<void> recorded = record();
        // Frames are kept only if the clock had started and nobody cancelled. The test of recorded
        // has to come first: after a success the encoder has been given away and enc_ refers to
        // nothing usable.
        if (!recorded && machine_.clock_start() && !in_.cancel->load()) keep_frames_so_far();
        return recorded;
    }

private:
    MediaResult<void> record() {
        // The record streams are opened before the first picture is awaited but set running later,
        // by uncork_pulse_streams.
        if (!enc_.audio_sources.empty()) audio_ = TRY(open_pulse_record_stream(enc_.audio_sources));
        TRY(check_cancel());
        while (machine_.phase() != RecorderPhase::finishing) {
            switch (machine_.phase()) {
                case RecorderPhase::waiting_for_first_frame:
                case RecorderPhase::recording: TRY(receive_pass()); break;
                case RecorderPhase::preroll: TRY(preroll_pass()); break;
                case RecorderPhase::finishing: break;
            }
        }
        return finish();
    }

    // A section that failed while recording (its sound output gone, the disk full) ends where it
    // failed: end of stream on every input, so the muxer closes the file over the frames it holds.
    // A file that cannot be closed still keeps its whole fragments, which the save repairs.
    void keep_frames_so_far() {
        // The sound capture ends first, so no chunk can follow the end of stream sent below.
        audio_.reset();
        for (auto& element : enc_.audio_appsrcs)
            if (GST_IS_APP_SRC(element.get())) (void)gst_app_src_end_of_stream(GST_APP_SRC(element.get()));
        (void)gst_app_src_end_of_stream(GST_APP_SRC(enc_.video_appsrc.get()));
        if (auto closed = wait_pipeline_eos(enc_.bus.get(), 5, kEncodingLabel); !closed)
            log::warn(kMediaLogTarget, "recording: the failed section could not be closed: {}", closed.error().chain());
        // Stopping the pipeline makes the file sink close its file, so the size read below is
        // final.
        enc_.pipeline.reset();
        struct stat st{};
        if (::stat(enc_.temp.path().c_str(), &st) != 0 || st.st_size == 0) return;
        // finish_encoder_worker reads kept to report the file together with the failure. If
        // publishing fails the flag stays false and the section yields the error alone.
        if (enc_.temp.publish(in_.output_path)) in_.kept->store(true);
    }

    MediaResult<void> check_cancel() const {
        if (in_.cancel->load()) return err(media_error(std::string(kRecordingCancelled)));
        return {};
    }
    MediaResult<void> checked(const Frame& frame) const {
        // The appsrc's size and format were fixed when the pipeline was built, so bytes of another
        // length would be read as the wrong picture.
        if (frame.size() != enc_.frame_bytes)
            return err(media_error("The Linux capture frame size changed during recording."));
        return {};
    }
    MediaResult<void> push(std::optional<VideoPush> p) {
        if (!p) return {};
        return push_video_frame(enc_, std::move(p->frame), p->pts_ns, p->duration_ns);
    }
    PushAudioChunk audio_sink() {
        return [this](std::size_t source, std::vector<std::uint8_t> bytes, std::uint64_t pts, std::uint64_t duration) {
            return push_audio_chunk(enc_, source, std::move(bytes), pts, duration);
        };
    }

    // One pass while waiting for the first frame or recording: the bus, the audio, one receive.
    MediaResult<void> receive_pass() {
        TRY(poll_encoder_bus(enc_.bus.get()));
        const bool recording = machine_.phase() == RecorderPhase::recording;
        // Only a held section that still waits gets here; once recording, the streams are drained
        // against the recording clock by the next line.
        if (!recording && audio_ && in_.held->load()) TRY(keep_audio_primed());
        if (recording && audio_) TRY(drain_audio_streams(*audio_, *machine_.clock_start(), DrainMode::recording, 0, audio_sink()));
        // Read once for the whole pass. When set, the receive does not wait, but pictures already
        // queued are still taken, one a pass, until the queue is empty; only then does the section
        // finish.
        const bool stopping = in_.stop->load();
        // The wait of 25 ms bounds how long the sound goes undrained and a cancel unnoticed when
        // the screen delivers nothing.
        FrameQueue::Received got = in_.frames.receive(stopping ? Nanos(0) : Nanos(25ms));
        if (got.status == FrameQueue::RecvStatus::closed || (got.status == FrameQueue::RecvStatus::empty && stopping)) {
            // The final picture is put aside for finish(), which pushes it after the sound has
            // caught up. If there is none, finish() reports that the section has no pictures.
            last_ = machine_.finish();
            return {};
        }
        if (got.status == FrameQueue::RecvStatus::frame) {
            TRY(checked(got.frame));
            // Pictures of a held section are taken and dropped. The queue therefore stays empty,
            // and the first picture used after the release is a current one rather than one left
            // from the hold.
            if (!recording && in_.held->load()) return check_cancel();
            if (!recording) {
                machine_.hold_first_frame(std::move(got.frame));
                if (machine_.phase() == RecorderPhase::preroll) {
                    if (primed_while_held_) return {};  // the streams run already
                    TRY(uncork_pulse_streams(*audio_));
                    preroll_start_ = now();
                    return {};  // the cancel check follows the pre-roll's own
                }
                // Without sound there is nothing to prime, so the first picture starts the clock
                // at once.
                TRY(start_recording());
            } else {
                if (audio_) TRY(check_audio_flow(enc_, *machine_.clock_start()));
                TRY(push(machine_.on_frame(std::move(got.frame), appsrc_has_room(enc_))));
            }
        } else if (recording && audio_) {
            // A wait that brought no picture still checks the sound and lets the machine push one
            // of its own. A section without sound does neither and simply waits on.
            TRY(check_audio_flow(enc_, *machine_.clock_start()));
            TRY(push(machine_.on_timeout(appsrc_has_room(enc_))));
        }
        return check_cancel();
    }

    // While a held section waits, its record streams run and what they deliver is dropped, so that
    // its release starts the clock at once instead of after the streams' own start.
    MediaResult<void> keep_audio_primed() {
        if (!primed_while_held_) {
            TRY(uncork_pulse_streams(*audio_));
            preroll_start_ = now();
            primed_while_held_ = true;
        }
        // The recording clock does not run yet, so the chunks are measured from the moment the
        // streams were started. Draining on each pass keeps them from piling up during a long
        // hold.
        return drain_audio_streams(*audio_, preroll_start_, DrainMode::preroll, 0, audio_sink());
    }

    // One pass of the audio pre-roll: until every record stream has delivered a chunk (read and
    // dropped), then the newest picture starts the clock.
    MediaResult<void> preroll_pass() {
        bool primed = true;
        // A stream with no expected next time has not delivered a chunk yet.
        for (std::size_t i = 0; i < audio_->stream_count(); ++i)
            if (!audio_->expected_next(i)) primed = false;
        if (!primed) {
            TRY(check_cancel());
            if (now() - preroll_start_ >= 2s) return err(audio_stopped(" [native startup timeout]"));
            TRY(drain_audio_streams(*audio_, preroll_start_, DrainMode::preroll, 0, audio_sink()));
            std::this_thread::sleep_for(2ms);
            return {};
        }
        // The first chunk of each stream is not held against the pre-roll for continuity.
        audio_->reset_timing();
        // The queue holds two pictures by default, so two tries empty it without risking an
        // endless loop while the capture keeps sending.
        for (int i = 0; i < 2; ++i) {
            FrameQueue::Received newer = in_.frames.receive(Nanos(0));
            if (newer.status != FrameQueue::RecvStatus::frame) break;
            TRY(checked(newer.frame));
            machine_.freshen(std::move(newer.frame));
        }
        // After a pre-roll of its own the held picture is older than the streams' start: one more
        // picture is waited for. Streams that ran while the section was held took no time.
        if (!in_.stop->load() && !primed_while_held_) {
            // If nothing comes within one picture period, the picture already held is used; a
            // still screen must not delay the start further.
            FrameQueue::Received newer = in_.frames.receive(Nanos(machine_.period_ns()));
            if (newer.status == FrameQueue::RecvStatus::frame) {
                TRY(checked(newer.frame));
                machine_.freshen(std::move(newer.frame));
            }
        }
        TRY(start_recording());
        return check_cancel();
    }

    // The pipeline is set playing before the machine starts its clock, so the time the state
    // change takes is not part of the recording. The announcement comes last because it hands that
    // clock's start to the waiters.
    MediaResult<void> start_recording() {
        if (!enc_.pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start Linux media capture"));
        machine_.start_recording();
        in_.start->announce(*machine_.clock_start());
        return {};
    }

    MediaResult<void> finish() {
        if (!last_) return err(media_error(std::string(kNoVideoFrames)));
        // The end of the last picture, which the sound has to reach before the inputs are closed.
        const std::uint64_t t_end = last_->pts_ns + last_->duration_ns;
        if (audio_) {
            const Instant deadline = now() + 500ms;
            for (;;) {
                bool done = true;
                for (std::size_t i = 0; i < audio_->stream_count(); ++i) {
                    auto expected = audio_->expected_next(i);
                    // One sample at 48,000 a second lasts 20,833.3 ns, so a stream may end up to
                    // one sample short. With t_end at 1,000,000,000 a stream expected at
                    // 999,979,166 is done and one at 999,979,165 is not. Without this slack,
                    // rounding could keep the loop running into its deadline.
                    if (!expected || *expected + 20'834 < t_end) done = false;
                }
                if (done) break;
                if (now() >= deadline) return err(audio_stopped());
                TRY(drain_audio_streams(*audio_, *machine_.clock_start(), DrainMode::finishing, t_end, audio_sink()));
                std::this_thread::sleep_for(2ms);
            }
            TRY(check_pulse_stream_state(*audio_));
            audio_->close();
        }
        // The sound inputs are closed before the last picture is waited for: the muxer interleaves
        // both tracks, and an open sound track without data could hold the pictures back.
        for (auto& element : enc_.audio_appsrcs) {
            if (GST_IS_APP_SRC(element.get())) {
                GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(element.get()));
                if (flow < GST_FLOW_OK)
                    return err(media_error(std::string(kAudioStopped), media_error(gst_flow_get_name(flow))));
            } else if (!gst_element_send_event(element.get(), gst_event_new_eos())) {
                return err(audio_stopped());
            }
        }
        // While recording, a picture may be skipped when the appsrc is full. The last one sets
        // where the section ends, so here the loop waits for room.
        TRY(wait_appsrc_room(enc_));
        TRY(push(std::move(last_)));
        GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(enc_.video_appsrc.get()));
        if (flow < GST_FLOW_OK)
            return err(media_error("Could not finish the Linux encoder input", media_error(gst_flow_get_name(flow))));
        log::debug(kMediaLogTarget, "recording: section ends, its last picture queued");
        TRY(wait_pipeline_eos(enc_.bus.get(), 15, kEncodingLabel));
        log::debug(kMediaLogTarget, "recording: section drained and its file closed");
        // Counted only now, because sound still in the pipeline may have passed the probes during
        // the drain.
        TRY(check_audio_delivered(enc_));
        // The muxer wrote the whole file before its end-of-stream reached the bus: the file is
        // checked (read from its boxes; the merge checks it again as it finishes it) and published
        // first, and the pipeline, whose teardown joins the encoder's threads, is released after
        // that, off the way to the library.
        TRY(check_recording_mp4(enc_.temp.path(), ExpectedSize{enc_.width, enc_.height},
                                enc_.audio_sources.empty() ? AudioExpectation::absent : AudioExpectation::present));
        // The last moment at which a cancel leaves nothing at the output path.
        TRY(check_cancel());
        auto published = enc_.temp.publish(in_.output_path);
        if (!published) {
            MediaError cause = std::move(published).error();
            std::string text = "Could not publish the finished recording: " + cause.message;
            return err(media_error(std::move(text), std::move(cause)));
        }
        log::debug(kMediaLogTarget, "recording: section checked and published");
        // This must stay the last use of the encoder: enc_ refers to the object given away here.
        release_in_background(std::move(in_.encoder));
        return {};
    }

    LoopInputs& in_;
    EncoderPipeline& enc_;
    RecorderMachine machine_;
    std::optional<AudioCapture> audio_;
    Instant preroll_start_{};
    // Keeps the streams from being started twice and tells the pre-roll that they ran during the
    // hold.
    bool primed_while_held_ = false;
    // Filled when the frame queue ends and moved out by finish().
    std::optional<VideoPush> last_;
};

MediaResult<void> run_recorder_loop(LoopInputs in) {
    // `in` owns the pipeline, the streams and the receiving end: all are released on every way out.
    return RecorderLoop(in).run();
}

}  // namespace

// Builds the launch text of the pipeline. x264enc takes its bit rate in kbit/s and the key frame
// distance in pictures, so 4,000,000 bit/s at 30 pictures a second become bitrate=4000 and
// key-int-max=60, a key frame at least every two seconds.
std::string encoder_description(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t bitrate,
                                std::size_t audio_sources) {
    std::string d = fmt::format(
        "appsrc name=src is-live=true format=time do-timestamp=false caps=video/x-raw,format=BGRx,width={},height={},"
        "framerate={}/1 ! videoconvert n-threads={} ! video/x-raw,format=I420 ! "
        "queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! x264enc tune=zerolatency speed-preset=superfast "
        "pass=qual quantizer={} bitrate={} key-int-max={} ! video/x-h264,profile=baseline,stream-format=avc,alignment=au ! "
        "mp4mux name=mux interleave-time=0 fragment-duration={} ! filesink name=output buffer-mode=unbuffered",
        width, height, fps, kConvertThreads, kQuality, bitrate / 1000, 2 * fps, kFragmentMillis);
    if (audio_sources == 0) return d;
    // The mixed sound is a second chain that ends at the muxer's audio pad; the chains added below
    // end at the mixer. start_linux_encoder looks up the element and pad names used here, so both
    // places have to change together.
    d += " audiomixer name=audio_mix latency=250000000 ! audioconvert ! audioresample ! "
         "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! avenc_aac bitrate=192000 ! aacparse ! "
         "queue max-size-buffers=0 max-size-bytes=262144 max-size-time=250000000 ! mux.audio_0";
    // In each source's chain audiorate fills gaps with silence but leaves deviations under 20 ms
    // alone. skip-to-first keeps it from inserting silence before the first chunk.
    for (std::size_t i = 0; i < audio_sources; ++i)
        d += fmt::format(
            " appsrc format=time is-live=true do-timestamp=false "
            "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved name=audio_{} ! audioconvert ! "
            "audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
            "audiorate tolerance=20000000 skip-to-first=true ! queue name=audio_queue_{} max-size-buffers=0 "
            "max-size-bytes=96000 max-size-time=250000000 ! audio_mix.",
            i, i);
    return d;
}

void SectionStart::announce(Instant z) {
    {
        std::lock_guard lock(mutex_);
        z_ = z;
    }
    changed_.notify_all();
}

// Wakes waiters when the worker ends, whether or not the clock ever started. A start announced
// earlier stays stored, so a late waiter still gets it.
void SectionStart::ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

// Returns at once if the start or the end is already known, as the condition is tested before
// sleeping. An empty result means either that the time ran out or that the section ended without
// starting.
std::optional<Instant> SectionStart::wait(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return z_ || ended_; });
    return z_;
}

EncoderHandle& EncoderHandle::operator=(EncoderHandle&& o) noexcept {
    if (this != &o) {
        // A worker still running under this handle is cancelled and joined first, because its
        // thread would otherwise be replaced while in use.
        abandon();
        output_path_ = std::move(o.output_path_);
        stop_ = std::move(o.stop_);
        cancel_ = std::move(o.cancel_);
        kept_ = std::move(o.kept_);
        held_ = std::move(o.held_);
        last_error_ = std::move(o.last_error_);
        start_ = std::move(o.start_);
        outcome_ = std::move(o.outcome_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

EncoderHandle::~EncoderHandle() { abandon(); }

void EncoderHandle::abandon() {
    if (!thread_.joinable()) return;
    // The cancel comes before the join, which could otherwise wait for as long as the capture goes
    // on.
    cancel();
    thread_.join();
}

std::optional<std::string> EncoderHandle::last_error() const {
    if (!last_error_) return std::nullopt;
    // The worker may be writing the text at this moment, so it is copied under the lock.
    std::lock_guard lock(last_error_->mutex);
    return last_error_->text;
}

std::optional<Instant> EncoderHandle::wait_recording_started(std::chrono::nanoseconds timeout) const {
    if (!start_) return std::nullopt;
    return start_->wait(timeout);
}

// Does the slow and fallible work on the calling thread, so that a bad configuration or a missing
// element is returned directly. An early return drops the pipeline and the receiving end, which
// closes the frame queue for the capture side.
MediaResult<EncoderHandle> start_linux_encoder(EncoderConfig config, std::filesystem::path output_path,
                                               FrameReceiver frames, bool separate_audio_capture) {
    if (separate_audio_capture) return err(media_error("Linux audio must use the shared-clock capture pipeline."));
    auto enc = std::make_unique<EncoderPipeline>();
    enc->audio_sources = TRY(resolve_audio_sources(config.system_audio, config.microphone, config.microphone_device_id));
    auto to_u32 = [](std::int64_t v, const char* what) -> MediaResult<std::uint32_t> {
        if (v < 0 || v > 4294967295LL)
            return err(media_error(what, media_error(v < 0 ? "out of range integral type conversion attempted"
                                                           : "number too large to fit in target type")));
        return static_cast<std::uint32_t>(v);
    };
    const std::uint32_t width = TRY(to_u32(config.width, "Invalid encoder width"));
    const std::uint32_t height = TRY(to_u32(config.height, "Invalid encoder height"));
    const std::uint32_t bitrate = TRY(to_u32(config.bitrate, "Invalid encoder bitrate"));
    // I420 stores colour at half the width and height, hence the even sizes. A bit rate under
    // 1,000 would become 0 kbit/s in the pipeline text.
    if (width < 2 || height < 2 || width % 2 || height % 2 || config.fps < 1 || config.fps > 120 || bitrate < 1000)
        return err(media_error("Invalid Linux H.264 encoder configuration."));
    // The product of two 32-bit sizes can come close to 2^64, so it is formed in 128 bits. The
    // second limit keeps pixels below 2^61, so that even the eight bytes a pixel of max_bytes fit
    // in 64 bits.
    const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
    if (pixels >= (static_cast<unsigned __int128>(1) << 62)) return err(media_error("The encoder frame dimensions overflow."));
    if (pixels * 4 >= (static_cast<unsigned __int128>(1) << 63)) return err(media_error("The encoder queue dimensions overflow."));
    enc->width = width;
    enc->height = height;
    enc->fps = config.fps;
    enc->frame_bytes = static_cast<std::uint64_t>(pixels) * 4;
    enc->max_bytes = static_cast<std::uint64_t>(pixels) * 8;

    enc->pipeline = TRY(launch_pipeline(
        encoder_description(width, height, config.fps, bitrate, enc->audio_sources.size()), "H.264 MP4 encoding"));
    // Named for its section, so a start after a crash knows whose frames it holds.
    const std::string prefix = "." + output_path.stem().string() + "-";
    auto temp = TempMediaFile::create(parent_folder(output_path), prefix, ".mp4");
    if (!temp) return err(media_error("Could not create a temporary media output", std::move(temp).error()));
    enc->temp = std::move(temp).value();
    TRY(set_element_location(enc->pipeline, "output", enc->temp.path()));

    enc->video_appsrc = enc->pipeline.element("src");
    if (!enc->video_appsrc) return err(media_error("The encoder appsrc is missing."));
    if (!GST_IS_APP_SRC(enc->video_appsrc.get())) return err(media_error("The encoder source has the wrong type."));
    // A push does not wait inside the appsrc. Whether there is room is decided beforehand, by
    // appsrc_has_room for pictures and by the level test in push_audio_chunk for sound.
    g_object_set(enc->video_appsrc.get(), "block", FALSE, nullptr);
    gst_app_src_set_max_bytes(GST_APP_SRC(enc->video_appsrc.get()), enc->max_bytes);

    for (std::size_t i = 0; i < enc->audio_sources.size(); ++i) {
        const std::string src_name = fmt::format("audio_{}", i), queue_name = fmt::format("audio_queue_{}", i);
        GstRef<GstElement> appsrc = enc->pipeline.element(src_name.c_str());
        if (!appsrc) return err(media_error("Missing audio source"));
        GstRef<GstElement> queue = enc->pipeline.element(queue_name.c_str());
        if (!queue) return err(media_error("Missing audio queue"));
        // A full sound queue raises the failure flag from a streaming thread. The handler owns a
        // heap copy of the shared pointer, deleted with the connection, so the flag outlives a
        // late signal.
        g_signal_connect_data(queue.get(), "overrun",
                              G_CALLBACK(+[](GstElement*, gpointer flag) {
                                  (*static_cast<std::shared_ptr<std::atomic<bool>>*>(flag))->store(true);
                              }),
                              new std::shared_ptr<std::atomic<bool>>(enc->failure),
                              +[](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(p); },
                              GConnectFlags(0));
        auto watch = std::make_shared<AudioWatch>();
        watch->failure = enc->failure;
        GstRef<GstPad> pad = element_static_pad(queue.get(), "sink");
        if (!pad) return err(media_error("Missing audio queue pad"));
        // The probe sits where the queue takes its buffers in, and like the handler above it owns
        // a heap copy of the shared pointer.
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, stamp_audio_buffer,
                          new std::shared_ptr<AudioWatch>(watch),
                          +[](gpointer p) { delete static_cast<std::shared_ptr<AudioWatch>*>(p); });
        enc->watches.push_back(std::move(watch));
        enc->audio_appsrcs.push_back(std::move(appsrc));
    }
    for (auto& appsrc : enc->audio_appsrcs) {
        if (!GST_IS_APP_SRC(appsrc.get())) return err(audio_unavailable());
        gst_app_src_set_max_bytes(GST_APP_SRC(appsrc.get()), kAudioAppsrcBytes);
        g_object_set(appsrc.get(), "block", FALSE, nullptr);
    }
    if (!enc->audio_sources.empty()) {
        GstRef<GstElement> mux = enc->pipeline.element("mux");
        if (!mux) return err(media_error("Missing MP4 mux"));
        GstRef<GstPad> pad = element_static_pad(mux.get(), "audio_0");
        if (!pad) return err(media_error("Missing AAC mux pad"));
        // AAC encoders prepend 1024 samples of priming delay; shift the track back by that much.
        gst_pad_set_offset(pad.get(), -21'333'333);
    }
    GstRef<GstClock> clock(gst_system_clock_obtain());
    // Fixes the system clock for the pipeline, so that none of its elements supplies another.
    gst_pipeline_use_clock(GST_PIPELINE(enc->pipeline.get()), clock.get());
    enc->bus = TRY(pipeline_bus(enc->pipeline));
    // Preparing the pipeline now brings out elements that cannot start before a thread exists, and
    // leaves less to do when the clock starts.
    if (!enc->pipeline.set_state(GST_STATE_PAUSED)) return err(media_error("Could not prepare the Linux MP4 encoder"));
    TRY(poll_encoder_bus(enc->bus.get()));

    EncoderHandle handle;
    handle.output_path_ = output_path;
    handle.stop_ = std::make_shared<std::atomic<bool>>(false);
    handle.cancel_ = std::make_shared<std::atomic<bool>>(false);
    handle.kept_ = std::make_shared<std::atomic<bool>>(false);
    handle.held_ = std::make_shared<std::atomic<bool>>(config.held);
    handle.last_error_ = std::make_shared<SharedText>();
    handle.outcome_ = std::make_shared<std::optional<MediaError>>();
    handle.start_ = std::make_shared<SectionStart>();
    auto inputs = std::make_shared<LoopInputs>(LoopInputs{std::move(enc), std::move(output_path), std::move(frames),
                                                          handle.stop_, handle.cancel_, handle.kept_, handle.held_,
                                                          handle.start_});
    auto last_error = handle.last_error_;
    auto outcome = handle.outcome_;
    auto start = handle.start_;
    auto thread = spawn_thread("vexo-linux-encoder", [inputs, last_error, outcome, start] {
        // Waiters for the start learn of the end, also by a panic, once the error is stored.
        struct Ended {
            SectionStart& start;
            ~Ended() { start.ended(); }
        } ended{*start};
        // The inputs are moved into the call, so the pipeline and the receiving end are released
        // before the error is stored and the waiters are woken.
        MediaResult<void> result = run_recorder_loop(std::move(*inputs));
        if (!result) {
            log::error(kMediaLogTarget, "recording: Linux encoder failed: {}", result.error().chain());
            {
                std::lock_guard lock(last_error->mutex);
                last_error->text = result.error().message;
            }
            *outcome = std::move(result).error();
        }
    });
    // With no thread, the closure's share of the inputs is dropped here and the pipeline is
    // released with it.
    if (!thread) return err(media_error("Could not start the Linux encoder", media_error(thread.error())));
    handle.thread_ = std::move(thread).value();
    return handle;
}

// Asks the worker to stop and waits for it. A success yields the file alone, a failure with kept
// frames yields both the file and the error, and any other failure, or a worker that panicked,
// yields the error alone.
SectionOutcome finish_encoder_worker(EncoderHandle handle) {
    handle.stop_->store(true);
    const bool finished = handle.thread_.join();
    SectionOutcome outcome;
    if (!finished) outcome.failure = media_error(std::string(kEncoderWorkerPanicked));
    else if (*handle.outcome_) outcome.failure = std::move(**handle.outcome_);
    if (finished && (!outcome.failure || handle.kept_->load())) outcome.file = handle.output_path_;
    return outcome;
}

// The stricter form for callers that want a complete section: a failure is returned as such even
// when a file was kept. Without a failure the file is set, so reading it needs no test.
MediaResult<std::filesystem::path> join_encoder_worker(EncoderHandle handle) {
    SectionOutcome outcome = finish_encoder_worker(std::move(handle));
    if (outcome.failure) return err(std::move(*outcome.failure));
    return std::move(*outcome.file);
}

}  // namespace vexo::media
