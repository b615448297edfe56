// The stitched image leaving a scrolling capture: PNG bytes for the saved capture, and the live
// preview thread that turns preview crops into PNG data URLs in the capture's status record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/scroll/scroll_document.h"
#include "vexo/src/scroll/scroll_stitcher.h"

namespace vexo::core {

// RGBA, 8 bits per channel, colour type 6, no ancillary chunks, fast compression.
Result<std::vector<uint8_t>, std::string> encode_scroll_png(ScrollImage image);

struct ScrollPreviewRequest {
    ScrollImage image;
    uint64_t revision = 0;  // the document revision the crop shows
    int64_t top = 0;
    double display_scale = 1.0;
    uint32_t left = 0;
    // The document pixels the image stands for, when it was made smaller; 0: its own size.
    uint32_t width = 0, height = 0;
};

// Encodes one request and stores it as the status's preview unless a newer revision is already
// there; the idle flag is set afterwards whatever happened.
void handle_scroll_preview_request(ScrollPreviewRequest request, ScrollStatusCell& status,
                                   std::atomic<bool>& idle);

// Body of the preview thread: `receive` blocks for the next request and answers nothing once the
// sending side is closed and drained.
void run_scroll_preview_thread(const std::function<std::optional<ScrollPreviewRequest>()>& receive,
                               std::shared_ptr<ScrollStatusCell> status, std::shared_ptr<std::atomic<bool>> idle);

}  // namespace vexo::core
