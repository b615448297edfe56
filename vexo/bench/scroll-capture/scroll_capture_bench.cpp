// Scrolls a generated tall document in a window of its own (numbered rows of coloured cells, moved
// a fixed number of rows each 20 ms by the bench's own painter, no browser in the way) under a
// region (1920×1080, or the size given second, e.g. 4096x3072 on a screen that large) and measures,
// over several runs (third argument, 5 by default) with medians: the cost of each stage of a frame
// (one whole grab with its copy, one strip look, one stitch), the region grabber feeding the
// stitcher (whole grabs and stitched frames per second, frames dropped between grabber and
// stitcher), the processor time grabber and stitcher take while the document stands still, the
// Done-to-PNG time (final drain, render, PNG encoding), whether each run's stitched picture is the
// generated document's rows in order without a gap, and `import -window root -crop` processes
// grabbing the same region at the same target rate of 30 per second, one after another, as a shell
// loop of a peer tool would. The machine's load is printed with the figures.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <atomic>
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

// The generated document, in the server's byte order (blue, green, red, unused): row r's first 16
// pixels carry r (blue its low byte, green its high byte); the rest are cells of 24 pixels whose
// colours follow from the row and the cell, so no two rows are alike.
void document_row(std::uint32_t r, std::uint32_t width, std::uint8_t* out) {
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        if (x < 16) {
            out[0] = static_cast<std::uint8_t>(r), out[1] = static_cast<std::uint8_t>(r >> 8), out[2] = 0x80, out[3] = 0;
            continue;
        }
        std::uint32_t h = r * 2654435761u ^ (x / 24) * 40503u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        out[0] = static_cast<std::uint8_t>(h), out[1] = static_cast<std::uint8_t>(h >> 8);
        out[2] = static_cast<std::uint8_t>(h >> 16), out[3] = 0;
    }
}

// A window of its own at the screen's top-left corner showing `rows` of the document from an
// offset; a thread moves it kStep rows each 20 ms in the direction set, by shifting the window's
// pixels and painting only the rows that come in. Shift and paint happen under a server grab, so
// no grab of the screen sees one without the other.
class DocumentPainter {
public:
    static constexpr std::uint32_t kStep = 8;
    static constexpr auto kPeriod = milliseconds(20);

    DocumentPainter(std::uint32_t width, std::uint32_t height, std::uint32_t rows)
        : width_(width), height_(height), rows_(rows) {}
    ~DocumentPainter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (conn_) xcb_disconnect(conn_);
    }

    bool open() {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_)) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        gc_ = xcb_generate_id(conn_);
        const std::uint32_t no_exposures[] = {0};
        xcb_create_gc(conn_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, no_exposures);
        xcb_map_window(conn_, window_);
        // Requests are limited in size; rows are put in chunks that fit.
        const std::uint64_t max_bytes = std::uint64_t(xcb_get_maximum_request_length(conn_)) * 4 - 64;
        chunk_rows_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, max_bytes / (std::uint64_t(width_) * 4)));
        paint_rows(0, 0, height_);
        sync();
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // +1 scrolls the document down (its content moves up), -1 up, 0 stands still.
    void move(int direction) { direction_ = direction; }
    std::uint32_t offset() const { return offset_; }
    std::uint64_t paints() const { return paints_; }

private:
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    // Document rows from `offset_ + first` on, `count` of them, at window row `first`.
    void paint_rows(std::uint32_t offset, std::uint32_t first, std::uint32_t count) {
        std::vector<std::uint8_t> rows;
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = std::min(chunk_rows_, count - done);
            rows.resize(std::size_t(width_) * 4 * n);
            for (std::uint32_t i = 0; i < n; ++i)
                document_row(offset + first + done + i, width_, rows.data() + std::size_t(width_) * 4 * i);
            xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(width_),
                          static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(first + done), 0, 24,
                          static_cast<std::uint32_t>(rows.size()), rows.data());
            done += n;
        }
    }

    void run() {
        auto next = steady_clock::now();
        while (!stop_) {
            next += kPeriod;
            std::this_thread::sleep_until(next);
            if (next < steady_clock::now() - kPeriod) next = steady_clock::now();
            const int direction = direction_;
            const std::uint32_t offset = offset_;
            if (direction > 0 && offset + height_ + kStep <= rows_) {
                xcb_grab_server(conn_);
                xcb_copy_area(conn_, window_, window_, gc_, 0, kStep, 0, 0, static_cast<std::uint16_t>(width_),
                              static_cast<std::uint16_t>(height_ - kStep));
                paint_rows(offset + kStep, height_ - kStep, kStep);
                xcb_ungrab_server(conn_);
                offset_ = offset + kStep;
            } else if (direction < 0 && offset >= kStep) {
                xcb_grab_server(conn_);
                xcb_copy_area(conn_, window_, window_, gc_, 0, 0, 0, kStep, static_cast<std::uint16_t>(width_),
                              static_cast<std::uint16_t>(height_ - kStep));
                paint_rows(offset - kStep, 0, kStep);
                xcb_ungrab_server(conn_);
                offset_ = offset - kStep;
            } else {
                continue;
            }
            // Waits for the server, so paints do not pile up behind a busy one.
            sync();
            ++paints_;
        }
    }

    std::uint32_t width_, height_, rows_;
    std::uint32_t chunk_rows_ = 1;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::atomic<int> direction_{0};
    std::atomic<std::uint32_t> offset_{0};
    std::atomic<std::uint64_t> paints_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Rows of a stitched picture (red, green, blue, alpha) that are not the document's rows in order:
// each row must equal the document row one after the row above it.
std::uint64_t stitch_faults(const core::ScrollImage& image, std::uint32_t& first_row) {
    std::uint64_t faults = 0;
    std::vector<std::uint8_t> expected(std::size_t(image.width) * 4);
    const std::size_t bytes = std::size_t(image.width) * 4;
    first_row = image.height ? image.pixels[2] | image.pixels[1] << 8 : 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * bytes;
        document_row(first_row + y, image.width, expected.data());
        bool same = true;
        for (std::size_t x = 0; x < bytes && same; x += 4)
            same = row[x] == expected[x + 2] && row[x + 1] == expected[x + 1] && row[x + 2] == expected[x];
        if (!same) ++faults;
    }
    return faults;
}

std::string fmt_check(const core::ScrollImage& image, std::uint32_t first_row, std::uint64_t faults) {
    return "rows " + std::to_string(first_row) + "-" + std::to_string(first_row + image.height - 1) +
           (faults ? " (" + std::to_string(faults) + " wrong)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    unsigned rw = 1920, rh = 1080;
    if (argc > 2 && std::sscanf(argv[2], "%ux%u", &rw, &rh) != 2) return std::fprintf(stderr, "size: WxH\n"), 2;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string size = std::to_string(rw) + "x" + std::to_string(rh);
    const std::string dir = std::getenv("VEXO_TEST_SESSION_DIR") ? std::getenv("VEXO_TEST_SESSION_DIR") : "/tmp";
    const std::string load_before = load_average();
    // Enough rows for one run's travel at the painter's rate; runs alternate direction, so the
    // offset stays within one run's travel of the top.
    const auto travel = static_cast<std::uint32_t>(seconds * 1000 / DocumentPainter::kPeriod.count() * 1.2) *
                        DocumentPainter::kStep;
    DocumentPainter painter(rw, rh, rh + travel);
    if (!painter.open()) return std::fprintf(stderr, "no X display\n"), 1;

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

    // The stages alone, on the still document: a whole grab with its one copy, and a strip look.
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

    std::vector<double> paint_rates;
    std::vector<std::string> checks;
    bool all_equal = true;
    std::vector<double> still_rates, still_grab_rates, grab_rates, frame_rates, stitch_ms, stitch_cpu_ms, done_ms;
    std::uint64_t drops = 0, frames_total = 0;  // of the last run
    std::uint32_t height = 0;
    std::size_t png_bytes = 0;
    for (int run = 0; run < runs; ++run) {
        // Ours: the grabber and the stitcher, as the capture's worker drives them.
        auto source = scroll::start_scroll_capture_source(target, region, false, 1);
        if (!source.ok()) return std::fprintf(stderr, "%s\n", source.error().c_str()), 1;
        auto shared = (*source)->shared;
        auto stitcher = core::new_scroll_stitcher(rw, rh);
        if (!stitcher.ok()) return std::fprintf(stderr, "%s\n", stitcher.error().c_str()), 1;
        core::ScrollStatusCell status;
        // As the capture's worker does: buffers the stitcher is done with go back to the grabber.
        auto stitch = [&](core::ScrollFrame frame) {
            (void)core::push_scroll_frame(*stitcher, std::move(frame), status);
            for (auto& buffer : stitcher->document.spare_pixels) shared->queue.recycle(std::move(buffer));
            stitcher->document.spare_pixels.clear();
        };
        // A still document first: what the grabber and the stitcher cost while nothing moves.
        const auto still_start = steady_clock::now();
        const double still_cpu = cpu_seconds();
        const std::uint64_t still_grabs = shared->grabs;
        while (steady_clock::now() - still_start < duration<double>(seconds))
            if (auto frame = shared->queue.take(25)) stitch(std::move(*frame));
        const double still_elapsed = duration<double>(steady_clock::now() - still_start).count();
        still_rates.push_back((cpu_seconds() - still_cpu) / still_elapsed);
        still_grab_rates.push_back(static_cast<double>(shared->grabs - still_grabs) / still_elapsed);

        const std::uint64_t first_paints = painter.paints();
        painter.move(run % 2 ? -1 : 1);
        const std::uint64_t first_grabs = shared->grabs;
        const auto start = steady_clock::now();
        std::uint64_t frames = 0;
        while (steady_clock::now() - start < duration<double>(seconds)) {
            if (auto frame = shared->queue.take(25)) {
                drops = frame->drops;
                const auto t = steady_clock::now();
                const double cpu = thread_cpu_ms();
                stitch(std::move(*frame));
                stitch_ms.push_back(ms_since(t));
                stitch_cpu_ms.push_back(thread_cpu_ms() - cpu);
                ++frames;
            }
        }
        painter.move(0);
        const double elapsed = duration<double>(steady_clock::now() - start).count();
        paint_rates.push_back(static_cast<double>(painter.paints() - first_paints) / elapsed);
        grab_rates.push_back(static_cast<double>(shared->grabs - first_grabs) / elapsed);
        frame_rates.push_back(static_cast<double>(frames) / elapsed);
        frames_total = frames + drops;
        const auto done = steady_clock::now();
        (void)scroll::join_scroll_capture_worker(**source);
        while (auto frame = shared->queue.take(0)) stitch(std::move(*frame));
        auto image = core::render_scroll_document(stitcher->document);
        if (image.ok()) {
            height = image->height;
            std::uint32_t first_row = 0;
            const std::uint64_t faults = stitch_faults(*image, first_row);
            checks.push_back(fmt_check(*image, first_row, faults));
            all_equal = all_equal && faults == 0 && image->width == rw;
            auto png = core::encode_scroll_png(std::move(image).value());
            if (png.ok()) png_bytes = png->size();
        }
        done_ms.push_back(ms_since(done));
    }

    // The peer: one import process per grab, paced to 30 per second.
    painter.move(runs % 2 ? -1 : 1);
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
    painter.move(0);

    const double ours = median(grab_rates), theirs = grabs / peer_elapsed;
    std::printf("region %s, %d runs of %.1f s still then %.1f s scrolled %u rows each %lld ms (%.1f paints/s); medians\n",
                size.c_str(), runs, seconds, seconds, DocumentPainter::kStep,
                static_cast<long long>(DocumentPainter::kPeriod.count()), median(paint_rates));
    std::printf("load average: %s before, %s after (%u cores)\n", load_before.c_str(), load_average().c_str(),
                std::thread::hardware_concurrency());
    std::printf("per frame: whole grab %.1f ms (its copy into a fresh buffer %.1f ms of CPU), strip look %.2f ms, stitch %.1f ms "
                "(90th percentile %.1f ms), of which CPU %.1f ms (90th percentile %.1f ms)\n",
                median(grab_ms), median(grab_cpu_ms), median(strip_ms), median(stitch_ms), percentile90(stitch_ms),
                median(stitch_cpu_ms), percentile90(stitch_cpu_ms));
    std::printf("vexo still document: %.3f CPU-s per second, %.1f whole grabs/s\n", median(still_rates),
                median(still_grab_rates));
    std::printf("vexo grabber: %.1f whole grabs/s, %.1f frames/s stitched (runs:", ours, median(frame_rates));
    for (double r : grab_rates) std::printf(" %.1f", r);
    std::printf("), %llu dropped of %llu in the last run, stitched height %u px\n",
                static_cast<unsigned long long>(drops), static_cast<unsigned long long>(frames_total), height);
    std::printf("stitched pictures %s the document's rows in order without a gap:",
                all_equal ? "are" : "are NOT");
    for (const auto& c : checks) std::printf(" %s", c.c_str());
    std::printf("\n");
    std::printf("vexo Done to PNG: %.0f ms (%zu bytes)\n", median(done_ms), png_bytes);
    std::printf("import -window root: %.1f grabs/s\n", theirs);
    std::printf("grab rate ratio (vexo / import): %.2f\n", theirs > 0 ? ours / theirs : 0.0);
    return all_equal ? 0 : 1;
}
