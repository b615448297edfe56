// media-bench [--quick] [--only recording|gif|export] [SECONDS] [REPEATS]: vexo's media jobs side by
// side with ffmpeg doing the same job, in alternating order, REPEATS (3) times each; prints every
// run, the medians, the ratios vexo / ffmpeg and the load average before and after each job.
//   recording  CPU seconds per recorded second and per encoded picture, and the pictures per second,
//              of a full-screen 1080p30 recording with system audio and the microphone (vexo through
//              `media-probe record`, ffmpeg x11grab + two PulseAudio inputs mixed + libx264 at the
//              recorder's settings, constant quality under the bit rate), SECONDS (10) long, while the
//              screen shows a moving picture; a file of which fewer than 90 % of the pictures differ
//              from the one before fails the run, so repeated pictures cannot flatter a side.
//   gif        a 10 s 1080p30 video to a 720x405 12 fps GIF (convert_video_to_gif against
//              `fps,scale,palettegen/paletteuse` at 256 colours): wall, CPU, size, and the mean colour
//              error of the middle frame against the source picture; and the size beside ffmpeg's
//              with whole frames, as ours are.
//   export     a 20 s 1080p30 recording with two cuts at its own size (export_video_linux against
//              trim/concat + libx264 at the export's settings): wall and CPU.
// --quick runs each job once on small, short inputs: a smoke run of the whole program.
// Run it inside `scripts/test-session --x11 --pulse -- ...`.
#include <fcntl.h>
#include <gif_lib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vexo/src/capture/gif_conversion.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/media/linux_media_capture.h"
#include "vexo/src/media/linux_media_decode.h"
#include "vexo/src/media/video_export_linux.h"
#include "vexo/tools/media-probe/recording_check.h"

extern char** environ;

namespace {

using namespace vexo;
using namespace vexo::media;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_seconds(u);
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("load {} {} {}", one, five, fifteen);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::uint64_t bytes_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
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

// A child run to its end: whether it succeeded, its CPU time and its wall time.
struct Child {
    bool ok = false;
    double cpu = 0, wall = 0;
};
Child run_child(const std::vector<std::string>& args, const fs::path& output = {}) {
    Child child;
    const auto start = Clock::now();
    const pid_t pid = spawn(args, output);
    if (pid < 0) return child;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    child.wall = std::chrono::duration<double>(Clock::now() - start).count();
    child.cpu = cpu_seconds(usage);
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

// Runs `ours` and `theirs` REPEATS times, in turn first; each answers false on a failed run.
bool alternate(int repeats, const std::function<bool(int)>& ours, const std::function<bool(int)>& theirs) {
    bool ok = true;
    for (int r = 1; r <= repeats; ++r) {
        if (r % 2) ok = ours(r) && ok, ok = theirs(r) && ok;
        else ok = theirs(r) && ok, ok = ours(r) && ok;
    }
    return ok;
}

void print_ratio(const char* what, double ours, double theirs) {
    fmt::print("  ratio {}: {:.2f} (vexo {:.3f}, ffmpeg {:.3f})\n", what, theirs > 0 ? ours / theirs : 0.0, ours,
               theirs);
}

struct Settings {
    bool quick = false;
    double seconds = 10;
    int repeats = 3;
    fs::path dir;
};

// ---- recording ----

struct Recorded {
    bool ok = false;
    double cpu = 0, seconds = 0;
    std::size_t frames = 0, distinct = 0;
    std::string note;
    bool moving() const { return frames > 1 && distinct * 10 >= (frames - 1) * 9; }
    double per_second() const { return seconds > 0 ? cpu / seconds : 0; }
    double per_frame() const { return frames > 0 ? cpu / double(frames) : 0; }
    double rate() const { return seconds > 0 ? double(frames) / seconds : 0; }
};

Recorded check_recording(const Child& child, const fs::path& file) {
    Recorded run;
    run.cpu = child.cpu;
    if (!child.ok) {
        run.note = "the recorder failed";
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
    if (!run.ok) run.note = "fewer than 90 % of the pictures move";
    return run;
}

bool recording_job(const Settings& s) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !std::getenv("PULSE_SERVER")) {
        fmt::print("recording: needs an X display and a sound server (scripts/test-session --x11 --pulse)\n");
        return false;
    }
    const std::uint32_t width = s.quick ? 640 : 1920, height = s.quick ? 360 : 1080;
    // What the recording flow asks for a region: width x height x 8 bit/s.
    const std::int64_t bitrate = std::int64_t{width} * height * 8;
    const double seconds = s.quick ? 2 : s.seconds;
    // The moving picture at twice the recording's rate so that every captured frame finds a new
    // picture; its own CPU time is not counted. It is drawn in the X server's own layout and shown as
    // soon as it is made: a synchronised sink drops every late picture, and on a loaded machine that
    // left the screen still for several captured frames at a time.
    const pid_t picture = spawn({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=smpte",
                                 "horizontal-speed=8", "!",
                                 fmt::format("video/x-raw,format=BGRx,width={},height={},framerate=60/1", width, height),
                                 "!", "ximagesink", "sync=false"});
    // Until the picture's window is shown on the screen.
    const std::string shown = fmt::format("xwininfo -root -children | grep -q ' {}x{}+0+0'", width, height);
    for (int i = 0; i < 200; ++i) {
        if (run_child({"sh", "-c", shown}).ok) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const fs::path ours_file = s.dir / "bench-vexo.mp4", theirs_file = s.dir / "bench-ffmpeg.mp4";
    const std::vector<std::string> vexo{MEDIA_PROBE, "record", ours_file.string(), fmt::format("{}", seconds), "0",
                                        "0", fmt::format("{}", width), fmt::format("{}", height), "--audio",
                                        "--mic-default", "--bitrate", fmt::format("{}", bitrate)};
    // The same inputs: the default sink's monitor and the default microphone, mixed into one track;
    // every grabbed picture is encoded once, as the recorder does.
    const std::vector<std::string> ffmpeg{
        "ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "30", "-video_size",
        fmt::format("{}x{}", width, height), "-draw_mouse", "0", "-i", fmt::format("{}+0,0", display), "-f", "pulse",
        "-i", "vexo_test_sink.monitor", "-f", "pulse", "-i", "vexo_test_mic", "-filter_complex",
        "[1:a][2:a]amix=inputs=2[a]", "-map", "0:v", "-map", "[a]", "-t", fmt::format("{}", seconds), "-c:v",
        "libx264", "-preset", "superfast", "-tune", "zerolatency", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
        "-crf", "20", "-maxrate", fmt::format("{}", bitrate), "-bufsize", fmt::format("{}", bitrate * 6 / 10), "-g",
        "60", "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "192k",
        "-ar", "48000", "-ac", "2", theirs_file.string()};
    fmt::print("recording: {}x{} at 30 fps, system audio and microphone, {:.1f} s, {:.1f} Mbit/s ({})\n", width, height,
               seconds, bitrate / 1e6, loadavg());
    // Per recorded second and per encoded picture: a side that cannot keep 30 pictures a second on a
    // loaded machine records fewer, each still moving, and costs less per second for it.
    struct Figures {
        std::vector<double> per_second, per_frame, rate;
    } ours, theirs;
    const auto one = [&](const char* who, const std::vector<std::string>& args, const fs::path& file,
                         Figures& into, int r) {
        std::error_code ec;
        fs::remove(file, ec);
        const Recorded run = check_recording(run_child(args, s.dir / "record.out"), file);
        fmt::print("  {} #{}: {:.2f} s recorded, {:.1f} fps, CPU {:.2f} s, {:.3f} CPU s per s, {:.1f} CPU ms per "
                   "frame, {} of {} frames move{}\n",
                   who, r, run.seconds, run.rate(), run.cpu, run.per_second(), run.per_frame() * 1e3, run.distinct,
                   run.frames, run.note.empty() ? "" : " (" + run.note + ")");
        if (run.ok) {
            into.per_second.push_back(run.per_second());
            into.per_frame.push_back(run.per_frame());
            into.rate.push_back(run.rate());
        }
        // The smoke run checks that both sides record; whether a loaded machine keeps the picture
        // moving matters only to the figures.
        return run.ok || (s.quick && run.frames > 0);
    };
    const bool ok = alternate(s.quick ? 1 : s.repeats,
                              [&](int r) { return one("vexo  ", vexo, ours_file, ours, r); },
                              [&](int r) { return one("ffmpeg", ffmpeg, theirs_file, theirs, r); });
    if (picture > 0) {
        kill(picture, SIGTERM);
        waitpid(picture, nullptr, 0);
    }
    fmt::print("  medians ({})\n", loadavg());
    print_ratio("CPU s per recorded s", median(ours.per_second), median(theirs.per_second));
    print_ratio("CPU s per frame", median(ours.per_frame), median(theirs.per_frame));
    print_ratio("frames per s", median(ours.rate), median(theirs.rate));
    return ok;
}

// ---- sources for the file jobs ----

bool make_source(const fs::path& path, std::uint32_t width, std::uint32_t height, double seconds) {
    // A moving picture with sound, as a screen recording is: H.264 with a key frame every two seconds, AAC.
    return run_child({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      fmt::format("testsrc2=size={}x{}:rate=30:duration={}", width, height, seconds), "-f", "lavfi",
                      "-i", fmt::format("sine=frequency=440:sample_rate=48000:duration={}", seconds), "-c:v",
                      "libx264", "-preset", "veryfast", "-b:v", fmt::format("{}", width * height * 8), "-g", "60",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-shortest", path.string()})
        .ok;
}

// ---- GIF ----

// The pictures of a GIF, each drawn over the ones before as a viewer shows them (RGB).
std::optional<std::vector<std::vector<std::uint8_t>>> gif_pictures(const fs::path& path, int& width, int& height) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return std::nullopt;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> owner(gif, [](GifFileType* g) {
        int ignored = 0;
        DGifCloseFile(g, &ignored);
    });
    if (DGifSlurp(gif) == GIF_ERROR) return std::nullopt;
    width = gif->SWidth, height = gif->SHeight;
    std::vector<std::uint8_t> canvas(std::size_t(width) * height * 3, 0);
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) return std::nullopt;
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[std::size_t(y) * d.Width + x];
                const int cx = d.Left + x, cy = d.Top + y;
                if (index == control.TransparentColor || cx >= width || cy >= height || index >= map->ColorCount) continue;
                std::uint8_t* p = &canvas[(std::size_t(cy) * width + cx) * 3];
                p[0] = map->Colors[index].Red, p[1] = map->Colors[index].Green, p[2] = map->Colors[index].Blue;
            }
        out.push_back(canvas);
    }
    return out;
}

// The source's pictures at the GIF's size and rate (RGB), as the conversion decodes them.
std::vector<std::vector<std::uint8_t>> source_pictures(const fs::path& source, std::uint32_t width,
                                                       std::uint32_t height) {
    std::vector<std::vector<std::uint8_t>> out;
    auto decoder = start_video_decoder(source, width, height, true);
    if (!decoder) return out;
    auto bus = pipeline_bus(decoder->pipeline);
    if (!bus) return out;
    std::atomic<bool> stop{false};
    auto last = Clock::now();
    for (;;) {
        auto pulled = pull_gif_frame(decoder->sink.get(), bus->get(), stop, last);
        if (!pulled || std::holds_alternative<EndOfVideo>(pulled.value())) break;
        auto frame = map_frame_region(std::get<0>(pulled.value()).get(), {0, 0, width, height});
        if (!frame) break;
        std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
        for (std::size_t i = 0; i < rgb.size() / 3; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = (*frame)[i * 4 + c];
        out.push_back(std::move(rgb));
    }
    return out;
}

// Mean absolute error per channel of the GIF's middle picture against the source's.
double colour_error(const fs::path& gif, const std::vector<std::vector<std::uint8_t>>& source) {
    int width = 0, height = 0;
    auto pictures = gif_pictures(gif, width, height);
    if (!pictures || pictures->empty() || source.empty()) return -1;
    const std::size_t at = std::min(pictures->size(), source.size()) / 2;
    const auto& a = (*pictures)[at];
    const auto& b = source[at];
    if (a.size() != b.size()) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

bool gif_job(const Settings& s) {
    const std::uint32_t width = s.quick ? 640 : 1920, height = s.quick ? 360 : 1080;
    const double seconds = s.quick ? 2 : 10;
    const fs::path source = s.dir / "gif-source.mp4";
    if (!make_source(source, width, height, seconds)) {
        fmt::print("gif: ffmpeg could not make the source\n");
        return false;
    }
    const gif::GifSize size = gif::gif_output_size(width, height);
    fmt::print("gif: {}x{} {:.0f} s at 30 fps to {}x{} at 12 fps ({})\n", width, height, seconds, size.width,
               size.height, loadavg());
    const auto reference = source_pictures(source, size.width, size.height);
    const fs::path theirs_file = s.dir / "ffmpeg.gif";
    std::vector<double> ours_wall, ours_cpu, ours_size, theirs_wall, theirs_cpu, theirs_size;
    double ours_error = -1, theirs_error = -1;
    const auto ours = [&](int r) {
        const double cpu = own_cpu();
        const auto start = Clock::now();
        auto result = gif::convert_video_to_gif(source, gif::new_cancel_flag(), {});
        const double wall = std::chrono::duration<double>(Clock::now() - start).count(), used = own_cpu() - cpu;
        if (!result) {
            fmt::print("  vexo   #{}: failed: {}\n", r, result.error());
            return false;
        }
        const std::uint64_t bytes = bytes_of(result->file.path());
        if (ours_error < 0) ours_error = colour_error(result->file.path(), reference);
        fmt::print("  vexo   #{}: wall {:.2f} s, CPU {:.2f} s, {:.2f} MB, {:.2f} s long\n", r, wall, used, bytes / 1e6,
                   result->duration_seconds);
        ours_wall.push_back(wall), ours_cpu.push_back(used), ours_size.push_back(bytes / 1e6);
        return true;
    };
    const auto theirs = [&](int r) {
        const Child child = run_child(
            {"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-vf",
             fmt::format("fps=12,scale={}:{},split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse", size.width,
                         size.height),
             theirs_file.string()});
        if (!child.ok) {
            fmt::print("  ffmpeg #{}: failed\n", r);
            return false;
        }
        const std::uint64_t bytes = bytes_of(theirs_file);
        if (theirs_error < 0) theirs_error = colour_error(theirs_file, reference);
        fmt::print("  ffmpeg #{}: wall {:.2f} s, CPU {:.2f} s, {:.2f} MB\n", r, child.wall, child.cpu, bytes / 1e6);
        theirs_wall.push_back(child.wall), theirs_cpu.push_back(child.cpu), theirs_size.push_back(bytes / 1e6);
        return true;
    };
    const bool ok = alternate(s.quick ? 1 : s.repeats, ours, theirs);
    // ffmpeg's default GIF stores each frame as its change from the one before; ours keeps whole
    // frames with disposal 2, so the like-for-like size is ffmpeg's with those flags off.
    const fs::path whole_file = s.dir / "ffmpeg-whole.gif";
    const Child whole = run_child(
        {"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-vf",
         fmt::format("fps=12,scale={}:{},split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse", size.width,
                     size.height),
         "-gifflags", "-offsetting-transdiff", whole_file.string()});
    fmt::print("  medians ({})\n", loadavg());
    print_ratio("wall s", median(ours_wall), median(theirs_wall));
    print_ratio("CPU s", median(ours_cpu), median(theirs_cpu));
    print_ratio("size MB", median(ours_size), median(theirs_size));
    if (whole.ok) print_ratio("size MB, ffmpeg with whole frames", median(ours_size), bytes_of(whole_file) / 1e6);
    fmt::print("  middle frame's mean colour error against the source: vexo {:.2f}, ffmpeg {:.2f} (of 255)\n",
               ours_error, theirs_error);
    return ok && ours_error >= 0 && theirs_error >= 0;
}

// ---- export ----

bool export_job(const Settings& s) {
    const std::uint32_t width = s.quick ? 640 : 1920, height = s.quick ? 360 : 1080;
    const double seconds = s.quick ? 3 : 20;
    // Two cuts: the middle of each half.
    const double a0 = seconds * 0.05, a1 = seconds * 0.45, b0 = seconds * 0.55, b1 = seconds * 0.95;
    const fs::path source = s.dir / "export-source.mp4";
    if (!make_source(source, width, height, seconds)) {
        fmt::print("export: ffmpeg could not make the source\n");
        return false;
    }
    fmt::print("export: {}x{} {:.0f} s at 30 fps, cuts {:.2f}-{:.2f} s and {:.2f}-{:.2f} s at original size ({})\n",
               width, height, seconds, a0, a1, b0, b1, loadavg());
    const fs::path theirs_file = s.dir / "ffmpeg-export.mp4";
    std::vector<double> ours_wall, ours_cpu, theirs_wall, theirs_cpu;
    const auto ours = [&](int r) {
        ExportRequest request;
        request.source = source;
        request.segments = {{a0, a1, 1.0}, {b0, b1, 1.0}};
        request.control = std::make_shared<VideoExportControl>();
        const double cpu = own_cpu();
        const auto start = Clock::now();
        auto result = export_video_linux(request);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count(), used = own_cpu() - cpu;
        if (!result) {
            fmt::print("  vexo   #{}: failed: {}\n", r, result.error().chain());
            return false;
        }
        fmt::print("  vexo   #{}: wall {:.2f} s, CPU {:.2f} s, {:.2f} s long\n", r, wall, used, result->duration_seconds);
        std::error_code ec;
        fs::remove(result->path, ec);
        ours_wall.push_back(wall), ours_cpu.push_back(used);
        return true;
    };
    // Each range sought to on input as our decoders do, joined and encoded with our export's settings.
    const auto theirs = [&](int r) {
        const Child child = run_child(
            {"ffmpeg", "-v", "error", "-y", "-ss", fmt::format("{}", a0), "-t", fmt::format("{}", a1 - a0), "-i",
             source.string(), "-ss", fmt::format("{}", b0), "-t", fmt::format("{}", b1 - b0), "-i", source.string(),
             "-filter_complex", "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]", "-map", "[v]", "-map", "[a]", "-c:v",
             "libx264", "-preset", "fast", "-tune", "zerolatency", "-b:v", "12000k", "-g", "120", "-c:a", "aac",
             "-b:a", "192k", theirs_file.string()});
        if (!child.ok) {
            fmt::print("  ffmpeg #{}: failed\n", r);
            return false;
        }
        fmt::print("  ffmpeg #{}: wall {:.2f} s, CPU {:.2f} s\n", r, child.wall, child.cpu);
        theirs_wall.push_back(child.wall), theirs_cpu.push_back(child.cpu);
        return true;
    };
    const bool ok = alternate(s.quick ? 1 : s.repeats, ours, theirs);
    fmt::print("  medians ({})\n", loadavg());
    print_ratio("wall s", median(ours_wall), median(theirs_wall));
    print_ratio("CPU s", median(ours_cpu), median(theirs_cpu));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Each run's line shows as it ends, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Settings settings;
    std::string only;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") settings.quick = true;
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else positional.push_back(arg);
    }
    if (positional.size() > 0) settings.seconds = std::max(1.0, std::atof(positional[0].c_str()));
    if (positional.size() > 1) settings.repeats = std::max(1, std::atoi(positional[1].c_str()));
    gst_init(nullptr, nullptr);
    std::string pattern = (fs::temp_directory_path() / "vexo-media-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    settings.dir = pattern;
    fmt::print("media-bench: {} repeats each, vexo and ffmpeg in alternating order, {} processors ({})\n",
               settings.quick ? 1 : settings.repeats, std::thread::hardware_concurrency(), loadavg());
    bool ok = true;
    if (only.empty() || only == "recording") ok = recording_job(settings) && ok;
    if (only.empty() || only == "gif") ok = gif_job(settings) && ok;
    if (only.empty() || only == "export") ok = export_job(settings) && ok;
    std::error_code ec;
    fs::remove_all(settings.dir, ec);
    if (!ok) {
        fmt::print("FAILED: a run failed, its picture did not move, or a GIF could not be read back\n");
        return 1;
    }
    return 0;
}
