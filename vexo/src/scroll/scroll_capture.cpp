#include "vexo/src/scroll/scroll_capture.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fmt/format.h>

#include "vexo/src/capture/capture_state.h"
#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "framework/runtime.h"
#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_feedback.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/media/microphone.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/scroll/scroll_frame_grab.h"
#include "vexo/src/scroll/scroll_png.h"
#include "vexo/src/shell/application.h"
#include "vexo/src/shell/setup.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo::scroll {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = core::kScrollLogTarget;
constexpr std::string_view kStoppedMessage = "Scrolling capture stopped. Save the captured area or cancel.";
constexpr std::string_view kSaveFailed = "Could not save scrolling capture. Try again.";
constexpr std::string_view kReturn = "Return to captured content to continue.";
constexpr std::string_view kNoContent = "No scrolling content has been captured yet.";

double since(core::ScrollTime t) {
    auto now = core::scroll_time_now();
    return static_cast<double>(now.seconds - t.seconds) + (static_cast<double>(now.nanos) - t.nanos) / 1e9;
}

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
                                                               const platform::DisplayIdentity& identity) {
    auto monitors = TRY(screen.monitors());
    return match_scroll_display(identity, monitors, screen.scale_factor());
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
                            const std::vector<std::uint8_t>& frozen_png, const std::atomic<bool>& stop) {
    auto frozen = platform::decode_png_rgba(frozen_png, {});
    if (!frozen.ok()) return;
    const auto started = Clock::now();
    while (!stop && Clock::now() - started < 2s) {
        auto grabbed = screen.capture(monitor.x + static_cast<std::int32_t>(region.x),
                                      monitor.y + static_cast<std::int32_t>(region.y), region.width, region.height);
        if (!grabbed.ok()) return;
        if (shows_frozen_region(*frozen, region, *grabbed)) {
            log::debug(kTarget, "[scroll] region repainted after {} ms",
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
            return;
        }
        std::this_thread::sleep_for(15ms);
    }
    log::debug(kTarget, "[scroll] region differs from the frozen screen; starting from what it shows");
}

void run_scroll_frame_grabber(std::shared_ptr<ScrollGrabberShared> shared, platform::DisplayIdentity display,
                              ScrollPixelRegion region,
                              std::shared_ptr<const std::vector<std::uint8_t>> frozen_png) {
    set_current_thread_name("vexo-scroll-x11");
    auto fail = [&](std::string text) {
        std::lock_guard lock(shared->error_mutex);
        if (!shared->error) shared->error = std::move(text);
    };
    constexpr auto kPeriod = std::chrono::nanoseconds(33333333);
    auto screen = platform::X11Screen::open();
    std::optional<platform::X11Monitor> monitor;
    if (!screen.ok()) fail(screen.error());
    else if (auto matched = match_scroll_display(**screen, display); !matched.ok()) fail(matched.error());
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
    if (monitor && frozen_png) wait_for_frozen_region(**screen, *monitor, region, *frozen_png, shared->stop);
    std::uint64_t sequence = 0;
    auto checked = Clock::now();
    bool ended_early = !monitor;
    while (monitor && !shared->stop) {
        const auto t = Clock::now();
        const auto captured_at = core::scroll_time_now();
        if (t - checked >= 500ms) {
            auto matched = match_scroll_display(**screen, display);
            if (!matched.ok()) {
                fail(matched.error());
                ended_early = true;
                break;
            }
            monitor = *matched;
            checked = t;
        }
        // The server's blue-green-red-x bytes are the frame's own order: no conversion here.
        auto grabbed = grabber->grab(monitor->x + static_cast<std::int32_t>(region.x),
                                     monitor->y + static_cast<std::int32_t>(region.y));
        if (!grabbed.ok()) {
            fail(grabbed.error());
            ended_early = true;
            break;
        }
        const std::uint64_t expected = std::uint64_t(region.width) * 4 * region.height;
        if (*grabbed && (expected == 0 || (*grabbed)->size() != expected || expected > ScrollFrameQueue::kMaxBytes))
            break;
        const auto next = t + kPeriod;
        if (!*grabbed) {
            // A picture the stitcher has already seen twice costs nothing more.
            while (!shared->stop && Clock::now() < next)
                std::this_thread::sleep_for(std::min<Clock::duration>(5ms, next - Clock::now()));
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
        while (!shared->stop && Clock::now() < next)
            std::this_thread::sleep_for(std::min<Clock::duration>(5ms, next - Clock::now()));
    }
    // One last look, so a display that changed while stopping is still reported.
    if (!ended_early && screen.ok())
        if (auto matched = match_scroll_display(**screen, display); !matched.ok()) fail(matched.error());
    {
        std::lock_guard lock(shared->queue.mutex);
        shared->queue.producers = 0;
    }
    shared->queue.wake.notify_all();
    shared->ended.set_value();
}

}  // namespace

Result<std::unique_ptr<ScrollCaptureSource>, std::string> start_scroll_capture_source(
    const capture::CaptureSession& target, const capture::SelectionRect& selection, bool resume) {
    auto region = TRY(check_scroll_region(scroll_display_of(target), selection));
    // The X11 grabber always starts afresh; only a first start compares with the frozen screen, since
    // a resumed capture's content has scrolled since.
    if (platform::is_wayland_session())
        return err(std::string("Scrolling capture is not yet available on Wayland. Use an X11 session."));
    if (!target.frozen.display) return err(std::string("The selected display identity is unavailable."));
    {
        auto screen = TRY(platform::X11Screen::open());
        TRY(match_scroll_display(*screen, *target.frozen.display));
    }
    auto source = std::make_unique<ScrollCaptureSource>();
    source->shared = std::make_shared<ScrollGrabberShared>();
    source->width = region.width;
    source->height = region.height;
    try {
        source->thread = std::thread(run_scroll_frame_grabber, source->shared, *target.frozen.display, region,
                                     resume ? nullptr : platform::frozen_png(target.frozen));
    } catch (const std::system_error& e) {
        return err(std::string("Could not start the frame grabber: ") + e.what());
    }
    return source;
}

std::optional<ScrollPanelPlacement> place_scroll_panel(double dx, double dy, double dw, double dh,
                                                       const capture::SelectionRect& s) {
    constexpr double kGap = 10;
    constexpr double kSizes[][2] = {{320, 400}, {280, 360}, {220, 76}};
    for (std::size_t i = 0; i < 3; ++i) {
        const double w = kSizes[i][0], h = kSizes[i][1];
        if (w > dw || h > dh) continue;
        const double cx = std::clamp(s.x, 0.0, dw - w), cy = std::clamp(s.y, 0.0, dh - h);
        const double candidates[][2] = {{s.x + s.width + kGap, cy}, {s.x - kGap - w, cy},
                                        {cx, s.y + s.height + kGap}, {cx, s.y - kGap - h}};
        for (const auto& c : candidates) {
            const double x = c[0], y = c[1];
            if (x < 0 || y < 0 || x + w > dw || y + h > dh) continue;
            const bool overlaps = x < s.x + s.width && s.x < x + w && y < s.y + s.height && s.y < y + h;
            if (overlaps) continue;
            return ScrollPanelPlacement{dx + x, dy + y, w, h, i == 2};
        }
    }
    return std::nullopt;
}

std::string scroll_region_url(const capture::SelectionRect& s) {
    return fmt::format("index.html?window=scroll-capture-region&x={}&y={}&width={}&height={}", s.x, s.y, s.width, s.height);
}

std::optional<PanelPoint> nearest_panel_position(std::span<const std::optional<PanelPoint>> candidates,
                                                 PanelPoint requested) {
    std::optional<PanelPoint> best;
    double best_distance = 0;
    for (const auto& c : candidates) {
        if (!c) continue;
        const double d = std::hypot(c->x - requested.x, c->y - requested.y);
        if (!best || std::strong_order(d, best_distance) < 0) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::optional<std::pair<std::int32_t, std::int32_t>> scroll_panel_move(const ScrollPanelBounds& b, double x, double y) {
    const double values[] = {x, y, b.display_x, b.display_y, b.display_width, b.display_height, b.region_x, b.region_y,
                             b.region_width, b.region_height, b.panel_width, b.panel_height, b.scale};
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) return std::nullopt;
    if (!(b.region_width > 0 && b.region_height > 0 && b.panel_width > 0 && b.panel_height > 0 && b.scale > 0))
        return std::nullopt;
    if (b.region_x < b.display_x || b.region_y < b.display_y || b.panel_width > b.display_width ||
        b.panel_height > b.display_height || b.region_x + b.region_width > b.display_x + b.display_width ||
        b.region_y + b.region_height > b.display_y + b.display_height)
        return std::nullopt;
    const double k = b.scale;
    const double pw = std::ceil(b.panel_width * k), ph = std::ceil(b.panel_height * k);
    const double min_x = std::ceil(b.display_x * k), min_y = std::ceil(b.display_y * k);
    const double max_x = std::floor((b.display_x + b.display_width) * k) - pw;
    const double max_y = std::floor((b.display_y + b.display_height) * k) - ph;
    constexpr double kMaxI32 = 2147483647.0, kMinI32 = -2147483648.0;
    if (!std::isfinite(min_x) || !std::isfinite(min_y) || !std::isfinite(max_x) || !std::isfinite(max_y) ||
        max_x > kMaxI32 || max_y > kMaxI32 || min_x < kMinI32 || min_y < kMinI32 || min_x > max_x || min_y > max_y)
        return std::nullopt;
    constexpr double kGap = 10;
    struct Box {
        double x0, x1, y0, y1;
    };
    const Box boxes[] = {
        {min_x, std::min(max_x, std::floor((b.region_x - kGap) * k) - pw), min_y, max_y},
        {std::max(min_x, std::ceil((b.region_x + b.region_width + kGap) * k)), max_x, min_y, max_y},
        {min_x, max_x, min_y, std::min(max_y, std::floor((b.region_y - kGap) * k) - ph)},
        {min_x, max_x, std::max(min_y, std::ceil((b.region_y + b.region_height + kGap) * k)), max_y},
    };
    std::optional<PanelPoint> candidates[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const Box& box = boxes[i];
        if (box.x0 > box.x1 || box.y0 > box.y1) continue;
        candidates[i] = PanelPoint{std::clamp(std::round(x), box.x0, box.x1), std::clamp(std::round(y), box.y0, box.y1)};
    }
    auto chosen = nearest_panel_position(candidates, {x, y});
    if (!chosen) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(chosen->x), static_cast<std::int32_t>(chosen->y)};
}

bool scroll_finish_gate(const ScrollGateInput& in) {
    if (!in.caught_up || !(in.request_age >= 0.15)) return false;
    return in.stopped || in.allow_partial || !in.connected || in.limit_reached || in.since_change >= 0.1 ||
           in.request_age >= 1.5;
}

bool scroll_still_scrolling(const ScrollGateInput& in) {
    return !in.stopped && !in.allow_partial && in.connected && !(in.since_change >= 0.1);
}

std::optional<ScrollPreviewCrop> scroll_preview_crop(std::uint64_t width, std::int64_t height, std::int64_t band,
                                                     std::int64_t view, bool moving_up) {
    constexpr std::uint64_t kMaxPixels = 4194304;
    if (width == 0 || height <= 0 || band <= 0 || width > kMaxPixels) return std::nullopt;
    const std::int64_t rows = std::min<std::int64_t>({static_cast<std::int64_t>(kMaxPixels / width), height, 1536});
    std::int64_t first = moving_up ? view : std::max<std::int64_t>(0, std::min<std::int64_t>(view + band, 4294967295LL) - rows);
    first = std::max<std::int64_t>(0, std::min(first, height - rows));
    return ScrollPreviewCrop{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(rows)};
}

namespace {

struct SaveOutcome {
    capture::CompletionResult completion;
    bool pin_on_top = false;
};

void reply(ScrollFinishRequest& request, Result<void, std::string> answer) { request.reply->set_value(std::move(answer)); }

void set_phase_from(ScrollCaptureSession& session, const core::ScrollStitcher& st) {
    const bool any = st.document.frames_received > 0;
    session.status->update([&](core::ScrollCaptureStatus& s) {
        s.phase = st.limit_reached ? core::scroll_phase::limit
                  : st.connected   ? core::scroll_phase::capturing
                  : any            ? core::scroll_phase::reconnecting
                                   : core::scroll_phase::starting;
        s.message = st.connected ? std::nullopt : core::scroll_stop_message(st.stop_reason);
        s.can_save_partial = any && (st.limit_reached || !st.connected);
    });
}

void clear_finish(ScrollCaptureSession& session) {
    std::lock_guard lock(session.mutex);
    session.saving = false;
    session.finish_requested = false;
}

bool is_cancelled(ScrollCaptureSession& session) {
    std::lock_guard lock(session.mutex);
    return session.cancelled;
}

// The worker's end of the preview thread: a channel of one request and the idle flag, so the
// worker never waits for an encoding.
struct PreviewLink {
    fw::Sender<core::ScrollPreviewRequest> sender;
    std::shared_ptr<std::atomic<bool>> idle = std::make_shared<std::atomic<bool>>(true);
};

std::optional<PreviewLink> start_preview_thread(const ScrollCaptureSession& session) {
    auto [sender, receiver] = fw::channel<core::ScrollPreviewRequest>(1);
    PreviewLink link{std::move(sender)};
    try {
        std::thread([receiver = std::move(receiver), status = session.status, idle = link.idle]() mutable {
            set_current_thread_name("vexo-scroll-preview");
            core::run_scroll_preview_thread(
                [&]() -> std::optional<core::ScrollPreviewRequest> {
                    auto next = receiver.recv();
                    if (!next.ok()) return std::nullopt;
                    return std::move(next).value();
                },
                status, idle);
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kTarget, "[scroll] preview thread could not start: {}", e.what());
        return std::nullopt;
    }
    return link;
}

struct PreviewKey {
    std::uint64_t revision = 0;
    std::int64_t origin = 0;
    std::uint32_t first = 0, width = 0, rows = 0;
    bool operator==(const PreviewKey&) const = default;
};

struct PreviewState {
    std::optional<PreviewLink> link;
    Clock::time_point last_at;
    std::optional<PreviewKey> last_key;
};

void publish_preview(ScrollCaptureSession& session, const core::ScrollStitcher& st, PreviewState& p) {
    const auto& doc = st.document;
    const std::int64_t origin = session.status->snapshot().content_origin;
    const std::int64_t height = doc.bottom - doc.top;
    const std::optional<ScrollPreviewCrop> crop =
        doc.tiles.empty() ? std::nullopt
                          : scroll_preview_crop(doc.frame_width, height, doc.band.band_bottom - doc.band.band_top,
                                                doc.position - doc.top + doc.band.band_top, st.moving_up);
    const PreviewKey key{st.revision, origin, crop ? crop->first : 0, doc.frame_width, crop ? crop->rows : 0};
    if (p.last_key && *p.last_key == key) return;
    const auto now = Clock::now();
    if (now - p.last_at < 200ms) return;
    bool expected = true;
    if (!p.link || !p.link->idle->compare_exchange_strong(expected, false)) {
        p.last_at = now;
        return;
    }
    const std::uint64_t rows = crop ? std::min<std::int64_t>(height - crop->first, crop->rows) : 0;
    if (!crop || rows == 0 || std::uint64_t(doc.frame_width) * rows > 4194304) {
        p.link->idle->store(true);
        p.last_at = now;
        return;
    }
    core::ScrollPreviewRequest request;
    request.image = core::copy_scroll_rows(doc, doc.top + crop->first, static_cast<std::uint32_t>(rows));
    request.revision = st.revision;
    request.top = origin + crop->first;
    request.display_scale = session.display_scale;
    // A failed send drops the request; the preview thread is gone, so nobody will clear the flag.
    if (!p.link->sender.try_send(std::move(request)).ok()) p.link->idle->store(true);
    p.last_key = key;
    p.last_at = now;
}

std::optional<SaveOutcome> run_scroll_worker(const fw::App& app, ScrollCaptureSession& session,
                                             const capture::CaptureSession& target, const capture::SelectionRect& selection,
                                             std::unique_ptr<ScrollCaptureSource>& source) {
    auto made = core::new_scroll_stitcher(source->width, source->height);
    if (!made.ok()) return std::nullopt;
    core::ScrollStitcher st = std::move(made).value();
    PreviewState preview{start_preview_thread(session), Clock::now() - 1s, std::nullopt};
    auto started_at = Clock::now();
    bool stopped = false, source_failed = false, caught_up = false;

    auto push = [&](core::ScrollFrame frame) {
        auto pushed = core::push_scroll_frame(st, std::move(frame), *session.status);
        if (pushed.ok()) return true;
        log::warn(kTarget, "[scroll] {}", pushed.error());
        source_failed = true;
        return false;
    };
    auto stop_source = [&] {
        (void)join_scroll_capture_worker(*source);
        session.status->update([&](core::ScrollCaptureStatus& s) {
            s.phase = core::scroll_phase::failed;
            s.message = kStoppedMessage;
            s.can_save_partial = st.document.frames_received > 0;
        });
        stopped = caught_up = true;
    };

    auto gate_input = [&](core::ScrollTime requested_at, bool allow_partial) {
        return ScrollGateInput{caught_up,   stopped,          allow_partial, st.connected, st.limit_reached,
                               since(requested_at), since(st.last_change)};
    };

    for (;;) {
        if (is_cancelled(session)) return std::nullopt;
        const bool was_stopped = stopped;
        if (stopped) {
            std::this_thread::sleep_for(25ms);
            caught_up = true;
        } else if (auto frame = source->shared->queue.take(25)) {
            if (push(std::move(*frame))) {
                const auto drain_start = Clock::now();
                caught_up = false;
                for (int i = 0; i < 8 && Clock::now() - drain_start < 40ms; ++i) {
                    if (is_cancelled(session)) break;
                    auto more = source->shared->queue.take(0);
                    if (!more) {
                        caught_up = source->shared->queue.producing();
                        if (!caught_up) source_failed = true;
                        break;
                    }
                    if (!push(std::move(*more))) break;
                }
            }
        } else {
            caught_up = source->shared->queue.producing();
            if (!caught_up) source_failed = true;
        }
        if (!was_stopped) {
            {
                std::lock_guard lock(source->shared->error_mutex);
                if (source->shared->error) {
                    log::warn(kTarget, "[scroll] source failed: {}", *source->shared->error);
                    source_failed = true;
                }
            }
            if (Clock::now() - started_at > 8s && st.last_sequence == 0) {
                log::warn(kTarget, "[scroll] no complete first frame");
                source_failed = true;
            }
            if (source_failed) stop_source();
        }
        publish_preview(session, st, preview);

        std::optional<ScrollFinishRequest> request;
        {
            std::lock_guard lock(session.mutex);
            if (session.pending_finish &&
                scroll_finish_gate(gate_input(session.pending_finish->requested_at, session.pending_finish->allow_partial))) {
                request = std::move(session.pending_finish);
                session.pending_finish.reset();
            }
        }
        if (!request) continue;
        if (scroll_still_scrolling(gate_input(request->requested_at, request->allow_partial))) {
            set_phase_from(session, st);
            clear_finish(session);
            reply(*request, err(std::string(kStopScrolling)));
            continue;
        }
        if (!stopped) {
            if (auto failed = join_scroll_capture_worker(*source)) {
                (void)failed;
                source_failed = true;
            }
            while (auto frame = source->shared->queue.take(0)) push(std::move(*frame));
        }
        if (is_cancelled(session)) {
            reply(*request, err(std::string(kNoLongerActive)));
            return std::nullopt;
        }
        const bool save = request->allow_partial || (!source_failed && st.connected && !st.limit_reached);
        if (!save) {
            stopped = true;
            if (!source_failed) {
                auto restarted = start_scroll_capture_source(target, selection, true);
                if (!restarted.ok()) {
                    log::warn(kTarget, "[scroll] resume failed: {}", restarted.error());
                } else {
                    source = std::move(restarted).value();
                    started_at = Clock::now();
                    st.last_sequence = 0;
                    st.last_dropped = 0;
                    st.last_capture_time.reset();
                    stopped = false;
                }
            }
            if (stopped) stop_source();
            else set_phase_from(session, st);
            clear_finish(session);
            reply(*request, err(std::string(kReturn)));
            source_failed = stopped;
            continue;
        }
        auto image = core::render_scroll_document(st.document);
        if (!image.ok()) {
            session.status->update([&](core::ScrollCaptureStatus& s) {
                s.phase = core::scroll_phase::failed;
                s.message = kStoppedMessage;
            });
            clear_finish(session);
            reply(*request, err(std::string(kNoContent)));
            stopped = true;
            continue;
        }
        {
            std::lock_guard lock(session.mutex);
            if (session.cancelled) {
                reply(*request, err(std::string(kNoLongerActive)));
                return std::nullopt;
            }
            session.saving = true;
        }
        session.status->update([](core::ScrollCaptureStatus& s) { s.phase = core::scroll_phase::saving; });
#ifdef VEXO_TEST_HOOKS
        // Lets a test act while the capture is saving.
        if (const char* delay = std::getenv("VEXO_TEST_SCROLL_SAVE_DELAY_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
#endif
        const std::uint32_t width = image->width, height = image->height;
        auto png = core::encode_scroll_png(std::move(image).value());
        std::optional<std::string> failure;
        std::optional<capture::CompletionResult> completion;
        if (!png.ok()) failure = png.error();
        else {
            CaptureState& captures = capture_state(app);
            // The capture operation lock keeps a screenshot's start, cancel and completion apart
            // from this one; no session lock is held meanwhile.
            std::unique_lock operation(captures.capture_operation_mutex);
            auto completed = capture::complete_capture(app, target, std::string(png->begin(), png->end()),
                                                       {width, height}, std::nullopt);
            operation.unlock();
            if (completed.ok()) completion = std::move(completed).value();
            else failure = completed.error().message;
        }
        if (failure) {
            log::warn(kTarget, "[scroll] save failed: {}", *failure);
            clear_finish(session);
            session.status->update([&](core::ScrollCaptureStatus& s) {
                s.phase = core::scroll_phase::failed;
                s.message = kSaveFailed;
                s.can_save_partial = !st.connected || st.limit_reached || source_failed;
            });
            reply(*request, err(std::string(kSaveFailed)));
            stopped = true;
            continue;
        }
        if (const auto& asset = completion->preview.asset_id)
            if (auto item = records::Uuid::parse(*asset)) {
                // A later pin of this image opens where it was captured.
                const auto& g = target.frozen.geometry;
                CaptureState& captures = capture_state(app);
                std::lock_guard placements(captures.pin_placements_mutex);
                capture::remember_capture_placement(captures.pin_placements,
                                            capture::capture_placement(*item, selection, g.x, g.y, g.width, g.height,
                                                                       width, height, g.scale));
            }
        reply(*request, {});
        return SaveOutcome{std::move(*completion), request->pin_on_top};
    }
}

const fw::Shortcut kEscape{0, "Escape"};

fw::GlobalShortcuts* global_shortcuts(const fw::App& app) {
    auto* handle = app.state<setup::GlobalShortcutsHandle>();
    return handle ? handle->shortcuts.get() : nullptr;
}

// Takes Escape only when nobody holds it yet; answers whether this capture took it.
Result<bool, std::string> take_escape(const fw::App& app) {
    auto* shortcuts = global_shortcuts(app);
    if (!shortcuts || !shortcuts->available() || shortcuts->is_registered(kEscape)) return false;
    if (auto taken = shortcuts->register_shortcut(kEscape); !taken.ok()) return err(taken.error().message);
    return true;
}

void give_back_escape(const fw::App& app) {
    if (auto* shortcuts = global_shortcuts(app)) (void)shortcuts->unregister(kEscape);
}

bool any_window_left(const fw::App& app, const std::vector<std::string>& labels) {
    return std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return app.window(l).has_value(); });
}

bool wait_windows_gone(const fw::App& app, const std::vector<std::string>& labels, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (any_window_left(app, labels)) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void release_slot(const fw::App& app, const records::Uuid& id) {
    ScrollState& state = scroll_state(app);
    std::lock_guard lock(state.scroll_capture_mutex);
    if (state.scroll_capture && state.scroll_capture->session_id == id) state.scroll_capture.reset();
}

void tear_down_scroll_session(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                              const capture::CaptureSession& target, bool escape_registered,
                              std::optional<SaveOutcome> outcome) {
    session->closed = true;
    if (escape_registered) give_back_escape(app);
    auto monitor = app.run_on_main([app, labels = session->window_labels]() -> std::optional<platform::MonitorInfo> {
        std::optional<platform::MonitorInfo> panel;
        if (auto window = app.window("scroll-capture"))
            if (auto m = window->monitor(); m.ok())
                panel = platform::MonitorInfo{m->name, m->geometry.x * m->scale_factor, m->geometry.y * m->scale_factor,
                                              m->geometry.width * m->scale_factor,
                                              m->geometry.height * m->scale_factor, m->scale_factor};
        for (const auto& label : labels) {
            auto window = app.window(label);
            if (!window) continue;
            if (auto hidden = window->hide(); !hidden.ok())
                log::warn(kTarget, "[scroll] could not hide {}: {}", label, hidden.error());
            if (auto closed = window->close(); !closed.ok())
                log::warn(kTarget, "[scroll] could not close {}: {}", label, closed.error());
        }
        return panel;
    });
    std::optional<platform::MonitorInfo> panel_monitor = monitor.ok() ? *monitor : std::nullopt;
    if (!wait_windows_gone(app, session->window_labels, 2000ms)) {
        (void)app.run_on_main([app, labels = session->window_labels] {
            for (const auto& label : labels)
                if (auto window = app.window(label))
                    if (auto gone = window->destroy(); !gone.ok())
                        log::warn(kTarget, "[scroll] could not destroy {}: {}", label, gone.error());
        });
        if (!wait_windows_gone(app, session->window_labels, 1000ms))
            log::warn(kTarget, "[scroll] native window teardown is still pending");
    }
    const bool windows_gone = !any_window_left(app, session->window_labels);
    if (!windows_gone && outcome && outcome->pin_on_top)
        log::warn(kTarget, "[scroll] saved screenshot could not be pinned while capture window teardown is pending");
    (void)app.run_on_main([&] {
        capture::restore_after_session(app, target);
        if (!outcome) return;
        bool pin = outcome->pin_on_top;
        if (pin && !windows_gone) {
            pin = false;
            outcome->completion.preview.title = "Could not pin this screenshot.";
        }
        capture::spawn_capture_completion_task(app, outcome->completion.preview,
                                               panel_monitor ? panel_monitor : outcome->completion.toast_monitor, pin);
    });
    session->teardown_done = true;
    release_slot(app, session->session_id);
}

// Main thread: closes the overlay and builds the region window and the panel.
Result<void, std::string> open_scroll_windows(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                                              const capture::CaptureSession& target,
                                              const capture::SelectionRect& selection, const ScrollPanelPlacement& panel) {
    for (const auto& label : target.overlay_labels)
        if (auto window = app.window(label)) {
            (void)window->hide();
            if (auto closed = window->close(); !closed.ok()) return err("close-overlay: " + closed.error());
        }
    fw::WindowOptions region = platform::floating_window_options("scroll-capture-region", scroll_region_url(selection));
    region.x = session->display_x;
    region.y = session->display_y;
    region.width = session->display_width;
    region.height = session->display_height;
    region.focused = false;
    region.focusable = false;
    region.ignore_cursor_events = true;
    auto built = app.create_window(std::move(region));
    if (!built.ok()) return err("create-region-window: " + built.error());
    if (auto through = built->set_ignore_cursor_events(true); !through.ok())
        return err("region-pointer-passthrough: " + through.error());
    // Without a compositor a transparent window is painted opaque: the region window gets a hole
    // over the selection, so the grabbed pixels and the wheel go to the content underneath.
    if (auto gtk = built->gtk_window(); gtk.ok()) {
        const cairo_rectangle_int_t whole{0, 0, static_cast<int>(std::ceil(session->display_width)),
                                          static_cast<int>(std::ceil(session->display_height))};
        const int left = static_cast<int>(std::floor(selection.x)), top = static_cast<int>(std::floor(selection.y));
        const cairo_rectangle_int_t hole{left, top, static_cast<int>(std::ceil(selection.x + selection.width)) - left,
                                         static_cast<int>(std::ceil(selection.y + selection.height)) - top};
        cairo_region_t* shape = cairo_region_create_rectangle(&whole);
        cairo_region_subtract_rectangle(shape, &hole);
        gtk_widget_shape_combine_region(GTK_WIDGET(*gtk), shape);
        cairo_region_destroy(shape);
    }
    session->region_window_created = true;

    fw::WindowOptions options;
    options.label = "scroll-capture";
    options.url = "index.html?window=scroll-capture&sessionId=" + session->session_id.to_string() +
                  (panel.compact ? "&compact=1" : "&compact=0");
    options.title = "Scrolling Screenshot";
    options.x = panel.x;
    options.y = panel.y;
    options.width = panel.width;
    options.height = panel.height;
    options.resizable = false;
    options.visible = false;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.focused = false;
    options.focus_on_click = false;  // arrow keys keep scrolling the captured page
    auto made = app.create_window(std::move(options));
    if (!made.ok()) return err("create-panel-window: " + made.error());
    session->panel_window_created = true;
    if (!session->closed) {
        (void)built->show_inactive();
        (void)made->show_inactive();
    }
    return {};
}

}  // namespace

void on_escape_shortcut(const fw::App& app, const fw::Shortcut& shortcut, fw::ShortcutState state) {
    if (!(shortcut == kEscape) || state != fw::ShortcutState::pressed) return;
    auto* scroll_state_ptr = app.state<ScrollState>();
    if (!scroll_state_ptr) return;
    auto session = scroll_capture_active(*scroll_state_ptr);
    if (!session || session->closed) return;
    std::lock_guard lock(session->mutex);
    if (auto cancelled = cancel_scroll_session(*session); !cancelled.ok())
        log::info(kTarget, "[scroll] Escape: {}", cancelled.error());
}

void on_scroll_window_event(const fw::App& app, const std::string& label, fw::WindowEvent& event) {
    (void)app;
    (void)label;
    (void)event;
#ifdef VEXO_TEST_HOOKS
    // Lets a test keep a capture window that ignores close requests, as a stuck client would.
    if (const char* keep = std::getenv("VEXO_TEST_SCROLL_IGNORE_CLOSE"))
        if (event.kind == fw::WindowEventKind::close_requested && label == keep) event.prevent_close();
#endif
}

void on_scroll_window_destroyed(const fw::App& app, const std::string& label) {
    if (label != "scroll-capture" && label != "scroll-capture-region") return;
    auto* state = app.state<ScrollState>();
    if (!state) return;
    auto session = scroll_capture_active(*state);
    if (!session || session->closed) return;
    std::lock_guard lock(session->mutex);
    (void)cancel_scroll_session(*session);
}

Result<void, std::string> start_scroll_session(const fw::App& app, const std::string& caller,
                                               const records::Uuid& capture_id, const capture::SelectionRect& selection) {
    if (platform::is_wayland_session()) return err(std::string("Scrolling capture is unavailable in this desktop session."));
    ScrollState& state = scroll_state(app);
    CaptureState& captures = capture_state(app);
    auto session = std::make_shared<ScrollCaptureSession>();
    std::optional<ScrollPanelPlacement> panel;
    capture::CaptureSession target;
    {
        std::lock_guard operation(captures.capture_operation_mutex);
        std::lock_guard slot(state.scroll_capture_mutex);
        if (state.scroll_capture) return err(std::string("Finish the current scrolling capture first."));
        std::lock_guard lock(captures.capture_mutex);
        if (!captures.capture_session) return err(std::string("No active capture session."));
        auto& cs = *captures.capture_session;
        if (!(cs.capture_id == capture_id) || !cs.lists(caller)) return err(std::string(capture::kOverlayOnly));
        if (cs.prepared_annotation) return err(std::string("Start scrolling capture before adding annotations."));
        auto region = TRY(check_scroll_region(scroll_display_of(cs), selection));
        TRY(core::new_scroll_document(region.width, region.height));
        const auto& g = cs.frozen.geometry;
        panel = place_scroll_panel(g.x, g.y, g.width, g.height, selection);
        if (!panel) return err(std::string("Leave room outside the selection for scrolling capture controls."));
        session->window_labels = cs.overlay_labels;
        session->window_labels.push_back("scroll-capture");
        session->window_labels.push_back("scroll-capture-region");
        session->session_id = records::random_uuid();
        session->display_x = g.x;
        session->display_y = g.y;
        session->display_width = g.width;
        session->display_height = g.height;
        session->selection_x = selection.x + g.x;
        session->selection_y = selection.y + g.y;
        session->selection_width = selection.width;
        session->selection_height = selection.height;
        session->panel_width = panel->width;
        session->panel_height = panel->height;
        session->display_scale = g.scale;
        target = std::move(cs);
        captures.capture_session.reset();
        state.scroll_capture = session;
    }
    media::microphone_check_generation().fetch_add(1);
    capture::release_capture_session(app, target);

    bool escape_registered = false;
    auto fail = [&](std::string_view stage, std::string_view message, std::string detail) -> Result<void, std::string> {
        tear_down_scroll_session(app, session, target, escape_registered, std::nullopt);
        if (is_cancelled(*session) || stage == "cancelled") return err(std::string(kNoLongerActive));
        std::string text = fmt::format("{} [stage={}]: {}", message, stage, detail);
        capture::show_toast_variant(app, message, "exclamationmark.triangle", std::nullopt);
        log::warn(kTarget, "[scroll] startup failed: {}", text);
        return err(std::move(text));
    };
    constexpr std::string_view kControls = "Could not create scrolling capture controls.";
    if (is_cancelled(*session)) return fail("cancelled", kNoLongerActive, std::string(kNoLongerActive));
    auto escape = take_escape(app);
    if (!escape.ok()) return fail("register-escape", "Could not register Escape for scrolling capture.", escape.error());
    escape_registered = *escape;
    auto opened = app.run_on_main([&] { return open_scroll_windows(app, session, target, selection, *panel); });
    if (!opened.ok()) return fail("dispatch-control-windows", kControls, opened.error());
    if (!opened->ok()) {
        const std::string& e = opened->error();
        const auto colon = e.find(": ");
        return fail(e.substr(0, colon), kControls, e.substr(colon + 2));
    }
    std::this_thread::sleep_for(120ms);
    if (is_cancelled(*session)) return fail("cancelled", kNoLongerActive, std::string(kNoLongerActive));
    auto source = start_scroll_capture_source(target, selection, false);
    if (!source.ok()) return fail("start-capture-stream", "Could not start the scrolling capture stream.", source.error());

    auto* handle = app.state<app::RuntimeHandle>();
    auto task = [app, session, target = std::move(target), selection, escape_registered,
                 src = std::move(source).value()]() mutable {
        std::optional<SaveOutcome> outcome;
        try {
            outcome = run_scroll_worker(app, *session, target, selection, src);
        } catch (const std::exception& e) {
            log::error(kTarget, "[scroll] worker panicked: {}", e.what());
        }
        if (auto failed = join_scroll_capture_worker(*src))
            log::warn(kTarget, "[scroll] stop failed: {}", *failed);
        tear_down_scroll_session(app, session, target, escape_registered, std::move(outcome));
    };
    // The worker blocks for the whole capture, so it runs on the runtime's blocking pool; its
    // handle is dropped, which leaves it running.
    if (handle) (void)handle->runtime->spawn_blocking(std::move(task));
    else std::thread(std::move(task)).detach();
    return {};
}

}  // namespace vexo::scroll
