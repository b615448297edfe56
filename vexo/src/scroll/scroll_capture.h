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
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/global_shortcuts.h"
#include "framework/base/result.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo::scroll {

inline constexpr std::string_view kOutsideDisplay = "The scrolling capture region is outside the selected display.";
inline constexpr std::string_view kInvalidPixels = "The scrolling capture region has invalid pixel dimensions.";
inline constexpr std::string_view kRegionTooLarge = "The scrolling capture region is too large. Select a smaller region.";
inline constexpr std::string_view kStopScrolling = "Stop scrolling briefly, then choose Done.";
inline constexpr std::string_view kDisplayAmbiguous = "The selected display is ambiguous.";
inline constexpr std::string_view kDisplayChanged = "The selected display changed. Start a new scrolling capture.";
inline constexpr std::string_view kPanelCannotMove = "The scrolling capture panel cannot be moved to that position.";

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
// The framework's device pixels per page pixel on the display a capture was frozen on (1 without one).
double scroll_device_scale(const fw::App& app, const capture::CaptureSession& target);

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
    const capture::CaptureSession& target, const capture::SelectionRect& selection, bool resume, double scale);

// The control panel's place: beside the selection, on the display, clear of the selection.
struct ScrollPanelPlacement {
    double x = 0, y = 0, width = 0, height = 0;
    bool compact = false;
};
std::optional<ScrollPanelPlacement> place_scroll_panel(double dx, double dy, double dw, double dh,
                                                       const capture::SelectionRect& selection);
std::string scroll_region_url(const capture::SelectionRect& selection);

// Where a drag may put the panel: the session's fixed geometry (logical desktop units) and scale.
struct ScrollPanelBounds {
    double display_x = 0, display_y = 0, display_width = 0, display_height = 0;
    double region_x = 0, region_y = 0, region_width = 0, region_height = 0;
    double panel_width = 0, panel_height = 0;
    double scale = 1;
};
struct PanelPoint {
    double x = 0, y = 0;
    bool operator==(const PanelPoint&) const = default;
};
// The present candidate nearest to `requested`; the earlier one on equal distance.
std::optional<PanelPoint> nearest_panel_position(std::span<const std::optional<PanelPoint>> candidates,
                                                 PanelPoint requested);
// The physical top-left corner nearest to the requested one (physical pixels) that keeps the panel
// on its display and 10 units clear of the selection; none when there is no such place.
std::optional<std::pair<std::int32_t, std::int32_t>> scroll_panel_move(const ScrollPanelBounds& bounds, double x,
                                                                      double y);

// Whether the worker may take a waiting Done request now. Times are seconds; a clock that went
// backwards gives a negative age, which counts as young.
struct ScrollGateInput {
    bool caught_up = false;
    bool stopped = false;
    bool allow_partial = false;
    bool connected = false;
    bool limit_reached = false;
    double request_age = 0;      // since the request was filed
    double since_change = 0;     // since the stitched picture last changed
};
bool scroll_finish_gate(const ScrollGateInput& in);
// Whether a taken request must be answered "Stop scrolling briefly, then choose Done.".
bool scroll_still_scrolling(const ScrollGateInput& in);

// The rows of the stitched document the live preview shows: W = frame width, H = document height,
// B = band height, view = first row the region shows (from the document's top).
struct ScrollPreviewCrop {
    std::uint32_t first = 0, rows = 0;
    bool operator==(const ScrollPreviewCrop&) const = default;
};
std::optional<ScrollPreviewCrop> scroll_preview_crop(std::uint64_t width, std::int64_t height, std::int64_t band,
                                                     std::int64_t view, bool moving_up);

// Escape, held as a global shortcut while a scrolling capture runs, cancels it.
void on_escape_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState state);

// The whole start of `start_scroll_capture`; blocking.
Result<void, std::string> start_scroll_session(const fw::App& app, const std::string& caller,
                                               const records::Uuid& capture_id, const capture::SelectionRect& selection);

}  // namespace vexo::scroll
