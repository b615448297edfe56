/*
 * Answers questions about the desktop session from environment variables, hyprctl's output and a
 * list of monitors. The largest part matches a frozen image to monitors whose sizes may be in
 * device or logical pixels: it scores each reading by its distance in pixels, then falls back to
 * aspect ratio, and last to the largest known scale. Nothing is kept between calls.
 */
#include "vexo/src/platform/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "vexo/records/json/tree.h"
#include "vexo/src/platform/child_process.h"

namespace vexo::platform {
namespace {

constexpr std::chrono::milliseconds kHyprctlLimit{2000};

bool env_non_empty(const char* name) {
    // A variable that is set but empty counts as unset.
    const char* v = std::getenv(name);
    return v && *v;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Changes only A to Z, so the result does not depend on the locale.
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::optional<double> number_of(const json::Node* n) {
    if (!n || n->kind != json::Kind::Number) return std::nullopt;
    return n->number.as_real();
}

// A monitor's scale counted at least 1; NaN counts as 1.
double scale_of(double s) { return std::isnan(s) ? 1.0 : std::max(s, 1.0); }

// A candidate result with its score, lower being better: pixels in the size match, a relative
// error in the aspect match.
struct Best {
    double distance = 0;
    OverlayGeometry g;
};

// Strictly closer results replace the best one: on a tie the earlier stays.
void offer(std::optional<Best>& best, double d, OverlayGeometry g) {
    if (!best || d < best->distance) best = Best{d, g};
}

}  // namespace

bool is_wayland_session() {
    if (env_non_empty("WAYLAND_DISPLAY") || env_non_empty("WAYLAND_SOCKET")) return true;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Consulted only when neither Wayland variable is set; an unset type means not Wayland.
    return type && ascii_iequals(type, "wayland");
}

std::optional<HyprlandMonitor> parse_hyprland_monitors(std::string_view json_text) {
    auto parsed = json::parse_tree(json_text);
    if (!parsed.ok() || parsed->kind != json::Kind::Array) return std::nullopt;
    for (const json::Node& item : parsed->items) {
        if (item.kind != json::Kind::Object) continue;
        const json::Node* focused = item.find("focused");
        // Monitors without a true focused flag are passed over; the first one with it decides the
        // result.
        if (!focused || focused->kind != json::Kind::Bool || !focused->boolean) continue;
        const json::Node* name = item.find("name");
        auto width = number_of(item.find("width"));
        auto height = number_of(item.find("height"));
        const json::Node* scale = item.find("scale");
        // An incomplete focused monitor ends the search with none. The scale must be present but
        // may be of another kind, which then counts as 1, and a missing position counts as 0.
        if (!name || name->kind != json::Kind::String || !width || !height || !scale) return std::nullopt;
        HyprlandMonitor m;
        m.name = name->text;
        m.width = *width;
        m.height = *height;
        m.scale = scale->kind == json::Kind::Number ? std::max(scale->number.as_real(), 1.0) : 1.0;
        m.x = number_of(item.find("x")).value_or(0);
        m.y = number_of(item.find("y")).value_or(0);
        return m;
    }
    return std::nullopt;
}

std::optional<HyprlandMonitor> hyprland_focused_monitor() {
    // Checked first, so no hyprctl process is started outside Hyprland.
    if (!std::getenv("HYPRLAND_INSTANCE_SIGNATURE")) return std::nullopt;
    auto run = run_child({"hyprctl", "monitors", "-j"}, kHyprctlLimit);
    if (!run.ok() || !run->success) return std::nullopt;
    return parse_hyprland_monitors(run->out);
}

OverlayGeometry choose_overlay_geometry(long long pixel_width, long long pixel_height,
                                        const std::vector<MonitorCandidate>& candidates) {
    const double W = static_cast<double>(pixel_width), H = static_cast<double>(pixel_height);
    std::optional<Best> best;
    // 1. Each monitor, read as device pixels and as logical pixels.
    for (const auto& c : candidates) {
        // Written as a negated test so that NaN sizes are skipped too.
        if (!(c.width > 0 && c.height > 0)) continue;
        const double s = scale_of(c.scale);
        const double lw = c.width / s;
        // Device reading. For a 3840×2160 image and a 3840×2160 monitor at scale 2, the distance
        // is 0 and the result is scale 2 with a 1920×1080 rectangle.
        offer(best, std::abs(c.width - W) + std::abs(c.height - H),
              {lw > 0.5 ? std::max(W / lw, 1.0) : s, c.x / s, c.y / s, lw, c.height / s});
        // Logical reading, for a monitor listed as 1920×1080 at scale 2: multiplied out it matches
        // the same image at distance 0, and its rectangle is used undivided. At scale 1 both
        // readings agree and the first stays.
        offer(best, std::abs(c.width * s - W) + std::abs(c.height * s - H),
              {c.width > 0.5 ? std::max(W / c.width, 1.0) : s, c.x, c.y, c.width, c.height});
    }
    // 2. The union of all monitors, as given and scaled by each one's own factor.
    if (candidates.size() >= 2) {
        // Two 1920×1080 monitors side by side at scale 1 span 3840×1080, so an image of that size
        // matches the union at distance 0.
        for (int reading = 0; reading < 2; ++reading) {
            double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY, S = 1;
            for (const auto& c : candidates) {
                const double s = scale_of(c.scale);
                const double k = reading == 0 ? 1.0 : s;
                // std::min/max drop NaN operands when the NaN is the second argument.
                if (!std::isnan(c.x)) left = std::min(left, c.x * k);
                if (!std::isnan(c.y)) top = std::min(top, c.y * k);
                if (!std::isnan(c.x + c.width)) right = std::max(right, (c.x + c.width) * k);
                if (!std::isnan(c.y + c.height)) bottom = std::max(bottom, (c.y + c.height) * k);
                S = std::max(S, s);
            }
            // left is still infinite when no monitor had a usable x; such a union has no size to
            // compare.
            if (!std::isfinite(left)) continue;
            const double d = std::abs((right - left) - W) + std::abs((bottom - top) - H);
            // With mixed scales the whole union is divided by the largest one, S, as the overlay
            // has a single scale.
            const double width = (right - left) / S;
            const double scale = std::max(width > 0.5 ? W / width : S, 1.0);
            offer(best, d, {scale, left / S, top / S, width, (bottom - top) / S});
        }
    }
    // Width and height differences are added: an image 30 pixels shorter than its monitor still
    // matches, while one off by 40 in both directions does not.
    if (best && best->distance <= 64) return best->g;

    // 4. The closest aspect ratio, a monitor away from the origin penalised.
    if (W > 0 && H > 0) {
        const double N = W / H;
        std::optional<Best> aspect;
        bool any = false;
        auto consider = [&](double x, double y, double w, double h) {
            // For a 2560×1440 image, a 1920×1200 monitor at the origin scores 0.1, while a
            // 1920×1080 one at x = 1920 has the exact ratio but scores 0.15, so the first wins.
            double e = std::abs(w / h - N) / N + ((std::abs(x) < 1 && std::abs(y) < 1) ? 0.0 : 0.15);
            if (!aspect || e < aspect->distance) aspect = Best{e, {std::max(W / w, 1.0), x, y, w, h}};
        };
        for (const auto& c : candidates) {
            if (!(c.width > 0 && c.height > 0)) continue;
            const double s = scale_of(c.scale);
            double x = c.x / s, y = c.y / s, w = c.width / s, h = c.height / s;
            bool scaled = true;
            // When scaling leaves less than one logical pixel, the undivided size is used; a
            // monitor below one pixel even then is skipped.
            if (w < 1 || h < 1) {
                if (c.width < 1 || c.height < 1) continue;
                x = c.x, y = c.y, w = c.width, h = c.height;
                scaled = false;
            }
            any = true;
            consider(x, y, w, h);
            if (scaled && c.width >= 1 && c.height >= 1) consider(c.x, c.y, c.width, c.height);
        }
        // any is set just before consider, which fills an empty aspect, so aspect holds a value
        // here.
        if (any) return aspect->g;
    }

    // 5. Fallback: the largest scale known, GDK_SCALE included.
    double S = 1;
    // Reached when no monitor is usable or the image has no area. NaN scales are left out.
    for (const auto& c : candidates)
        if (!std::isnan(c.scale)) S = std::max(S, c.scale);
    double g = 1;
    if (const char* text = std::getenv("GDK_SCALE")) {
        std::string_view t(text);
        double v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole text must be a number of at least 1: 2 is taken, while 2x or 0.5 leaves g at
        // 1.
        if (ec == std::errc() && end == t.data() + t.size() && v >= 1) g = v;
    }
    const double scale = std::max({S, g, 1.0});
    // Without monitors and with GDK_SCALE at 2, a 3840×2160 image gets a 1920×1080 rectangle at
    // the origin.
    return {scale, 0, 0, W / scale, H / scale};
}

}  // namespace vexo::platform
