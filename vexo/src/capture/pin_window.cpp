/*
 * Opens a library image in its own always-on-top window, or raises the one it already has. A
 * request is checked against the library under its lock, then a position is sought: first the
 * place remembered from the capture, if a monitor still contains it, then a fit on the pointer's
 * or primary monitor, and last a bare size. The window is created hidden on the calling or a pool
 * thread, and given its size hints and shown on the GTK main thread. Failures travel back as text
 * for the user.
 */
#include "vexo/src/capture/pin_window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <mutex>

#include "framework/base/log.h"
#include "framework/screen.h"
#include "vexo/src/library/library.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/capture/capture_state.h"

namespace vexo::capture {
namespace {

constexpr std::string_view kTarget = "vexo_lib::commands";
// Logical pixels. An area smaller than these limits lowers them to its own size.
constexpr double kBoxWidth = 680, kBoxHeight = 480, kMinWidth = 80, kMinHeight = 60;
constexpr std::string_view kOpenFailed = "Pinned screenshot could not be opened: ";
// Also compared by show_pinned_window to tell this failure from others, so both places must use
// this constant.
constexpr std::string_view kNoAccess = "Could not access the pinned screenshot window.";

// A NaN operand leaves the other one standing.
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// A NaN image or area size therefore becomes 1 in fit_pin_rect instead of spreading through the
// result.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// One label per item is what lets a later request find the open window.
std::string pin_label(const records::Uuid& id) { return "pin-" + id.to_string(); }

}  // namespace

std::optional<CapturePlacement> find_capture_placement(const std::vector<CapturePlacement>& placements,
                                                       const records::Uuid& item, std::uint64_t pixel_width,
                                                       std::uint64_t pixel_height) {
    // The pixel size must match too, so an item whose picture has since changed size does not
    // reuse the old place.
    for (const auto& p : placements)
        if (p.item_id == item && p.pixel_width == pixel_width && p.pixel_height == pixel_height) return p;
    return std::nullopt;
}

std::optional<PinGeometry> match_capture_placement(const std::optional<CapturePlacement>& placement,
                                                   std::span<const fw::Monitor> monitors, double zoom) {
    if (!placement) return std::nullopt;
    const CapturePlacement& p = *placement;
    const double s = p.scale;
    for (const auto& m : monitors) {
        // The monitor in physical pixels, as the capture measured it.
        const double f = std::max(m.scale_factor, 1.0);
        // A monitor at logical x 1280 with factor 2 starts at physical x 2560.
        const double mx = m.geometry.x * f, my = m.geometry.y * f;
        const double mw = m.geometry.width * f, mh = m.geometry.height * f;
        // The placement is in page pixels, so its own scale turns it into physical ones: x 100 at
        // scale 2 is compared as 200. The whole rectangle must lie on one monitor; one spanning
        // two is not matched.
        if (std::abs(fw::device_scale(m, zoom) - s) < 0.0001 && p.x * s >= mx - 1 && p.y * s >= my - 1 &&
            (p.x + p.width) * s <= mx + mw + 1 && (p.y + p.height) * s <= my + mh + 1) {
            // Page pixels to window units: the page zoom is the device scale over the monitor's.
            const double k = s / f;
            // With a monitor factor of 2 and a page zoom of 1.25, s is 2.5 and k is 1.25, so page
            // x 100 becomes window x 125.
            return PinGeometry{p.x * k, p.y * k, p.width * k, p.height * k, p.pixel_width, p.pixel_height, p.scale};
        }
    }
    return std::nullopt;
}

fw::Rect fit_pin_rect(double pixel_width, double pixel_height, const fw::Rect& area, double limit_scale) {
    // Sizes of zero or less become 1, which keeps the divisions below defined.
    const double w = max_of(pixel_width, 1), h = max_of(pixel_height, 1);
    const double aw = max_of(area.width, 1), ah = max_of(area.height, 1);
    const double bw = min_of(aw, kBoxWidth), bh = min_of(ah, kBoxHeight);
    double width, height;
    // A 1920 × 1080 image in an area of the same size, at limit 1, gets k = 680 / 1920 and becomes
    // 680 × 382.5, placed at 620, 348.75.
    if (2 * w >= h) {
        // The last term stops enlargement: at limit 2 a 400 × 300 image becomes 200 × 150 although
        // the box has room for more.
        const double k = min_of(min_of(bw / w, bh / h), 1 / limit_scale);
        width = w * k;
        height = h * k;
    } else {
        // Scaling would make a 100 × 1000 image 48 wide. Clamping each side gives 100 × 480, so
        // the window no longer has the picture's aspect.
        width = min_of(w / limit_scale, bw);
        height = min_of(h / limit_scale, bh);
    }
    // Each side is raised by itself, so a 20 × 20 image gets an 80 × 60 window.
    width = max_of(width, min_of(aw, kMinWidth));
    height = max_of(height, min_of(ah, kMinHeight));
    return {area.x + (aw - width) / 2, area.y + (ah - height) / 2, width, height};
}

fw::Rect fit_pinned_window_size(std::int64_t pixel_width, std::int64_t pixel_height, const fw::Rect& area) {
    // Zero and negative sizes count as one pixel, which gives the minimum window.
    return fit_pin_rect(double(pixel_width < 2 ? 1 : pixel_width), double(pixel_height < 2 ? 1 : pixel_height), area,
                        1);
}

PinGeometry fit_pin_on_monitor(const fw::Monitor& monitor, std::uint64_t pixel_width, std::uint64_t pixel_height) {
    const double f = monitor.scale_factor;
    // A factor that is NaN, infinite, zero or negative counts as 1, as does one below 1. The
    // returned geometry still carries the factor as the monitor reported it.
    const double g = std::isnormal(f) && f > 0 ? std::max(f, 1.0) : 1.0;
    const fw::Rect r = fit_pin_rect(double(pixel_width), double(pixel_height), monitor.geometry, g);
    return {r.x, r.y, r.width, r.height, pixel_width, pixel_height, f};
}

std::optional<PinGeometry> fit_pin_window(const std::optional<PinGeometry>& geometry, const fw::App& app,
                                          std::uint64_t pixel_width, std::uint64_t pixel_height) {
    if (geometry) return geometry;
    std::optional<fw::Monitor> monitor;
    // Either query may fail; the primary monitor is then tried.
    if (auto pointer = fw::pointer_position(app); pointer.ok())
        if (auto at = fw::monitor_at(app, pointer.value()); at.ok()) monitor = at.value();
    if (!monitor)
        if (auto primary = fw::primary_monitor(app); primary.ok()) monitor = primary.value();
    if (!monitor) return std::nullopt;
    return fit_pin_on_monitor(*monitor, pixel_width, pixel_height);
}

Result<void, std::string> restore_screenshot_window(const fw::Window& window) {
    // The order matters to the caller's result: the first step that fails ends the sequence, and
    // later ones are not tried.
    for (auto step : {&fw::Window::show, &fw::Window::unminimize, &fw::Window::focus})
        if (auto done = (window.*step)(); !done.ok())
            return err("The screenshot window could not be restored: " + done.error());
    return {};
}

Result<void, std::string> repin_screenshot_window(const fw::App& app, const fw::Window& window) {
    // Raising is skipped if this fails. A failure to send the page event after it is ignored.
    if (auto on_top = window.set_always_on_top(true); !on_top.ok())
        return err("The screenshot could not be pinned: " + on_top.error());
    (void)app.emit_to(window.label(), "pin-on-top", "null");
    return restore_screenshot_window(window);
}

Result<void, std::string> show_pinned_window(const fw::App& app, const fw::Window& window, double width,
                                             double height) {
    // Everything the main-thread function needs, passed by value because the lambda captures
    // nothing.
    struct Input {
        fw::Window window;
        double width, height;
    };
    auto shown = platform::call_on_gtk_main_thread<Input, bool>(
        app, Input{window, width, height}, [](Input in) -> Result<bool, std::string> {
            auto gtk = in.window.gtk_window();
            if (!gtk.ok()) return err(std::string(kNoAccess));
            GdkGeometry hints{};
            hints.min_width = int(kMinWidth);
            hints.min_height = int(kMinHeight);
            // The picture's aspect with one pixel of slack: window managers round the size to
            // whole pixels and would otherwise shrink the requested size by one to fit it.
            hints.min_aspect = in.width / (in.height + 1);
            // A 400 × 300 window may have aspects from 400 / 301 to 401 / 300, about 1.329 to
            // 1.337.
            hints.max_aspect = (in.width + 1) / in.height;
            // A zero base size: window managers that take the minimum size as the base would
            // otherwise keep the aspect of (size - minimum), not of the picture.
            hints.base_width = hints.base_height = 0;
            hints.win_gravity = GDK_GRAVITY_NORTH_WEST;
            gtk_window_set_geometry_hints(gtk.value(), nullptr, &hints,
                                          GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_BASE_SIZE | GDK_HINT_ASPECT |
                                                         GDK_HINT_WIN_GRAVITY));
            // The hints are set before the window is first shown, so the window manager has them
            // when it places it.
            gtk_widget_show_all(GTK_WIDGET(gtk.value()));
            gtk_window_present(gtk.value());
            // Waits until the display has handled the requests queued so far.
            gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(gtk.value())));
            return true;
        });
    if (shown.ok()) return {};
    // Any other error is replaced by one fixed message.
    if (shown.error() == kNoAccess) return err(shown.error());
    return err(std::string("Pinned screenshot initialization did not respond."));
}

Result<void, std::string> pin_window_task(const fw::App& app, const PinWindowRequest& request) {
    if (auto existing = app.window(request.label)) return repin_screenshot_window(app, *existing);
    const std::string id = request.item_id.to_string();
    fw::WindowOptions options;
    options.label = request.label;
    options.url = "index.html?window=pin&id=" + id;
    options.title = std::string(kPinWindowTitle);
    options.width = request.width;
    options.height = request.height;
    options.min_width = kMinWidth;
    options.min_height = kMinHeight;
    // Without a geometry only the size is set and the position is left open.
    if (request.geometry) {
        options.x = request.geometry->x;
        options.y = request.geometry->y;
    }
    options.resizable = true;
    options.decorations = false;
    options.always_on_top = true;
    options.always_on_bottom = false;
    options.transparent = true;
    // Stays hidden until show_pinned_window has set the hints.
    options.visible = false;
    auto window = app.create_window(std::move(options));
    if (!window.ok()) return err(std::string(kOpenFailed) + window.error());
    // The window is closed on failure; otherwise its label would remain, and the next request
    // would take it for an open pin.
    if (auto shown = show_pinned_window(app, window.value(), request.width, request.height); !shown.ok()) {
        (void)window.value().close();
        return err(std::string(kOpenFailed) + shown.error());
    }
    log::info(kTarget, "[pin] screenshot opened asset_id={}", id);
    return {};
}

bool is_pinnable(const records::CaptureAsset& item) {
    return item.kind == records::AssetKind::Image && !item.trashed_at && !item.ocr_text;
}

Result<void, std::string> pin_screenshot(const CaptureContext& ctx, std::string_view id_text) {
    auto parsed = records::Uuid::parse(id_text);
    if (!parsed) return err(std::string("Invalid screenshot."));
    const records::Uuid id = *parsed;
    const fw::App& app = ctx.app;
    CaptureState& state = ctx.state;
    LibraryState& lib_state = ctx.library;
    // A copy, so the library lock can be released before the monitor and window calls.
    core::CaptureAsset item;
    {
        std::lock_guard lock(lib_state.mutex);
        auto library = core::borrow_available_library(lib_state.handle);
        if (!library.ok()) return err(library.error().message());
        const core::CaptureAsset* found = library.value()->find(id);
        if (!found) return err(std::string("Screenshot not found."));
        item = *found;
        if (!is_pinnable(item)) return err(std::string("Only active screenshots can be pinned."));
        // Opened only to learn whether it can be; the file is not kept.
        if (auto file = core::open_asset_file(*library.value(), item); !file.ok()) return err(file.error().message());
    }
    const std::string label = pin_label(id);
    if (auto existing = app.window(label)) return repin_screenshot_window(app, *existing);

    // Clamped before the conversion, since -1 would turn into a huge unsigned number.
    const auto pw = std::uint64_t(std::max<std::int64_t>(item.pixel_width, 0));
    const auto ph = std::uint64_t(std::max<std::int64_t>(item.pixel_height, 0));
    std::optional<CapturePlacement> placement;
    {
        // Taken after the library lock is released, so the two are never held together here.
        std::lock_guard lock(state.pin_placements_mutex);
        placement = find_capture_placement(state.pin_placements, id, pw, ph);
    }
    // A monitor list that cannot be had reuses no placement.
    std::vector<fw::Monitor> monitors;
    if (auto listed = fw::monitors(app); listed.ok()) monitors = std::move(listed).value();
    const double zoom = fw::page_zoom(app).value_or(1.0);
    const auto geometry = fit_pin_window(match_capture_placement(placement, monitors, zoom), app, pw, ph);
    // Used only when no monitor is known; a 1920 × 1080 image then gets 680 × 382.5 and no
    // position.
    const fw::Rect fallback = fit_pinned_window_size(item.pixel_width, item.pixel_height, {0, 0, 680, 480});
    PinWindowRequest request{label, id, geometry, geometry ? geometry->width : fallback.width,
                             geometry ? geometry->height : fallback.height};
    // Without a runtime the window is built on the calling thread. Otherwise a pool thread gets
    // copies of the app and request, and this call waits for it.
    if (!ctx.runtime) return pin_window_task(app, request);
    auto done = ctx.runtime->spawn_blocking([app, request] { return pin_window_task(app, request); }).wait();
    // Tells of the pool task itself failing; an error from building the window is inside the value
    // returned below.
    if (!done.ok()) return err("Pinned screenshot window stopped: " + done.error().text());
    return std::move(done).value();
}

}  // namespace vexo::capture
