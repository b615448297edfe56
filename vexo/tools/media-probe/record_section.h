// Records one section of an X11 screen region the way the recording flow does: the encoder and its
// recorder loop, the capture thread with the ximagesrc source, then stop and join in that order.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include "vexo/src/media/linux_media_backend.h"
#include "vexo/src/media/linux_media_recorder.h"

namespace vexo::media {

inline MediaResult<std::filesystem::path> record_x11_section(fw::Runtime& runtime, const X11DisplayGeometry& display,
                                                             const SelectionRect& selection, EncoderConfig config,
                                                             const std::filesystem::path& output,
                                                             std::chrono::milliseconds length) {
    auto [sender, receiver] = make_frame_queue();
    EncoderHandle encoder = TRY(start_linux_encoder(std::move(config), output, std::move(receiver)));
    auto backend = TRY(start_linux_recorder(
        runtime,
        [&runtime, display, selection](FrameSender frames, const std::atomic<bool>& stop) {
            return run_x11_capture(runtime, display, selection, false, std::move(frames), stop);
        },
        std::move(sender)));
    std::this_thread::sleep_for(length);
    auto stopped = backend->stop();
    auto published = join_encoder_worker(std::move(encoder));
    // The encoder's own failure says more than the capture side's.
    if (!published) return published;
    TRY(std::move(stopped));
    return published;
}

}  // namespace vexo::media
