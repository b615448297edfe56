// What the user waits for after Stop: SECONDS of moving 1920x1080 pictures recorded by the real
// encoder in one section, and again with one and with three pauses (a section closed at each), then
// the running section closed and the recording saved into a library item, next to ffmpeg recording
// the same size and rate with libx264 and closing its file after a `q`. With `sound` the sections
// record the system audio too (run it inside a session with a sound server). Prints the median of
// the runs, alternating which goes first, with the load average.
//
//   recording-stop-bench [runs] [seconds] [sound]
#include <gst/gst.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/base/log.h"
#include "vexo/records/uuid.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/media/linux_media_recorder.h"
#include "vexo/src/media/recording_save.h"
#include "vexo/src/library/library_state.h"

namespace {
namespace fs = std::filesystem;
using namespace vexo;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFps = 30;
int g_seconds = 20;
bool g_sound = false;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A picture that changes everywhere from one frame to the next, as a busy screen does.
media::Frame moving_frame(std::uint32_t n) {
    media::Frame frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint32_t seed = n * 2654435761u;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = frame.data() + static_cast<std::size_t>(y) * kWidth * 4;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            row[4 * x] = static_cast<std::uint8_t>(x + n * 3);
            row[4 * x + 1] = static_cast<std::uint8_t>(y + n * 5);
            row[4 * x + 2] = (x / 64 + y / 64 + n) % 2 ? static_cast<std::uint8_t>(seed >> 24) : 0;
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

struct OursTiming {
    double close = 0, attach = 0, save = 0;
};

// One section of `seconds`, recorded in real time; answers its file, and the time from the end of
// its input to its closed file.
std::optional<fs::path> record_section(const fs::path& output, const std::vector<media::Frame>& frames, double seconds,
                                       double& close) {
    fs::create_directories(output.parent_path());
    media::EncoderConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.bitrate = kWidth * kHeight * 8;
    config.fps = kFps;
    config.system_audio = g_sound;
    auto [sender, receiver] = media::make_frame_queue();
    auto encoder = media::start_linux_encoder(config, output, std::move(receiver));
    if (!encoder) {
        std::fprintf(stderr, "encoder: %s\n", encoder.error().message.c_str());
        return std::nullopt;
    }
    const auto start = Clock::now();
    for (int i = 0; i < static_cast<int>(seconds * kFps); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * i / kFps));
        sender.try_send(frames[i % frames.size()]);
    }
    log::debug("vexo_lib::bench", "stop");
    sender.reset();
    auto t0 = Clock::now();
    auto joined = media::join_encoder_worker(std::move(encoder).value());
    close = seconds_since(t0);
    if (!joined) {
        std::fprintf(stderr, "section: %s\n", joined.error().message.c_str());
        return std::nullopt;
    }
    return joined.value();
}

// A recording of `sections` equal sections (a pause between each) and its save after Stop.
bool record_and_save(LibraryState& state, core::RecordingRecoveryLocks& locks, const std::vector<media::Frame>& frames,
                     int sections, OursTiming& timing) {
    const auto id = records::random_uuid();
    std::vector<fs::path> files;
    for (int k = 0; k < sections; ++k) {
        auto file = record_section(core::recording_section_path(state.recovery_folder, id, std::size_t(k)), frames,
                                   double(g_seconds) / sections, timing.close);
        if (!file) return false;
        files.push_back(*file);
    }
    const auto t0 = Clock::now();
    auto saved = recording_save::import_finished_recording(
        state, locks, files, false, {}, id,
        [&](const core::CaptureAsset&) { timing.attach = seconds_since(t0); });
    timing.save = seconds_since(t0);
    if (!saved.ok()) {
        std::fprintf(stderr, "save: %s\n", saved.error().message.c_str());
        return false;
    }
    return true;
}

// ffmpeg recording the same size and rate; the time from its `q` to the closed file.
double ffmpeg_stop(const fs::path& out) {
    int in[2];
    if (::pipe(in) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        std::freopen("/dev/null", "w", stderr);
        const std::string size = "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                 ":rate=" + std::to_string(kFps);
        ::execlp("ffmpeg", "ffmpeg", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i", size.c_str(), "-c:v",
                 "libx264", "-preset", "superfast", "-tune", "zerolatency", "-b:v", "16M", "-pix_fmt", "yuv420p",
                 out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    const auto t0 = Clock::now();
    (void)!::write(in[1], "q", 1);
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = seconds_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    g_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    g_sound = argc > 3 && std::string_view(argv[3]) == "sound";
    gst_init(nullptr, nullptr);
    // VEXO_LOG=debug shows the steps after Stop with their times.
    log::init_from_env();
    std::string templ = (fs::temp_directory_path() / "vexo-stop-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(templ.data());
    ::setenv("TMPDIR", dir.c_str(), 1);
    auto handle = core::load_library_handle(dir / "config", dir / "data" / "vexo");
    if (!handle.ok()) return 2;
    LibraryState state(std::move(handle).value(), dir / "data" / "Recording Recovery");
    core::RecordingRecoveryLocks locks;
    std::vector<media::Frame> frames;
    for (std::uint32_t n = 0; n < kFps; ++n) frames.push_back(moving_frame(n));

    std::vector<double> peer;
    struct Case {
        const char* name;
        int sections;
        std::vector<double> close, attach, save, total;
    } cases[] = {{"without a pause", 1, {}, {}, {}, {}}, {"with one pause", 2, {}, {}, {}, {}},
                 {"with three pauses", 4, {}, {}, {}, {}}};
    for (int r = 0; r < runs; ++r) {
        double theirs = 0;
        const fs::path out = dir / ("ffmpeg-" + std::to_string(r) + ".mp4");
        if (r % 2) theirs = ffmpeg_stop(out);
        for (auto& c : cases) {
            OursTiming timing;
            if (!record_and_save(state, locks, frames, c.sections, timing)) return 1;
            c.close.push_back(timing.close);
            c.attach.push_back(timing.attach);
            c.save.push_back(timing.save);
            c.total.push_back(timing.close + timing.attach);
        }
        if (r % 2 == 0) theirs = ffmpeg_stop(out);
        if (theirs < 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        fs::remove(out);
        peer.push_back(theirs);
    }
    double load[3] = {0, 0, 0};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    std::printf("Stop of a %d s 1920x1080 30 fps recording%s, median of %d runs (load %.2f)\n", g_seconds,
                g_sound ? " with sound" : "", runs, load[0]);
    for (const auto& c : cases) {
        std::printf(" %s (%d section%s):\n", c.name, c.sections, c.sections > 1 ? "s" : "");
        std::printf("  vexo   last section closed (encoder drained, file checked): %.3f s\n", median(c.close));
        std::printf("  vexo   in the library (finished MP4, recovery copy, item):  %.3f s\n", median(c.attach));
        std::printf("  vexo   saved (recovery copy and sections cleaned up):       %.3f s\n", median(c.save));
        std::printf("  vexo   Stop -> item in the library:                         %.3f s\n", median(c.total));
        std::printf("  ratio to ffmpeg: %.2f\n", median(c.total) / median(peer));
    }
    std::printf(" ffmpeg q -> file closed:                                      %.3f s\n", median(peer));
    fs::remove_all(dir);
    return 0;
}
