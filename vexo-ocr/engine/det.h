// Text detection: the segmentation network's probability map, thresholded and turned into text boxes,
// and each box cut out of the source image (straightened by a perspective warp) for recognition.
#pragma once

#include "vexo-ocr/engine/error.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/mnn.h"
#include "vexo-ocr/engine/postprocess.h"

#include <utility>

namespace quillet {

class DetModel {
public:
    explicit DetModel(InferenceEngine session) : session_(std::move(session)) {}

    uint32_t max_side = 960;
    float mask_threshold = 0.3f;
    float unclip_ratio = 1.5f;
    uint32_t min_box_area = 16;
    uint32_t box_padding = 5;
    NormalizeParams normalize = NormalizeParams::imagenet();

    // The text boxes of `image`, found at a scale whose longest side is `max_side`, or again at a
    // larger one when the text is small for it.
    vexo::Result<std::vector<TextBox>, OcrError> detect(const Image& image) const;
    vexo::Result<std::vector<std::pair<Image, TextBox>>, OcrError> detect_and_crop(const Image& image) const;

private:
    vexo::Result<std::vector<TextBox>, OcrError> detect_at(const Image& image, uint32_t side) const;

    InferenceEngine session_;
};

// The crop of one enlarged box: a perspective-straightened RGB image, or the axis-aligned part of the
// source when the box has no usable corners.
Image crop_text_box(const Image& source, const TextBox& expanded);

}  // namespace quillet
