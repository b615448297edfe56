/*
 * Turns a detection mask into text boxes in source image coordinates. extract_boxes_with_unclip
 * drives the path: it traces the outer contours, drops points outside the valid part of the mask,
 * takes the hull and its smallest enclosing rectangle, enlarges that and scales the corners to the
 * source. A shape that degenerates at some step is dropped and the next one is tried. The
 * functions share no state, and corners are put back in their fixed order after steps that may
 * move them. TextBox::expand pads a finished box.
 */
#include "vexo-ocr/engine/postprocess.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillet {

namespace {

constexpr float kEps = 1.1920929e-7f;

// The negated comparison sends NaN to 0 along with the negatives. Converting an out-of-range float
// to an integer is undefined, so large values are capped before the cast.
uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    return v >= 4294967295.0f ? 4294967295u : static_cast<uint32_t>(v);
}

float limit(uint32_t size) { return size == 0 ? 0.0f : static_cast<float>(size - 1); }

std::vector<Point> contour_points_in_valid_region(const std::vector<cv::Point>& contour, uint32_t vw, uint32_t vh) {
    std::vector<Point> out;
    float xmax = limit(vw), ymax = limit(vh);
    for (const cv::Point& p : contour)
        if (p.x >= 0 && p.y >= 0 && static_cast<uint32_t>(p.x) < vw && static_cast<uint32_t>(p.y) < vh)
            out.push_back({std::min(static_cast<float>(p.x), xmax), std::min(static_cast<float>(p.y), ymax)});
    return out;
}

float cross(const Point& a, const Point& b, const Point& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// The smallest enclosing rectangle of a convex shape has a side along one of its edges, so trying
// each edge's direction is enough. Returns nullopt when no edge gives a rectangle of positive
// width and height; on equal areas the earlier edge wins.
std::optional<RotatedBox> min_area_rect(const std::vector<Point>& hull) {
    float best = std::numeric_limits<float>::infinity();
    std::optional<RotatedBox> out;
    size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
        float dx = hull[(i + 1) % n].x - hull[i].x, dy = hull[(i + 1) % n].y - hull[i].y;
        if (std::abs(dx) < kEps && std::abs(dy) < kEps) continue;
        float theta = std::atan2(dy, dx), c = std::cos(theta), s = std::sin(theta);
        float umin = std::numeric_limits<float>::infinity(), umax = -umin, vmin = umin, vmax = -umin;
        for (const Point& p : hull) {
            // u runs along the edge and v across it. For the hull (0,0), (4,0), (4,2), (0,2) the
            // first edge has angle 0, u spans 0 to 4 and v 0 to 2, so the box is 4 by 2 around
            // (2,1).
            float u = p.x * c + p.y * s, v = p.y * c - p.x * s;
            umin = std::fmin(umin, u);
            umax = std::fmax(umax, u);
            vmin = std::fmin(vmin, v);
            vmax = std::fmax(vmax, v);
        }
        float w = umax - umin, h = vmax - vmin;
        if (!(w > 0 && h > 0 && w * h < best)) continue;
        best = w * h;
        float mu = (umax + umin) / 2, mv = (vmax + vmin) / 2;
        out = RotatedBox{{mu * c - mv * s, mu * s + mv * c}, w, h, theta};
    }
    return out;
}

std::array<Point, 4> scale_and_order_points(const std::array<Point, 4>& pts, float sx, float sy, float sxmax, float symax) {
    std::array<Point, 4> out;
    for (size_t i = 0; i < 4; ++i)
        out[i] = {std::clamp(pts[i].x * sx, 0.0f, sxmax), std::clamp(pts[i].y * sy, 0.0f, symax)};
    return order_points(out);
}

// Moves each corner p pixels away from the mean of the four, along the line through both: with an
// offset of (30,40), length 50, and p 10 the corner moves by (6,8). A corner on the mean has no
// direction and stays where it is.
std::array<Point, 4> expand_ordered_points(const std::array<Point, 4>& pts, float p, uint32_t w, uint32_t h) {
    Point g{0, 0};
    for (const Point& q : pts) g.x += q.x, g.y += q.y;
    g.x *= 0.25f;
    g.y *= 0.25f;
    std::array<Point, 4> out;
    for (size_t i = 0; i < 4; ++i) {
        float dx = pts[i].x - g.x, dy = pts[i].y - g.y, d = std::sqrt(dx * dx + dy * dy);
        if (d <= kEps) {
            out[i] = pts[i];
            continue;
        }
        out[i] = {std::clamp(pts[i].x + p * dx / d, 0.0f, limit(w)), std::clamp(pts[i].y + p * dy / d, 0.0f, limit(h))};
    }
    return order_points(out);
}

}  // namespace

std::array<Point, 4> order_points(const std::array<Point, 4>& p) {
    size_t tl = 0, tr = 0, br = 0, bl = 0;
    for (size_t i = 1; i < 4; ++i) {
        if (p[i].x + p[i].y < p[tl].x + p[tl].y) tl = i;
        if (p[i].x - p[i].y > p[tr].x - p[tr].y) tr = i;
        if (p[i].x + p[i].y > p[br].x + p[br].y) br = i;
        if (p[i].x - p[i].y < p[bl].x - p[bl].y) bl = i;
    }
    return {p[tl], p[tr], p[br], p[bl]};
}

// Monotone chain: one pass over the points sorted by x gives one side of the hull, the reverse
// pass the other. Points all on one line, or fewer than three distinct ones, give an empty result,
// which the caller takes as no shape.
std::vector<Point> convex_hull(std::vector<Point> pts) {
    std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<Point> sorted;
    for (const Point& p : pts)
        if (sorted.empty() || !(std::abs(p.x - sorted.back().x) < kEps && std::abs(p.y - sorted.back().y) < kEps))
            sorted.push_back(p);
    if (sorted.size() <= 2) return {};
    auto chain = [](auto begin, auto end) {
        std::vector<Point> c;
        for (auto it = begin; it != end; ++it) {
            while (c.size() >= 2 && cross(c[c.size() - 2], c.back(), *it) <= 0) c.pop_back();
            c.push_back(*it);
        }
        // The last point opens the other chain, so it would otherwise appear twice.
        c.pop_back();
        return c;
    };
    std::vector<Point> hull = chain(sorted.begin(), sorted.end());
    std::vector<Point> upper = chain(sorted.rbegin(), sorted.rend());
    hull.insert(hull.end(), upper.begin(), upper.end());
    return hull.size() < 3 ? std::vector<Point>{} : hull;
}

// The corners follow the box's own turned frame, so the first need not be the top-left one in the
// image; extract_boxes_with_unclip orders them afterwards.
std::array<Point, 4> RotatedBox::clamped_points(float xmax, float ymax) const {
    float c = std::cos(angle), s = std::sin(angle);
    const float offsets[4][2] = {{-width / 2, -height / 2}, {width / 2, -height / 2}, {width / 2, height / 2}, {-width / 2, height / 2}};
    std::array<Point, 4> out;
    for (size_t i = 0; i < 4; ++i) {
        float dx = offsets[i][0], dy = offsets[i][1];
        out[i] = {std::clamp(center.x + dx * c - dy * s, 0.0f, xmax), std::clamp(center.y + dx * s + dy * c, 0.0f, ymax)};
    }
    return out;
}

std::vector<TextBox> extract_boxes_with_unclip(const uint8_t* mask, size_t mask_len, uint32_t mw, uint32_t mh, uint32_t vw,
                                               float unclip_ratio, uint32_t vh, uint32_t sw, uint32_t sh, uint32_t min_area) {
    std::vector<TextBox> boxes;
    if (mw == 0 || mh == 0 || !mask || mask_len < size_t{mw} * mh) return boxes;
    cv::Mat image(static_cast<int>(mh), static_cast<int>(mw), CV_8UC1, const_cast<uint8_t*>(mask));
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_TREE fills in each contour's parent, which the filter below reads to leave out holes
    // and whatever lies inside them. CHAIN_APPROX_NONE keeps every border pixel.
    cv::findContours(image, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);

    // Outer borders directly on the background, in raster order of their first pixel.
    std::vector<size_t> order;
    for (size_t i = 0; i < contours.size(); ++i)
        if (hierarchy[i][3] < 0 && !contours[i].empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const cv::Point &pa = contours[a][0], &pb = contours[b][0];
        return pa.y < pb.y || (pa.y == pb.y && pa.x < pb.x);
    });

    float vxmax = limit(vw), vymax = limit(vh), sxmax = limit(sw), symax = limit(sh);
    float sx = static_cast<float>(sw) / static_cast<float>(vw), sy = static_cast<float>(sh) / static_cast<float>(vh);
    for (size_t i : order) {
        if (contours[i].size() < 4) continue;
        std::vector<Point> pts = contour_points_in_valid_region(contours[i], vw, vh);
        if (pts.size() < 4) continue;
        std::vector<Point> hull = convex_hull(pts);
        if (hull.size() < 3) continue;
        std::optional<RotatedBox> rect = min_area_rect(hull);
        if (!rect) continue;
        float area = rect->width * rect->height;
        if (!(area >= static_cast<float>(min_area))) continue;
        // The margin is area times ratio over the perimeter, at least 1 pixel. A 100 by 20 box
        // with ratio 1.5 gives 3000 / 240 = 12.5 and grows to 125 by 45. min_area was compared
        // with the size before this growth.
        float d = std::max(area * unclip_ratio / (2 * (rect->width + rect->height)), 1.0f);
        rect->width += 2 * d;
        rect->height += 2 * d;
        std::array<Point, 4> corners = order_points(rect->clamped_points(vxmax, vymax));
        corners = scale_and_order_points(corners, sx, sy, sxmax, symax);
        float xmin = corners[0].x, xmax = corners[0].x, ymin = corners[0].y, ymax = corners[0].y;
        for (const Point& p : corners) {
            xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
        }
        // Rounded outwards so that the rectangle covers the corners, with right and bottom
        // exclusive: x from 10.3 to 20.2 becomes 10 to 21, width 11.
        uint32_t left = saturate_u32(std::floor(xmin)), top = saturate_u32(std::floor(ymin));
        uint32_t right = std::min(sw, saturate_u32(std::ceil(xmax))), bottom = std::min(sh, saturate_u32(std::ceil(ymax)));
        if (right <= left || bottom <= top) continue;
        boxes.push_back(TextBox{corners, Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), right - left, bottom - top}, 1.0f});
    }
    return boxes;
}

// Signed 64-bit arithmetic lets the left and top edges go below 0 before the clamp. A left of 5,
// width 20 and padding 10 in an image 100 wide give left 0, right 35 and width 35. Width and
// height never fall below 1.
TextBox TextBox::expand(const TextBox& box, uint32_t p, uint32_t w, uint32_t h) {
    TextBox out = box;
    int64_t left = std::max<int64_t>(int64_t{box.rect.left} - p, 0), top = std::max<int64_t>(int64_t{box.rect.top} - p, 0);
    uint32_t right = std::min(static_cast<uint32_t>(box.rect.left + static_cast<int64_t>(p) + box.rect.width), w);
    uint32_t bottom = std::min(static_cast<uint32_t>(box.rect.top + static_cast<int64_t>(p) + box.rect.height), h);
    out.rect.left = static_cast<int32_t>(left);
    out.rect.top = static_cast<int32_t>(top);
    out.rect.width = right > left ? static_cast<uint32_t>(right - left) : 1;
    out.rect.height = bottom > top ? static_cast<uint32_t>(bottom - top) : 1;
    if (box.points && p > 0) out.points = expand_ordered_points(*box.points, static_cast<float>(p), w, h);
    return out;
}

}  // namespace quillet
