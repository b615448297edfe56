#include "vexo/src/media/video_export_linux.h"

#include <fmt/format.h>

#include <chrono>

namespace vexo::media {
namespace {

constexpr std::string_view kExportLabel = "Linux video export";
constexpr auto kPrepareDeadline = std::chrono::seconds(30);
constexpr GstClockTime kStateWait = 20 * GST_MSECOND;

MediaError cancelled_error() { return media_error(std::string(kVideoExportCancelled)); }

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
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return err(media_error("The media path is not UTF-8"));
    if (!pipeline.element(element)) return err(media_error("The media file element is missing"));
    return set_element_location(pipeline, element, path);
}

MediaResult<GstRef<GstBus>> export_pipeline_bus(const Pipeline& pipeline) {
    GstBus* bus = pipeline ? gst_element_get_bus(pipeline.get()) : nullptr;
    if (!bus) return err(media_error("The Linux video pipeline has no bus"));
    return GstRef<GstBus>(bus);
}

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
        MediaError cause = gerror_error(error);
        g_clear_error(&error);
        g_free(debug);
        return err(media_error(std::move(text), std::move(cause)));
    }
}

MediaResult<void> check_export_abort(const ExportCancelled& cancelled, const std::atomic<bool>& stopped,
                                     GstBus* encoder_bus) {
    if (cancelled && cancelled()) return err(cancelled_error());
    if (stopped.load(std::memory_order_acquire)) return err(media_error(std::string(kExportWorkerStopped)));
    return check_export_bus(encoder_bus);
}

std::string export_video_tail(ExportSize size) {
    return fmt::format(
        "video/x-raw ! videoconvert ! videoflip video-direction=auto ! videoscale ! "
        "video/x-raw,format=BGRA,width={},height={},pixel-aspect-ratio=1/1",
        size.width, size.height);
}

MediaResult<ExportDecoder> start_export_decoder(const std::filesystem::path& source, std::string_view tail,
                                                const ExportCancelled& cancelled, double start, double end,
                                                const std::atomic<bool>& stopped, GstBus* encoder_bus,
                                                bool snap_to_key_frame) {
    ExportDecoder decoder;
    // Dropping `decoder` on any failure below sets the pipeline to NULL and releases it.
    decoder.pipeline = TRY(launch_export_pipeline(fmt::format(
        "filesrc name=input ! decodebin ! {} ! appsink name=sink max-buffers=2 drop=false sync=false", tail)));
    TRY(set_export_location(decoder.pipeline, "input", source));
    decoder.sink = decoder.pipeline.element("sink");
    if (!decoder.sink) return err(media_error("The decoder sink is missing"));
    if (!GST_IS_APP_SINK(decoder.sink.get())) return err(media_error("The decoder sink has the wrong type"));
    TRY(export_pipeline_bus(decoder.pipeline));
    if (!decoder.pipeline.set_state(GST_STATE_PAUSED))
        return err(media_error("Could not prepare the Linux video decoder"));

    const auto deadline = std::chrono::steady_clock::now() + kPrepareDeadline;
    for (;;) {
        TRY(check_export_abort(cancelled, stopped, encoder_bus));
        GstState state = GST_STATE_VOID_PENDING;
        if (gst_element_get_state(decoder.pipeline.get(), &state, nullptr, kStateWait) == GST_STATE_CHANGE_FAILURE)
            return err(media_error("Could not prepare the source video for seeking"));
        if (state == GST_STATE_PAUSED) break;
        if (std::chrono::steady_clock::now() >= deadline)
            return err(media_error("The video decoder timed out before seeking"));
    }

    const std::uint64_t start_ns = TRY(seconds_to_nanoseconds(start));
    const std::uint64_t end_ns = TRY(seconds_to_nanoseconds(end));
    auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (snap_to_key_frame) flags = static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE);
    if (!gst_element_seek(decoder.pipeline.get(), 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET,
                          static_cast<gint64>(start_ns), GST_SEEK_TYPE_SET, static_cast<gint64>(end_ns)))
        return err(media_error("Failed to seek"));

    TRY(check_export_abort(cancelled, stopped, encoder_bus));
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
    const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (stream == GST_CLOCK_TIME_NONE) return err(media_error("A decoded media timestamp is outside its segment"));
    return std::uint64_t{stream};
}

}  // namespace vexo::media
