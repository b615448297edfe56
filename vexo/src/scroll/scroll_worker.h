// The worker of a scrolling capture: it takes the grabber's frames into the stitcher, keeps the
// panel's status and preview, answers Done once the picture is still, and saves the tall image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/scroll/scroll_context.h"
#include "vexo/src/scroll/scroll_document.h"
#include "vexo/src/scroll/scroll_frame_source.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo::scroll {

inline constexpr std::string_view kStopScrolling = "Stop scrolling briefly, then choose Done.";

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
// The preview picture as the panel shows it: made smaller by a whole factor, each pixel the mean
// of its block, until it is at most the panel's width at this display scale.
core::ScrollImage scroll_preview_image(core::ScrollImage image, double display_scale);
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

// What a saved capture leaves for the teardown: the completion to show, and whether to pin it.
struct ScrollSaveOutcome {
    capture::CompletionResult completion;
    bool pin_on_top = false;
};

bool scroll_session_cancelled(ScrollCaptureSession& session);

// Runs a capture from its first frame to its end; blocking. Answers the saved image's outcome, or
// none when the capture was cancelled or could not start. `source` is replaced when a resume
// restarts the grabber.
std::optional<ScrollSaveOutcome> run_scroll_worker(const ScrollContext& ctx, ScrollCaptureSession& session,
                                                   const capture::CaptureSession& target,
                                                   const capture::SelectionRect& selection,
                                                   std::unique_ptr<ScrollCaptureSource>& source);

}  // namespace vexo::scroll
