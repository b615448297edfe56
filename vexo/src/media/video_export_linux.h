// Linux video export on GStreamer: the encoder and decoder pipelines of a cut export and the checks
// every wait of its workers runs (cancel, a stopped partner worker, an error on the encoder's bus).
// A decoder is positioned on one cut before it plays, so it yields exactly that cut's media.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/video_export.h"

namespace vexo::media {

inline constexpr std::string_view kExportWorkerStopped = "Linux video export worker stopped";

MediaResult<Pipeline> launch_export_pipeline(std::string_view description);
MediaResult<void> set_export_location(const Pipeline& pipeline, const char* element,
                                      const std::filesystem::path& path);
MediaResult<GstRef<GstBus>> export_pipeline_bus(const Pipeline& pipeline);

// Drops every waiting message but errors; the first error fails. Never blocks.
MediaResult<void> check_export_bus(GstBus* encoder_bus);
// Cancel first, then the partner worker's stop, then the encoder's bus.
MediaResult<void> check_export_abort(const ExportCancelled& cancelled, const std::atomic<bool>& stopped,
                                     GstBus* encoder_bus);

struct ExportDecoder {
    Pipeline pipeline;
    GstRef<GstElement> sink;  // the appsink the worker pulls from
};

// The conversion tails of the two workers: pictures at the output size, sound as the encoder takes it.
std::string export_video_tail(ExportSize size);
inline constexpr std::string_view kExportAudioTail =
    "audio/x-raw ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=48000";

// A decoder of `source` paused, positioned on [start, end) and playing; pictures snap back to the
// key frame at or before the start, sound starts exactly there.
MediaResult<ExportDecoder> start_export_decoder(const std::filesystem::path& source, std::string_view tail,
                                                const ExportCancelled& cancelled, double start, double end,
                                                const std::atomic<bool>& stopped, GstBus* encoder_bus,
                                                bool snap_to_key_frame);

// The sample's presentation time as stream time (the source's own clock), in nanoseconds.
MediaResult<std::uint64_t> sample_stream_time(GstSample* sample);

}  // namespace vexo::media
