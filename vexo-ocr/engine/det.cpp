#include "vexo-ocr/engine/det.h"

#include "vexo-ocr/engine/preprocess.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillet {

namespace {

float distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

namespace {

// Boxes whose median height at the detector's working scale is below this are of text too small
// for it: rows run into each other and lines break into pieces. Such a picture is found again at
// the scale that makes the median box this high (never past the picture's own size).
constexpr double kSmallBox = 16.0;
constexpr double kWorkingBox = 20.0;

}  // namespace

vexo::Result<std::vector<TextBox>, OcrError> DetModel::detect(const Image& image) const {
    const uint32_t longest = std::max(image.width, image.height);
    std::vector<TextBox> boxes = TRY(detect_at(image, max_side));
    if (longest <= max_side || boxes.empty()) return boxes;
    std::vector<uint32_t> heights;
    for (const TextBox& b : boxes) heights.push_back(b.rect.height);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double median = std::max<double>(heights[heights.size() / 2], 1.0);
    const double scale = static_cast<double>(max_side) / longest;
    if (median * scale >= kSmallBox) return boxes;
    const double wanted = std::min(1.0, kWorkingBox / median);
    if (std::lround(wanted * longest) <= max_side) return boxes;
    // Found again only where the first pass found text, with a margin of a few rows: the rest of a
    // screen of small text (a terminal's right half, a page's margins) is empty, and at the larger
    // scale it would cost most of the run.
    int64_t left = image.width, top = image.height, right = 0, bottom = 0;
    for (const TextBox& b : boxes) {
        left = std::min<int64_t>(left, b.rect.left);
        top = std::min<int64_t>(top, b.rect.top);
        right = std::max<int64_t>(right, int64_t{b.rect.left} + b.rect.width);
        bottom = std::max<int64_t>(bottom, int64_t{b.rect.top} + b.rect.height);
    }
    const int64_t margin = static_cast<int64_t>(std::ceil(3 * median));
    left = std::max<int64_t>(0, left - margin);
    top = std::max<int64_t>(0, top - margin);
    right = std::min<int64_t>(image.width, right + margin);
    bottom = std::min<int64_t>(image.height, bottom + margin);
    if (right - left < 2 || bottom - top < 2) return boxes;
    const bool whole = left == 0 && top == 0 && right == image.width && bottom == image.height;
    Image part;
    if (!whole)
        part = crop(image, static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right - left),
                    static_cast<uint32_t>(bottom - top));
    const Image& region = whole ? image : part;
    const uint32_t side = static_cast<uint32_t>(std::lround(wanted * std::max(region.width, region.height)));
    std::vector<TextBox> found = TRY(detect_at(region, std::max<uint32_t>(side, 1)));
    if (whole) return found;
    const auto dx = static_cast<int32_t>(left), dy = static_cast<int32_t>(top);
    for (TextBox& b : found) {
        b.rect.left += dx;
        b.rect.top += dy;
        if (b.points)
            for (Point& p : *b.points) {
                p.x += static_cast<float>(dx);
                p.y += static_cast<float>(dy);
            }
    }
    return found;
}

vexo::Result<std::vector<TextBox>, OcrError> DetModel::detect_at(const Image& image, uint32_t side) const {
    uint32_t w = image.width, h = image.height, m = std::max(w, h);
    uint32_t sw = w, sh = h;
    const Image* input = &image;
    Image scaled;
    if (m > side) {
        double r = static_cast<double>(side) / m;
        sw = round_to_u32(w * r);
        sh = round_to_u32(h * r);
        scaled = resize_lanczos3(image, sw, sh);
        // A side that rounds to nothing is still one pixel wide.
        sw = scaled.width;
        sh = scaled.height;
        input = &scaled;
    }
    Tensor tensor = preprocess_for_det(*input, normalize);
    Tensor out = TRY(session_.run_dynamic(tensor).map_error(OcrError::from_mnn));
    if (out.shape.size() < 4)
        return vexo::err(OcrError::make(OcrError::Kind::Postprocess, "Detection output must have four dimensions"));
    uint32_t mh = static_cast<uint32_t>(out.shape[2]), mw = static_cast<uint32_t>(out.shape[3]);
    size_t n = std::min(out.data.size(), size_t{mw} * mh);
    std::vector<uint8_t> mask(n);
    for (size_t i = 0; i < n; ++i) mask[i] = out.data[i] > mask_threshold ? 255 : 0;
    return extract_boxes_with_unclip(mask.data(), mask.size(), mw, mh, sw, unclip_ratio, sh, w, h, min_box_area);
}

namespace {

// `rgb` is `source` as 8-bit RGB, converted once per image rather than once per box.
Image crop_from(const Image& source, const Image& rgb, const TextBox& e) {
    uint32_t W = source.width, H = source.height;
    if (e.points) {
        const auto& p = *e.points;
        uint32_t cw = std::max(round_to_u32(std::max(distance(p[0], p[1]), distance(p[3], p[2]))), 1u);
        uint32_t ch = std::max(round_to_u32(std::max(distance(p[0], p[3]), distance(p[1], p[2]))), 1u);
        if (cw >= 2 && ch >= 2) {
            cv::Point2f from[4], to[4] = {{0, 0}, {static_cast<float>(cw - 1), 0},
                                          {static_cast<float>(cw - 1), static_cast<float>(ch - 1)}, {0, static_cast<float>(ch - 1)}};
            for (size_t i = 0; i < 4; ++i) from[i] = {p[i].x, p[i].y};
            cv::Mat m = cv::getPerspectiveTransform(from, to);
            bool usable = cv::checkRange(m) && std::abs(cv::determinant(m)) > 1e-12;
            if (usable) {
                cv::Mat src(static_cast<int>(H), static_cast<int>(W), CV_8UC3, const_cast<uint8_t*>(rgb.data.data()));
                Image out = Image::rgb8(cw, ch);
                cv::Mat dst(static_cast<int>(ch), static_cast<int>(cw), CV_8UC3, out.data.data());
                cv::warpPerspective(src, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
                return out;
            }
        }
    }
    uint32_t x = static_cast<uint32_t>(std::max(e.rect.left, 0)), y = static_cast<uint32_t>(std::max(e.rect.top, 0));
    x = std::min(x, W ? W - 1 : 0);
    y = std::min(y, H ? H - 1 : 0);
    uint32_t cw = std::max(1u, std::min(W > x ? W - x : 0, e.rect.width));
    uint32_t ch = std::max(1u, std::min(H > y ? H - y : 0, e.rect.height));
    if (W == 0 || H == 0) return Image::rgb8(1, 1);
    return crop(source, x, y, std::min(cw, W - x), std::min(ch, H - y));
}

// Within about a degree of level.
bool level(const TextBox& b) {
    if (!b.points) return true;
    const auto& p = *b.points;
    const float slack = std::max(2.0f, 0.02f * static_cast<float>(b.rect.width));
    return std::abs(p[0].y - p[1].y) <= slack && std::abs(p[3].y - p[2].y) <= slack;
}

// The row of `rgb` between `from` and `to` (its columns `left` to `right`) with the least ink: the
// fewest pixels unlike the band's commonest shade. Ties go to the one nearest `middle`.
float emptiest_row(const Image& rgb, int64_t left, int64_t right, float from, float to, float middle) {
    const int64_t y0 = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(from)), 0, rgb.height);
    const int64_t y1 = std::clamp<int64_t>(static_cast<int64_t>(std::floor(to)), 0, rgb.height);
    left = std::clamp<int64_t>(left, 0, rgb.width);
    right = std::clamp<int64_t>(right, left, rgb.width);
    if (y1 <= y0 || right <= left) return middle;
    auto shade = [&](int64_t x, int64_t y) {
        const uint8_t* p = rgb.data.data() + (static_cast<size_t>(y) * rgb.width + static_cast<size_t>(x)) * 3;
        return (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
    };
    std::array<uint32_t, 256> histogram{};
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = left; x < right; ++x) ++histogram[static_cast<size_t>(shade(x, y))];
    const int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    float best = middle;
    int64_t least = -1;
    for (int64_t y = y0; y < y1; ++y) {
        int64_t ink = 0;
        for (int64_t x = left; x < right; ++x) ink += std::abs(shade(x, y) - background) > 48;
        const float at = static_cast<float>(y) + 0.5f;
        if (least < 0 || ink < least || (ink == least && std::abs(at - middle) < std::abs(best - middle))) {
            least = ink;
            best = at;
        }
    }
    return best;
}

// Level boxes of neighbouring lines that reach into each other share the rows between them at
// the emptiest row between the two (the midpoint without a picture). Found on an image scaled down for detection, the boxes of dense lines come out up
// to twice their glyphs' height; reaching into the next line's glyphs, the crop's lower part (an
// underscore, a descender) is read against that line's tops. Boxes of one line, or apart, are kept.
void part_overlapping_lines(std::vector<TextBox>& boxes, const Image* rgb = nullptr) {
    std::vector<std::pair<float, float>> span(boxes.size());  // the top and bottom each may keep
    for (size_t i = 0; i < boxes.size(); ++i)
        span[i] = {static_cast<float>(boxes[i].rect.top), static_cast<float>(boxes[i].rect.top) + boxes[i].rect.height};
    for (size_t a = 0; a < boxes.size(); ++a) {
        for (size_t b = 0; b < boxes.size(); ++b) {
            const Rect &A = boxes[a].rect, &B = boxes[b].rect;
            if (a == b || !level(boxes[a]) || !level(boxes[b])) continue;
            const int64_t left = std::max<int64_t>(A.left, B.left);
            const int64_t right = std::min<int64_t>(int64_t{A.left} + A.width, int64_t{B.left} + B.width);
            if (right <= left) continue;
            const float a_top = A.top, a_bottom = a_top + A.height, b_top = B.top, b_bottom = b_top + B.height;
            const float a_mid = (a_top + a_bottom) / 2, b_mid = (b_top + b_bottom) / 2;
            // B lies below A as a line of its own, its top inside A.
            if (b_mid - a_mid < 0.5f * std::min<float>(A.height, B.height) || b_top >= a_bottom) continue;
            float middle = (a_bottom + b_top) / 2;
            if (rgb) middle = emptiest_row(*rgb, left, right, b_top, a_bottom, middle);
            span[a].second = std::min(span[a].second, middle);
            span[b].first = std::max(span[b].first, middle);
        }
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        const float top = std::floor(span[i].first), bottom = std::ceil(span[i].second);
        if (bottom - top < 2 || (top <= boxes[i].rect.top && bottom >= boxes[i].rect.top + boxes[i].rect.height)) continue;
        if (boxes[i].points)
            for (Point& p : *boxes[i].points) p.y = std::clamp(p.y, top, bottom - 1);
        boxes[i].rect.top = static_cast<int32_t>(top);
        boxes[i].rect.height = static_cast<uint32_t>(bottom - top);
    }
}

}  // namespace

// Level boxes of one row that touch or overlap side by side become one. The detector breaks a line
// of small text at its wider spaces (the columns of a listing) into pieces that reach into each
// other; their crops share the glyphs at their ends, and each reads them again ("Mar 2 20" for
// "Mar 20"). Pieces apart are read apart: a recognizer reads a Latin name beside a CJK phrase
// better alone.
void join_pieces_of_rows(std::vector<TextBox>& boxes) {
    // The joined box of A and B (B starting at or right of A), if they are pieces of one row.
    auto joined_of = [](const TextBox& a, const TextBox& b) -> std::optional<TextBox> {
        if (!level(a) || !level(b)) return std::nullopt;
        const Rect &A = a.rect, &B = b.rect;
        if (B.left < A.left) return std::nullopt;
        const int64_t a_bottom = int64_t{A.top} + A.height, b_bottom = int64_t{B.top} + B.height;
        const int64_t shared = std::min(a_bottom, b_bottom) - std::max<int64_t>(A.top, B.top);
        const int64_t lower = std::min(A.height, B.height), higher = std::max(A.height, B.height);
        // One row: most of each other's height, and much the same height.
        if (shared * 10 < lower * 8 || higher * 4 > lower * 5) return std::nullopt;
        const int64_t gap = int64_t{B.left} - (int64_t{A.left} + A.width);
        if (gap > 0) return std::nullopt;
        const int64_t left = A.left, top = std::min(A.top, B.top);
        const int64_t right = std::max(int64_t{A.left} + A.width, int64_t{B.left} + B.width);
        const int64_t bottom = std::max(a_bottom, b_bottom);
        TextBox merged;
        merged.rect = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<uint32_t>(right - left),
                       static_cast<uint32_t>(bottom - top)};
        const float l = static_cast<float>(left), t = static_cast<float>(top);
        const float r = static_cast<float>(right - 1), d = static_cast<float>(bottom - 1);
        merged.points = std::array<Point, 4>{Point{l, t}, Point{r, t}, Point{r, d}, Point{l, d}};
        merged.score = std::min(a.score, b.score);
        return merged;
    };
    // Passes until one joins nothing; within a pass a grown box is checked against all others again
    // at once, so a dense screen does not start over from its first box after every join.
    for (bool any = true; any;) {
        any = false;
        for (size_t a = 0; a < boxes.size(); ++a) {
            for (size_t b = 0; b < boxes.size();) {
                std::optional<TextBox> merged;
                if (a != b) merged = joined_of(boxes[a], boxes[b]);
                if (!merged) {
                    ++b;
                    continue;
                }
                boxes[a] = *merged;
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
                if (b < a) --a;
                any = true;
                b = 0;
            }
        }
    }
}


// Level boxes that hold two text rows or more (the detector joins dense lines on a picture scaled
// down for it) cut at the rows by the row projection: one box a row, from the emptiest row between
// it and the row above to the one between it and the row below, its crop padded no further.
std::vector<RowLimits> fit_boxes_to_rows(std::vector<TextBox>& boxes, const Image& rgb) {
    std::vector<TextBox> out;
    std::vector<RowLimits> limits;
    auto shade = [&](int64_t x, int64_t y) {
        const uint8_t* p = rgb.data.data() + (static_cast<size_t>(y) * rgb.width + static_cast<size_t>(x)) * 3;
        return (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
    };
    for (const TextBox& box : boxes) {
        const Rect& r = box.rect;
        const int64_t left = std::clamp<int64_t>(r.left, 0, rgb.width);
        const int64_t right = std::clamp<int64_t>(int64_t{r.left} + r.width, left, rgb.width);
        const int64_t top = std::clamp<int64_t>(r.top, 0, rgb.height);
        const int64_t bottom = std::clamp<int64_t>(int64_t{r.top} + r.height, top, rgb.height);
        if (!level(box) || bottom - top < 8 || right - left < 8) {
            out.push_back(box);
            limits.push_back({});
            continue;
        }
        std::array<uint32_t, 256> histogram{};
        for (int64_t y = top; y < bottom; ++y)
            for (int64_t x = left; x < right; ++x) ++histogram[static_cast<size_t>(shade(x, y))];
        const int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
        // Each row's ink; the cores of text rows are the runs of rows with a quarter of the most ink
        // at least (the x-height band), a row's gap inside them closed.
        std::vector<int64_t> ink(static_cast<size_t>(bottom - top), 0);
        for (int64_t y = top; y < bottom; ++y)
            for (int64_t x = left; x < right; ++x)
                ink[static_cast<size_t>(y - top)] += std::abs(shade(x, y) - background) > 48;
        const int64_t most = *std::max_element(ink.begin(), ink.end());
        std::vector<std::pair<int64_t, int64_t>> runs;
        for (int64_t y = top; y < bottom; ++y) {
            if (most == 0 || 4 * ink[static_cast<size_t>(y - top)] < most) continue;
            if (!runs.empty() && y - runs.back().second <= 1) runs.back().second = y + 1;
            else runs.push_back({y, y + 1});
        }
        // Cores of less than half the tallest one's height are an underscore, or the ends of the
        // neighbours' glyphs: part of the row next to them.
        int64_t tallest = 0;
        for (const auto& [a, b] : runs) tallest = std::max(tallest, b - a);
        std::erase_if(runs, [&](const auto& run) { return 2 * (run.second - run.first) < tallest; });
        // One row, or none told apart (a picture, a gradient): the box as it was.
        if (runs.size() < 2 || tallest < 3) {
            out.push_back(box);
            limits.push_back({});
            continue;
        }
        // Between two cores, the row of least ink.
        auto cut = [&](size_t k) {
            int64_t at = runs[k].second;
            for (int64_t y = runs[k].second; y < runs[k + 1].first; ++y)
                if (ink[static_cast<size_t>(y - top)] < ink[static_cast<size_t>(at - top)]) at = y;
            return at;
        };
        for (size_t k = 0; k < runs.size(); ++k) {
            RowLimits lim;
            int64_t t = top, d = bottom;
            if (k > 0) lim.top = static_cast<float>(t = cut(k - 1));
            if (k + 1 < runs.size()) lim.bottom = static_cast<float>(d = cut(k) + 1);
            TextBox row = box;
            const float l = static_cast<float>(left), rr = static_cast<float>(right);
            row.points = std::array<Point, 4>{Point{l, static_cast<float>(t)}, Point{rr, static_cast<float>(t)},
                                              Point{rr, static_cast<float>(d)}, Point{l, static_cast<float>(d)}};
            row.rect.top = static_cast<int32_t>(t);
            row.rect.height = static_cast<uint32_t>(std::max<int64_t>(d - t, 2));
            out.push_back(row);
            limits.push_back(lim);
        }
    }
    boxes = std::move(out);
    return limits;
}

namespace {

const Image& as_rgb8(const Image& image, Image& converted) {
    if (image.channels == 3 && image.sample == SampleType::U8) return image;
    converted = to_rgb8(image);
    return converted;
}

}  // namespace

Image crop_text_box(const Image& source, const TextBox& e) {
    Image converted;
    return crop_from(source, as_rgb8(source, converted), e);
}

vexo::Result<std::vector<std::pair<Image, TextBox>>, OcrError> DetModel::detect_and_crop(const Image& image) const {
    std::vector<TextBox> boxes = TRY(detect(image));
    join_pieces_of_rows(boxes);
    Image converted;
    const Image& rgb = as_rgb8(image, converted);
    part_overlapping_lines(boxes, &rgb);
    const std::vector<RowLimits> limits = fit_boxes_to_rows(boxes, rgb);
    std::vector<std::pair<Image, TextBox>> out;
    out.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        TextBox e = TextBox::expand(boxes[i], box_padding, image.width, image.height);
        const RowLimits& lim = limits[i];
        const float top = std::max(lim.top, static_cast<float>(e.rect.top));
        const float bottom = std::min(lim.bottom, static_cast<float>(e.rect.top) + e.rect.height);
        if (bottom - top >= 2 && (top > e.rect.top || bottom < e.rect.top + e.rect.height)) {
            const int32_t t = static_cast<int32_t>(std::ceil(top)), d = static_cast<int32_t>(std::floor(bottom));
            if (e.points)
                for (Point& p : *e.points) p.y = std::clamp(p.y, static_cast<float>(t), static_cast<float>(d - 1));
            e.rect.top = t;
            e.rect.height = static_cast<uint32_t>(std::max(d - t, 2));
        }
        out.emplace_back(crop_from(image, rgb, e), e);
    }
    return out;
}

}  // namespace quillet
