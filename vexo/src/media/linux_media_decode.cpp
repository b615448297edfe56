/*
 * Turns a media file into RGBA pictures that a caller pulls one at a time. start_video_decoder
 * builds the pipeline and sets it playing; pull_gif_frame then polls the bus and the appsink until
 * there is a picture, an end or an error. The appsink holds one buffer and drops none, so a full
 * sink blocks the decoder and decoding keeps to the caller's pace.
 */
#include "vexo/src/media/linux_media_decode.h"

#include <gst/app/gstappsink.h>

#include <fmt/format.h>

namespace vexo::media {

MediaResult<VideoDecoder> start_video_decoder(const std::filesystem::path& path, std::uint32_t width,
                                              std::uint32_t height, bool gif_frame_rate) {
    const std::string rate = gif_frame_rate ? fmt::format("videorate ! video/x-raw,framerate={}/1 ! ", kGifFrameRate) : "";
    VideoDecoder decoder;
    // Frames are dropped to the rate and scaled in the decoder's own format before the one conversion
    // to RGBA, so the full-size pictures that are dropped are never converted.
    decoder.pipeline = TRY(launch_pipeline(
        fmt::format("filesrc name=input ! decodebin name=decoder ! {}videoflip video-direction=auto ! videoscale ! "
                    "video/x-raw,width={},height={} ! videoconvert ! video/x-raw,format=RGBA ! appsink name=sink "
                    "max-buffers=1 drop=false sync=false",
                    rate, width, height),
        "video decoding"));
    TRY(set_element_location(decoder.pipeline, "input", path));
    decode_only(decoder.pipeline, "decoder", "video");
    decoder.sink = decoder.pipeline.element("sink");
    if (!decoder.sink) return err(media_error("The decoder appsink is missing."));
    if (!GST_IS_APP_SINK(decoder.sink.get())) {
        decoder.pipeline.reset();
        return err(media_error("The decoder sink has the wrong type."));
    }
    if (!decoder.pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start video decoding"));
    return decoder;
}

MediaResult<GifPull> pull_gif_frame(GstElement* sink, GstBus* bus, const std::atomic<bool>& cancel,
                                    std::chrono::steady_clock::time_point& last_frame,
                                    std::chrono::nanoseconds stall_limit) {
    const auto cancelled = [] { return media_error("GIF_CONVERSION_CANCELLED"); };
    for (;;) {
        if (cancel.load()) return err(cancelled());
        // End of stream is recognised from the appsink, so only errors count on the bus.
        TRY(poll_bus(bus, GST_MESSAGE_ERROR, "GIF decoding"));
        // The wait ends after 100 ms without a picture, so a cancel or a decoder error is noticed
        // about that soon even while nothing arrives.
        GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 100 * GST_MSECOND));
        if (sample) {
            if (cancel.load()) return err(cancelled());
            last_frame = std::chrono::steady_clock::now();
            return GifPull(std::move(sample));
        }
        // A null sample means either a time-out or the end of the stream. The end is tested before
        // the stall limit, so a finished video is not reported as stalled.
        if (gst_app_sink_is_eos(GST_APP_SINK(sink))) return GifPull(EndOfVideo{});
        if (std::chrono::steady_clock::now() - last_frame >= stall_limit)
            return err(media_error("GIF decoding stopped delivering video frames."));
    }
}

}  // namespace vexo::media
