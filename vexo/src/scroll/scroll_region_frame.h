// The frame a scrolling capture draws around its region: a border just outside the selection, a
// hint saying how to go on and, where the screen composites, the display dimmed around it. A native window of the core, so the
// capture's start loads no page for it; clicks and the wheel pass through it to the content.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/capture/capture_session.h"

namespace vexo {
struct ScrollCaptureSession;
}

namespace vexo::scroll {

// A rectangle of the frame window in device pixels.
struct FrameRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FrameRect&) const = default;
};

// The frame in device pixels of a window of `window_width` x `window_height`: the selection (page
// pixels of the display, `ratio` device pixels each) snapped outwards to whole pixels, and the
// border's width.
struct RegionFrameLayout {
    int left = 0, top = 0, right = 0, bottom = 0;
    int border = 1;
    int window_width = 0, window_height = 0;
    double ratio = 1;  // device pixels per page pixel
};
// None when nothing is drawn: an input that is not finite, an empty selection or window.
std::optional<RegionFrameLayout> region_frame_layout(const capture::SelectionRect& selection, double ratio,
                                                     int window_width, int window_height);
// The border's four lines (top and bottom reach over the corners), cut to the window.
std::vector<FrameRect> region_frame_border(const RegionFrameLayout& layout);
// The four dimmed areas around the selection (above and below span the window), empty ones left out.
std::vector<FrameRect> region_frame_dim(const RegionFrameLayout& layout);

// The hint's slot: 28 x min(320, window width - 16) page pixels centred over the selection but 8
// inside the window's edges, its top 36 above the selection when that many are free there, else
// 8 below it when 36 are free there; none otherwise.
std::optional<FrameRect> region_frame_hint_slot(const RegionFrameLayout& layout);
// The hint's text in an interface language (English for any other code).
std::string_view region_hint_text(std::string_view language);

// The window role by which the frame window is found on the screen.
inline constexpr const char* kRegionFrameRole = "scroll-capture-region";

// Main thread: makes the frame over the session's display (its size in the toolkit's units, `zoom`
// of them per page pixel), hidden; destroying it by any other way than close_region_frame ends the
// capture.
Result<void, std::string> open_region_frame(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                                            const capture::SelectionRect& selection, double zoom);
// Main thread: shows the frame without taking the focus.
void show_region_frame(ScrollCaptureSession& session);
// Main thread: destroys the frame, if any.
void close_region_frame(ScrollCaptureSession& session);
// Any thread: shows the frame again (a capture shortcut while the capture runs).
void show_region_frame_from(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session);

}  // namespace vexo::scroll
