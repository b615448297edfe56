// What the user waits for after Stop on a one-section recording: 5 s of moving 1920x1080 pictures
// recorded by the real encoder, then the section closed and saved into a library item, next to
// ffmpeg recording the same size and rate with libx264 and closing its file after a `q`. Prints the
// median of the runs, alternating which goes first, with the load average.
//
//   recording-stop-bench [runs]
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
constexpr int kSeconds = 5;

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

bool record_and_save(LibraryState& state, core::RecordingRecoveryLocks& locks, const std::vector<media::Frame>& frames,
                     OursTiming& timing) {
    const auto id = records::random_uuid();
    const fs::path output = core::recording_section_path(state.recovery_folder, id, 0);
    fs::create_directories(output.parent_path());
    media::EncoderConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.bitrate = kWidth * kHeight * 8;
    config.fps = kFps;
    auto [sender, receiver] = media::make_frame_queue();
    auto encoder = media::start_linux_encoder(config, output, std::move(receiver));
    if (!encoder) {
        std::fprintf(stderr, "encoder: %s\n", encoder.error().message.c_str());
        return false;
    }
    const auto start = Clock::now();
    for (int i = 0; i < kSeconds * static_cast<int>(kFps); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * i / kFps));
        sender.try_send(frames[i % frames.size()]);
    }
    log::debug("vexo_lib::bench", "stop");
    sender.reset();
    auto t0 = Clock::now();
    auto joined = media::join_encoder_worker(std::move(encoder).value());
    timing.close = seconds_since(t0);
    if (!joined) {
        std::fprintf(stderr, "section: %s\n", joined.error().message.c_str());
        return false;
    }
    t0 = Clock::now();
    auto saved = recording_save::import_finished_recording(
        state, locks, {joined.value()}, false, {}, id,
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
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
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
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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

    std::vector<double> close, attach, save, total, peer;
    for (int r = 0; r < runs; ++r) {
        OursTiming timing;
        double theirs = 0;
        const fs::path out = dir / ("ffmpeg-" + std::to_string(r) + ".mp4");
        if (r % 2) theirs = ffmpeg_stop(out);
        if (!record_and_save(state, locks, frames, timing)) return 1;
        if (r % 2 == 0) theirs = ffmpeg_stop(out);
        if (theirs < 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        fs::remove(out);
        close.push_back(timing.close);
        attach.push_back(timing.attach);
        save.push_back(timing.save);
        total.push_back(timing.close + timing.attach);
        peer.push_back(theirs);
    }
    double load[3] = {0, 0, 0};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    std::printf("Stop of a %d s 1920x1080 30 fps one-section recording, median of %d runs (load %.2f)\n", kSeconds,
                runs, load[0]);
    std::printf("  vexo   section closed (encoder drained, file checked):     %.3f s\n", median(close));
    std::printf("  vexo   in the library (finished MP4, recovery copy, item): %.3f s\n", median(attach));
    std::printf("  vexo   saved (recovery copy and sections cleaned up):      %.3f s\n", median(save));
    std::printf("  vexo   Stop -> item in the library:                        %.3f s\n", median(total));
    std::printf("  ffmpeg q -> file closed:                                   %.3f s\n", median(peer));
    std::printf("  ratio: %.2f\n", median(total) / median(peer));
    fs::remove_all(dir);
    return 0;
}
