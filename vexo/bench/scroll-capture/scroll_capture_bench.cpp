// Scrolls a browser page of numbered rows at a steady rate (one wheel step each 100 ms) under a
// region (1920×1080, or the size given second, e.g. 4096x3072 on a screen that large) and measures,
// in one run: the region grabber feeding the stitcher (frames per second, frames dropped between
// grabber and stitcher), the processor time the grabber and stitcher take while the page stands
// still, the Done-to-PNG time (final drain, render, PNG encoding), and `import -window root -crop`
// processes grabbing the same region at the same target rate of 30 per second, one after another,
// as a shell loop of a peer tool would.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/scroll/scroll_capture.h"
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

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    unsigned rw = 1920, rh = 1080;
    if (argc > 2 && std::sscanf(argv[2], "%ux%u", &rw, &rh) != 2) return std::fprintf(stderr, "size: WxH\n"), 2;
    const std::string size = std::to_string(rw) + "x" + std::to_string(rh);
    const std::string dir = std::getenv("VEXO_TEST_SESSION_DIR") ? std::getenv("VEXO_TEST_SESSION_DIR") : "/tmp";
    {
        std::ofstream page(dir + "/bench-page.html");
        page << "<!doctype html><style>body{margin:0}div{height:60px;font:24px sans-serif;line-height:60px;padding-left:300px}</style>";
        for (int i = 0; i < 2000; ++i)
            page << "<div style=\"background:rgb(" << (i * 37) % 256 << "," << (i * 91) % 256 << "," << 255 - (i % 128) * 2
                 << ")\">Row " << i << "</div>\n";
    }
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

    auto scroll_for = [&](double s) {
        return spawn("xdotool mousemove 900 500; xdotool click --repeat " + std::to_string(static_cast<int>(s * 10)) +
                     " --delay 100 5");
    };

    // Ours: the grabber and the stitcher, as the capture's worker drives them.
    auto source = scroll::start_scroll_capture_source(target, region, false, 1);
    if (!source.ok()) return std::fprintf(stderr, "%s\n", source.error().c_str()), 1;
    auto stitcher = core::new_scroll_stitcher(rw, rh);
    if (!stitcher.ok()) return std::fprintf(stderr, "%s\n", stitcher.error().c_str()), 1;
    core::ScrollStatusCell status;
    // A still page first: what the grabber and the stitcher cost while nothing moves.
    const auto still_start = steady_clock::now();
    const double still_cpu = cpu_seconds();
    std::uint64_t still_frames = 0;
    while (steady_clock::now() - still_start < duration<double>(seconds))
        if (auto frame = (*source)->shared->queue.take(25)) {
            (void)core::push_scroll_frame(*stitcher, std::move(*frame), status);
            ++still_frames;
        }
    const double still_elapsed = duration<double>(steady_clock::now() - still_start).count();
    const double still_rate = (cpu_seconds() - still_cpu) / still_elapsed;
    pid_t scroller = scroll_for(seconds);
    const auto start = steady_clock::now();
    std::uint64_t frames = 0, drops = 0;
    while (steady_clock::now() - start < duration<double>(seconds)) {
        if (auto frame = (*source)->shared->queue.take(25)) {
            drops = frame->drops;
            (void)core::push_scroll_frame(*stitcher, std::move(*frame), status);
            ++frames;
        }
    }
    const double elapsed = duration<double>(steady_clock::now() - start).count();
    const auto done = steady_clock::now();
    (void)scroll::join_scroll_capture_worker(**source);
    while (auto frame = (*source)->shared->queue.take(0)) (void)core::push_scroll_frame(*stitcher, std::move(*frame), status);
    auto image = core::render_scroll_document(stitcher->document);
    std::size_t png_bytes = 0;
    std::uint32_t height = 0;
    if (image.ok()) {
        height = image->height;
        auto png = core::encode_scroll_png(std::move(image).value());
        if (png.ok()) png_bytes = png->size();
    }
    const double done_ms = duration<double, std::milli>(steady_clock::now() - done).count();
    waitpid(scroller, nullptr, 0);

    // The peer: one import process per grab, paced to 30 per second.
    scroller = scroll_for(seconds);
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

    const double ours = frames / elapsed, theirs = grabs / peer_elapsed;
    std::printf("region %s, scrolled one wheel step each 100 ms, %.1f s each\n", size.c_str(), seconds);
    std::printf("vexo still page: %.3f CPU-s per second over %llu frames\n", still_rate,
                static_cast<unsigned long long>(still_frames));
    std::printf("vexo grabber: %.1f frames/s, %llu dropped of %llu, stitched height %u px\n", ours,
                static_cast<unsigned long long>(drops), static_cast<unsigned long long>(frames + drops), height);
    std::printf("vexo Done to PNG: %.0f ms (%zu bytes)\n", done_ms, png_bytes);
    std::printf("import -window root: %.1f grabs/s\n", theirs);
    std::printf("grab rate ratio (vexo / import): %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    return 0;
}
