// Scrolls a browser page of numbered rows (one wheel step each 50 ms, so nearly every grab shows a
// new picture) under a region (1920×1080, or the size given second, e.g. 4096x3072 on a screen
// that large) and measures, over several runs (third argument, 5 by default) with medians: the
// cost of each stage of a frame (one whole grab with its copy, one strip look, one stitch), the
// region grabber feeding the stitcher (whole grabs and stitched frames per second, frames dropped
// between grabber and stitcher), the processor time grabber and stitcher take while the page
// stands still, the Done-to-PNG time (final drain, render, PNG encoding), and `import -window root
// -crop` processes grabbing the same region at the same target rate of 30 per second, one after
// another, as a shell loop of a peer tool would. The machine's load is printed with the figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/scroll/scroll_frame_grab.h"
#include "vexo/src/scroll/scroll_frame_source.h"
#include "vexo/src/scroll/scroll_png.h"

using namespace std::chrono;
using namespace vexo;

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

pid_t spawn(const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double ms_since(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }

// This thread's processor time in milliseconds: on a loaded machine a stage's wall time also holds
// the time other processes had the core.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    unsigned rw = 1920, rh = 1080;
    if (argc > 2 && std::sscanf(argv[2], "%ux%u", &rw, &rh) != 2) return std::fprintf(stderr, "size: WxH\n"), 2;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string size = std::to_string(rw) + "x" + std::to_string(rh);
    const std::string dir = std::getenv("VEXO_TEST_SESSION_DIR") ? std::getenv("VEXO_TEST_SESSION_DIR") : "/tmp";
    {
        std::ofstream page(dir + "/bench-page.html");
        page << "<!doctype html><style>body{margin:0}div{height:60px;font:24px sans-serif;line-height:60px;padding-left:300px}</style>";
        for (int i = 0; i < 4000; ++i)
            page << "<div style=\"background:rgb(" << (i * 37) % 256 << "," << (i * 91) % 256 << "," << 255 - (i % 128) * 2
                 << ")\">Row " << i << "</div>\n";
    }
    const std::string load_before = load_average();
    pid_t browser = spawn("chromium --no-sandbox --no-first-run --disable-gpu --disable-smooth-scrolling --user-data-dir=" +
                          dir + "/bench-chromium --window-position=0,0 --window-size=" + std::to_string(rw) + "," + std::to_string(rh) + " --app=file://" + dir +
                          "/bench-page.html >/dev/null 2>&1");
    std::this_thread::sleep_for(4s);

    auto screen = platform::X11Screen::open();
    if (!screen.ok()) return std::fprintf(stderr, "%s\n", screen.error().c_str()), 1;
    auto monitors = (*screen)->monitors();
    if (!monitors.ok() || monitors->empty()) return std::fprintf(stderr, "no monitor\n"), 1;
    const auto& m = monitors->front();
    capture::CaptureSession target;
    target.frozen.display = platform::DisplayIdentity{m.id, m.name, m.x, m.y, m.width, m.height, 1};
    target.frozen.geometry = {1, 0, 0, static_cast<double>(m.width), static_cast<double>(m.height)};
    target.frozen.pixel_width = m.width;
    target.frozen.pixel_height = m.height;
    const capture::SelectionRect region{0, 0, static_cast<double>(rw), static_cast<double>(rh)};

    // Wheel down in odd runs and up in even ones, so every run scrolls page content.
    auto scroll_for = [&](double s, int button) {
        return spawn("xdotool mousemove 900 500; xdotool click --repeat " + std::to_string(static_cast<int>(s * 20)) +
                     " --delay 50 " + std::to_string(button));
    };

    // The stages alone, on the still page: a whole grab with its one copy, and a strip look.
    std::vector<double> grab_ms, grab_cpu_ms, strip_ms;
    {
        auto grabber = scroll::ScrollRegionGrabber::open((*screen)->connection(), (*screen)->root(), rw, rh);
        if (!grabber.ok()) return std::fprintf(stderr, "%s\n", grabber.error().c_str()), 1;
        for (int i = 0; i < 40; ++i) {
            auto t = steady_clock::now();
            const double cpu = thread_cpu_ms();
            (void)(*grabber)->grab(0, 0);
            // The first two grabs are copied out; from the third on the picture repeats.
            if (i < 2) grab_cpu_ms.push_back(thread_cpu_ms() - cpu);
            else grab_ms.push_back(ms_since(t));
            t = steady_clock::now();
            (void)(*grabber)->strip_changed(0, 0);
            strip_ms.push_back(ms_since(t));
        }
    }

    std::vector<double> still_rates, still_grab_rates, grab_rates, frame_rates, stitch_ms, stitch_cpu_ms, done_ms;
    std::uint64_t drops = 0, frames_total = 0;  // of the last run
    std::uint32_t height = 0;
    std::size_t png_bytes = 0;
    for (int run = 0; run < runs; ++run) {
        // Ours: the grabber and the stitcher, as the capture's worker drives them.
        auto source = scroll::start_scroll_capture_source(target, region, false);
        if (!source.ok()) return std::fprintf(stderr, "%s\n", source.error().c_str()), 1;
        auto shared = (*source)->shared;
        auto stitcher = core::new_scroll_stitcher(rw, rh);
        if (!stitcher.ok()) return std::fprintf(stderr, "%s\n", stitcher.error().c_str()), 1;
        core::ScrollStatusCell status;
        // A still page first: what the grabber and the stitcher cost while nothing moves.
        const auto still_start = steady_clock::now();
        const double still_cpu = cpu_seconds();
        const std::uint64_t still_grabs = shared->grabs;
        while (steady_clock::now() - still_start < duration<double>(seconds))
            if (auto frame = shared->queue.take(25)) (void)core::push_scroll_frame(*stitcher, std::move(*frame), status);
        const double still_elapsed = duration<double>(steady_clock::now() - still_start).count();
        still_rates.push_back((cpu_seconds() - still_cpu) / still_elapsed);
        still_grab_rates.push_back(static_cast<double>(shared->grabs - still_grabs) / still_elapsed);

        pid_t scroller = scroll_for(seconds, run % 2 ? 4 : 5);
        const std::uint64_t first_grabs = shared->grabs;
        const auto start = steady_clock::now();
        std::uint64_t frames = 0;
        while (steady_clock::now() - start < duration<double>(seconds)) {
            if (auto frame = shared->queue.take(25)) {
                drops = frame->drops;
                const auto t = steady_clock::now();
                const double cpu = thread_cpu_ms();
                (void)core::push_scroll_frame(*stitcher, std::move(*frame), status);
                stitch_ms.push_back(ms_since(t));
                stitch_cpu_ms.push_back(thread_cpu_ms() - cpu);
                ++frames;
            }
        }
        const double elapsed = duration<double>(steady_clock::now() - start).count();
        grab_rates.push_back(static_cast<double>(shared->grabs - first_grabs) / elapsed);
        frame_rates.push_back(static_cast<double>(frames) / elapsed);
        frames_total = frames + drops;
        const auto done = steady_clock::now();
        (void)scroll::join_scroll_capture_worker(**source);
        while (auto frame = shared->queue.take(0)) (void)core::push_scroll_frame(*stitcher, std::move(*frame), status);
        auto image = core::render_scroll_document(stitcher->document);
        if (image.ok()) {
            height = image->height;
            auto png = core::encode_scroll_png(std::move(image).value());
            if (png.ok()) png_bytes = png->size();
        }
        done_ms.push_back(ms_since(done));
        waitpid(scroller, nullptr, 0);
    }

    // The peer: one import process per grab, paced to 30 per second.
    pid_t scroller = scroll_for(seconds, 5);
    const auto peer_start = steady_clock::now();
    int grabs = 0;
    auto next = peer_start;
    while (steady_clock::now() - peer_start < duration<double>(seconds)) {
        if (std::system(("import -window root -crop " + size + "+0+0 +repage bmp:/dev/null 2>/dev/null").c_str()) == 0) ++grabs;
        next += milliseconds(33);
        std::this_thread::sleep_until(next);
        if (next < steady_clock::now()) next = steady_clock::now();
    }
    const double peer_elapsed = duration<double>(steady_clock::now() - peer_start).count();
    waitpid(scroller, nullptr, 0);
    kill(browser, SIGTERM);
    waitpid(browser, nullptr, 0);

    const double ours = median(grab_rates), theirs = grabs / peer_elapsed;
    std::printf("region %s, %d runs of %.1f s still then %.1f s scrolled one wheel step each 50 ms; medians\n",
                size.c_str(), runs, seconds, seconds);
    std::printf("load average: %s before, %s after (%u cores)\n", load_before.c_str(), load_average().c_str(),
                std::thread::hardware_concurrency());
    std::printf("per frame: whole grab %.1f ms (its copy out %.1f ms of CPU), strip look %.2f ms, stitch %.1f ms "
                "(90th percentile %.1f ms), of which CPU %.1f ms (90th percentile %.1f ms)\n",
                median(grab_ms), median(grab_cpu_ms), median(strip_ms), median(stitch_ms), percentile90(stitch_ms),
                median(stitch_cpu_ms), percentile90(stitch_cpu_ms));
    std::printf("vexo still page: %.3f CPU-s per second, %.1f whole grabs/s\n", median(still_rates),
                median(still_grab_rates));
    std::printf("vexo grabber: %.1f whole grabs/s, %.1f frames/s stitched (runs:", ours, median(frame_rates));
    for (double r : grab_rates) std::printf(" %.1f", r);
    std::printf("), %llu dropped of %llu in the last run, stitched height %u px\n",
                static_cast<unsigned long long>(drops), static_cast<unsigned long long>(frames_total), height);
    std::printf("vexo Done to PNG: %.0f ms (%zu bytes)\n", median(done_ms), png_bytes);
    std::printf("import -window root: %.1f grabs/s\n", theirs);
    std::printf("grab rate ratio (vexo / import): %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
