// media-bench [SECONDS] [REPEATS]: what a full-screen 1080p30 recording with system audio and the
// microphone costs, side by side with ffmpeg doing the same job (x11grab + two PulseAudio inputs
// mixed + libx264 superfast/zerolatency/baseline at the recording's bitrate and key interval, AAC
// 192 kbit/s). Both run as a whole process each (vexo through `media-probe record`), in alternating
// order, while the screen shows a moving test picture; every file's pictures are decoded and a file
// whose pictures do not move (fewer than 75 % differ from the one before) fails the run. Prints the
// CPU seconds per recorded second of each and their ratio, the CPU time per encoded frame (the two
// may keep different frame rates on a busy machine), and vexo's start loss.
// Run it inside `scripts/test-session --x11 --pulse -- ...`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vexo/src/media/linux_media.h"
#include "vexo/tools/media-probe/recording_check.h"

extern char** environ;

namespace {

using namespace vexo::media;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
// What the recording flow asks for a 1920x1080 region: width x height x 8 bit/s.
constexpr std::int64_t kBitrate = std::int64_t{kWidth} * kHeight * 8;

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& output = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct Run {
    bool ok = false;
    double cpu = 0, seconds = 0;
    std::size_t frames = 0, distinct = 0;
    std::string note;
    // A frozen recording repeats one picture; a few repeats come from the test picture itself
    // falling behind on a busy machine.
    bool moving() const { return frames > 1 && distinct * 4 >= (frames - 1) * 3; }
    double per_second() const { return seconds > 0 ? cpu / seconds : 0; }
    double per_frame_ms() const { return frames > 0 ? cpu * 1000 / frames : 0; }
};

// Runs a child to its end, then checks its file: duration and how many pictures move.
Run run_measured(const std::vector<std::string>& args, const fs::path& file, const fs::path& output = {}) {
    Run run;
    std::error_code ec;
    fs::remove(file, ec);
    pid_t pid = spawn(args, output);
    if (pid < 0) {
        run.note = "could not start " + args[0];
        return run;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.cpu = cpu_seconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.note = fmt::format("{} failed", args[0]);
        return run;
    }
    auto info = probe_media_info(file);
    if (!info || !info->duration_seconds) {
        run.note = "no playable file";
        return run;
    }
    run.seconds = *info->duration_seconds;
    auto pictures = decode_pictures(file);
    if (!pictures) {
        run.note = pictures.error().chain();
        return run;
    }
    run.frames = pictures->frames;
    run.distinct = pictures->distinct;
    run.ok = run.moving();
    if (!run.ok) run.note = "the picture does not move";
    return run;
}

double start_loss_ms(const fs::path& output) {
    std::ifstream in(output);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find("\"startLossMs\":");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 14);
}

void print(const char* who, int repeat, const Run& r) {
    fmt::print("  {} #{}: {:.2f} s recorded, CPU {:.2f} s, {:.3f} CPU s per s, {:.1f} CPU ms per frame, {} of {} frames "
               "move ({:.1f} fps){}\n",
               who, repeat, r.seconds, r.cpu, r.per_second(), r.per_frame_ms(), r.distinct, r.frames,
               r.seconds > 0 ? r.frames / r.seconds : 0.0, r.note.empty() ? "" : " (" + r.note + ")");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* display = std::getenv("DISPLAY");
    if (!display || !std::getenv("PULSE_SERVER")) {
        std::fputs("media-bench needs an X display and a sound server (run it inside scripts/test-session --x11 "
                   "--pulse)\n", stderr);
        return 2;
    }
    gst_init(nullptr, nullptr);
    const fs::path dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const fs::path probe = MEDIA_PROBE;

    // The moving picture, full screen, at twice the recording's rate so that every captured frame
    // finds a new picture; its own CPU time is not counted.
    pid_t picture = spawn({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=smpte",
                           "horizontal-speed=8", "!", "video/x-raw,width=1920,height=1080,framerate=60/1", "!",
                           "ximagesink"});
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const std::vector<std::string> vexo{probe.string(), "record", (dir / "bench-vexo.mp4").string(),
                                        fmt::format("{}", seconds), "0", "0", "1920", "1080", "--audio",
                                        "--mic-default", "--bitrate", fmt::format("{}", kBitrate)};
    // The same inputs: the default sink's monitor and the default microphone, mixed into one track;
    // every grabbed picture is encoded once, as the recorder does (no repeated frames for a constant
    // rate, which would make ffmpeg's file look still and its encoder do extra work).
    const std::vector<std::string> ffmpeg{
        "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "30", "-video_size", "1920x1080",
        "-draw_mouse", "0", "-i", fmt::format("{}+0,0", display), "-f", "pulse", "-i", "vexo_test_sink.monitor",
        "-f", "pulse", "-i", "vexo_test_mic", "-filter_complex", "[1:a][2:a]amix=inputs=2[a]", "-map", "0:v",
        "-map", "[a]", "-t", fmt::format("{}", seconds), "-c:v", "libx264", "-preset", "superfast", "-tune",
        "zerolatency", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-b:v", fmt::format("{}", kBitrate), "-g",
        "60", "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", (dir / "bench-ffmpeg.mp4").string()};

    fmt::print("{}x{} at 30 fps, system audio and microphone, {:.1f} s asked, {} repeats, {:.1f} Mbit/s\n", kWidth,
               kHeight, seconds, repeats, kBitrate / 1e6);
    double ours_total = 0, theirs_total = 0, ours_frame = 0, theirs_frame = 0, loss_total = 0;
    double ratio_min = 1e9, ratio_max = 0;
    int pairs = 0;
    bool all_ok = true;
    for (int r = 1; r <= repeats; ++r) {
        Run ours, theirs;
        auto run_ours = [&] { ours = run_measured(vexo, dir / "bench-vexo.mp4", dir / "bench-vexo.json"); };
        auto run_theirs = [&] { theirs = run_measured(ffmpeg, dir / "bench-ffmpeg.mp4"); };
        if (r % 2) { run_ours(); run_theirs(); }
        else { run_theirs(); run_ours(); }
        const double loss = start_loss_ms(dir / "bench-vexo.json");
        print("vexo  ", r, ours);
        print("ffmpeg", r, theirs);
        fmt::print("  vexo start loss #{}: {:.0f} ms\n", r, loss);
        all_ok = all_ok && ours.ok && theirs.ok;
        if (!ours.ok || !theirs.ok) continue;
        ++pairs;
        ours_total += ours.per_second();
        theirs_total += theirs.per_second();
        ours_frame += ours.per_frame_ms();
        theirs_frame += theirs.per_frame_ms();
        loss_total += loss;
        const double ratio = ours.per_second() / theirs.per_second();
        ratio_min = std::min(ratio_min, ratio);
        ratio_max = std::max(ratio_max, ratio);
    }
    if (picture > 0) {
        kill(picture, SIGTERM);
        waitpid(picture, nullptr, 0);
    }
    if (pairs > 0) {
        fmt::print("over {} complete pairs:\n", pairs);
        fmt::print("vexo   {:.3f} CPU s per recorded s, {:.1f} CPU ms per frame (means)\n", ours_total / pairs,
                   ours_frame / pairs);
        fmt::print("ffmpeg {:.3f} CPU s per recorded s, {:.1f} CPU ms per frame (means)\n", theirs_total / pairs,
                   theirs_frame / pairs);
        fmt::print("ratio  {:.2f}x per recorded s (per repeat {:.2f}x to {:.2f}x), {:.2f}x per frame; vexo start loss "
                   "{:.0f} ms (mean)\n",
                   ours_total / theirs_total, ratio_min, ratio_max, ours_frame / theirs_frame, loss_total / pairs);
    }
    if (!all_ok) {
        fmt::print("FAILED: a recording failed or its picture did not move\n");
        return 1;
    }
    return 0;
}
