// Linux video export on GStreamer: the encoder and decoder pipelines of a cut export and the checks
// every wait of its workers runs (cancel, a stopped partner worker, an error on the encoder's bus).
// A decoder is positioned on one cut before it plays, so it yields exactly that cut's media.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/video_export.h"

namespace vexo::media {

inline constexpr std::string_view kExportWorkerStopped = "Linux video export worker stopped";
inline constexpr std::string_view kExportWorkerPanicked = "The Linux video export worker panicked";

MediaResult<Pipeline> launch_export_pipeline(std::string_view description);
MediaResult<void> set_export_location(const Pipeline& pipeline, const char* element,
                                      const std::filesystem::path& path);
MediaResult<GstRef<GstBus>> export_pipeline_bus(const Pipeline& pipeline);

// Drops every waiting message but errors; the first error fails. Never blocks.
MediaResult<void> check_export_bus(GstBus* encoder_bus);
// Cancel first, then the partner worker's stop, then the encoder's bus.
MediaResult<void> check_export_abort(VideoExportControl& control, const std::atomic<bool>& stopped,
                                     GstBus* encoder_bus);

struct ExportDecoder {
    Pipeline pipeline;
    GstRef<GstElement> sink;  // the appsink the worker pulls from
    GstRef<GstBus> bus;       // where a broken source reports
};

// The conversion tails of the two workers: pictures at the output size, sound as the encoder takes it.
// The picture worker asks for the encoder's own format, so a source decoded to it at the output
// size reaches the encoder without a conversion; BGRA serves a caller that reads the pixels.
inline constexpr std::string_view kExportPictureFormat = "I420";
std::string export_video_tail(ExportSize size, std::string_view format = "BGRA");
inline constexpr std::string_view kExportAudioTail =
    "audio/x-raw ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=48000";

// A decoder of `source` paused, positioned on [start, end) and playing; pictures snap back to the
// key frame at or before the start, sound starts exactly there.
MediaResult<ExportDecoder> start_export_decoder(const std::filesystem::path& source, std::string_view tail,
                                                VideoExportControl& control, double start, double end,
                                                const std::atomic<bool>& stopped, GstBus* encoder_bus,
                                                bool snap_to_key_frame);

// The sample's presentation time as stream time (the source's own clock), in nanoseconds.
MediaResult<std::uint64_t> sample_stream_time(GstSample* sample);

struct ExportSourceInfo {
    double duration_seconds = 0;
    std::uint32_t width = 0, height = 0;  // as displayed, after the orientation tag
    bool has_audio = false;
};
// What a cut export can take: one square-pixel progressive video track within the size limit, at
// most one audio track, a known duration. Used for the source and again for the finished file.
MediaResult<ExportSourceInfo> inspect_export_source(const std::filesystem::path& path);

struct ExportEncoder {
    Pipeline pipeline;
    GstRef<GstElement> video, audio;  // the appsrcs; no audio input for a silent source
    GstRef<GstBus> bus;
};
inline constexpr std::uint64_t kExportAudioQueueBytes = 192'000;  // one second of 48 kHz stereo S16LE
// The H.264/AAC MP4 encoder writing `output` (which already exists, private), ready to play.
MediaResult<ExportEncoder> prepare_export_encoder(const std::filesystem::path& output, ExportSize size, bool audio);
inline std::uint64_t export_video_queue_bytes(ExportSize size) { return std::uint64_t{size.width} * size.height * 8; }

// Waits while the appsrc's queue cannot take `buffer`, then pushes it; takes the buffer in every case.
MediaResult<void> feed_export_encoder(GstElement* appsrc, GstBuffer* buffer, std::uint64_t limit,
                                      VideoExportControl& control, const std::atomic<bool>& stopped,
                                      GstBus* encoder_bus);
// Stamps S16LE stereo sound by the count of frames already pushed, so the track has no gap across
// cuts; answers the new count.
MediaResult<std::uint64_t> push_export_audio(GstElement* appsrc, std::span<const std::uint8_t> bytes,
                                             std::uint64_t position, VideoExportControl& control,
                                             const std::atomic<bool>& stopped, GstBus* encoder_bus);
// Ends one of the encoder's inputs; a refused end of stream is `failure`, with the flow result as cause.
MediaResult<void> end_export_input(GstElement* appsrc, std::string_view failure);
// Waits up to 30 s for the encoder's end of stream.
MediaResult<void> finish_export_mp4(GstBus* encoder_bus, VideoExportControl& control);

struct ExportRequest {
    std::filesystem::path source;
    std::vector<VideoSegment> segments;
    std::vector<VideoEffect> effects;
    std::vector<VideoAnnotation> annotations;
    ExportPreset preset = ExportPreset::Original;
    // Cancel state and progress: rendering from 0 to 1, reported from the export's and its workers' threads.
    std::shared_ptr<VideoExportControl> control;
};
struct ExportedVideo {
    std::filesystem::path path;  // "vexo-export-{pid}-<uuid>.mp4" in the temporary folder, the caller's to keep
    std::uint32_t width = 0, height = 0;
    double duration_seconds = 0;
};
// Re-encodes the kept cuts one after the other into a new MP4 at the preset's size and checks it;
// every temporary is gone on every way out.
MediaResult<ExportedVideo> export_video_linux(const ExportRequest& request);

#ifdef VEXO_TEST_HOOKS
// The next export's picture thread fails to start, as when the system has no thread to give.
void fail_next_export_worker_start();
#endif

}  // namespace vexo::media
