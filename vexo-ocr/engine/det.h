// Text detection: the segmentation network's probability map, thresholded and turned into text boxes,
// and each box cut out of the source image (straightened by a perspective warp) for recognition.
#pragma once

#include "vexo-ocr/engine/error.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/mnn.h"
#include "vexo-ocr/engine/postprocess.h"

#include <utility>
#include <vector>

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

// Level boxes of one row that touch or overlap side by side joined into one.
void join_pieces_of_rows(std::vector<TextBox>& boxes);

// The rows a box may reach once padded: the box's own text row and half the gaps to the rows of
// ink above and below it inside the detector's box.
struct RowLimits {
    float top = -1e9f, bottom = 1e9f;
};

// Level boxes that hold two text rows or more cut at the rows by the row projection of `rgb` (8-bit
// RGB), one box a row; the limits of each box in the order they now have.
std::vector<RowLimits> fit_boxes_to_rows(std::vector<TextBox>& boxes, const Image& rgb);

// The crop of one enlarged box: a perspective-straightened RGB image, or the axis-aligned part of the
// source when the box has no usable corners.
Image crop_text_box(const Image& source, const TextBox& expanded);

}  // namespace quillet
