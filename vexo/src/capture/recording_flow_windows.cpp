/*
 * Opens, places and closes the windows around a recording: the countdown, the control panel and
 * the frame around the region. A countdown may be made ahead while the overlay is up; it moves
 * from loading to listening, and open_countdown then either hands it the session or makes a new
 * window. recording_windows packs these steps as callbacks for the recording flow.
 * position_controls later works out where the panel goes and shows it the first time. Window work
 * in the callbacks that open or clear windows runs on the main thread, and the recording mutex is
 * held just to read or mark the session, not across window calls.
 */
#include "vexo/src/capture/recording_flow_parts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/base/log.h"
#include "framework/screen.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/src/capture/capture_start.h"
#include "vexo/src/platform/session.h"
#include "vexo/records/json/writer.h"

namespace vexo::recording_flow {
namespace {

constexpr std::string_view kGone = "This recording is no longer active.";
constexpr std::string_view kRecordingWindows[] = {"countdown", "control-panel", "recording-region", "ripple"};

// Labels without an open window are passed over, so this can be called at any stage, also when
// just some of the windows were made.
void close_recording_windows(const fw::App& app) {
    for (auto label : kRecordingWindows)
        if (auto window = app.window(label)) (void)window->close();
}

namespace {

using Ahead = RecordingState::CountdownAhead;
// This address carries no session. The page gets it later through the event below, whereas a
// countdown made on demand has the session in its address.
constexpr std::string_view kCountdownAheadUrl = "index.html?window=countdown&ahead=1";
constexpr std::string_view kCountdownSessionEvent = "countdown-session";

fw::WindowOptions countdown_options(const fw::App& app, const platform::OverlayGeometry& frame, std::string url) {
    fw::WindowOptions options = platform::floating_window_options("countdown", std::move(url));
    // The frame is in page pixels; the window in the toolkit's units, the page zoom times as many.
    const double z = fw::page_zoom(app).value_or(1.0);
    options.x = frame.x * z;
    options.y = frame.y * z;
    options.width = frame.width * z;
    options.height = frame.height * z;
    // Drawn by the processor: a ring on a clear page, whose first frame a GL compositor's start
    // would hold back.
    options.gl_compositing = false;
    return options;
}

}  // namespace
}  // namespace

// Must run on the main thread, as countdown_ahead is not guarded by a lock. It does nothing on
// Wayland, when a countdown window exists, or while a recording is active. A failure is just
// logged, because open_countdown can still make the window when it is needed.
void make_countdown_ahead(const fw::App& app, const platform::OverlayGeometry& frame) {
    RecordingState& state = recording_state(app);
    if (platform::is_wayland_session() || app.window("countdown")) return;
    {
        // The lock covers the check alone and is released before the window is made.
        std::lock_guard lock(state.recording_mutex);
        if (state.recording) return;
    }
    fw::WindowOptions options = countdown_options(app, frame, std::string(kCountdownAheadUrl));
    // Made without focus, so that it does not take the keyboard from the overlay the user is
    // working in.
    options.focused = false;
    auto window = app.create_window(std::move(options));
    if (!window.ok()) {
        log::warn(kTarget, "countdown ahead could not be made: {}", window.error());
        return;
    }
    // Set once the window exists; a failed creation leaves the state as it was, and nothing waits
    // for a page that will not load.
    state.countdown_ahead = Ahead::loading;
    platform::make_capture_window_fullscreen(app, "countdown", platform::CaptureWindowKind::countdown);
    // Mapped cut to one pixel, its page draws its ring while the overlay is up; Start lets it go.
    if (auto held = window->hold_veil(true); held.ok()) (void)window->show_inactive();
    log::info(kTarget, "countdown made ahead at ({},{} {}x{})", frame.x, frame.y, frame.width, frame.height);
}

// Marks the page as ready for its session event. Just loading moves on: a late call after the
// countdown was taken or dropped changes nothing.
void countdown_ahead_listens(const fw::App& app) {
    RecordingState& state = recording_state(app);
    if (state.countdown_ahead == Ahead::loading) state.countdown_ahead = Ahead::listening;
}

// Keeps countdown_ahead in step with the windows. A countdown that goes resets the state, so
// another can be made ahead. An overlay that goes takes an unused countdown with it, but one
// already taken belongs to a session and stays.
void on_recording_window_destroyed(const fw::App& app, const std::string& label) {
    RecordingState& state = recording_state(app);
    if (label == "countdown") {
        state.countdown_ahead = Ahead::none;
    } else if (label == "overlay" && (state.countdown_ahead == Ahead::loading || state.countdown_ahead == Ahead::listening)) {
        log::info(kTarget, "the overlay closed without recording: the countdown made ahead goes");
        if (auto window = app.window("countdown")) (void)window->destroy();
    }
}

namespace {

// Puts the countdown on screen and removes the capture windows named in labels. The outer result
// tells whether the main thread ran the work, the inner one whether the work succeeded; both reach
// the caller as one error.
Result<void, std::string> open_countdown(const fw::App& app, const std::vector<std::string>& labels,
                                         const platform::OverlayGeometry& frame, const records::RectDto& region,
                                         const core::Uuid& id) {
    auto answer = app.run_on_main([&]() -> Result<void, std::string> {
        RecordingState& state = recording_state(app);
        // The page must be listening, not just loading: an event sent before that would be lost
        // and the countdown would wait without a session.
        const bool ahead = state.countdown_ahead == Ahead::listening && app.window("countdown");
        if (ahead) {
            // Taken before the overlay goes, so that its going leaves the countdown.
            state.countdown_ahead = Ahead::taken;
            std::string payload;
            json::Writer(payload).begin_object().key("session").string(id.to_string()).end_object();
            if (auto sent = app.emit_to("countdown", kCountdownSessionEvent, std::move(payload)); !sent.ok())
                return err(sent.error());
            log::info(kTarget, "countdown made ahead handed session {}", id.to_string());
        } else if (auto loading = app.window("countdown"); loading && state.countdown_ahead == Ahead::loading) {
            // A page still loading cannot take the session, so its window is destroyed to free the
            // label for the one created below.
            state.countdown_ahead = Ahead::none;
            (void)loading->destroy();
        }
        for (const auto& label : labels) {
            if (!app.window(label)) continue;
            // Hidden before it is closed, and a failed hide ends the whole step with an error. The
            // window is looked up again afterwards, in case it went away meanwhile.
            TRY(platform::hide_capture_windows(app, label));
            if (auto window = app.window(label)) (void)window->close();
        }
        if (ahead) return {};
        log::info(kTarget, "create countdown window: screen_frame=({},{}) region=({},{}) → window at ({},{} {}x{})", frame.x,
                  frame.y, region.x, region.y, frame.x + region.x, frame.y + region.y, region.width, region.height);
        // The countdown covers the whole frame, not just the region; the region serves the log
        // line here.
        auto window =
            app.create_window(countdown_options(app, frame, "index.html?window=countdown&session=" + id.to_string()));
        if (!window.ok()) return err(window.error());
        return {};
    });
    if (!answer.ok()) return err(answer.error());
    return answer.value();
}

// Opens the panel and the region frame. A failure of either is logged and the recording goes on
// without it. The panel is not shown here: position_controls does that once it has a place.
void open_recording_controls(const fw::App& app, const RecordingDetail& d, const core::Uuid& id) {
    (void)app.run_on_main([&] {
        fw::WindowOptions panel = platform::floating_window_options(
            "control-panel", "index.html?window=control-panel&session=" + id.to_string());
        panel.width = 320;
        panel.height = 56;
        // Neither window can take focus, so the keyboard stays with the application being
        // recorded.
        panel.focused = panel.focusable = false;
        if (auto made = app.create_window(std::move(panel)); !made.ok())
            log::warn(kTarget, "recording: control panel could not open: {}", made.error());
        fw::WindowOptions frame =
            platform::floating_window_options("recording-region", "index.html?window=recording-region");
        // The page draws a frame 2 page pixels wide: the window holds it just outside the region, in
        // window units (page pixels times the page zoom).
        const double z = fw::page_zoom(app).value_or(1.0);
        // Two page pixels are added on each side. For a region at x 100 and 400 wide in a frame at
        // 0, with zoom 1.25, the window starts at 98 * 1.25 = 122.5 and is 404 * 1.25 = 505 wide.
        frame.x = (d.frame.x + d.region.x - 2) * z;
        frame.y = (d.frame.y + d.region.y - 2) * z;
        frame.width = (d.region.width + 4) * z;
        frame.height = (d.region.height + 4) * z;
        frame.focused = frame.focusable = false;
        // Clicks pass through the frame to what lies beneath it.
        frame.ignore_cursor_events = true;
        auto made = app.create_window(std::move(frame));
        if (!made.ok()) log::warn(kTarget, "recording: region frame could not open: {}", made.error());
        else (void)made.value().show_inactive();
    });
}

// Takes the countdown and any toast off the screen, so that they do not get into the recording.
// The countdown is hidden before it is closed, and if hiding fails the toast is left alone and the
// error is returned.
Result<void, std::string> clear_for_recording(const fw::App& app) {
    auto cleared = app.run_on_main([&]() -> Result<void, std::string> {
        if (app.window("countdown")) {
            TRY(platform::hide_capture_windows(app, "countdown"));
            if (auto window = app.window("countdown")) (void)window->close();
        }
        return shell_port(app).hide_toast();
    });
    if (!cleared.ok()) return err(cleared.error());
    return cleared.value();
}

}  // namespace

RecordingWindows recording_windows(const fw::App& app) {
    // Each callback holds its own copy of the app handle, so the set does not depend on the
    // caller's reference.
    return RecordingWindows{
        .monitor_of = [app](std::string_view label) { return platform::window_monitor(app, label); },
        .open_countdown =
            [app](const std::vector<std::string>& labels, const platform::OverlayGeometry& frame,
                  const records::RectDto& region, const records::Uuid& session) {
                return open_countdown(app, labels, frame, region, session);
            },
        .close =
            [app](const std::vector<std::string>& labels) {
                for (const auto& label : labels)
                    if (auto window = app.window(label)) (void)window->close();
            },
        .clear_for_recording = [app] { return clear_for_recording(app); },
        .open_controls = [app](const RecordingDetail& d, const records::Uuid& session) { open_recording_controls(app, d, session); },
        .close_recording_windows = [app] { close_recording_windows(app); },
    };
}

ControlsPixels controls_window_pixels(const ControlsRect& rect, double scale) {
    // NaN becomes 0 before the clamp, which would let it through. Positions may be negative, for
    // monitors left of or above the origin; sizes may not.
    auto clamped = [](double v, double lo, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, lo, hi); };
    constexpr double kMinI32 = std::numeric_limits<std::int32_t>::min(), kMaxI32 = std::numeric_limits<std::int32_t>::max();
    constexpr double kMaxU32 = std::numeric_limits<std::uint32_t>::max();
    return {clamped(std::round(rect.x * scale), kMinI32, kMaxI32), clamped(std::round(rect.y * scale), kMinI32, kMaxI32),
            clamped(std::round(rect.width * scale), 0, kMaxU32), clamped(std::round(rect.height * scale), 0, kMaxU32)};
}

// A margin of 8, less in a small area: 1920x1080 gives 8, while an area 20 high gives 5.
double controls_inset(const ControlsRect& area) { return std::min({0.25 * area.width, 8.0, 0.25 * area.height}); }

// Finds a place for the panel, 8 units clear of the region: below, above, right, then left, and
// failing those inside its bottom right corner. In a 1920x1080 area at 0,0 with a 320x56 panel, a
// region at 100,100 of 800x600 puts it at 580,708. A region filling the area leaves no side free
// and gives 1592,1016.
ControlsRect inset_controls_rect(const ControlsRect& area, const ControlsRect& region,
                                 std::optional<std::pair<double, double>> preferred, double width, double height) {
    const double inset = controls_inset(area);
    const double left = area.x + inset, top = area.y + inset;
    const double aw = std::max(area.width - 2 * inset, 1.0), ah = std::max(area.height - 2 * inset, 1.0);
    // A panel larger than the area is shrunk to fit, which keeps max_x and max_y from falling
    // below left and top.
    const double w = std::min(width, aw), h = std::min(height, ah);
    const double max_x = left + aw - w, max_y = top + ah - h;
    const double right = region.x + region.width, bottom = region.y + region.height;
    double x, y;
    if (preferred) {
        // A given position skips the search but still goes through the final limits.
        std::tie(x, y) = *preferred;
    } else if (double below = bottom + 8; top <= below && below <= max_y) {
        x = right - w, y = below;
    } else if (double above = region.y - h - 8; top <= above && above <= max_y) {
        x = right - w, y = above;
    } else if (double beside = right + 8; left <= beside && beside <= max_x) {
        x = beside, y = bottom - h;
    } else if (double before = region.x - w - 8; left <= before && before <= max_x) {
        x = before, y = bottom - h;
    } else {
        x = right - w - 8, y = bottom - h - 8;
    }
    // The search tests one axis; this brings in the other. A region at x 0 and 100 wide gives x =
    // 100 - 320 = -220, which becomes 8.
    return {std::min(std::max(x, left), max_x), std::min(std::max(y, top), max_y), w, h};
}

// Turns a side into an even number of pixels, at least 2. A scale below 1 counts as 1. At scale
// 1.5, 101 gives 151.5, rounded to 152; at scale 1 it gives 101, cut to 100. NaN ends up as 2, and
// huge values are capped before the cast, which would otherwise be undefined.
std::int64_t recording_pixel_size(double logical, double scale) {
    const double v = std::round(logical * std::max(scale, 1.0));
    std::int64_t n = 0;
    if (std::isnan(v)) n = 0;
    else if (v >= 9.2e18) n = std::numeric_limits<std::int64_t>::max();
    else if (v <= -9.2e18) n = std::numeric_limits<std::int64_t>::min();
    else n = static_cast<std::int64_t>(v);
    if (n < 3) n = 2;
    return n & ~std::int64_t{1};
}

// The test is on the rounded even pixels, so the same logical size can fail at scale 1 and pass at
// scale 2.
bool recording_region_fits_encoder(double width, double height, double scale) {
    return recording_pixel_size(width, scale) >= kMinRecordingSide && recording_pixel_size(height, scale) >= kMinRecordingSide;
}

// Places the control panel for the size its page measured and returns the greatest width the page
// may use, in whole page pixels. With preserve_position the panel stays where it is, moved just as
// far as the limits require.
Result<double, std::string> position_controls(const fw::App& app, double width, double height, double content_scale,
                                              bool preserve_position) {
    RecordingState& state = recording_state(app);
    core::Uuid id;
    RecordingDetail d;
    {
        std::lock_guard lock(state.recording_mutex);
        const auto& s = state.recording;
        if (!s || !s->detail || s->phase == RecordingPhase::finalizing) return err(std::string(kGone));
        id = s->id;
        // A copy is taken so that the lock is free during the window calls below; the phase and id
        // are checked again before showing.
        d = RecordingDetail{s->detail->options, s->detail->display, s->detail->frame, s->detail->region};
    }
    auto window = app.window("control-panel");
    if (!window) return err(std::string(kGone));
    // The placement is worked out in physical pixels. The framework speaks logical desktop pixels;
    // a monitor's physical rectangle is its logical one at its scale (the toolkit scales the whole
    // desktop alike), and window positions and sizes go back through the same factor.
    auto physical = [](const fw::Rect& r, double s) { return ControlsRect{r.x * s, r.y * s, r.width * s, r.height * s}; };
    std::optional<fw::Monitor> monitor;
    if (preserve_position) {
        // A panel that stays put is measured against the monitor it is on now; otherwise the
        // monitor holding the centre of the recorded frame is used.
        if (auto current = window->monitor(); current.ok()) monitor = current.value();
    } else if (auto all = fw::monitors(app); all.ok()) {
        const double ds = d.frame.scale;
        const double px = ds * (d.frame.x + d.frame.width / 2), py = ds * (d.frame.y + d.frame.height / 2);
        for (const auto& m : all.value()) {
            const ControlsRect r = physical(m.geometry, m.scale_factor);
            // The right and bottom edges are excluded, so a point on the border of two adjoining
            // monitors belongs to one of them.
            if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) {
                monitor = m;
                break;
            }
        }
    }
    // If no monitor is found, the recorded frame serves as the area at its own scale, and k below
    // becomes 1.
    double s = d.frame.scale;
    ControlsRect area{d.frame.x, d.frame.y, d.frame.width, d.frame.height};
    if (monitor) {
        s = monitor->scale_factor;
        const ControlsRect work = physical(monitor->work_area, s);
        area = {work.x / s, work.y / s, work.width / s, work.height / s};
    }
    std::optional<std::pair<double, double>> preferred;
    if (preserve_position) {
        auto at = window->outer_position();
        if (!at.ok()) return err(at.error());
        const double ws = window->scale_factor().value_or(s);
        // The position is converted from the window's scale to the monitor's; when the two are
        // equal it is unchanged.
        preferred = std::pair{at.value().x * ws / s, at.value().y * ws / s};
    }
    // The region is in page pixels: the device scale over the monitor's gives the toolkit's units.
    const double k = d.frame.scale > 0 ? d.frame.scale / s : 1;
    const ControlsRect region{(d.frame.x + d.region.x) * k, (d.frame.y + d.region.y) * k, d.region.width * k,
                              d.region.height * k};
    // The panel is measured in page pixels too. Its device pixels come from the one device scale
    // of its monitor (toolkit scale times page zoom), not from the page's devicePixelRatio, which
    // leaves the page zoom of the text resolution out.
    const double device = monitor ? fw::device_scale(*monitor, fw::page_zoom(app).value_or(1.0))
                                  : (d.frame.scale > 0 ? d.frame.scale : content_scale);
    // With a device scale of 1.25 and s of 1, a panel 320 page pixels wide takes 400 units.
    const ControlsRect rect = inset_controls_rect(area, region, preferred, width * device / s, height * device / s);
    // Rounded to whole physical pixels and then divided back, so the edges fall on the pixel grid:
    // 100.4 at scale 1.5 becomes 151 pixels.
    const auto [x, y, w, h] = controls_window_pixels(rect, s);
    TRY(window->set_position(fw::Position{x / s, y / s}));
    TRY(window->set_size(fw::Size{w / s, h / s}));
    bool show = false;
    {
        std::lock_guard lock(state.recording_mutex);
        auto& cur = state.recording;
        // The session may have ended or been replaced while the lock was free, so the id must
        // still match. Setting controls_shown under the lock lets one call show the panel; later
        // calls just move it.
        if (cur && cur->detail && cur->id == id && cur->phase != RecordingPhase::finalizing && !cur->detail->controls_shown)
            show = cur->detail->controls_shown = true;
    }
    if (show) platform::show_capture_window(app, "control-panel");
    // The room inside the margins, in page pixels: an area 1920 wide leaves 1904, which at s 1 and
    // device scale 1.25 gives 1523.
    return std::floor(s * std::max(area.width - 2 * controls_inset(area), 1.0) / device);
}

}  // namespace vexo::recording_flow

namespace vexo::capture_start {

Result<double, std::string> place_recording_controls(const fw::App& app, double width, double height,
                                                     double content_scale, bool preserve_position) {
    return recording_flow::position_controls(app, width, height, content_scale, preserve_position);
}

}  // namespace vexo::capture_start
