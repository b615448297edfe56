/*
 * Runs one section of a recording as a pair: a recorder that sends frames into a queue and an
 * encoder that takes them out and writes a file. launch_section builds the pair, await_section
 * waits until the encoder reports that recording has started, and start_section does both in turn.
 * A started section ends in finish_section, which hands over the file and the first failure, or in
 * abandon_section, which keeps nothing. In both the recorder stops before the encoder goes. The
 * text functions at the end turn internal error messages into sentences fit to show.
 */
#include "vexo/src/capture/recording_flow_parts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "framework/base/log.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/library/recording_recovery.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/media/linux_media_screencast.h"
#include "vexo/src/platform/portal_screenshot.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/util/app_handles.h"

namespace vexo::recording_flow {
namespace {

// A section whose clock has not started this long after its pipelines has failed.
constexpr auto kSectionStartTimeout = std::chrono::seconds(20);

}  // namespace

// Takes a section down without keeping its file. Null is accepted and either half may be missing:
// await_section calls this with the recorder already reset. The section is shared, so other
// holders see both halves emptied.
void abandon_section(std::shared_ptr<RecordingSection> section) {
    if (!section) return;
    if (section->recorder) (void)section->recorder->stop();
    section->recorder.reset();
    section->encoder.reset();  // an unjoined handle cancels its worker and deletes its file
}

Result<std::shared_ptr<RecordingSection>, SectionFailure> launch_section(const RecordingContext& ctx,
                                                                         const core::Uuid& recording,
                                                                         const RecordingDetail& d, bool held) {
    // The display's own scale wins; the frame's scale stands in when the recording carries no
    // display.
    const double scale = d.display ? d.display->scale : d.frame.scale;
    media::X11DisplayGeometry display;
    if (d.display) {
        display = {d.display->x, d.display->y, d.display->width, d.display->height, d.display->scale};
    } else {
        // Without a display its geometry is derived from the frame: a 1280x720 frame at scale 1.5
        // gives 1920x1080, and an x of -1280 gives -1920.
        display = {static_cast<std::int32_t>(std::lround(d.frame.x * scale)),
                   static_cast<std::int32_t>(std::lround(d.frame.y * scale)),
                   static_cast<std::uint32_t>(std::lround(d.frame.width * scale)),
                   static_cast<std::uint32_t>(std::lround(d.frame.height * scale)), scale};
    }
    // The selection keeps the region's own units. Validation gets the display size and the scale
    // beside it and answers with the size the encoder is set to, so a bad region fails before a
    // file or worker exists.
    const media::SelectionRect selection{d.region.x, d.region.y, d.region.width, d.region.height};
    auto pixels = media::validate_recording_region(selection, display.width, display.height, scale);
    if (!pixels) return err(SectionFailure{pixels.error().message, false});

    media::EncoderConfig config;
    config.width = pixels.value().width;
    config.height = pixels.value().height;
    // Eight bits per pixel, held between 4 and 40 Mbit/s: 1920x1080 gives 16,588,800, while
    // 640x480 (2,457,600) is raised to the lower bound and 3840x2160 (66,355,200) is cut to the
    // upper one.
    config.bitrate = std::clamp<std::int64_t>(config.width * config.height * 8, 4'000'000, 40'000'000);
    config.system_audio = d.options.captures_system_audio;
    config.microphone = d.options.captures_microphone;
    config.microphone_device_id = d.options.microphone_device_id;
    config.fps = 30;
    config.held = held;
    // Written into the recovery store under the recording's id, where a start after a crash finds it.
    const fs::path& store = ctx.library.recovery_folder;
    // The number of sections already kept is the index of the new one, so a resumed recording gets
    // a fresh path: with two kept, the index is 2.
    const fs::path output = core::recording_section_path(store, recording, d.segment_paths.size());
    // create_directories also returns false when the folder already exists, so failure needs the
    // error code as well.
    if (std::error_code ec; !fs::create_directories(output.parent_path(), ec) && ec)
        return err(SectionFailure{"Could not create the recording folder: " + ec.message(), true});

    // The two ends of the queue tie the halves together: the encoder takes the receiver, the
    // recorder the sender. The encoder starts first, and if a later step fails, returning drops
    // its handle, which cancels the worker and deletes the file.
    auto [sender, receiver] = media::make_frame_queue();
    auto encoder = media::start_linux_encoder(std::move(config), output, std::move(receiver));
    if (!encoder) return err(SectionFailure{encoder.error().message, true});
    if (!ctx.runtime) return err(SectionFailure{"The recording runtime is unavailable.", false});
    fw::Runtime& rt = *ctx.runtime;
    const media::LinuxCaptureParameters parameters{display, selection, d.options.shows_cursor};
    // The connect function captures the runtime by reference, so the runtime must outlive the
    // recorder; the parameters are copied into it. The stop flag is passed on so that connecting
    // can be broken off.
    auto recorder = media::start_linux_recorder(
        rt,
        [&rt, parameters](media::FrameSender frames, const std::atomic<bool>& stop) {
            return media::connect_screencast(rt, parameters, std::move(frames), stop);
        },
        std::move(sender));
    if (!recorder) return err(SectionFailure{recorder.error().message, false});
    auto section = std::make_shared<RecordingSection>();
    section->recorder = std::move(recorder).value();
    section->encoder = std::move(encoder).value();
    return section;
}

Result<std::pair<std::shared_ptr<RecordingSection>, media::Instant>, SectionFailure> await_section(
    std::shared_ptr<RecordingSection> section, const std::function<bool()>& still_wanted) {
    // Through the portal the user's choice of the screen comes first, within its own time limit.
    const auto limit = platform::is_wayland_session() ? kSectionStartTimeout + platform::portal_time_limit()
                                                      : std::chrono::milliseconds(kSectionStartTimeout);
    // Waited for in slices: a stop or cancel meanwhile ends the section's source at once (the
    // portal's dialog gives way to the stop flag) instead of at the time limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::optional<media::Instant> started;
    // A start seen in the last slice counts even if still_wanted has turned false meanwhile, so
    // the caller can receive a running section that it no longer wants. Otherwise an encoder
    // error, a stop or the time limit is noticed within about one slice of 100 ms.
    while (!started && !section->encoder->last_error() && still_wanted() && std::chrono::steady_clock::now() < until)
        started = section->encoder->wait_recording_started(std::chrono::milliseconds(100));
    if (!started) {
        // A source that ends before its first frame closes the queue, and the encoder gives up
        // at once; the source's own failure, the one to report, is recorded a moment later (a
        // portal session is closed first, within 2 s). A stop before then would hide it.
        if (section->encoder->last_error() == std::string(media::kNoVideoFrames))
            for (int i = 0; i < 30 && !section->recorder->status() && still_wanted(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto source = section->recorder->stop();
        section->recorder.reset();
        // The source's failure goes before the encoder's, which may be just a consequence of it.
        // The text is taken before abandon_section drops the encoder that holds it.
        std::string why = !source.ok() ? source.error().message
                                       : section->encoder->last_error().value_or("The recording did not start.");
        abandon_section(std::move(section));
        return err(SectionFailure{std::move(why), false});
    }
    return std::pair{std::move(section), *started};
}

Result<std::pair<std::shared_ptr<RecordingSection>, media::Instant>, SectionFailure> start_section(
    const RecordingContext& ctx, const core::Uuid& recording, const RecordingDetail& d,
    const std::function<bool()>& still_wanted) {
    auto section = TRY(launch_section(ctx, recording, d, false));
    return await_section(std::move(section), still_wanted);
}

// Ends a section and keeps what it wrote. A failure does not hold back the file, so the result can
// carry both. The section is left empty; calling again with was_recording false gives an empty
// result, while true reports the missing halves.
SectionEnd finish_section(RecordingSection& section, bool was_recording) {
    SectionEnd end;
    // Read before anything is stopped, so an error the encoder already had is reported ahead of
    // one that stopping brings up.
    if (section.encoder) end.failure = section.encoder->last_error();
    if (section.recorder) {
        auto stopped = section.recorder->stop();
        if (!stopped && !end.failure) end.failure = stopped.error().message;
        section.recorder.reset();
    } else if (was_recording) {
        end.failure = "The native recorder is unavailable.";
    }
    if (section.encoder) {
        // This consumes the encoder handle, and comes after the recorder's stop so that no source
        // is still feeding the queue while the worker finishes.
        media::SectionOutcome outcome = media::finish_encoder_worker(std::move(*section.encoder));
        section.encoder.reset();
        end.file = std::move(outcome.file);
        if (outcome.failure && !end.failure) end.failure = outcome.failure->message;
    } else if (was_recording) {
        end.failure = "The video encoder is unavailable.";
    }
    return end;
}

// Maps known messages to text for the user and hides anything else behind a general one. The
// microphone sentence may be part of a longer message; the others must match exactly. For a
// display that is gone, a paused recording gets the advice to stop and save first, since it has
// sections to keep.
std::string user_facing_recording_error(std::string_view text, bool paused) {
    static constexpr std::string_view kMicrophone =
        "The selected microphone is unavailable. Choose another microphone and try again.";
    if (contains(text, kMicrophone)) return std::string(kMicrophone);
    for (std::string_view whole : {"No microphone input device is available.", "No system-audio output device is available."})
        if (text == whole) return std::string(whole);
    static constexpr std::string_view display[] = {
        "The selected display is ambiguous. Select it again.", "The selected display is no longer available. Select it again.",
        "The selected display identity is unavailable. Select it again.",
        "The selected display changed or is no longer uniquely available. Select it again."};
    for (auto d : display)
        if (text == d)
            return paused ? "The selected display changed or is no longer available. Stop and save the paused recording, then start a new capture."
                          : "The selected display is no longer available. Start a new capture.";
    return std::string(kCouldNotStart);
}

// Picks a known audio sentence out of a longer error and drops the technical text around it;
// without a match the encoder is named as the cause.
std::string check_audio_sources(std::string_view text) {
    static constexpr std::string_view kept[] = {
        "The selected microphone is unavailable. Choose another microphone and try again.",
        "Linux audio is unavailable. Check the PulseAudio or PipeWire audio service and the selected sound devices.",
        "No microphone input is available. Select an unmuted input device in your sound settings.",
        "Audio recording stopped. Check the sound devices and audio service, then start a new recording."};
    for (auto k : kept)
        if (contains(text, k)) return std::string(k);
    return "Could not start the video encoder.";
}

SectionFailureNotice section_failure_notice(std::string_view failure, const std::optional<std::string>& save_error,
                                            bool saved) {
    // A full disk is checked first, whether recording or saving ran into it, and leaves the second
    // sentence empty.
    if (recording_save::is_disk_full(failure) || (save_error && *save_error == recording_save::kDiskFull))
        return {std::string(recording_save::kDiskFull), ""};  // it says what is kept itself
    std::string what = "Screen recording stopped unexpectedly.";
    for (std::string_view audio :
         {"Linux audio is unavailable. Check the PulseAudio or PipeWire audio service and the selected sound devices.",
          "No microphone input is available. Select an unmuted input device in your sound settings.",
          "Audio recording stopped. Check the sound devices and audio service, then start a new recording."})
        if (contains(failure, audio)) what = std::string(audio);
    // A save error decides this sentence even when saved is true; without an error, saved tells a
    // partial recording from nothing kept.
    std::string kept = save_error ? "Vexo kept the recorded sections so they are not lost."
                       : saved    ? "What was recorded until then was saved as a partial recording."
                                  : "Nothing was recorded that could be saved.";
    return {std::move(what), std::move(kept)};
}

}  // namespace vexo::recording_flow
