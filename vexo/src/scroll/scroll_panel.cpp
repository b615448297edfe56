/*
 * Finds room for a panel beside a selected rectangle, without touching any state. One path picks
 * the starting spot by trying fixed sizes against the four sides of the selection, in logical
 * units. The other answers a drag: it turns the geometry into physical pixels, builds one box of
 * allowed corners per side, clamps the requested corner into each box and keeps the nearest
 * result. Either path answers nothing when no side has room.
 */
#include "vexo/src/scroll/scroll_panel.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <iterator>


namespace vexo::scroll {

std::optional<ScrollPanelPlacement> place_scroll_panel(double dx, double dy, double dw, double dh,
                                                       const capture::SelectionRect& s) {
    constexpr double kGap = 10;
    constexpr double kSizes[][2] = {{320, 400}, {280, 360}, {220, 76}};
    // All four sides are tried at one size before the next smaller one. On a 1000x800 display with
    // a 400x500 selection at (300, 100), 320x400 fits nowhere (on the right 710 + 320 passes
    // 1000), but 280x360 fits on the right at (710, 100).
    for (std::size_t i = 0; i < 3; ++i) {
        const double w = kSizes[i][0], h = kSizes[i][1];
        if (w > dw || h > dh) continue;
        // The size check above keeps `dw - w` and `dh - h` from going negative; std::clamp is
        // undefined when its bounds are reversed.
        const double cx = std::clamp(s.x, 0.0, dw - w), cy = std::clamp(s.y, 0.0, dh - h);
        const double candidates[][2] = {{s.x + s.width + kGap, cy}, {s.x - kGap - w, cy},
                                        {cx, s.y + s.height + kGap}, {cx, s.y - kGap - h}};
        for (const auto& c : candidates) {
            const double x = c[0], y = c[1];
            if (x < 0 || y < 0 || x + w > dw || y + h > dh) continue;
            const bool overlaps = x < s.x + s.width && s.x < x + w && y < s.y + s.height && s.y < y + h;
            if (overlaps) continue;
            // The selection and candidates are relative to the display, so its origin is added
            // only here.
            return ScrollPanelPlacement{dx + x, dy + y, w, h, i == 2};
        }
    }
    return std::nullopt;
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
    // Must come first: a NaN makes every comparison false and would slip through the containment
    // checks below.
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) return std::nullopt;
    if (!(b.region_width > 0 && b.region_height > 0 && b.panel_width > 0 && b.panel_height > 0 && b.scale > 0))
        return std::nullopt;
    if (b.region_x < b.display_x || b.region_y < b.display_y || b.panel_width > b.display_width ||
        b.panel_height > b.display_height || b.region_x + b.region_width > b.display_x + b.display_width ||
        b.region_y + b.region_height > b.display_y + b.display_height)
        return std::nullopt;
    const double k = b.scale;
    // Sizes and lower limits round up, upper limits down, so a fractional scale never pushes the
    // panel over an edge. At scale 1.25, a display 1537 wide from 0 ends at 1921, a panel of 321
    // takes 402, and max_x is 1519.
    const double pw = std::ceil(b.panel_width * k), ph = std::ceil(b.panel_height * k);
    const double min_x = std::ceil(b.display_x * k), min_y = std::ceil(b.display_y * k);
    const double max_x = std::floor((b.display_x + b.display_width) * k) - pw;
    const double max_y = std::floor((b.display_y + b.display_height) * k) - ph;
    constexpr double kMaxI32 = 2147483647.0, kMinI32 = -2147483648.0;
    // Finite inputs can still overflow when multiplied. The range limits also keep the casts to
    // int32 at the end defined.
    if (!std::isfinite(min_x) || !std::isfinite(min_y) || !std::isfinite(max_x) || !std::isfinite(max_y) ||
        max_x > kMaxI32 || max_y > kMaxI32 || min_x < kMinI32 || min_y < kMinI32 || min_x > max_x || min_y > max_y)
        return std::nullopt;
    constexpr double kGap = 10;
    struct Box {
        double x0, x1, y0, y1;
    };
    // Left, right, above, below: each box narrows one axis and leaves the other its full range.
    // This order also settles ties.
    const Box boxes[] = {
        {min_x, std::min(max_x, std::floor((b.region_x - kGap) * k) - pw), min_y, max_y},
        {std::max(min_x, std::ceil((b.region_x + b.region_width + kGap) * k)), max_x, min_y, max_y},
        {min_x, max_x, min_y, std::min(max_y, std::floor((b.region_y - kGap) * k) - ph)},
        {min_x, max_x, std::max(min_y, std::ceil((b.region_y + b.region_height + kGap) * k)), max_y},
    };
    std::optional<PanelPoint> candidates[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const Box& box = boxes[i];
        // A side without room stays an empty candidate, and clamp never sees reversed bounds.
        if (box.x0 > box.x1 || box.y0 > box.y1) continue;
        // Box limits are whole numbers, so the clamped corner is whole too and the final cast
        // drops nothing.
        candidates[i] = PanelPoint{std::clamp(std::round(x), box.x0, box.x1), std::clamp(std::round(y), box.y0, box.y1)};
    }
    auto chosen = nearest_panel_position(candidates, {x, y});
    if (!chosen) return std::nullopt;
    return std::pair{static_cast<std::int32_t>(chosen->x), static_cast<std::int32_t>(chosen->y)};
}

}  // namespace vexo::scroll
