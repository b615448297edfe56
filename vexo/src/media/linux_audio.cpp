/*
 * Finds PulseAudio sources on the local server and records them as float stereo at 48,000 frames a
 * second, each chunk stamped in nanoseconds after a reference instant. Capture has a fixed order:
 * choose sources, open corked streams, uncork them together, drain repeatedly, then close. The
 * PulseAudio main loop moves on only inside calls made here, so callbacks run on the calling
 * thread and their flags need no lock. Waits are bounded by a deadline kept in the connection,
 * which callers renew before a new phase.
 */
#include "vexo/src/media/linux_audio.h"

#include <glib.h>
#include <pulse/pulseaudio.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "vexo/src/media/linux_media.h"

namespace vexo::media {
namespace {

using namespace std::chrono_literals;

Instant now() { return std::chrono::steady_clock::now(); }

void sleep_2ms() {
    timespec request{0, 2'000'000}, remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

bool context_dead(pa_context* context) {
    pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// A few non-blocking iterations: stop when one dispatched nothing or 2 ms passed.
bool pump_nonblocking(pa_mainloop* loop) {
    const Instant first = now();
    for (int i = 0; i < 32; ++i) {
        int dispatched = pa_mainloop_iterate(loop, 0, nullptr);
        if (dispatched < 0) return false;
        if (dispatched == 0 || now() - first >= 2ms) break;
    }
    return true;
}

bool is_unicode_space(gunichar c) { return g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR; }

std::string lossy_utf8(const char* text) {
    if (!text) return {};
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

// --- Connection ---

PulseConnection::PulseConnection(PulseConnection&& o) noexcept
    : deadline(o.deadline), main_loop_(std::exchange(o.main_loop_, nullptr)), context_(std::exchange(o.context_, nullptr)) {}

PulseConnection& PulseConnection::operator=(PulseConnection&& o) noexcept {
    if (this != &o) {
        release();
        deadline = o.deadline;
        main_loop_ = std::exchange(o.main_loop_, nullptr);
        context_ = std::exchange(o.context_, nullptr);
    }
    return *this;
}

PulseConnection::~PulseConnection() { release(); }

// The callback is removed before the disconnect, so no state change is reported during teardown.
// The main loop goes last because the context works through its API. Handles are nulled, so a
// second call does nothing.
void PulseConnection::release() {
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(std::exchange(context_, nullptr));
    }
    if (main_loop_) pa_mainloop_free(std::exchange(main_loop_, nullptr));
}

// Accepts only an absolute socket path, bare or after unix:, so tcp:host and a bare host name
// fail. White space is refused because PulseAudio reads a server string as a list separated by
// spaces, in which a remote address could follow the local path.
MediaResult<void> check_local_pulse_server(std::string_view address) {
    std::string_view path = address;
    if (address.size() > 4 && address.substr(0, 5) == "unix:") path = address.substr(5);
    else if (address == "unix:") return err(audio_unavailable());
    if (path.empty() || path.front() != '/') return err(audio_unavailable());
    std::string text(path);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return err(audio_unavailable());
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (is_unicode_space(g_utf8_get_char(p))) return err(audio_unavailable());
    return {};
}

// Uses the given server, else PULSE_SERVER, else the socket under XDG_RUNTIME_DIR: /run/user/1000
// gives unix:/run/user/1000/pulse/native. An empty or non-UTF-8 PULSE_SERVER counts as not set. On
// a failed return the connection's destructor frees what was made so far. On success the context
// is ready, and what is left of the 3 seconds stays in the deadline.
MediaResult<PulseConnection> connect_pulse_context(std::optional<std::string> server) {
    PulseConnection connection;
    connection.main_loop_ = pa_mainloop_new();
    if (!connection.main_loop_) return err(audio_unavailable());
    std::string address;
    if (server) {
        address = *server;
    } else if (const char* env = std::getenv("PULSE_SERVER");
               env && *env && g_utf8_validate(env, -1, nullptr)) {
        address = env;
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime) return err(audio_unavailable());
        std::string joined = (std::filesystem::path(runtime) / "pulse/native").string();
        if (!g_utf8_validate(joined.c_str(), -1, nullptr)) return err(audio_unavailable());
        address = "unix:" + joined;
    }
    // Remote addresses (a host name, TCP) never reach the library.
    TRY(check_local_pulse_server(address));
    connection.context_ = pa_context_new(pa_mainloop_get_api(connection.main_loop_), "Vexo audio device check");
    if (!connection.context_) return err(audio_unavailable());
    if (pa_context_connect(connection.context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return err(audio_unavailable());
    connection.deadline = now() + 3s;
    for (;;) {
        if (pa_context_get_state(connection.context_) == PA_CONTEXT_READY) {
            if (pa_context_is_local(connection.context_) != 1) return err(media_error(std::string(kNotLocalSoundService)));
            return connection;
        }
        TRY(iterate_pulse_until_ready(connection));
    }
}

// Makes one step and not a whole wait: it tests the deadline and the context, pumps once and
// sleeps 2 ms, so callers loop around their own ready test. It does not renew the deadline.
MediaResult<void> iterate_pulse_until_ready(PulseConnection& connection) {
    if (now() >= connection.deadline) return err(audio_unavailable());
    if (!connection.context() || context_dead(connection.context())) return err(audio_unavailable());
    if (!pump_nonblocking(connection.main_loop())) return err(audio_unavailable());
    sleep_2ms();
    return {};
}

namespace {

// Pumps until the operation has finished; a pump error cancels it.
MediaResult<void> wait_operation(PulseConnection& connection, pa_operation* operation) {
    if (!operation) return err(audio_unavailable());
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        auto step = iterate_pulse_until_ready(connection);
        if (!step) {
            // Once cancelled, the operation no longer runs its callback, which would otherwise
            // write through userdata to locals of a caller that has already returned.
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return step;
        }
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done) return err(audio_unavailable());
    return {};
}

struct ServerInfoCell {
    bool delivered = false;
    std::optional<std::string> sink, source;
};

void on_pulse_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* cell = static_cast<ServerInfoCell*>(userdata);
    if (!info) return;
    cell->delivered = true;
    cell->sink = info->default_sink_name ? std::optional<std::string>(info->default_sink_name) : std::nullopt;
    cell->source = info->default_source_name ? std::optional<std::string>(info->default_source_name) : std::nullopt;
}

struct SourceListCell {
    std::string server;
    std::vector<AudioSourceInfo> sources;
};

// Called once per source and once more with eol set, at the end or on an error. An empty
// monitor_of_sink_name is how the code below recognizes an input; a monitor, which carries a
// sink's output, has it filled.
void on_pulse_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* cell = static_cast<SourceListCell*>(userdata);
    if (eol != 0 || !info || !info->name) return;
    AudioSourceInfo source;
    source.name = info->name;
    source.description = info->description ? info->description : info->name;
    source.server = cell->server;
    if (info->monitor_of_sink != PA_INVALID_INDEX && info->monitor_of_sink_name)
        source.monitor_of_sink_name = info->monitor_of_sink_name;
    source.index = info->index;
    source.mute = info->mute != 0;
    cell->sources.push_back(std::move(source));
}

}  // namespace

// Asks for the default devices first and then for the sources, over one connection that closes on
// return. The server's address goes into each source, so that recording later connects to the same
// server.
MediaResult<AudioSourceList> list_audio_sources() {
    if (!check_gstreamer_elements()) return err(audio_unavailable());
    PulseConnection connection = TRY(connect_pulse_context());
    ServerInfoCell defaults;
    TRY(wait_operation(connection, pa_context_get_server_info(connection.context(), on_pulse_server_info, &defaults)));
    if (!defaults.delivered) return err(audio_unavailable());
    const char* server = pa_context_get_server(connection.context());
    if (!server) return err(audio_unavailable());
    SourceListCell list{lossy_utf8(server), {}};
    // Gives the second request a fresh 3 seconds, as connecting and the first request may have
    // used up most of the earlier ones.
    connection.deadline = now() + 3s;
    TRY(wait_operation(connection, pa_context_get_source_info_list(connection.context(), on_pulse_source_info, &list)));
    return AudioSourceList{std::move(list.sources), std::move(defaults.sink), std::move(defaults.source)};
}

// Puts the sink monitor first and the microphone second; in that order they become the stream
// indexes passed to push. A requested source that is absent or muted fails the whole choice
// instead of being left out. An id such as pulse:mic1 names the source mic1.
MediaResult<std::vector<AudioSourceInfo>> choose_audio_sources(const AudioSourceList& list, bool system_audio,
                                                               bool microphone,
                                                               const std::optional<std::string>& device_id) {
    std::optional<std::string> chosen;
    if (microphone) {
        if (device_id) {
            constexpr std::string_view kPrefix = "pulse:";
            bool found = false;
            if (device_id->rfind(kPrefix, 0) == 0) {
                std::string name = device_id->substr(kPrefix.size());
                for (const auto& s : list.sources)
                    if (!s.monitor_of_sink_name && s.name == name) found = true;
                if (found) chosen = std::move(name);
            }
            if (!found) return err(media_error(std::string(kMicrophoneUnavailable)));
        } else {
            chosen = list.default_source_name;
        }
    }
    std::vector<AudioSourceInfo> result;
    if (system_audio) {
        const AudioSourceInfo* monitor = nullptr;
        // Without this test two empty names would compare equal, and an ordinary input would be
        // taken for the monitor.
        if (list.default_sink_name)
            for (const auto& s : list.sources)
                if (s.monitor_of_sink_name == list.default_sink_name) { monitor = &s; break; }
        if (!monitor || monitor->mute) return err(audio_unavailable());
        result.push_back(*monitor);
    }
    if (microphone) {
        const AudioSourceInfo* input = nullptr;
        // The default source may itself be a monitor; it then finds no match here and ends as
        // kNoMicrophone.
        if (chosen)
            for (const auto& s : list.sources)
                if (!s.monitor_of_sink_name && s.name == *chosen) { input = &s; break; }
        if (!input || input->mute) return err(media_error(std::string(kNoMicrophone)));
        result.push_back(*input);
    }
    return result;
}

MediaResult<std::vector<AudioSourceInfo>> resolve_audio_sources(bool system_audio, bool microphone,
                                                                const std::optional<std::string>& device_id) {
    if (!system_audio && !microphone) return std::vector<AudioSourceInfo>{};
    AudioSourceList list = TRY(list_audio_sources());
    return choose_audio_sources(list, system_audio, microphone, device_id);
}

std::vector<AudioInputDevice> input_devices(const AudioSourceList& list) {
    std::vector<AudioInputDevice> devices;
    for (const auto& s : list.sources)
        if (!s.monitor_of_sink_name) devices.push_back({"pulse:" + s.name, s.description});
    return devices;
}

MediaResult<std::vector<AudioInputDevice>> list_audio_devices() {
    AudioSourceList list = TRY(list_audio_sources());
    return input_devices(list);
}

MediaResult<void> microphone_unavailable_error(const std::optional<std::string>& device_id) {
    if (!device_id) return {};
    std::vector<AudioInputDevice> devices = TRY(list_audio_devices());
    for (const auto& d : devices)
        if (d.id == *device_id) return {};
    return err(media_error(std::string(kMicrophoneUnavailable)));
}

// --- Timing arithmetic ---

std::uint64_t audio_bytes_to_ns(std::uint64_t bytes) {
    // The product is formed in 128 bits, as 64 would overflow above some 18.4 billion bytes. The
    // result is rounded down; at 384,000 bytes a second, 3,840 bytes are 10,000,000 ns.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 1'000'000'000ULL / kAudioBytesPerSecond);
}

// The first chunk has nothing to be compared with. After that, gaps and overlaps alike may reach
// 100 ms, that limit included.
MediaResult<void> check_audio_continuity(std::optional<std::uint64_t> expected_ns, std::uint64_t start_ns) {
    if (!expected_ns) return {};
    const std::uint64_t diff = start_ns > *expected_ns ? start_ns - *expected_ns : *expected_ns - start_ns;
    if (diff > 100'000'000ULL) return err(audio_stopped(" [native timestamp discontinuity]"));
    return {};
}

// Cuts off what lies before the reference, time 0. Frames are rounded up so that none begins
// before it: at t = -10,000 ns one 8-byte frame goes, and the start becomes -10,000 + 20,833 =
// 10,833. If the whole chunk is earlier, all of it is removed and a negative start becomes 0.
TrimmedChunk trim_before_reference(__int128 t_ns, std::uint64_t length) {
    if (t_ns >= 0) return {0, static_cast<std::uint64_t>(t_ns)};
    const unsigned __int128 before = static_cast<unsigned __int128>(-t_ns);
    const unsigned __int128 frames = (before * 48'000 + 999'999'999) / 1'000'000'000;
    const unsigned __int128 bytes = frames * kAudioFrameBytes;
    const std::uint64_t removed = bytes > length ? length : static_cast<std::uint64_t>(bytes);
    const __int128 start = t_ns + static_cast<__int128>(audio_bytes_to_ns(removed));
    return {removed, start < 0 ? 0 : static_cast<std::uint64_t>(start)};
}

// Rounds down, so that no frame reaches past the end: 30,000 ns hold 1.44 frames, which allows one
// frame of 8 bytes.
std::uint64_t finishing_allowed_bytes(std::uint64_t end_ns, std::uint64_t start_ns) {
    if (end_ns <= start_ns) return 0;
    const unsigned __int128 frames = static_cast<unsigned __int128>(end_ns - start_ns) * 48'000 / 1'000'000'000;
    return static_cast<std::uint64_t>(frames * kAudioFrameBytes);
}

// Moves the time of a timing snapshot back to when the next unread sample was captured. With 3,840
// unread bytes (10 ms), 5,000 us of source latency and none for the sink, the result is t - 15 ms.
// Signed 128-bit arithmetic lets it fall below zero, before the reference.
__int128 position_capture_time(__int128 t_ns, std::int64_t read_index, std::int64_t write_index,
                               std::uint64_t sink_usec, std::uint64_t source_usec) {
    const __int128 index_ns =
        static_cast<__int128>(read_index - write_index) * 1'000'000'000 / static_cast<__int128>(kAudioBytesPerSecond);
    const __int128 latency_ns = (static_cast<__int128>(sink_usec) - static_cast<__int128>(source_usec)) * 1000;
    return t_ns + index_ns + latency_ns;
}

// --- Record streams ---

struct StreamState {
    pa_stream* stream = nullptr;
    AudioSourceInfo source;
    Instant last_data{};
    // Where the next chunk should start, in nanoseconds after the reference; empty before the
    // first chunk is kept and after reset_timing.
    std::optional<std::uint64_t> expected_next;
    bool cache_valid = false;
    timeval cache_timestamp{};
    __int128 cache_time = 0;
    pa_operation* timing_update = nullptr;
    int timing_result = 2;  // 2 pending, 1 success, 0 failure
    // Set once the first requested timing update has succeeded; no audio is read from the stream
    // before that.
    bool primed = false;
};

// Lives on the heap, as does each StreamState, so the pointers given to PulseAudio callbacks stay
// valid when the capture moves or the vector grows. The destructor's body runs before the
// connection is destroyed, so streams are released while their context still exists.
struct AudioCapture::State {
    PulseConnection connection;
    std::vector<std::unique_ptr<StreamState>> streams;
    bool failure = false;  // set by the overflow and moved callbacks, on this thread

    ~State() {
        for (auto& s : streams) {
            if (s->timing_update) {
                pa_operation_cancel(s->timing_update);
                pa_operation_unref(s->timing_update);
                s->timing_update = nullptr;
            }
            if (s->stream) {
                pa_stream_set_overflow_callback(s->stream, nullptr, nullptr);
                pa_stream_set_moved_callback(s->stream, nullptr, nullptr);
                pa_stream_disconnect(s->stream);
                pa_stream_unref(s->stream);
                s->stream = nullptr;
            }
        }
        streams.clear();
    }
};

AudioCapture::AudioCapture() = default;
AudioCapture::AudioCapture(AudioCapture&&) noexcept = default;
AudioCapture& AudioCapture::operator=(AudioCapture&&) noexcept = default;
AudioCapture::~AudioCapture() = default;

std::size_t AudioCapture::stream_count() const { return state_ ? state_->streams.size() : 0; }
// Needs an open capture and i below stream_count(); neither is tested.
std::optional<std::uint64_t> AudioCapture::expected_next(std::size_t i) const { return state_->streams[i]->expected_next; }
// Drops the times that count from the old reference instant; call it before draining with a new
// one. Priming is kept, as it does not depend on the reference.
void AudioCapture::reset_timing() {
    for (auto& s : state_->streams) {
        s->expected_next.reset();
        s->cache_valid = false;
    }
}
void AudioCapture::close() { state_.reset(); }

namespace {

// Two 4-byte channels make a frame of 8 bytes, and 48,000 frames make 384,000 bytes a second.
const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};

void set_failure(pa_stream*, void* userdata) { *static_cast<bool*>(userdata) = true; }

void on_timing_update(pa_stream*, int success, void* userdata) {
    static_cast<StreamState*>(userdata)->timing_result = success ? 1 : 0;
}

void on_success(pa_stream*, int success, void* userdata) { *static_cast<int*>(userdata) = success ? 1 : 0; }

bool stream_matches_source(const StreamState& s) {
    std::uint32_t device = pa_stream_get_device_index(s.stream);
    return device != PA_INVALID_INDEX && device == s.source.index;
}

}  // namespace

// Connects once, to the first source's server, and opens all streams there, so the sources must
// come from one server. The streams start corked and deliver nothing until uncork_pulse_streams.
// All of them must become ready within the 3 seconds that began with the connection.
MediaResult<AudioCapture> open_pulse_record_stream(const std::vector<AudioSourceInfo>& sources) {
    if (sources.empty()) return err(audio_unavailable());
    AudioCapture capture;
    capture.state_ = std::make_unique<AudioCapture::State>();
    AudioCapture::State& st = *capture.state_;
    st.connection = TRY(connect_pulse_context(sources.front().server));
    for (const auto& source : sources) {
        auto s = std::make_unique<StreamState>();
        s->source = source;
        s->stream = pa_stream_new(st.connection.context(), "Vexo recording", &kSpec, nullptr);
        if (!s->stream) return err(audio_unavailable());
        pa_stream_set_overflow_callback(s->stream, set_failure, &st.failure);
        pa_stream_set_moved_callback(s->stream, set_failure, &st.failure);
        pa_buffer_attr attr{};
        // 384,000 bytes are one second of audio and 3,840 are 10 ms. The three fields set to -1
        // matter only for playback and are left to the server.
        attr.maxlength = 384'000;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = 3'840;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        StreamState& ref = *s;
        st.streams.push_back(std::move(s));  // released with the capture from here on, also on failure
        if (pa_stream_connect_record(ref.stream, source.name.c_str(), &attr, flags) < 0) return err(audio_unavailable());
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(ref.stream);
            if (state == PA_STREAM_READY) break;
            if (state != PA_STREAM_UNCONNECTED && state != PA_STREAM_CREATING) return err(audio_unavailable());
            TRY(iterate_pulse_until_ready(st.connection));
        }
        // The server may grant other values than those requested; a fragment of up to 96,000
        // bytes, 250 ms, is still accepted.
        const pa_sample_spec* spec = pa_stream_get_sample_spec(ref.stream);
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(ref.stream);
        if (!stream_matches_source(ref) || !spec || spec->format != kSpec.format || !got || got->maxlength > 384'000 ||
            got->fragsize > 96'000)
            return err(audio_unavailable());
        ref.last_data = now();
    }
    return capture;
}

// Sends all uncork requests before waiting for the first, so the streams start close together, and
// waits for them under one shared deadline.
MediaResult<void> uncork_pulse_streams(AudioCapture& capture) {
    AudioCapture::State& st = *capture.state_;
    const Instant deadline = now() + 3s;
    st.connection.deadline = deadline;
    // Each result has its own allocation, so the address given to the callback survives the
    // vector's growth.
    std::vector<std::pair<pa_operation*, std::unique_ptr<int>>> operations;
    for (auto& s : st.streams) {
        s->last_data = now();
        auto result = std::make_unique<int>(2);
        pa_operation* op = pa_stream_cork(s->stream, 0, on_success, result.get());
        operations.emplace_back(op, std::move(result));
    }
    MediaResult<void> outcome;
    for (auto& [op, result] : operations) {
        if (!outcome) break;
        if (!op) { outcome = err(audio_unavailable()); break; }
        for (;;) {
            if (pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
                if (pa_operation_get_state(op) != PA_OPERATION_DONE || *result != 1) outcome = err(audio_unavailable());
                break;
            }
            if (now() >= deadline || context_dead(st.connection.context())) {
                outcome = err(audio_unavailable());
                break;
            }
            if (!pump_nonblocking(st.connection.main_loop())) {
                outcome = err(audio_unavailable());
                break;
            }
            sleep_2ms();
        }
    }
    // Runs on success and failure alike. Operations still running are cancelled before their
    // results are freed, as a late callback would write into freed memory.
    for (auto& [op, result] : operations) {
        if (!op) continue;
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!outcome) return outcome;
    return check_pulse_stream_state(capture);
}

// A stream that has brought no data for over 2 seconds counts as stopped. last_data is renewed
// when a fragment is consumed, so streams must be drained more often than that.
MediaResult<void> check_pulse_stream_state(AudioCapture& capture) {
    AudioCapture::State& st = *capture.state_;
    if (st.failure) return err(audio_stopped(" [native overflow or device move]"));
    if (pa_context_get_state(st.connection.context()) != PA_CONTEXT_READY)
        return err(audio_stopped(" [sound service disconnected]"));
    const Instant t = now();
    for (auto& s : st.streams) {
        if (pa_stream_get_state(s->stream) != PA_STREAM_READY || !stream_matches_source(*s) ||
            pa_stream_is_suspended(s->stream) == 1 || t - s->last_data > 2s)
            return err(audio_stopped());
    }
    return {};
}

namespace {

// One moment on two clocks: nanoseconds after the reference on the steady clock, and wall-clock
// time, in which PulseAudio stamps its timing info.
struct ClockPair {
    std::uint64_t m;
    timeval w;
};

// Brackets the wall-clock reading between two steady ones and takes their midpoint: 5,000,000 and
// 5,000,400 give 5,000,200. If more than 1 ms passed between them, the pair is too vague and it
// tries again, with three attempts at most.
MediaResult<ClockPair> sample_clock_pair(Instant reference) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t m1 = elapsed_ns(reference, now());
        timeval w{};
        pa_gettimeofday(&w);
        const std::uint64_t m2 = elapsed_ns(reference, now());
        if (m2 >= m1 && m2 - m1 <= 1'000'000) return ClockPair{m1 + (m2 - m1) / 2, w};
    }
    return err(audio_stopped());
}

MediaResult<__int128> read_position_capture_time(StreamState& s, const pa_timing_info& timing, const ClockPair& pair) {
    // pa_timeval_diff gives a difference without a sign, so a timestamp ahead of the wall clock,
    // as after a clock change, must be caught first.
    if (pa_timeval_cmp(&timing.timestamp, &pair.w) > 0) return err(audio_stopped());
    const pa_usec_t age = pa_timeval_diff(&pair.w, &timing.timestamp);
    if (age > 2'000'000) return err(audio_stopped());
    __int128 t;
    // The same snapshot keeps its first result; working it out again would let the small error of
    // each clock pair shift the chunk times.
    if (s.cache_valid && pa_timeval_cmp(&s.cache_timestamp, &timing.timestamp) == 0) {
        t = s.cache_time;
    } else {
        t = static_cast<__int128>(pair.m) - static_cast<__int128>(age) * 1000;
        s.cache_valid = true;
        s.cache_timestamp = timing.timestamp;
        s.cache_time = t;
    }
    if (timing.read_index_corrupt || timing.write_index_corrupt) return err(audio_stopped());
    return position_capture_time(t, timing.read_index, timing.write_index, timing.sink_usec, timing.source_usec);
}

enum class ChunkStep { next, stream_done };

// Handles at most one fragment. stream_done means leave this stream until the next drain, not that
// it has ended; a fragment that was peeked but not dropped is offered again then. next means that
// a fragment was consumed and another may follow.
MediaResult<ChunkStep> drain_one_chunk(StreamState& s, std::size_t index, Instant reference, DrainMode mode,
                                       std::uint64_t end_ns, const PushAudioChunk& push) {
    const std::size_t readable = pa_stream_readable_size(s.stream);
    if (readable == static_cast<std::size_t>(-1)) return err(audio_stopped());
    if (readable > 384'000) return err(audio_stopped());
    if (readable == 0) return ChunkStep::stream_done;
    // Timing data is needed before a chunk can be dated. The first call that finds data asks for
    // it, later calls poll the request, and the audio waits in the buffer meanwhile.
    if (!s.primed) {
        if (!s.timing_update) {
            s.timing_result = 2;
            s.timing_update = pa_stream_update_timing_info(s.stream, on_timing_update, &s);
            if (!s.timing_update) return err(audio_stopped());
            return ChunkStep::stream_done;
        }
        pa_operation_state_t state = pa_operation_get_state(s.timing_update);
        if (state == PA_OPERATION_RUNNING) return ChunkStep::stream_done;
        pa_operation_unref(s.timing_update);
        s.timing_update = nullptr;
        if (state != PA_OPERATION_DONE || s.timing_result != 1) return err(audio_stopped());
        s.primed = true;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(s.stream);
    if (!timing) return ChunkStep::stream_done;
    ClockPair pair = TRY(sample_clock_pair(reference));
    const __int128 t = TRY(read_position_capture_time(s, *timing, pair));
    if (t >= static_cast<__int128>(1) << 64) return err(audio_stopped());
    const std::uint64_t start = t < 0 ? 0 : static_cast<std::uint64_t>(t);
    TRY(check_audio_continuity(s.expected_next, start));
    if (mode == DrainMode::finishing && start >= end_ns) {
        s.expected_next = end_ns;
        return ChunkStep::stream_done;
    }
    if (start > pair.m) return ChunkStep::stream_done;
    const void* data = nullptr;
    std::size_t length = 0;
    if (pa_stream_peek(s.stream, &data, &length) < 0) return err(audio_stopped());
    if (!data && length == 0) return ChunkStep::stream_done;
    if (!data) return err(audio_stopped());  // a hole
    if (length % kAudioFrameBytes != 0) return err(audio_stopped());
    // Only a fragment that lies wholly in the past of the sampled clock is consumed.
    if (t + static_cast<__int128>(audio_bytes_to_ns(length)) > static_cast<__int128>(pair.m)) return ChunkStep::stream_done;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    TrimmedChunk trimmed = trim_before_reference(t, length);
    std::uint64_t kept = length - trimmed.removed_bytes;
    if (kept == 0) {
        if (pa_stream_drop(s.stream) < 0) return err(audio_stopped());
        s.last_data = now();
        return ChunkStep::next;
    }
    if (mode == DrainMode::finishing) {
        const std::uint64_t allowed = finishing_allowed_bytes(end_ns, trimmed.start_ns);
        if (allowed == 0) {
            s.expected_next = end_ns;
            return ChunkStep::stream_done;  // the fragment stays unread
        }
        kept = std::min(kept, allowed);
    }
    // Copied before the drop, which gives the fragment's memory back to PulseAudio.
    std::vector<std::uint8_t> chunk(bytes + trimmed.removed_bytes, bytes + trimmed.removed_bytes + kept);
    const std::uint64_t duration = audio_bytes_to_ns(kept);
    s.expected_next = trimmed.start_ns + duration;
    // Drops the whole fragment, even when finishing kept only its beginning.
    if (pa_stream_drop(s.stream) < 0) return err(audio_stopped());
    s.last_data = now();
    // Preroll consumes audio and keeps the timing going, but delivers nothing.
    if (mode != DrainMode::preroll) TRY(push(index, std::move(chunk), trimmed.start_ns, duration));
    if (mode == DrainMode::finishing && *s.expected_next >= end_ns) return ChunkStep::stream_done;
    return ChunkStep::next;
}

}  // namespace

// Pumps the main loop once, then empties the streams in turn. The state is checked before and
// after, so an overflow or device move reported during this pump fails the call before anything is
// pushed. The second check or a later chunk can still fail after chunks were pushed.
MediaResult<void> drain_audio_streams(AudioCapture& capture, Instant reference, DrainMode mode,
                                      std::uint64_t end_ns, const PushAudioChunk& push) {
    AudioCapture::State& st = *capture.state_;
    st.connection.deadline = now() + 3s;
    if (!iterate_pulse_until_ready(st.connection)) return err(audio_stopped());
    TRY(check_pulse_stream_state(capture));
    for (std::size_t i = 0; i < st.streams.size(); ++i) {
        // The cap of 128 fragments keeps one stream from holding up the others; what is left waits
        // for the next call.
        for (int chunk = 0; chunk < 128; ++chunk) {
            ChunkStep step = TRY(drain_one_chunk(*st.streams[i], i, reference, mode, end_ns, push));
            if (step == ChunkStep::stream_done) break;
        }
    }
    return check_pulse_stream_state(capture);
}

}  // namespace vexo::media
