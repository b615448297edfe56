/*
 * Finds which way an image is turned and can turn it back. classify fits the image to the
 * network's input with prepare, writes it as a normalised planar tensor, runs the session and
 * passes the raw scores to interpret, which picks a class and its angle. rotate_image stands apart
 * and needs no model. The public settings of OriModel are read on each call, so they must match
 * the loaded network before classify runs.
 */
#include "vexo-ocr/engine/ori.h"

#include "vexo-ocr/engine/preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillet {

vexo::Result<OriModel, OcrError> OriModel::from_file(const std::filesystem::path& model, const SessionOptions& options) {
    return OriModel(TRY(InferenceEngine::from_file(model, options).map_error(OcrError::from_mnn)));
}

Image OriModel::prepare(const Image& image) const {
    float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
    if (keep_aspect) {
        // Height is fixed and width follows the aspect ratio, at most input_width: at the default
        // 224, an image 100 wide and 200 high becomes 112 by 224. The floor of 1 on h avoids
        // dividing by zero.
        uint32_t width = round_to_u32(static_cast<float>(input_height) * (w / std::max(h, 1.0f)));
        width = std::min(std::max(width, 1u), input_width);
        return resize_lanczos3(image, width, input_height);
    }
    // The short side is brought to resize_short, then the centre is cut out: 400x300 scales by
    // 256/300 to 341x256, and the 224x224 crop starts at (58, 16).
    float scale = static_cast<float>(resize_short) / std::max(std::min(w, h), 1.0f);
    uint32_t nw = std::max(round_to_u32(w * scale), 1u), nh = std::max(round_to_u32(h * scale), 1u);
    Image scaled = resize_lanczos3(image, nw, nh);
    if (nw >= input_width && nh >= input_height)
        return crop(scaled, (nw - input_width) / 2, (nh - input_height) / 2, input_width, input_height);
    // Taken when resize_short leaves a side smaller than the input; the image is then stretched to
    // fit, since a crop would reach outside it.
    return resize_lanczos3(scaled, input_width, input_height);
}

vexo::Result<OrientationResult, OcrError> OriModel::classify(const Image& image) const {
    if (input_height == 0 || input_width == 0)
        return vexo::err(OcrError::make(OcrError::Kind::Preprocess, "Target size must be greater than zero"));
    Image rgb = to_rgb8(prepare(image));
    // With keep_aspect the image may be narrower than the input; the columns to its right keep
    // this zero, which is not passed through normalisation.
    Tensor input = Tensor::zeros({1, 3, input_height, input_width});
    size_t plane = size_t{input_height} * input_width;
    uint32_t rows = std::min(input_height, rgb.height), cols = std::min(input_width, rgb.width);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) {
            const uint8_t* p = rgb.data.data() + (size_t{y} * rgb.width + x) * 3;
            size_t at = size_t{y} * input_width + x;
            // Tensor channel 0 is blue.
            for (size_t c = 0; c < 3; ++c) input.data[c * plane + at] = normalize.apply(p[2 - c], c);
        }
    Tensor out = TRY(session_.run_dynamic(input).map_error(OcrError::from_mnn));
    return interpret(out);
}

vexo::Result<OrientationResult, OcrError> OriModel::interpret(const Tensor& output) const {
    auto post = [](const char* text) { return vexo::err(OcrError::make(OcrError::Kind::Postprocess, text)); };
    if (output.shape.empty()) return post("Orientation model output shape is empty");
    size_t classes = output.shape.back();
    if (classes == 0) return post("Orientation model output classes is zero");
    if (output.data.empty()) return post("Orientation model output data is empty");
    if (output.data.size() < classes) return post("Orientation model output data size mismatch");
    float m = -std::numeric_limits<float>::infinity();
    // Skips NaN so that it cannot become the reference maximum.
    for (size_t i = 0; i < classes; ++i)
        if (!std::isnan(output.data[i])) m = std::max(m, output.data[i]);
    OrientationResult r;
    float sum = 0;
    for (size_t i = 0; i < classes; ++i) {
        // Subtracting the maximum makes the largest term exp(0) = 1, so big scores cannot
        // overflow: 1000 and 998 give 1 and 0.135, then 0.881 and 0.119 after division.
        r.probabilities.push_back(std::exp(output.data[i] - m));
        sum += r.probabilities.back();
    }
    for (float& p : r.probabilities) p /= sum;
    // With >=, the later of two equal classes wins.
    for (size_t i = 1; i < classes; ++i)
        if (r.probabilities[i] >= r.probabilities[r.class_index]) r.class_index = i;
    r.score = r.probabilities[r.class_index];
    // The table applies only when its length matches the class count. A two-class network with the
    // default four angles therefore gets 0 or 180 from the next branch.
    if (angles.size() == classes) r.angle = angles[r.class_index];
    else if (classes == 2) r.angle = r.class_index == 0 ? 0 : 180;
    else if (classes == 4) r.angle = static_cast<int32_t>(r.class_index) * 90;
    else r.angle = static_cast<int32_t>(r.class_index);
    return r;
}

Image rotate_image(const Image& image, int32_t angle) {
    Image src = to_rgb8(image);
    // The remainder keeps the sign of angle, so 360 is added: -90 becomes 270, and 450 becomes 90.
    int32_t a = ((angle % 360) + 360) % 360;
    uint32_t W = src.width, H = src.height;
    if (a != 90 && a != 180 && a != 270) return src;
    Image out = a == 180 ? Image::rgb8(W, H) : Image::rgb8(H, W);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            // Works backwards from each output pixel to its source. For a 3x2 image turned by 90,
            // output (0, 0) reads source (2, 0), so the top-right corner moves to the top left.
            uint32_t sx, sy;
            if (a == 90) sx = W - 1 - y, sy = x;
            else if (a == 180) sx = W - 1 - x, sy = H - 1 - y;
            else sx = y, sy = H - 1 - x;
            std::memcpy(out.data.data() + (size_t{y} * out.width + x) * 3, src.data.data() + (size_t{sy} * W + sx) * 3, 3);
        }
    return out;
}

}  // namespace quillet
