#include "vexo/src/shell/toast.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <cmath>

#include "framework/base/log.h"
#include "framework/screen.h"
#include "vexo/records/uuid.h"
#include "vexo/src/platform/window_helpers.h"
#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/capture/recording_state.h"

namespace vexo::toast {
namespace {

constexpr std::string_view kLabel = "toast";
constexpr std::string_view kStateTarget = "vexo_lib::state";
constexpr double kWidth = 360, kNoticeHeight = 60;

long long round_half_away(double v) { return static_cast<long long>(std::llround(v)); }

// A toast or card is dropped while a recording runs; a busy lock counts as one.
bool recording_in_progress(const fw::App& app) {
    RecordingState* state = app.state<RecordingState>();
    if (!state) return false;
    std::unique_lock lock(state->recording_mutex, std::try_to_lock);
    return !lock.owns_lock() || state->recording.has_value();
}


std::optional<platform::MonitorInfo> choose_monitor(const fw::App& app, const std::optional<platform::MonitorInfo>& placement) {
    if (placement) return placement;
    for (const std::string& label : app.window_labels()) {
        if (label == "confirm" || label == "ripple" || label == kLabel) continue;
        auto window = app.window(label);
        auto visible = window ? window->is_visible() : Result<bool, std::string>(false);
        if (!visible.ok() || !visible.value()) continue;
        if (auto monitor = platform::window_monitor(app, label)) return monitor;
    }
    if (auto pointer = fw::pointer_position(app); pointer.ok())
        if (auto at = fw::monitor_at(app, pointer.value()); at.ok() && at.value()) return *at.value();
    if (auto primary = fw::primary_monitor(app); primary.ok()) return primary.value();
    return std::nullopt;
}

// Creates the toast window when missing (with `url`), places and sizes it, then announces the
// content and shows the window. False when the window could not be created.
bool present(const fw::App& app, const std::string& url, double height, const std::optional<platform::MonitorInfo>& placement,
             std::string_view creation_failure) {
    // The sizes are page pixels; the window's units are the page zoom times as many.
    const double zoom = fw::page_zoom(app).value_or(1.0);
    auto window = app.window(kLabel);
    if (!window) {
        fw::WindowOptions options = platform::floating_window_options(std::string(kLabel), url);
        options.width = kWidth * zoom;
        options.height = height * zoom;
        options.x = 0;
        options.y = 0;
        options.focused = false;
        options.type = fw::WindowType::notification;
        // Drawn by the processor: without a compositor, the GL compositor's frames reach this
        // shaped window without its top rows (black there), again at every frame the page draws.
        options.gl_compositing = false;
        auto created = app.create_window(std::move(options));
        if (!created.ok()) {
            log::error("vexo_lib", "[toast] {} window creation failed: {}", creation_failure, created.error());
            return false;
        }
        window = std::move(created).value();
    }
    if (auto monitor = choose_monitor(app, placement)) {
        DeviceMonitor device = device_monitor(*monitor);
        const double scale = device.scale > 0 ? device.scale : 1;
        device.scale = scale * zoom;  // device pixels per page pixel
        PhysicalPoint origin = toast_origin(device, kWidth);
        (void)window->set_position({origin.x / scale, origin.y / scale});
    }
    (void)window->set_size({kWidth * zoom, height * zoom});
    // Content protection has no X11 counterpart; the capture flow hides the toast instead.
    return true;
}

// Where nothing composites the confirm window cannot let the screen show through dimmed, so its
// page draws the screen itself: the pixels it will cover, read from the X server just before it
// maps, published for the page under a fresh token. None with a compositor, off X11, or when the
// read fails (the page then draws its dialog alone).
std::optional<std::string> publish_backdrop(const fw::App& app, const platform::MonitorInfo& monitor) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || gdk_screen_is_composited(gdk_display_get_default_screen(display)))
        return std::nullopt;
    auto* store = app.state<protocol::ProtocolStore>();
    if (!store) return std::nullopt;
    auto screen = platform::X11Screen::open();
    if (!screen.ok()) return std::nullopt;
    const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
    // The window stands at the screen's origin, one monitor in size.
    auto rows = screen.value()->capture(0, 0, static_cast<std::uint32_t>(std::lround(monitor.geometry.width * scale)),
                                        static_cast<std::uint32_t>(std::lround(monitor.geometry.height * scale)));
    if (!rows.ok()) {
        log::warn(kStateTarget, "[confirm] the screen beneath could not be read: {}", rows.error());
        return std::nullopt;
    }
    auto image = std::make_shared<const platform::RgbaImage>(std::move(rows).value());
    protocol::FrozenCapture entry{protocol::new_capture_token(), nullptr, records::random_uuid()};
    entry.rgba = std::shared_ptr<const protocol::Bytes>(image, &image->pixels);
    entry.width = image->width;
    entry.height = image->height;
    std::string token = entry.token;
    protocol::publish_confirm_backdrop(*store, std::move(entry));
    return token;
}

}  // namespace

std::string encode_query_value(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else if (c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += "%20";
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

DeviceMonitor device_monitor(const platform::MonitorInfo& m) {
    double s = m.scale_factor > 0 ? m.scale_factor : 1;
    return {m.name, m.geometry.x * s, m.geometry.y * s, m.geometry.width * s, m.geometry.height * s, s};
}

PhysicalPoint toast_origin(const DeviceMonitor& monitor, double width) {
    long long mx = round_half_away(monitor.x), my = round_half_away(monitor.y);
    long long room = round_half_away(monitor.width) - round_half_away(width * monitor.scale);
    return {room > 0 ? mx + room / 2 : mx, my + round_half_away(20 * monitor.scale)};
}

double completion_height(const events::CompletionPreview& preview) {
    if (preview.phase != "failed") return 124;
    return preview.asset_id && !preview.asset_id->empty() ? 224 : 144;
}

void show_toast(const fw::App& app, std::string_view title, std::string_view symbol,
                const std::optional<platform::MonitorInfo>& placement) {
    present_toast(app, records::random_uuid().to_string(), std::string(title), std::string(symbol), placement);
}

void show_refusal(const fw::App& app, std::string_view title, std::string_view symbol) {
    present_toast(app, records::random_uuid().to_string(), std::string(title), std::string(symbol), std::nullopt, true);
}

void present_toast(const fw::App& app, std::string id, std::string title, std::string symbol,
                   std::optional<platform::MonitorInfo> placement, bool answer) {
    if (!app.on_main_thread()) {
        app.post_to_main([app, id = std::move(id), title = std::move(title), symbol = std::move(symbol),
                          placement = std::move(placement), answer]() mutable {
            present_toast(app, std::move(id), std::move(title), std::move(symbol), std::move(placement), answer);
        });
        return;
    }
    if (!answer && recording_in_progress(app)) return;
    std::string url = fmt::format("index.html?window=toast&title={}&symbol={}", encode_query_value(title),
                                  encode_query_value(symbol));
    if (!present(app, url, kNoticeHeight, placement, "passive")) return;
    events::emit_toast(app, id, title, symbol);
    platform::show_capture_window(app, kLabel);
    log::info(kStateTarget, "[toast] passive notice presented");
}

void show_completion_preview(const fw::App& app, const events::CompletionPreview& preview,
                             const std::optional<platform::MonitorInfo>& placement) {
    if (!app.on_main_thread()) {
        app.post_to_main([app, preview, placement] { show_completion_preview(app, preview, placement); });
        return;
    }
    if (recording_in_progress(app)) return;
    std::string url = fmt::format(
        "index.html?window=toast&mode=completion&id={}&phase={}&assetId={}&kind={}&title={}&detail={}&gifEligible={}&copied={}",
        encode_query_value(preview.id), encode_query_value(preview.phase), encode_query_value(preview.asset_id.value_or("")),
        encode_query_value(preview.kind), encode_query_value(preview.title), encode_query_value(preview.detail),
        preview.gif_eligible, preview.copied);
    if (!present(app, url, completion_height(preview), placement, "completion")) return;
    events::emit_completion_preview(app, preview);
    platform::show_capture_window(app, kLabel);
    log::info(kStateTarget, "[toast] completion preview presented phase={} kind={}", preview.phase, preview.kind);
}

std::string confirm_url(const ConfirmWindowRequest& request) {
    std::string ids;
    for (const std::string& id : request.ids) ids += (ids.empty() ? "" : ",") + id;
    return fmt::format("index.html?window=confirm&kind={}&title={}&message={}&confirmLabel={}{}{}",
                       encode_query_value(request.kind), encode_query_value(request.title),
                       encode_query_value(request.message), encode_query_value(request.confirm_label),
                       request.ids.empty() ? "" : "&ids=" + encode_query_value(ids), request.localize ? "&localize=1" : "");
}

Result<void, std::string> open_confirm_window(const fw::App& app, const ConfirmWindowRequest& request) {
    std::string url = confirm_url(request);
    auto window = app.window("confirm");
    auto primary = fw::primary_monitor(app);
    // A shown window would read itself: its new page draws the backdrop it has.
    auto visible = window ? window->is_visible() : Result<bool, std::string>(false);
    auto* store = app.state<protocol::ProtocolStore>();
    std::optional<std::string> backdrop;
    if (visible.ok() && visible.value()) backdrop = store ? protocol::confirm_backdrop_token(*store) : std::nullopt;
    else if (primary.ok()) backdrop = publish_backdrop(app, primary.value());
    if (backdrop) url += "&backdrop=" + *backdrop;
    if (!window) {
        fw::WindowOptions options = platform::floating_window_options("confirm", url);
        options.visible = true;  // the one of them shown once its page has loaded
        options.width = 1440;
        options.height = 900;
        if (primary.ok()) {
            options.width = primary.value().geometry.width;
            options.height = primary.value().geometry.height;
        }
        options.x = 0;
        options.y = 0;
        window = TRY(app.create_window(std::move(options)));
    } else {
        // Loading the new address re-targets the open page without building script text from it.
        TRY(window->navigate(url));
    }
    TRY(window->show());
    TRY(window->focus());
    return {};
}

void release_confirm_backdrop(const fw::App& app) {
    if (auto* store = app.state<protocol::ProtocolStore>()) protocol::release_confirm_backdrop(*store);
}

Result<void, std::string> hide_toast(const fw::App& app) {
    if (!app.window(kLabel)) return {};
    return platform::hide_capture_windows(app, kLabel);
}

}  // namespace vexo::toast
