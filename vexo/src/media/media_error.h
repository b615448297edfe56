// Media errors: one English message per failure, optionally wrapping the error that caused it
// (a GStreamer/GLib error, a file-system error or another media error). Only the outer message is
// the error's text; logs show the whole chain joined with ": ".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/base/result.h"

typedef struct _GError GError;

namespace vexo::media {

// Kinds of input/output failure, as the export failure codes name them.
enum class IoKind {
    not_found, permission_denied, already_exists, read_only_filesystem, invalid_input, invalid_data,
    timed_out, write_zero, storage_full, interrupted, unsupported, unexpected_eof, out_of_memory, other,
};
std::string_view io_kind_name(IoKind kind);
IoKind io_kind_from_errno(int code);

struct MediaError {
    std::string message;
    std::shared_ptr<const MediaError> cause;
    std::optional<IoKind> io;  // set when this link of the chain is an input/output error

    // The message followed by every cause, each after ": ".
    std::string chain() const;
};

template <class T>
using MediaResult = Result<T, MediaError>;

MediaError media_error(std::string message);
MediaError media_error(std::string message, MediaError cause);
// An input/output error whose message is the operating system's text.
MediaError io_error(int errno_value);
MediaError io_error(IoKind kind, std::string message);
MediaError gerror_error(const GError* error);
// Shorthand for the common "sentence: system error" form.
MediaError io_context_error(std::string_view sentence, int errno_value);

// Texts several operations return.
inline constexpr std::string_view kAudioUnavailable =
    "Linux audio is unavailable. Check the PulseAudio or PipeWire audio service and the selected sound devices.";
inline constexpr std::string_view kAudioStopped =
    "Audio recording stopped. Check the sound devices and audio service, then start a new recording.";
inline constexpr std::string_view kNoMicrophone =
    "No microphone input is available. Select an unmuted input device in your sound settings.";
inline constexpr std::string_view kMicrophoneUnavailable =
    "The selected microphone is unavailable. Choose another microphone and try again.";
inline constexpr std::string_view kNotLocalSoundService = "Vexo audio recording requires a local sound service.";
inline constexpr std::string_view kRecordingCancelled = "Linux recording was cancelled.";
inline constexpr std::string_view kEncoderWorkerPanicked = "The Linux encoder worker panicked.";
inline constexpr std::string_view kRecorderWorkerPanicked = "The Linux recorder worker panicked.";
inline constexpr std::string_view kNoVideoFrames = "The Linux recorder produced no video frames.";

inline MediaError audio_unavailable() { return media_error(std::string(kAudioUnavailable)); }
inline MediaError audio_stopped(std::string_view suffix = {}) {
    return media_error(std::string(kAudioStopped) + std::string(suffix));
}
// Any audio failure while recording becomes the audio-stopped text; the inner error is dropped.
inline MediaError audio_stopped_from(const MediaError&) { return audio_stopped(); }

}  // namespace vexo::media
