// media-bench [SECONDS]: records the whole 1920x1080 screen at 30 fps with system audio and the
// microphone through the recorder, then the same with ffmpeg (x11grab + libx264 superfast,
// zerolatency, baseline, the same bitrate and key interval, AAC 192 kbit/s from PulseAudio), and
// prints the CPU time each spent per recorded second. A moving test picture is shown meanwhile so
// the encoders have work. Run it inside `scripts/test-session --x11 --pulse -- ...`.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexo/tools/media-probe/record_section.h"

extern char** environ;

namespace {

using namespace vexo::media;

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Runs a child to its end and answers its CPU time.
double run_measured(const std::vector<std::string>& args) {
    pid_t pid = spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpu_seconds(usage) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const char* display = std::getenv("DISPLAY");
    const char* tmp = std::getenv("TMPDIR");
    if (!display) {
        std::fputs("media-bench needs an X display (run it inside scripts/test-session --x11 --pulse)\n", stderr);
        return 2;
    }
    const std::string dir = tmp ? tmp : "/tmp";
    const std::int64_t bitrate = 8'000'000;

    // Motion on the screen for both runs; its own CPU time is not counted.
    pid_t picture = spawn({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!",
                           "video/x-raw,width=1920,height=1080,framerate=30/1", "!", "ximagesink"});
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto runtime = vexo::fw::Runtime::start();
    if (!runtime) {
        fmt::print(stderr, "the asynchronous runtime could not start: {}\n", runtime.error());
        return 1;
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto started = std::chrono::steady_clock::now();
    auto recorded = record_x11_section(*runtime.value(), {0, 0, 1920, 1080, 1.0}, {0, 0, 1920, 1080},
                                       EncoderConfig{std::nullopt, 1920, 1080, bitrate, true, true, 30},
                                       dir + "/bench-vexo.mp4",
                                       std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    getrusage(RUSAGE_SELF, &after);
    if (!recorded) {
        fmt::print(stderr, "recording failed: {}\n", recorded.error().chain());
        if (picture > 0) kill(picture, SIGTERM);
        return 1;
    }
    auto ours = verify_finalized_mp4(recorded->path, 1920, 1080, true);
    const double ours_cpu = cpu_seconds(after) - cpu_seconds(before);
    const double ours_len = ours ? ours->duration_seconds : 0;

    const double ffmpeg_cpu = run_measured(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080",
         "-draw_mouse", "0", "-i", fmt::format("{}+0,0", display), "-f", "pulse", "-i", "vexo_test_sink.monitor",
         "-t", fmt::format("{}", seconds), "-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency",
         "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-b:v", fmt::format("{}", bitrate), "-g", "60", "-c:a",
         "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", dir + "/bench-ffmpeg.mp4"});
    auto theirs = probe_media_info(dir + "/bench-ffmpeg.mp4");
    const double ffmpeg_len = theirs && theirs->duration_seconds ? *theirs->duration_seconds : 0;
    if (picture > 0) {
        kill(picture, SIGTERM);
        waitpid(picture, nullptr, 0);
    }

    fmt::print("1920x1080 at 30 fps with audio, {:.1f} s requested\n", seconds);
    fmt::print("vexo:   {:.3f} s recorded in {:.3f} s wall, CPU {:.3f} s, {:.3f} CPU s per recorded s{}\n", ours_len,
               wall, ours_cpu, ours_len > 0 ? ours_cpu / ours_len : 0.0, ours ? "" : " (file check failed)");
    if (ffmpeg_cpu < 0 || ffmpeg_len <= 0)
        fmt::print("ffmpeg: did not run (is Debian's ffmpeg installed?)\n");
    else
        fmt::print("ffmpeg: {:.3f} s recorded, CPU {:.3f} s, {:.3f} CPU s per recorded s\n", ffmpeg_len, ffmpeg_cpu,
                   ffmpeg_cpu / ffmpeg_len);
    return ours ? 0 : 1;
}
