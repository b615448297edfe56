// Text box extraction: the thresholded detection mask becomes oriented, enlarged text boxes mapped
// back to the source image; TextBox is the box record carried from detection to the program's output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillet {

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 1;
    uint32_t height = 1;
    bool operator==(const Rect&) const = default;
};

struct TextBox {
    std::optional<std::array<Point, 4>> points;  // top-left, top-right, bottom-right, bottom-left
    Rect rect;
    float score = 1.0f;

    // Enlarges the box by `padding` pixels on every side, clamped to a width × height image.
    static TextBox expand(const TextBox& box, uint32_t padding, uint32_t width, uint32_t height);
};

struct RotatedBox {
    Point center;
    float width = 0, height = 0;
    float angle = 0;  // radians, the direction of the width side

    std::array<Point, 4> clamped_points(float xmax, float ymax) const;
};

// Corner ordering: top-left (min x+y), top-right (max x−y), bottom-right (max x+y), bottom-left (min x−y).
std::array<Point, 4> order_points(const std::array<Point, 4>& points);
std::vector<Point> convex_hull(std::vector<Point> points);

std::vector<TextBox> extract_boxes_with_unclip(const uint8_t* mask, size_t mask_len, uint32_t mask_width,
                                               uint32_t mask_height, uint32_t valid_width, float unclip_ratio,
                                               uint32_t valid_height, uint32_t source_width,
                                               uint32_t source_height, uint32_t min_area);

}  // namespace quillet
