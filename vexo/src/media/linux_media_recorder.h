// One recording section: the H.264/AAC MP4 encoder pipeline fed by appsrc elements, and the
// recorder loop on the thread "vexo-linux-encoder" that stamps screen frames and PulseAudio chunks
// on one monotonic clock, finishes the file, checks it and publishes it onto the output path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/base/panic.h"
#include "vexo/src/media/linux_audio.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_capture.h"

namespace vexo::media {

// The recording options the encoder needs (narrow until the shared recording-options record lands).
struct EncoderConfig {
    std::optional<std::string> microphone_device_id;
    std::int64_t width = 0, height = 0;
    std::int64_t bitrate = 0;  // bits per second
    bool system_audio = false;
    bool microphone = false;
    std::uint32_t fps = 30;
    // The section is made ready (its source warmed up, its encoder prepared) but records nothing
    // until `EncoderHandle::release`: frames that come before are dropped.
    bool held = false;
};

// The encoder's launch description for the given size and audio source count.
std::string encoder_description(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t bitrate,
                                std::size_t audio_sources);

// The instant a section's clock started, Z: after the capture's warm-up, the audio pre-roll and the
// pipeline's start, the first moment that reaches the file. Shared by the recorder loop and the handle.
class SectionStart {
public:
    void announce(Instant z);
    // The loop returned; a wait that is still on ends.
    void ended();
    // Z once the section records, waiting up to `timeout`; none on time-out or when the section
    // ended without recording (its error is then in the handle's last-error slot).
    std::optional<Instant> wait(std::chrono::nanoseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Instant> z_;
    bool ended_ = false;
};

struct SharedText {
    std::mutex mutex;
    std::optional<std::string> text;
};

// How a section ended: its file, its failure, or both when it failed while recording and kept the
// frames recorded until then (its file may then need the repair of the merge).
struct SectionOutcome {
    std::optional<std::filesystem::path> file;
    std::optional<MediaError> failure;
};

class EncoderHandle {
public:
    EncoderHandle() = default;
    EncoderHandle(EncoderHandle&&) noexcept = default;
    EncoderHandle& operator=(EncoderHandle&&) noexcept;
    EncoderHandle(const EncoderHandle&) = delete;
    EncoderHandle& operator=(const EncoderHandle&) = delete;
    // Dropping an unjoined handle cancels the section: its worker ends and its file is deleted.
    ~EncoderHandle();

    const std::filesystem::path& output_path() const { return output_path_; }
    void cancel() { if (cancel_) cancel_->store(true); }
    // A held section records from the next frame on.
    void release() { if (held_) held_->store(false); }
    std::optional<std::string> last_error() const;
    // When the pre-roll has ended and recording really runs (see SectionStart::wait): a countdown
    // that ends before this loses the user's first moments.
    std::optional<Instant> wait_recording_started(std::chrono::nanoseconds timeout) const;

private:
    friend MediaResult<EncoderHandle> start_linux_encoder(EncoderConfig, std::filesystem::path, FrameReceiver,
                                                          bool);
    friend SectionOutcome finish_encoder_worker(EncoderHandle);
    void abandon();

    std::filesystem::path output_path_;
    std::shared_ptr<std::atomic<bool>> stop_, cancel_, kept_, held_;
    std::shared_ptr<SharedText> last_error_;
    std::shared_ptr<SectionStart> start_;
    std::shared_ptr<std::optional<MediaError>> outcome_;
    ThreadHandle thread_;
};

// Validates the configuration, picks the audio sources, prepares the pipeline (PAUSED) and starts
// the recorder loop. `separate_audio_capture` is refused: audio must share the recorder's clock.
MediaResult<EncoderHandle> start_linux_encoder(EncoderConfig config, std::filesystem::path output_path,
                                               FrameReceiver frames, bool separate_audio_capture = false);
// Ends the section: sets the stop flag and waits for the worker.
SectionOutcome finish_encoder_worker(EncoderHandle handle);
// The same for a section that must end normally: the published path, or the failure.
MediaResult<std::filesystem::path> join_encoder_worker(EncoderHandle handle);

}  // namespace vexo::media
