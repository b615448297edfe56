// The capture session as recognition may use it (recognition/capture_link.h): read under the
// capture lock, and hidden or ended when a QR code's link opens from the overlay.
#pragma once

#include "vexo/src/capture/capture_state.h"
#include "vexo/src/recognition/capture_link.h"

namespace vexo::capture {

// The link over `state`, which must outlive it.
recognition::CaptureLink recognition_link(CaptureState& state);

}  // namespace vexo::capture
