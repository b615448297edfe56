// The frame source of a recording section: the X11 screen grab, or in a Wayland session the
// desktop's ScreenCast portal (a session, the user's choice of one monitor checked against the
// frozen screenshot's display, the PipeWire remote) feeding the PipeWire capture. The portal's
// handshake shares one deadline and gives way to the section's stop flag within 25 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/runtime.h"
#include "vexo/src/media/linux_media_backend.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/platform/portal_client.h"
#include "vexo/src/util/files.h"

namespace vexo::media {

// A section's capture inputs: the recorded display (origin and size in pixels, and its scale,
// which also turns the logical region into pixels), the region, and whether the pointer shows.
struct LinuxCaptureParameters {
    X11DisplayGeometry display;
    SelectionRect selection{};
    bool show_pointer = false;
};

// The section's frame source, run by the capture thread until the section ends. On X11 it is the
// screen grab; otherwise the portal path, which ends with success once the stop flag is raised.
fw::Task<MediaResult<void>> connect_screencast(fw::Runtime& runtime, LinuxCaptureParameters parameters,
                                               FrameSender sender, const std::atomic<bool>& stop);

// "Could not " + label + ": " + the portal client's description.
MediaError screencast_step_error(std::string_view label, const platform::PortalFailure& failure);
// A portal step's failure, deadline or stop as the source reports it.
MediaError portal_step_error(std::string_view label, const platform::PortalStepError& error);

// The SelectSources options: monitors only, one of them, the cursor embedded or hidden, nothing
// remembered. Floating.
GVariant* select_sources_options(std::string_view token, bool show_pointer);

// One stream of the Start answer, as far as it is used.
struct ScreenCastStream {
    std::uint32_t node = 0;
    std::optional<IntPair> position, size;
};
// The streams of a Start answer; none when the answer holds no readable stream list.
std::optional<std::vector<ScreenCastStream>> screencast_streams(GVariant* results);

// The capture task: the PipeWire pipeline on `remote` and node `node`, cropped to the region;
// closes the descriptor once the pipeline is released, on every path.
struct PipeWireCaptureInput {
    FrameSender sender;
    SelectionRect selection{};
    double scale = 1;
    core::UniqueFd remote;
    std::uint32_t node = 0;
    std::uint32_t display_width = 0, display_height = 0;
};
MediaResult<void> run_pipewire_capture(PipeWireCaptureInput input, const std::atomic<bool>& stop);

}  // namespace vexo::media
