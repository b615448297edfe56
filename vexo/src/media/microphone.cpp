/*
 * Measures a microphone's peak and sends it as a level while the check is still the current one.
 * run_audio_level_task compares the shared generation with the check's own, drains the capture
 * into a peak, and converts that peak for each message.
 */
#include "vexo/src/media/microphone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "vexo/src/media/linux_audio.h"

namespace vexo::media {

std::atomic<std::uint64_t>& microphone_check_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

std::atomic<bool>& microphone_check_running() {
    static std::atomic<bool> running{false};
    return running;
}

float microphone_level(float peak) {
    // The negated comparison also sends NaN to 0.
    if (!(peak > 0.001f)) return 0.0f;
    // A peak of 0.1 is -20 dB, which gives (-20 + 60) / 60, about 0.67.
    const float level = (20.0f * std::log10(peak) + 60.0f) / 60.0f;
    return std::clamp(level, 0.0f, 1.0f);
}

float sample_peak(const float* samples, std::size_t count) {
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

MediaResult<void> run_audio_level_task(const MicrophoneCheck& check) {
    // The destructor clears the flag on early returns too, including those hidden in TRY. Nothing
    // here sets the flag.
    struct ClearRunning {
        ~ClearRunning() { microphone_check_running().store(false); }
    } clear_running;
    using namespace std::chrono_literals;
    const auto current = [&] {
        return microphone_check_generation().load() == check.generation && (!check.still_current || check.still_current());
    };
    if (!current()) return {};
    std::vector<AudioSourceInfo> sources = TRY(resolve_audio_sources(false, true, check.device_id));
    if (sources.empty()) return err(media_error(std::string(kNoMicrophone)));
    AudioCapture capture = TRY(open_pulse_record_stream({sources.back()}));
    // Opening may take a while, so the check is tested again before the streams start.
    if (!current()) return {};
    const Instant start = std::chrono::steady_clock::now();
    TRY(uncork_pulse_streams(capture));
    float peak = 0;
    Instant last_message = start;
    const PushAudioChunk measure = [&](std::size_t, std::vector<std::uint8_t> bytes, std::uint64_t,
                                       std::uint64_t) -> MediaResult<void> {
        // The bytes are copied into floats for alignment; a trailing partial sample is left out.
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        peak = std::max(peak, sample_peak(samples.data(), samples.size()));
        return {};
    };
    while (current() && std::chrono::steady_clock::now() - start < 5s) {
        // What was captured before the start is skipped; the drain's own checks catch stalls,
        // moves and timestamp jumps as in a recording.
        TRY(drain_audio_streams(capture, start, DrainMode::recording, 0, measure));
        const Instant t = std::chrono::steady_clock::now();
        if (t - last_message >= 100ms) {
            TRY(check.send(LevelMessage{sources.back().description, microphone_level(peak)}));
            // Starting again from 0 makes a message cover just the time since the one before.
            peak = 0;
            last_message = t;
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

}  // namespace vexo::media
