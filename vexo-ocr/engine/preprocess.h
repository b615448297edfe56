// Image preparation shared by the networks: Lanczos3 resampling, crops, and the normalised
// [batch, channel, height, width] input tensors of detection and recognition.
#pragma once

#include "vexo-ocr/engine/error.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/mnn.h"

namespace quillet {

// Lanczos3 (windowed sinc, a = 3) resampling to exactly width × height; sizes of 0 count as 1.
// RGB and RGBA stay as they are (alpha takes part in the filter); any other layout becomes RGB first.
Image resize_lanczos3(const Image& image, uint32_t width, uint32_t height);
// Rectangular crop in the source's own pixel layout (the rectangle must lie inside the image).
Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// [1, 3, H32, W32]: RGB channels normalised at the top-left, the padding to multiples of 32 zero.
Tensor preprocess_for_det(const Image& image, const NormalizeParams& normalize);
// Rounds half away from zero and saturates to u32 (negative and NaN give 0).
uint32_t round_to_u32(double value);
// Rounded width of a crop scaled to the target height (double precision, halves away from zero).
uint32_t scaled_width(uint32_t width, uint32_t height, uint32_t target_height);
// [1, 3, target height, scaled width] in RGB order.
Tensor preprocess_for_rec(const Image& image, uint32_t target_height, const NormalizeParams& normalize);
// [N, 3, target height, widest scaled width]; every crop at the left of its slot, the rest zero.
vexo::Result<Tensor, OcrError> preprocess_batch_for_rec(const std::vector<const Image*>& images,
                                                        uint32_t target_height, const NormalizeParams& normalize);

}  // namespace quillet
