// Records one section of an X11 screen region the way the recording flow does: the encoder and its
// recorder loop, the capture thread with the ximagesrc source, then stop and join in that order.
// The length is counted from the moment the section really records (after the capture's warm-up
// and the audio pre-roll), so the file is as long as asked.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include "vexo/src/media/linux_media_backend.h"
#include "vexo/src/media/linux_media_recorder.h"

namespace vexo::media {

struct RecordedSection {
    std::filesystem::path path;
    // From the start of the encoder to the section's clock start: what a recording that began
    // counting at once would have lost.
    std::chrono::nanoseconds start_loss{0};
};

inline MediaResult<RecordedSection> record_x11_section(fw::Runtime& runtime, const X11DisplayGeometry& display,
                                                       const SelectionRect& selection, EncoderConfig config,
                                                       const std::filesystem::path& output,
                                                       std::chrono::milliseconds length) {
    const auto asked = std::chrono::steady_clock::now();
    auto [sender, receiver] = make_frame_queue();
    EncoderHandle encoder = TRY(start_linux_encoder(std::move(config), output, std::move(receiver)));
    auto backend = TRY(start_linux_recorder(
        runtime,
        [&runtime, display, selection](FrameSender frames, const std::atomic<bool>& stop) {
            return run_x11_capture(runtime, display, selection, false, std::move(frames), stop);
        },
        std::move(sender)));
    // A section that never starts recording has failed: stop and join below report why.
    const std::optional<Instant> started = encoder.wait_recording_started(std::chrono::seconds(20));
    if (started) std::this_thread::sleep_until(*started + length);
    auto stopped = backend->stop();
    auto published = join_encoder_worker(std::move(encoder));
    // The encoder's own failure says more than the capture side's.
    if (!published) return err(std::move(published).error());
    TRY(std::move(stopped));
    if (!started) return err(media_error("The recording did not start."));
    return RecordedSection{std::move(published).value(), *started - asked};
}

}  // namespace vexo::media
