// Adding grabbed frames to a scrolling capture: order, completeness and size checks, repeated frames
// answered without a search, placement applied to the document (band, re-crop, reconciliation, new
// rows above or below), and the new state published in the capture's status record, the only
// stitching state other threads read.
#pragma once

#include <compare>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/scroll/scroll_document.h"
#include "vexo/src/scroll/scroll_phase.h"

namespace vexo::core {

inline constexpr std::string_view kScrollLogTarget = "vexo_lib::scroll_capture";
inline constexpr const char* kScrollFramesOutOfOrder = "Scrolling capture frames arrived out of order.";
inline constexpr const char* kScrollFrameIncomplete = "The scrolling capture frame is incomplete.";
inline constexpr const char* kScrollFrameSizeChanged = "The scrolling capture frame dimensions changed";

// A monotonic clock reading.
struct ScrollTime {
    int64_t seconds = 0;
    uint32_t nanos = 0;
    auto operator<=>(const ScrollTime&) const = default;
};
ScrollTime scroll_time_now();

// A grabbed frame: 4 bytes per pixel in the order blue, green, red, unused.
struct ScrollFrame {
    std::vector<uint8_t> pixels;
    ScrollTime captured_at;
    uint64_t stride = 0;
    uint64_t sequence = 0;  // 1, 2, 3 ... per frame source
    uint64_t drops = 0;     // frames dropped so far between grabber and stitcher
    uint32_t width = 0;
    uint32_t height = 0;
};

struct ScrollFrameOutcome {
    enum class Kind { Started, Extended, Reframed, Located, Unchanged, Unmatched, LimitReached };
    Kind kind = Kind::Unchanged;
    int32_t top = 0;     // Extended: rows added above
    int32_t bottom = 0;  // Extended: rows added below

    bool changes_image() const { return kind == Kind::Started || kind == Kind::Extended || kind == Kind::Reframed; }
    std::string debug_text() const;
    bool operator==(const ScrollFrameOutcome&) const = default;
};

struct ScrollDetailPreview {
    std::string image;  // data URL
    uint64_t revision = 0;
    uint32_t left = 0;
    int64_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double display_scale = 1.0;
    bool operator==(const ScrollDetailPreview&) const = default;
};

// What the control window polls. The session id lives with the session that owns this record.
// The preview is shared, so a snapshot costs no copy of its data URL.
struct ScrollCaptureStatus {
    std::shared_ptr<const ScrollDetailPreview> detail_preview;
    uint64_t preview_generation = 0;  // one more for every preview stored
    ScrollPhase phase = ScrollPhase::starting;  // moved only by move_scroll_phase
    uint64_t revision = 0;
    uint64_t frames = 0;
    int64_t content_origin = 0;
    std::optional<std::string_view> message;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t viewport_top = 0;
    uint32_t viewport_height = 0;
    uint32_t left_out = 0;  // placed rows a save leaves out; `height` is what it keeps
    bool can_save_partial = false;
};

// The status record under its lock; the lock is held only for the closure given to update.
class ScrollStatusCell {
public:
    template <class F>
    decltype(auto) update(F&& f) {
        std::lock_guard lock(mutex_);
        return f(status_);
    }
    ScrollCaptureStatus snapshot() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

private:
    mutable std::mutex mutex_;
    ScrollCaptureStatus status_;
};

// Why the capture cannot go on from the newest frame, as the panel tells the user.
enum class ScrollStopReason { none, repeating, blank, changing, jump, sticky, limit };
// The panel's text for a reason: what happened and what helps; none for `none`.
std::optional<std::string_view> scroll_stop_message(ScrollStopReason reason);

struct ScrollStitcher {
    ScrollDocument document;
    ScrollTime last_change;
    std::optional<ScrollTime> last_capture_time;
    uint64_t revision = 0;
    uint64_t last_sequence = 0;
    uint64_t last_dropped = 0;
    bool connected = false;
    bool limit_reached = false;  // kept over unplaced frames until a frame is placed again
    ScrollStopReason stop_reason = ScrollStopReason::none;
    bool moving_up = true;  // whether the preview follows the top of the viewport
};

// Where the stitched picture stands, for the phase.
ScrollStanding scroll_standing(const ScrollStitcher& stitcher);

// A stitcher with an empty document for frames of this size; fails with the region texts.
Result<ScrollStitcher, std::string> new_scroll_stitcher(uint32_t width, uint32_t height);

// Folds one frame into the stitcher and publishes the state in `status`. Errors (order, stride,
// size) leave the document and the status untouched. Runs on the one thread that owns the stitcher.
Result<ScrollFrameOutcome, std::string> push_scroll_frame(ScrollStitcher& stitcher, ScrollFrame frame,
                                                          ScrollStatusCell& status);

// No new frame came: the rows the last frame showed changed (a picture that finished fading in)
// take that view once it has stood kScrollSettleMs, and the rows only it showed count as seen
// unchanged. Publishes the new state when anything settled; answers whether it did.
bool settle_standing_rows(ScrollStitcher& stitcher, ScrollTime now, ScrollStatusCell& status);

}  // namespace vexo::core
