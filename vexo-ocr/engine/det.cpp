#include "vexo-ocr/engine/det.h"

#include "vexo-ocr/engine/preprocess.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quillet {

namespace {

float distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

vexo::Result<std::vector<TextBox>, OcrError> DetModel::detect(const Image& image) const {
    uint32_t w = image.width, h = image.height, m = std::max(w, h);
    uint32_t sw = w, sh = h;
    const Image* input = &image;
    Image scaled;
    if (m > max_side) {
        double r = static_cast<double>(max_side) / m;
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

// Level boxes of neighbouring lines that reach into each other share the rows between them at
// their midpoint. Found on an image scaled down for detection, the boxes of dense lines come out up
// to twice their glyphs' height; reaching into the next line's glyphs, the crop's lower part (an
// underscore, a descender) is read against that line's tops. Boxes of one line, or apart, are kept.
void part_overlapping_lines(std::vector<TextBox>& boxes) {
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
            const float middle = (a_bottom + b_top) / 2;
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
    part_overlapping_lines(boxes);
    std::vector<std::pair<Image, TextBox>> out;
    out.reserve(boxes.size());
    Image converted;
    const Image& rgb = as_rgb8(image, converted);
    for (const TextBox& box : boxes) {
        TextBox e = TextBox::expand(box, box_padding, image.width, image.height);
        out.emplace_back(crop_from(image, rgb, e), e);
    }
    return out;
}

}  // namespace quillet
