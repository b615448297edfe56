// A scrolling capture from the overlay's selection to the saved tall image: the region checks,
// the X11 frame grabber feeding the frame queue, the worker that stitches and saves, the two
// control windows and the teardown that every capture ends with.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "framework/base/result.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo::scroll {

inline constexpr std::string_view kOutsideDisplay = "The scrolling capture region is outside the selected display.";
inline constexpr std::string_view kInvalidPixels = "The scrolling capture region has invalid pixel dimensions.";
inline constexpr std::string_view kRegionTooLarge = "The scrolling capture region is too large. Select a smaller region.";
inline constexpr std::string_view kStopScrolling = "Stop scrolling briefly, then choose Done.";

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

    void push(core::ScrollFrame frame);
    // The oldest frame, waiting at most `wait_ms` while a producer is alive.
    std::optional<core::ScrollFrame> take(int wait_ms);
    bool producing();
};

// The grabber's shared state: it may outlive a detached thread, so all of it is shared-owned.
struct ScrollGrabberShared {
    ScrollFrameQueue queue;
    std::atomic<bool> stop{false};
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
    const capture::CaptureSession& target, const capture::SelectionRect& selection, bool resume);

// The control panel's place: beside the selection, on the display, clear of the selection.
struct ScrollPanelPlacement {
    double x = 0, y = 0, width = 0, height = 0;
    bool compact = false;
};
std::optional<ScrollPanelPlacement> place_scroll_panel(double dx, double dy, double dw, double dh,
                                                       const capture::SelectionRect& selection);
std::string scroll_region_url(const capture::SelectionRect& selection);

// Escape, held as a global shortcut while a scrolling capture runs, cancels it.
void on_escape_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState state);

// The whole start of `start_scroll_capture`; blocking.
Result<void, std::string> start_scroll_session(const fw::App& app, const std::string& caller,
                                               const records::Uuid& capture_id, const capture::SelectionRect& selection);

}  // namespace vexo::scroll
