#include "vexo/src/scroll/scroll_frame_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/platform/monitors.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/scroll/scroll_frame_grab.h"

namespace vexo::scroll {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = core::kScrollLogTarget;

std::int64_t nearest(double v) { return static_cast<std::int64_t>(std::llround(v)); }

}  // namespace

ScrollDisplay scroll_display_of(const capture::CaptureSession& session) {
    const auto& f = session.frozen;
    return {f.geometry.scale, f.geometry.width, f.geometry.height, f.pixel_width, f.pixel_height};
}

Result<ScrollPixelRegion, std::string> check_scroll_region(const ScrollDisplay& d, const capture::SelectionRect& r) {
    const bool usable = std::isfinite(d.scale) && d.scale >= 1.0 && d.pixel_width >= 1 && d.pixel_height >= 1;
    const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
    if (!usable || !finite || r.x < 0 || r.y < 0 || !(r.width > 0) || !(r.height > 0) || r.x + r.width > d.width ||
        r.y + r.height > d.height)
        return err(std::string(kOutsideDisplay));
    const std::int64_t left = nearest(r.x * d.scale), top = nearest(r.y * d.scale);
    const std::int64_t right = nearest((r.x + r.width) * d.scale), bottom = nearest((r.y + r.height) * d.scale);
    if (right > static_cast<std::int64_t>(d.pixel_width) || bottom > static_cast<std::int64_t>(d.pixel_height) ||
        right <= left || bottom <= top || right > 4294967295LL || bottom > 4294967295LL)
        return err(std::string(kInvalidPixels));
    const std::uint64_t width = static_cast<std::uint64_t>(right - left), height = static_cast<std::uint64_t>(bottom - top);
    if (width * height * 4 > 50331648ULL) return err(std::string(kRegionTooLarge));
    return ScrollPixelRegion{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                             static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

namespace {

// Device pixels over the scale, toward zero, saturating at the type's limits.
template <class T>
T logical(double device, double scale) {
    const double v = std::trunc(device / scale);
    if (!(v > static_cast<double>(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

}  // namespace

bool shows_frozen_region(const platform::RgbaImage& frozen, const ScrollPixelRegion& region,
                         const platform::RgbaImage& grabbed) {
    if (grabbed.width != region.width || grabbed.height != region.height ||
        std::uint64_t(region.x) + region.width > frozen.width || std::uint64_t(region.y) + region.height > frozen.height ||
        grabbed.pixels.size() != std::size_t(region.width) * region.height * 4 ||
        frozen.pixels.size() != std::size_t(frozen.width) * frozen.height * 4)
        return false;
    const std::size_t row = std::size_t(region.width) * 4;
    for (std::uint32_t r = 0; r < region.height; ++r) {
        const std::uint8_t* was = frozen.pixels.data() + (std::size_t(region.y + r) * frozen.width + region.x) * 4;
        if (std::memcmp(was, grabbed.pixels.data() + r * row, row) != 0) return false;
    }
    return true;
}

Result<platform::X11Monitor, std::string> match_scroll_display(const platform::DisplayIdentity& identity,
                                                               const std::vector<platform::X11Monitor>& monitors,
                                                               std::optional<double> scale) {
    // An unreadable scale counts as 1, and so does one below 1, as the capture recorded it.
    const double factor = scale && std::isfinite(*scale) && *scale >= 1 ? *scale : 1.0;
    std::optional<platform::X11Monitor> found;
    for (const auto& m : monitors) {
        // The identity holds the frozen image's pixel size, so the size compares in device pixels;
        // the position is the logical one the capture recorded.
        const bool same = m.id == identity.id && m.name == identity.name &&
                          logical<std::int32_t>(m.x, factor) == identity.x &&
                          logical<std::int32_t>(m.y, factor) == identity.y && m.width == identity.width &&
                          m.height == identity.height && identity.scale == factor;
        if (!same) continue;
        if (found) return err(std::string(kDisplayAmbiguous));
        found = m;
    }
    if (!found) return err(std::string(kDisplayChanged));
    return *found;
}

Result<platform::X11Monitor, std::string> match_scroll_display(platform::X11Screen& screen,
                                                               const platform::DisplayIdentity& identity, double scale) {
    auto monitors = TRY(screen.monitors());
    return match_scroll_display(identity, monitors, scale);
}

void ScrollFrameQueue::push(core::ScrollFrame frame) {
    {
        std::lock_guard lock(mutex);
        bytes += frame.pixels.size();
        frames.push_back(std::move(frame));
        // Thinning keeps the oldest and the newest frame: of the ones between, the frame whose
        // neighbours lie closest in sequence carries the least motion.
        while (frames.size() > kMaxFrames || bytes > kMaxBytes) {
            std::size_t victim = 0;
            if (frames.size() >= 3) {
                std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
                for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
                    const std::uint64_t gap = frames[i + 1].sequence - frames[i - 1].sequence;
                    if (gap < best) {
                        best = gap;
                        victim = i;
                    }
                }
            }
            bytes -= frames[victim].pixels.size();
            frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(victim));
            ++drops;
        }
    }
    wake.notify_one();
}

std::optional<core::ScrollFrame> ScrollFrameQueue::take(int wait_ms) {
    std::unique_lock lock(mutex);
    if (wait_ms > 0)
        wake.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !frames.empty() || producers == 0; });
    if (frames.empty()) return std::nullopt;
    core::ScrollFrame frame = std::move(frames.front());
    frames.pop_front();
    bytes -= frame.pixels.size();
    frame.drops = drops;
    return frame;
}

void ScrollFrameQueue::recycle(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex);
    if (spare.size() < kMaxSpare && buffer.capacity() > 0) spare.push_back(std::move(buffer));
}

std::vector<std::uint8_t> ScrollFrameQueue::spare_buffer() {
    std::lock_guard lock(mutex);
    if (spare.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
}

bool ScrollFrameQueue::producing() {
    std::lock_guard lock(mutex);
    return producers > 0;
}

ScrollCaptureSource::~ScrollCaptureSource() { (void)join_scroll_capture_worker(*this); }

std::optional<std::string> join_scroll_capture_worker(ScrollCaptureSource& source) {
    if (source.thread.joinable()) {
        source.shared->stop = true;
        auto ended = source.shared->ended.get_future();
        if (ended.wait_for(3s) == std::future_status::ready) source.thread.join();
        else {
            log::warn(kTarget, "[scroll] frame grabber did not stop in time");
            source.thread.detach();
        }
    }
    std::lock_guard lock(source.shared->error_mutex);
    return source.shared->error;
}

namespace {

// One thread body: grabs the region about thirty times a second and watches that the display
// it was selected on is still there with the same geometry.
// Waits, up to two seconds, until the region shows what was frozen again, so the first picture is
// the content the user selected and not what the closed overlay left on the screen. Content that
// really changed meanwhile (a video, an animation) starts the capture once the time is up.
void wait_for_frozen_region(platform::X11Screen& screen, const platform::X11Monitor& monitor, ScrollPixelRegion region,
                            const platform::RgbaImage& frozen, const std::atomic<bool>& stop) {
    const auto started = Clock::now();
    while (!stop && Clock::now() - started < 2s) {
        auto grabbed = screen.capture(monitor.x + static_cast<std::int32_t>(region.x),
                                      monitor.y + static_cast<std::int32_t>(region.y), region.width, region.height);
        if (!grabbed.ok()) return;
        if (shows_frozen_region(frozen, region, *grabbed)) {
            log::debug(kTarget, "[scroll] region repainted after {} ms",
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
            return;
        }
        std::this_thread::sleep_for(15ms);
    }
    log::debug(kTarget, "[scroll] region differs from the frozen screen; starting from what it shows");
}

void run_scroll_frame_grabber(std::shared_ptr<ScrollGrabberShared> shared, platform::DisplayIdentity display, double scale,
                              ScrollPixelRegion region, std::shared_ptr<const platform::RgbaImage> frozen) {
    set_current_thread_name("vexo-scroll-x11");
    auto fail = [&](std::string text) {
        std::lock_guard lock(shared->error_mutex);
        if (!shared->error) shared->error = std::move(text);
    };
    constexpr auto kPeriod = std::chrono::nanoseconds(33333333);
    // One sleep to the next grab: a stop is seen at most one period later.
    auto pace = [&](Clock::time_point next) {
        if (!shared->stop) std::this_thread::sleep_until(next);
    };
    auto screen = platform::X11Screen::open();
    std::optional<platform::X11Monitor> monitor;
    if (!screen.ok()) fail(screen.error());
    else if (auto matched = match_scroll_display(**screen, display, scale); !matched.ok()) fail(matched.error());
    else monitor = *matched;
    std::unique_ptr<ScrollRegionGrabber> grabber;
    if (monitor) {
        auto opened = ScrollRegionGrabber::open((*screen)->connection(), (*screen)->root(), region.width, region.height);
        if (!opened.ok()) {
            fail(opened.error());
            monitor.reset();
        } else {
            grabber = std::move(opened).value();
            log::debug(kTarget, "[scroll] grabbing {}x{} with {}", region.width, region.height,
                       grabber->uses_shm() ? "MIT-SHM" : "GetImage");
        }
    }
    if (monitor && frozen) wait_for_frozen_region(**screen, *monitor, region, *frozen, shared->stop);
    std::uint64_t sequence = 0;
    auto checked = Clock::now();
    // While the picture stands still, a whole grab is taken four times a second; between them only
    // the strip across the middle is looked at, and a change there brings the next whole grab at once.
    constexpr auto kStillPeriod = 250ms;
    auto grabbed_at = Clock::now();
    bool still = false;
    bool ended_early = !monitor;
    while (monitor && !shared->stop) {
        const auto t = Clock::now();
        const auto captured_at = core::scroll_time_now();
        if (t - checked >= 500ms) {
            auto matched = match_scroll_display(**screen, display, scale);
            if (!matched.ok()) {
                fail(matched.error());
                ended_early = true;
                break;
            }
            monitor = *matched;
            checked = t;
        }
        const std::int32_t x = monitor->x + static_cast<std::int32_t>(region.x);
        const std::int32_t y = monitor->y + static_cast<std::int32_t>(region.y);
        const auto next = t + kPeriod;
        if (still && t - grabbed_at < kStillPeriod) {
            auto changed = grabber->strip_changed(x, y);
            if (!changed.ok()) {
                fail(changed.error());
                ended_early = true;
                break;
            }
            shared->strips.fetch_add(1, std::memory_order_relaxed);
            if (!*changed) {
                pace(next);
                continue;
            }
        }
        // The server's blue-green-red-x bytes are the frame's own order: no conversion here.
        auto grabbed = grabber->grab(x, y, shared->queue.spare_buffer());
        if (!grabbed.ok()) {
            fail(grabbed.error());
            ended_early = true;
            break;
        }
        const std::uint64_t expected = std::uint64_t(region.width) * 4 * region.height;
        if (*grabbed && (expected == 0 || (*grabbed)->size() != expected || expected > ScrollFrameQueue::kMaxBytes))
            break;
        shared->grabs.fetch_add(1, std::memory_order_relaxed);
        grabbed_at = t;
        still = !*grabbed;
        if (!*grabbed) {
            // A picture the stitcher has already seen twice costs nothing more.
            pace(next);
            continue;
        }
        core::ScrollFrame frame;
        frame.pixels = std::move(**grabbed);
        frame.captured_at = captured_at;
        frame.stride = static_cast<std::uint64_t>(region.width) * 4;
        frame.sequence = ++sequence;
        frame.width = region.width;
        frame.height = region.height;
        shared->queue.push(std::move(frame));
        // Paced from the start of each grab, so a slow grab is not followed by extra sleep.
        pace(next);
    }
    // One last look, so a display that changed while stopping is still reported.
    if (!ended_early && screen.ok())
        if (auto matched = match_scroll_display(**screen, display, scale); !matched.ok()) fail(matched.error());
    {
        std::lock_guard lock(shared->queue.mutex);
        shared->queue.producers = 0;
    }
    shared->queue.wake.notify_all();
    shared->ended.set_value();
}

}  // namespace

Result<std::unique_ptr<ScrollCaptureSource>, std::string> start_scroll_capture_source(
    const capture::CaptureSession& target, const capture::SelectionRect& selection, bool resume, double scale) {
    auto region = TRY(check_scroll_region(scroll_display_of(target), selection));
    // The X11 grabber always starts afresh; only a first start compares with the frozen screen, since
    // a resumed capture's content has scrolled since.
    if (platform::is_wayland_session())
        return err(std::string("Scrolling capture is not yet available on Wayland. Use an X11 session."));
    if (!target.frozen.display) return err(std::string("The selected display identity is unavailable."));
    {
        auto screen = TRY(platform::X11Screen::open());
        TRY(match_scroll_display(*screen, *target.frozen.display, scale));
    }
    auto source = std::make_unique<ScrollCaptureSource>();
    source->shared = std::make_shared<ScrollGrabberShared>();
    source->width = region.width;
    source->height = region.height;
    try {
        source->thread = std::thread(run_scroll_frame_grabber, source->shared, *target.frozen.display, scale, region,
                                     resume ? nullptr : platform::frozen_rows(target.frozen));
    } catch (const std::system_error& e) {
        return err(std::string("Could not start the frame grabber: ") + e.what());
    }
    return source;
}

}  // namespace vexo::scroll
