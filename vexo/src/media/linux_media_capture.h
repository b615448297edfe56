// Screen frame sources of a recording: the selection in display pixels, the X11 (ximagesrc) and
// PipeWire capture pipelines, and the capture loop that crops each picture to the selection and
// hands it to the encoder through a bounded frame queue, dropping frames rather than waiting.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_timing.h"

namespace vexo::media {

// One picture, rows packed, four bytes a pixel: BGRx or BGRA from a capture, RGBA where a decoder asks.
using Frame = std::vector<std::uint8_t>;

// The bounded hand-over of frames from a capture source to the recorder loop. The sending end never
// waits; the receiving end sees the queue close once every sender is gone.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}
    enum class SendResult { accepted, full, closed };
    enum class RecvStatus { frame, empty, closed };
    struct Received {
        RecvStatus status;
        Frame frame;
    };

    SendResult try_send(Frame frame);
    // Waits up to `timeout` (zero: not at all) for a frame.
    Received receive(std::chrono::nanoseconds timeout);
    void close_sender();
    void close_receiver();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Frame> frames_;
    std::size_t capacity_;
    bool sender_closed_ = false, receiver_closed_ = false;
};

// Owning ends of a frame queue; dropping an end closes it for the other side.
class FrameSender {
public:
    FrameSender() = default;
    explicit FrameSender(std::shared_ptr<FrameQueue> q) : q_(std::move(q)) {}
    FrameSender(FrameSender&&) noexcept = default;
    FrameSender& operator=(FrameSender&& o) noexcept { reset(); q_ = std::move(o.q_); return *this; }
    ~FrameSender() { reset(); }
    FrameQueue::SendResult try_send(Frame frame) {
        return q_ ? q_->try_send(std::move(frame)) : FrameQueue::SendResult::closed;
    }
    void reset() { if (q_) { q_->close_sender(); q_.reset(); } }

private:
    std::shared_ptr<FrameQueue> q_;
};

class FrameReceiver {
public:
    FrameReceiver() = default;
    explicit FrameReceiver(std::shared_ptr<FrameQueue> q) : q_(std::move(q)) {}
    FrameReceiver(FrameReceiver&&) noexcept = default;
    FrameReceiver& operator=(FrameReceiver&& o) noexcept { reset(); q_ = std::move(o.q_); return *this; }
    ~FrameReceiver() { reset(); }
    FrameQueue::Received receive(std::chrono::nanoseconds timeout) {
        return q_ ? q_->receive(timeout) : FrameQueue::Received{FrameQueue::RecvStatus::closed, {}};
    }
    void reset() { if (q_) { q_->close_receiver(); q_.reset(); } }

private:
    std::shared_ptr<FrameQueue> q_;
};

// The frame queue of one recording section: room for 2 pictures.
std::pair<FrameSender, FrameReceiver> make_frame_queue(std::size_t capacity = 2);

struct SelectionRect {
    double x, y, width, height;  // logical pixels of the display
};
struct PixelRegion {
    std::uint32_t x, y, width, height;  // physical pixels; width and height even, at least 2
    bool operator==(const PixelRegion&) const = default;
};

MediaResult<PixelRegion> validate_recording_region(const SelectionRect& selection, std::uint32_t display_width,
                                                   std::uint32_t display_height, double scale);

// Copies the crop out of a BGRA, BGRx or RGBA sample, rows packed, channel order unchanged.
MediaResult<Frame> map_frame_region(GstSample* sample, const PixelRegion& crop);

struct CaptureTiming {
    MonotonicClock clock = system_monotonic_clock();
    std::chrono::nanoseconds first_frame_deadline = std::chrono::seconds(15);
};

// Runs the capture loop on the calling thread until the stop flag is set or a failure; owns the
// pipeline and the sender and releases both on every way out.
MediaResult<void> start_screen_capture(Pipeline pipeline, std::uint32_t expected_width,
                                       std::uint32_t expected_height, const PixelRegion& crop, FrameSender sender,
                                       const std::atomic<bool>& stop, const CaptureTiming& timing = {});

struct X11DisplayGeometry {
    std::int32_t x = 0, y = 0;          // origin in root-window coordinates
    std::uint32_t width = 0, height = 0; // physical pixels
    double scale = 1.0;
};

std::string ximagesrc_description(std::int64_t startx, std::int64_t starty, std::int64_t endx, std::int64_t endy,
                                  bool show_pointer);
// Validates the region, launches the X11 capture pipeline and runs the capture loop on it.
MediaResult<void> build_ximagesrc_pipeline(const X11DisplayGeometry& display, const SelectionRect& selection,
                                           bool show_pointer, FrameSender sender, const std::atomic<bool>& stop,
                                           const CaptureTiming& timing = {});

// The PipeWire frame source: whole-display frames from the stream behind `fd` and node `path`.
std::string pipewiresrc_description(int fd, std::uint32_t path);

struct ScreenshotDisplay {
    double scale;
    std::int32_t x, y;
    std::uint32_t width, height;
};
struct IntPair {
    std::int32_t first, second;
};
MediaResult<void> check_screencast_display(const ScreenshotDisplay& display, std::optional<IntPair> position,
                                           std::optional<IntPair> size);

}  // namespace vexo::media

namespace vexo::media {
// Runs the PipeWire frame source: validates the selection against the display, launches the
// pipewiresrc pipeline and crops the region out of every whole-display frame.
MediaResult<void> run_pipewire_frames(int fd, std::uint32_t path, std::uint32_t display_width,
                                      std::uint32_t display_height, double scale, const SelectionRect& selection,
                                      FrameSender sender, const std::atomic<bool>& stop,
                                      const CaptureTiming& timing = {});
}  // namespace vexo::media
