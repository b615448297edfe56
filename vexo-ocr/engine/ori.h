// Orientation classification: whether a page (or line) is upright or turned by a multiple of 90
// degrees, from one classifier run; the engine turns the image back before detection.
#pragma once

#include "vexo-ocr/engine/error.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/mnn.h"

#include <filesystem>
#include <vector>

namespace quillet {

struct OrientationResult {
    std::vector<float> probabilities;
    size_t class_index = 0;
    int32_t angle = 0;
    float score = 0.0f;
};

class OriModel {
public:
    static vexo::Result<OriModel, OcrError> from_file(const std::filesystem::path& model, const SessionOptions& options);
    explicit OriModel(InferenceEngine session) : session_(std::move(session)) {}

    std::vector<int32_t> angles{0, 90, 180, 270};
    uint32_t input_height = 224;
    uint32_t input_width = 224;
    uint32_t resize_short = 256;
    bool keep_aspect = false;
    NormalizeParams normalize = NormalizeParams::imagenet();  // tensor channels blue, green, red

    vexo::Result<OrientationResult, OcrError> classify(const Image& image) const;
    // The image as the network sees it, before normalisation (exposed for tests of the geometry).
    Image prepare(const Image& image) const;
    // Softmax, class choice and angle mapping of raw class scores.
    vexo::Result<OrientationResult, OcrError> interpret(const Tensor& output) const;

private:
    InferenceEngine session_;
};

// Turns an image by a = angle mod 360: 90 a quarter turn counter-clockwise, 180 a half turn, 270 a
// quarter turn clockwise; other values copy the image. The result is 8-bit RGB.
Image rotate_image(const Image& image, int32_t angle);

}  // namespace quillet
