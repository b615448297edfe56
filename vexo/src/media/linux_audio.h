// Sound for recordings over the local PulseAudio server: the connection and its polled main loop,
// the capture sources (system-audio monitor and microphone) and their choice, and the record
// streams whose chunks are stamped on the recorder's monotonic clock from PulseAudio's own timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/src/media/linux_media_timing.h"
#include "vexo/src/media/media_error.h"

struct pa_mainloop;
struct pa_context;

namespace vexo::media {

// Recording audio format: float32 LE, 48 kHz, 2 channels interleaved.
inline constexpr std::uint64_t kAudioBytesPerSecond = 384'000;
inline constexpr std::uint64_t kAudioFrameBytes = 8;

// One connected context with its main loop, owned by one thread.
class PulseConnection {
public:
    PulseConnection() = default;
    PulseConnection(PulseConnection&& o) noexcept;
    PulseConnection& operator=(PulseConnection&& o) noexcept;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    pa_context* context() const { return context_; }
    pa_mainloop* main_loop() const { return main_loop_; }
    Instant deadline;

private:
    friend MediaResult<PulseConnection> connect_pulse_context(std::optional<std::string> server);
    void release();
    pa_mainloop* main_loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Address: the given one, else PULSE_SERVER, else "unix:$XDG_RUNTIME_DIR/pulse/native"; only a
// local socket path is accepted.
MediaResult<PulseConnection> connect_pulse_context(std::optional<std::string> server = std::nullopt);
// One pump step: fails when the deadline passed or the context failed; otherwise a few non-blocking
// iterations (at most 32, at most 2 ms) and a 2 ms sleep.
MediaResult<void> iterate_pulse_until_ready(PulseConnection& connection);
MediaResult<void> check_local_pulse_server(std::string_view address);

struct AudioSourceInfo {
    std::string name;
    std::string description;
    std::string server;
    std::optional<std::string> monitor_of_sink_name;
    std::uint32_t index = 0;
    bool mute = false;
};
struct AudioSourceList {
    std::vector<AudioSourceInfo> sources;
    std::optional<std::string> default_sink_name, default_source_name;
};
struct AudioInputDevice {
    std::string id;    // "pulse:" + source name
    std::string name;  // description
};

MediaResult<AudioSourceList> list_audio_sources();
// The sources to record, system audio first, from an already fetched listing (no server contact).
MediaResult<std::vector<AudioSourceInfo>> choose_audio_sources(const AudioSourceList& list, bool system_audio,
                                                               bool microphone,
                                                               const std::optional<std::string>& device_id);
MediaResult<std::vector<AudioSourceInfo>> resolve_audio_sources(bool system_audio, bool microphone,
                                                                const std::optional<std::string>& device_id);
std::vector<AudioInputDevice> input_devices(const AudioSourceList& list);
MediaResult<std::vector<AudioInputDevice>> list_audio_devices();
MediaResult<void> microphone_unavailable_error(const std::optional<std::string>& device_id);

// --- Timing arithmetic of the record streams (pure) ---
std::uint64_t audio_bytes_to_ns(std::uint64_t bytes);
// Continuity: a chunk may start at most 100 ms away from where the previous one ended.
MediaResult<void> check_audio_continuity(std::optional<std::uint64_t> expected_ns, std::uint64_t start_ns);
struct TrimmedChunk {
    std::uint64_t removed_bytes;  // leading bytes captured before the reference
    std::uint64_t start_ns;       // start of what remains
};
// A chunk captured at t (negative: before the reference) of `length` bytes.
TrimmedChunk trim_before_reference(__int128 t_ns, std::uint64_t length);
// Bytes of a chunk starting at `start` that lie before the end time (whole sample frames).
std::uint64_t finishing_allowed_bytes(std::uint64_t end_ns, std::uint64_t start_ns);
// Capture time of the first unread byte: T + (read - write) bytes + (sink - source) latency.
__int128 position_capture_time(__int128 t_ns, std::int64_t read_index, std::int64_t write_index,
                               std::uint64_t sink_usec, std::uint64_t source_usec);

enum class DrainMode { preroll, recording, finishing };
using PushAudioChunk = std::function<MediaResult<void>(std::size_t source, std::vector<std::uint8_t> bytes,
                                                       std::uint64_t pts_ns, std::uint64_t duration_ns)>;

// The record streams of one recording section (or of the microphone level meter).
class AudioCapture {
public:
    AudioCapture();
    AudioCapture(AudioCapture&&) noexcept;
    AudioCapture& operator=(AudioCapture&&) noexcept;
    ~AudioCapture();

    std::size_t stream_count() const;
    // Where stream i's next chunk should start (time since the reference), if known.
    std::optional<std::uint64_t> expected_next(std::size_t i) const;
    // After the pre-roll: forget the expected times and the timing caches.
    void reset_timing();
    void close();

    struct State;
    std::unique_ptr<State> state_;
};

MediaResult<AudioCapture> open_pulse_record_stream(const std::vector<AudioSourceInfo>& sources);
MediaResult<void> uncork_pulse_streams(AudioCapture& capture);
MediaResult<void> check_pulse_stream_state(AudioCapture& capture);
MediaResult<void> drain_audio_streams(AudioCapture& capture, Instant reference, DrainMode mode,
                                      std::uint64_t end_ns, const PushAudioChunk& push);

}  // namespace vexo::media
