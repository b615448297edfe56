#include "vexo/config/app_config.h"

#include "framework/base/log.h"
#include "vexo/config/deployment.h"

#include <cstdlib>
#include <string>

namespace vexo::config {

namespace {

constexpr int icon_size = 32;
constexpr int tray_icon_size = 128;

// Our icon: a near-black rounded square holding a white lens ring with a dot in the middle, drawn
// on a 32-unit grid scaled to `size` pixels with a soft one-pixel edge. Computed at compile time;
// straight (not premultiplied) alpha.
template <int size>
constexpr std::array<std::uint8_t, size * size * 4> make_icon() {
    std::array<std::uint8_t, size * size * 4> rgba{};
    constexpr double unit = size / 32.0;
    // Coverage of a pixel by a shape whose signed distance at the pixel centre is d (in pixels).
    auto coverage = [](double d) { return d <= -0.5 ? 1.0 : d >= 0.5 ? 0.0 : 0.5 - d; };
    auto sqrt = [](double x) {
        double r = x > 1 ? x : 1;
        for (int i = 0; i < 40; ++i) r = 0.5 * (r + x / r);
        return x <= 0 ? 0.0 : r;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = (x + 0.5) / unit - 16, py = (y + 0.5) / unit - 16;
            // Rounded square: half side 15, corner radius 7.
            const double qx = (px < 0 ? -px : px) - 8, qy = (py < 0 ? -py : py) - 8;
            const double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
            const double inside = (qx > qy ? qx : qy) < 0 ? (qx > qy ? qx : qy) : 0;
            const double square = sqrt(ox * ox + oy * oy) + inside - 7;
            const double r = sqrt(px * px + py * py);
            const double ring = (r > 8 ? r - 8 : 8 - r) - 1.6;  // ring of radius 8, 3.2 px wide
            const double dot = r - 2.5;
            const double body = coverage(square * unit);
            const double ring_cover = coverage(ring * unit), dot_cover = coverage(dot * unit);
            const double white = (ring_cover > dot_cover ? ring_cover : dot_cover) * body;
            const double grey = 17 + (255 - 17) * white;
            const std::size_t at = static_cast<std::size_t>((y * size + x) * 4);
            rgba[at] = rgba[at + 1] = rgba[at + 2] = static_cast<std::uint8_t>(grey + 0.5);
            rgba[at + 3] = static_cast<std::uint8_t>(255 * body + 0.5);
        }
    }
    return rgba;
}

constexpr auto icon_pixels = make_icon<icon_size>();
// Too large to evaluate at compile time; drawn once on first use.
const std::array<std::uint8_t, tray_icon_size * tray_icon_size * 4>& tray_icon_pixels() {
    static const auto pixels = make_icon<tray_icon_size>();
    return pixels;
}

// Framework operations every window of the program may call: queries, events, menus, paths,
// images, the tray, and the changes a window makes to itself (hide, close, size, position, drag).
constexpr std::string_view operations_for_every_window[] = {
    "app|version", "app|name", "app|framework_version", "app|identifier", "app|bundle_type",
    "app|register_listener", "app|remove_listener", "app|supports_multiple_windows",
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    "menu|new", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at", "menu|items",
    "menu|get", "menu|popup", "menu|create_default", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_as_help_menu_for_nsapp", "menu|text", "menu|set_text",
    "menu|is_enabled", "menu|set_enabled", "menu|set_accelerator", "menu|is_checked", "menu|set_checked",
    "menu|set_icon",
    "path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname", "path|extname",
    "path|basename", "path|is_absolute",
    "resources|close",
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu", "tray|set_tooltip",
    "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_show_menu_on_left_click",
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
    "webview|internal_toggle_devtools",
    "window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized",
    "window|is_maximized", "window|is_focused", "window|is_decorated", "window|is_resizable",
    "window|is_maximizable", "window|is_minimizable", "window|is_closable", "window|is_visible",
    "window|is_enabled", "window|is_always_on_top", "window|title", "window|theme", "window|current_monitor",
    "window|primary_monitor", "window|available_monitors", "window|monitor_from_point",
    "window|cursor_position", "window|activity_name", "window|scene_identifier",
    "window|internal_toggle_maximize",
    "window|close", "window|hide", "window|set_size", "window|set_position", "window|start_dragging",
    "window|set_ignore_cursor_events", "window|set_drawn_region",
};
static_assert(std::size(operations_for_every_window) == 99);

}  // namespace

fw::WindowOptions library_window() {
    fw::WindowOptions w;
    w.label = "library";
    w.url = "index.html";
    w.title = "Vexo";  // the application's name, as the desktop shows it
    w.width = 960;
    w.height = 640;
    w.min_width = 820;
    w.min_height = 540;
    w.create_at_startup = true;
    w.visible = false;
    w.center = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.decorations = true;
    w.framed_once_drawn = true;
    w.focused = w.focusable = true;
    w.drag_drop = true;
    w.fullscreen = w.maximized = w.transparent = false;
    w.always_on_top = w.always_on_bottom = w.all_workspaces = false;
    w.skip_taskbar = false;
    // Drawn by the processor: once its web process starts a GL compositor (a card's hover zoom
    // is enough) it holds a hundred megabytes more for the rest of its life, and a grid of still
    // pictures gains nothing from it.
    w.gl_compositing = false;
    return w;
}

std::vector<fw::PermissionGrant> permission_grants() {
    const std::vector<std::string> every_window(window_patterns.begin(), window_patterns.end());
    std::vector<fw::PermissionGrant> grants;
    for (std::string_view operation : operations_for_every_window) {
        grants.push_back({std::string(operation), every_window});
    }
    grants.push_back({"window|set_always_on_top", {"pin-*"}});
    grants.push_back({"window|destroy", {"editor-*", "viewer-*"}});
    grants.push_back({"process|restart", {"library"}});
    grants.push_back({"updater|check", {"library"}});
    return grants;
}

fw::Icon tray_icon() { return {tray_icon_size, tray_icon_size, tray_icon_pixels()}; }

fw::Icon default_window_icon() {
    return {icon_size, icon_size, icon_pixels};
}

fw::Context build_app_context(fw::AssetTable assets) {
    if (!parse_semantic_version(version)) {
        log::error("vexo_lib", "[app] package version {} is not a semantic version", version);
        std::abort();
    }
    fw::Context context;
    context.product_name = product_name;
    context.version = version;
    context.identifier = identifier;
    context.windows.push_back(library_window());
    context.security_policy = security_policy;
    context.grants = permission_grants();
    if (!deployment::updater_endpoint.empty()) {
        context.updater.endpoints.emplace_back(deployment::updater_endpoint);
    }
    context.updater.pubkey = deployment::updater_pubkey;
    context.default_icon = default_window_icon();
    context.assets = assets;
    return context;
}

}  // namespace vexo::config
