// The frames of a scrolling capture: the region checks against the frozen display, the X11 frame
// grabber thread and the queue that hands its frames to the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/scroll/scroll_stitcher.h"

namespace vexo::scroll {

inline constexpr std::string_view kOutsideDisplay = "The scrolling capture region is outside the selected display.";
inline constexpr std::string_view kInvalidPixels = "The scrolling capture region has invalid pixel dimensions.";
inline constexpr std::string_view kRegionTooLarge = "The scrolling capture region is too large. Select a smaller region.";
inline constexpr std::string_view kDisplayAmbiguous = "The selected display is ambiguous.";
inline constexpr std::string_view kDisplayChanged = "The selected display changed. Start a new scrolling capture.";

struct ScrollPixelRegion {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScrollPixelRegion&) const = default;
};

// The display a capture was frozen on, as the region check needs it.
struct ScrollDisplay {
    double scale = 1;
    double width = 0, height = 0;  // logical
    std::uint64_t pixel_width = 0, pixel_height = 0;
};
ScrollDisplay scroll_display_of(const capture::CaptureSession& session);

// The region (logical, relative to the display) in device pixels of the frozen image.
Result<ScrollPixelRegion, std::string> check_scroll_region(const ScrollDisplay& display, const capture::SelectionRect& region);

// Whether a picture grabbed at `region` shows the frozen display's pixels there again. When the
// overlay closes, the windows under it repaint in their own time, and until then the screen still
// holds the overlay's pixels: a capture started from those would match nothing the page shows.
bool shows_frozen_region(const platform::RgbaImage& frozen, const ScrollPixelRegion& region,
                         const platform::RgbaImage& grabbed);

// The monitor among `monitors` that is the display a capture was frozen on: same id, name, logical
// position (device pixels over `scale`, toward zero) and pixel size, and the same scale. Two such
// monitors are ambiguous; none means the display changed.
Result<platform::X11Monitor, std::string> match_scroll_display(const platform::DisplayIdentity& identity,
                                                               const std::vector<platform::X11Monitor>& monitors,
                                                               std::optional<double> scale);
// The same over the X server's current monitors, at the framework's device scale of the display.
Result<platform::X11Monitor, std::string> match_scroll_display(platform::X11Screen& screen,
                                                               const platform::DisplayIdentity& identity, double scale);

// Frames between the grabber and the worker: at most 8 and 96 MiB; a full queue drops its oldest.
struct ScrollFrameQueue {
    static constexpr std::size_t kMaxFrames = 8;
    static constexpr std::uint64_t kMaxBytes = 100663296;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<core::ScrollFrame> frames;
    std::uint64_t bytes = 0;
    std::uint64_t drops = 0;
    int producers = 1;

    // Frame buffers the stitcher is done with, for the grabber to fill again: at most kMaxSpare.
    static constexpr std::size_t kMaxSpare = 3;
    std::vector<std::vector<std::uint8_t>> spare;

    void push(core::ScrollFrame frame);
    void recycle(std::vector<std::uint8_t> buffer);
    // A spare buffer, or an empty one when there is none.
    std::vector<std::uint8_t> spare_buffer();
    // The oldest frame, waiting at most `wait_ms` while a producer is alive.
    std::optional<core::ScrollFrame> take(int wait_ms);
    bool producing();
};

// The grabber's shared state: it may outlive a detached thread, so all of it is shared-owned.
struct ScrollGrabberShared {
    ScrollFrameQueue queue;
    std::atomic<bool> stop{false};
    // Whole grabs and strip looks so far, for measuring.
    std::atomic<std::uint64_t> grabs{0}, strips{0};
    std::mutex error_mutex;
    std::optional<std::string> error;
    std::promise<void> ended;
};

struct ScrollCaptureSource {
    std::shared_ptr<ScrollGrabberShared> shared;
    std::thread thread;
    std::uint32_t width = 0, height = 0;
    ~ScrollCaptureSource();
};

// Stops the grabber and waits up to 3 s; a thread past that is detached. Answers the grabber's
// recorded error, if any.
std::optional<std::string> join_scroll_capture_worker(ScrollCaptureSource& source);

Result<std::unique_ptr<ScrollCaptureSource>, std::string> start_scroll_capture_source(
    const capture::CaptureSession& target, const capture::SelectionRect& selection, bool resume, double scale);

}  // namespace vexo::scroll
