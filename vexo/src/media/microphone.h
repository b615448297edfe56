// The capture overlay's microphone level meter: records the chosen (or default) input for up to
// 5 s and reports a 0..1 level at most every 100 ms; one check at a time in the process, ended at
// once when the check generation moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vexo/src/media/media_error.h"

namespace vexo::media {

// Advanced by every action that must end a running check (stop, recording start, scrolling
// capture start, capture cancel, QR scan).
std::atomic<std::uint64_t>& microphone_check_generation();
std::atomic<bool>& microphone_check_running();

// 0 at or below a peak of 0.001 (-60 dBFS), 1 at full scale, linear in decibels between.
float microphone_level(float peak);
// Largest finite absolute sample of interleaved float32 data.
float sample_peak(const float* samples, std::size_t count);

struct LevelMessage {
    std::string device;  // the measured source's description
    float level;
};

struct MicrophoneCheck {
    std::optional<std::string> device_id;
    std::uint64_t generation;                  // the value read when the check started
    std::function<bool()> still_current;       // the capture session still owns the calling window
    std::function<MediaResult<void>(const LevelMessage&)> send;
};

// The blocking body of a check. Ends quietly (success) when the generation changes, the session
// ends or 5 s have passed; clears the running flag on every way out.
MediaResult<void> run_audio_level_task(const MicrophoneCheck& check);

}  // namespace vexo::media
