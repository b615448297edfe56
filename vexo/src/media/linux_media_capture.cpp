/*
 * Turns a live screen stream into cropped, tightly packed frames on a bounded queue. The X11 and
 * the PipeWire entry each validate the region, launch a pipeline that ends in an appsink named
 * "sink", and hand both to one shared capture loop. That loop checks the bus, pulls a sample,
 * checks its size, asks the pacer, copies the region and offers the frame to the queue without
 * waiting. X11 grabs just the region, so its crop starts at 0,0; PipeWire delivers the whole
 * display and is cropped during the copy.
 */
#include "vexo/src/media/linux_media_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "framework/base/log.h"

namespace vexo::media {

// Never waits for room, so a slow encoder cannot stall the capture loop. A closed receiver is
// reported before a full queue, and on either answer the frame is discarded with the parameter.
FrameQueue::SendResult FrameQueue::try_send(Frame frame) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_) return SendResult::closed;
        if (frames_.size() >= capacity_) return SendResult::full;
        frames_.push_back(std::move(frame));
    }
    // Notified after the lock is released, so the woken receiver does not run straight into a held
    // mutex.
    ready_.notify_one();
    return SendResult::accepted;
}

// A zero or negative time-out only polls. Otherwise the wait ends early on a frame or on the
// sender's closing.
FrameQueue::Received FrameQueue::receive(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    if (timeout.count() > 0)
        ready_.wait_for(lock, timeout, [&] { return !frames_.empty() || sender_closed_; });
    // Waiting frames are handed out before the closed state is looked at, so those queued before
    // the sender closed still reach the receiver.
    if (!frames_.empty()) {
        Frame frame = std::move(frames_.front());
        frames_.pop_front();
        return {RecvStatus::frame, std::move(frame)};
    }
    return {sender_closed_ ? RecvStatus::closed : RecvStatus::empty, {}};
}

void FrameQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    ready_.notify_all();
}

// Drops the frames nobody will take any more and makes each later try_send answer closed.
void FrameQueue::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    frames_.clear();
}

std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t capacity) {
    auto queue = std::make_shared<FrameQueue>(capacity);
    return {FrameSender(queue), FrameReceiver(queue)};
}

// Converts a selection to display pixels. With scale 1.5, x = 10.3 becomes 15.45 and rounds to 15,
// while a width of 101 becomes 151.5 and rounds to 152. At scale 1 the width 101 is cut to 100,
// because both sides are made even.
MediaResult<PixelRegion> validate_recording_region(const SelectionRect& s, std::uint32_t display_width,
                                                   std::uint32_t display_height, double scale) {
    const bool finite = std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.width) &&
                        std::isfinite(s.height) && std::isfinite(scale);
    if (!finite || s.x < 0 || s.y < 0 || s.width <= 0 || s.height <= 0 || scale <= 0)
        return err(media_error("The Linux recording region is invalid."));
    constexpr double kMax = 4294967295.0;
    auto position = [&](double v) {
        double p = std::round(v * scale);  // std::round rounds half away from zero
        return static_cast<std::uint32_t>(std::clamp(p, 0.0, kMax));
    };
    // A scale below 1 shrinks the position but not the size: at 0.5, x = 100 becomes 50 while a
    // width of 100 stays 100.
    const double size_scale = std::max(scale, 1.0);
    double w = std::round(size_scale * s.width), h = std::round(size_scale * s.height);
    // Tested before the cast in `even`, since converting a double beyond the integer's range is
    // undefined.
    if (w > kMax || h > kMax) return err(media_error("number too large to fit in target type"));
    auto even = [](double v) {
        auto n = static_cast<std::uint32_t>(v);
        // Raising to 2 first keeps a one-pixel side from becoming 0 when the low bit is cleared: 1
        // gives 2, 151 gives 150.
        return std::max<std::uint32_t>(n, 2) & ~1u;
    };
    PixelRegion r{position(s.x), position(s.y), even(w), even(h)};
    // Summed in 64 bits: a position clamped to 4294967295 plus a width of 2 would wrap to 1 in 32
    // bits and seem to fit.
    const std::uint64_t right = std::uint64_t{r.x} + r.width, bottom = std::uint64_t{r.y} + r.height;
    if (right > std::numeric_limits<std::uint32_t>::max() || right > display_width ||
        bottom > std::numeric_limits<std::uint32_t>::max() || bottom > display_height)
        return err(media_error("The recording region no longer fits the selected display."));
    return r;
}

// Copies the crop out of the sample, row by row, without the stride's padding. The channel order
// stays that of the source, so a BGRx sample gives BGRx bytes.
MediaResult<Frame> map_frame_region(GstSample* sample, const PixelRegion& crop) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!caps) return err(media_error("The video frame has no format."));
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return err(media_error("Failed to create VideoInfo from caps"));
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    if (format != GST_VIDEO_FORMAT_RGBA && format != GST_VIDEO_FORMAT_BGRA && format != GST_VIDEO_FORMAT_BGRx)
        return err(media_error("The video frame is not packed RGBA or BGRA."));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return err(media_error("The video frame has no buffer."));
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return err(media_error("Failed to map VideoFrame"));
    // Declared right after the successful map, so each return below unmaps the frame.
    struct Unmap {
        GstVideoFrame* f;
        ~Unmap() { gst_video_frame_unmap(f); }
    } unmap{&frame};

    const int stride_signed = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    if (stride_signed < 0) return err(media_error("The video frame has a negative stride"));
    const std::uint64_t stride = static_cast<std::uint64_t>(stride_signed);
    const std::uint64_t frame_w = GST_VIDEO_FRAME_WIDTH(&frame), frame_h = GST_VIDEO_FRAME_HEIGHT(&frame);
    const unsigned vsub = GST_VIDEO_FORMAT_INFO_H_SUB(info.finfo, 0);
    // Plane height rounded up after vertical subsampling; the accepted packed formats have none,
    // so this equals the frame height.
    const std::uint64_t rows = (frame_h + ((1ULL << vsub) - 1)) >> vsub;
    const std::uint64_t plane_bytes = stride * rows;
    const char* kNoRegion = "The video frame does not contain the selected region.";
    const std::uint64_t right = std::uint64_t{crop.x} + crop.width, bottom = std::uint64_t{crop.y} + crop.height;
    // The last test makes sure a row's stride holds all its four-byte pixels; without it a crop
    // inside the width could still read into the next row.
    if (crop.width == 0 || crop.height == 0 || right > std::numeric_limits<std::uint32_t>::max() ||
        bottom > std::numeric_limits<std::uint32_t>::max() || right > frame_w || bottom > frame_h ||
        frame_w * 4 > stride)
        return err(media_error(kNoRegion));
    const auto* plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const std::uint64_t row_bytes = std::uint64_t{crop.width} * 4;
    Frame out(row_bytes * crop.height);
    for (std::uint64_t r = 0; r < crop.height; ++r) {
        // For a 1920-pixel-wide frame with stride 7680, a crop at x = 100, y = 50 starts at 50 *
        // 7680 + 400 = 384400.
        const std::uint64_t start = (crop.y + r) * stride + std::uint64_t{crop.x} * 4;
        if (start + row_bytes > plane_bytes) return err(media_error(kNoRegion));
        std::copy_n(plane + start, row_bytes, out.data() + r * row_bytes);
    }
    return out;
}

// Runs until the stop flag is seen, which is the one way to end with success; a bus message, a
// missing first frame, a changed size or a closed queue all return an error.
MediaResult<void> start_screen_capture(Pipeline pipeline, std::uint32_t expected_width,
                                       std::uint32_t expected_height, const PixelRegion& crop, FrameSender sender,
                                       const std::atomic<bool>& stop, const CaptureTiming& timing) {
    // `pipeline` and `sender` are owned here: leaving this function, by any path, sets the pipeline
    // to NULL and closes the queue for the recorder.
    GstRef<GstElement> sink_element = pipeline.element("sink");
    if (!sink_element) return err(media_error("The capture appsink is missing."));
    if (!GST_IS_APP_SINK(sink_element.get())) return err(media_error("The capture sink has the wrong type."));
    GstAppSink* sink = GST_APP_SINK(sink_element.get());
    GstRef<GstBus> bus = TRY(pipeline_bus(pipeline));
    if (!pipeline.set_state(GST_STATE_PLAYING)) return err(media_error("Could not start Linux screen capture"));

    const Instant t0 = timing.clock();
    CapturePacer pacer;
    std::uint64_t dropped = 0;
    const auto bus_types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
    while (!stop.load()) {
        // Polled before pulling, so a pipeline error is returned with its own text rather than as
        // the general "ended unexpectedly" below.
        TRY(poll_bus(bus.get(), bus_types, "Linux screen capture"));
        // A source whose every buffer is stamped "early" never finishes the warm-up, so the
        // first-frame deadline is checked on every pass, not only when no sample came.
        if (!pacer.forwarded_any() && elapsed_ns(t0, timing.clock()) >= static_cast<std::uint64_t>(timing.first_frame_deadline.count()))
            return err(media_error("The screen sharing session did not deliver a video frame."));
        // The short wait bounds how long a quiet stream can delay the next look at the stop flag,
        // the bus and the first-frame deadline.
        GstMiniRef<GstSample> sample(gst_app_sink_try_pull_sample(sink, 25 * GST_MSECOND));
        if (!sample) {
            // No sample means either that the wait ran out, which is normal, or end-of-stream,
            // which is not.
            if (gst_app_sink_is_eos(sink)) return err(media_error("The screen sharing session ended unexpectedly."));
            continue;
        }
        GstCaps* caps = gst_sample_get_caps(sample.get());
        if (!caps) return err(media_error("The capture frame has no format."));
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, caps)) return err(media_error("Failed to create VideoInfo from caps"));
        // The crop was computed for the expected size, so after a resize the same numbers would
        // cut out another part of the screen.
        if (static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info)) != expected_width ||
            static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info)) != expected_height)
            return err(media_error("The shared display size changed or differs from the screenshot; recording was "
                                   "stopped to avoid capturing the wrong region."));
        const std::uint64_t arrival = elapsed_ns(t0, timing.clock());
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        // A buffer without a timestamp counts as not early, so a source that stamps nothing is not
        // held back as early.
        const bool early = buffer && GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_PTS(buffer) < 150 * GST_MSECOND;
        // Asked before mapping, so a frame the pacer declines costs no copy.
        if (!pacer.offer(arrival, early)) continue;
        Frame frame = TRY(map_frame_region(sample.get(), crop));
        switch (sender.try_send(std::move(frame))) {
            // The pacer is told of a frame only once the queue has taken it; one dropped on a full
            // queue is not reported to it.
            case FrameQueue::SendResult::accepted: pacer.accepted(arrival); break;
            case FrameQueue::SendResult::full:
                ++dropped;
                // Warns on the first drop and then at 120, 240 and so on, to keep a long overload
                // from flooding the log.
                if (dropped == 1 || dropped % 120 == 0)
                    log::warn(kMediaLogTarget,
                              "Linux capture dropped {} frames while the bounded encoder queue was full", dropped);
                break;
            case FrameQueue::SendResult::closed:
                return err(media_error("The Linux video encoder stopped accepting frames."));
        }
    }
    return {};
}

// BGRx is the X server's own layout at depth 24: the pictures reach the encoder unconverted, and
// the encoder, which takes BGRx, never reads the fourth byte.
std::string ximagesrc_description(std::int64_t startx, std::int64_t starty, std::int64_t endx, std::int64_t endy,
                                  bool show_pointer) {
    // With `drop=true` and two buffers the appsink discards its oldest picture when the loop falls
    // behind, and `sync=false` hands pictures over without waiting for their clock time.
    return fmt::format(
        "ximagesrc use-damage=false show-pointer={} startx={} starty={} endx={} endy={} ! "
        "video/x-raw,framerate={}/1 ! videoconvert ! video/x-raw,format=BGRx ! "
        "appsink name=sink max-buffers=2 drop=true sync=false",
        show_pointer ? "true" : "false", startx, starty, endx, endy, 30);
}

// The end coordinates are inclusive, hence the minus one: a display at x = 1920 with a region at
// 100, 800 wide, is grabbed from 2020 to 2819. The samples then have the region's size, which is
// therefore the expected size too.
MediaResult<void> build_ximagesrc_pipeline(const X11DisplayGeometry& display, const SelectionRect& selection,
                                           bool show_pointer, FrameSender sender, const std::atomic<bool>& stop,
                                           const CaptureTiming& timing) {
    PixelRegion region = TRY(validate_recording_region(selection, display.width, display.height, display.scale));
    const std::int64_t startx = std::int64_t{display.x} + region.x, starty = std::int64_t{display.y} + region.y;
    if (startx < 0 || starty < 0) return err(media_error("The X11 display has unsupported root-window coordinates."));
    Pipeline pipeline = TRY(launch_pipeline(
        ximagesrc_description(startx, starty, startx + region.width - 1, starty + region.height - 1, show_pointer),
        "X11 capture"));
    return start_screen_capture(std::move(pipeline), region.width, region.height,
                                PixelRegion{0, 0, region.width, region.height}, std::move(sender), stop, timing);
}

// `do-timestamp=true` stamps buffers with the pipeline's running time, which the loop's early test
// reads.
std::string pipewiresrc_description(int fd, std::uint32_t path) {
    return fmt::format(
        "pipewiresrc fd={} path={} do-timestamp=true ! videoconvert ! video/x-raw,format=BGRx ! "
        "appsink name=sink max-buffers=2 drop=true sync=false",
        fd, path);
}

MediaResult<void> run_pipewire_frames(int fd, std::uint32_t path, std::uint32_t display_width,
                                      std::uint32_t display_height, double scale, const SelectionRect& selection,
                                      FrameSender sender, const std::atomic<bool>& stop,
                                      const CaptureTiming& timing) {
    Pipeline pipeline = TRY(launch_pipeline(pipewiresrc_description(fd, path), "PipeWire capture"));
    PixelRegion region = TRY(validate_recording_region(selection, display_width, display_height, scale));
    // The stream carries the whole display, so the size check uses the display's sides and the
    // region serves as the crop.
    return start_screen_capture(std::move(pipeline), display_width, display_height, region, std::move(sender), stop,
                                timing);
}

// Compares the stream's geometry with the screenshot's divided by its scale, allowing one unit for
// rounding: 2880 at scale 1.5 gives 1920, so 1921 passes and 1922 fails. A size or position that
// is absent is not checked, and with neither the display is accepted.
MediaResult<void> check_screencast_display(const ScreenshotDisplay& display, std::optional<IntPair> position,
                                           std::optional<IntPair> size) {
    if (!std::isfinite(display.scale) || display.scale <= 0)
        return err(media_error("The selected display has an invalid scale."));
    auto near = [&](std::int32_t stream, double screenshot) {
        double d = std::fabs(static_cast<double>(stream) - screenshot / display.scale);
        return d <= 1.0;  // a NaN comparison fails too
    };
    bool ok = true;
    if (size) ok = near(size->first, display.width) && near(size->second, display.height);
    if (ok && position) ok = near(position->first, display.x) && near(position->second, display.y);
    if (!ok)
        return err(media_error("The ScreenCast display does not match the screenshot. Select the same display and try again."));
    return {};
}

}  // namespace vexo::media
