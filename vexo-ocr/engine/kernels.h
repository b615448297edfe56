// The operators of the executor that oneDNN does not run, written plainly over our own tensor type.
// Element-wise work keeps a channels-last input channels-last; the others read the standard layout.
#pragma once

#include "vexo-ocr/engine/tensor.h"

#include <array>
#include <optional>
#include <vector>

namespace quillet::graph::kernels {

enum class Binary { Add, Sub, Mul, Div, Pow };
enum class Unary { Relu, Sigmoid, Sqrt, HardSwish };

// Numpy broadcasting. f32 with f32 stays f32; other types compute in f64 and take the first input's
// type (integer division truncates).
Value binary(Binary op, const Value& a, const Value& b);
// x op k, or k op x when `k_first`, for f32 x.
Value binary_scalar(Binary op, const Value& x, float k, bool k_first);

Value unary(Unary op, const Value& x);
Value hard_sigmoid(const Value& x, float alpha, float beta);
Value clip(const Value& x, std::optional<float> lo, std::optional<float> hi);
// y[c] = x[c] · scale[c] + shift[c] over axis 1.
Value channel_affine(const Value& x, const std::vector<float>& scale, const std::vector<float>& shift);
Value global_average_pool(const Value& x);

struct Pool {
    bool max = true;
    std::array<int64_t, 2> kernel{1, 1}, strides{1, 1}, pads{0, 0}, dilations{1, 1};
    bool ceil_mode = false, include_pad = false;
};
Value pool(const Value& x, const Pool& p);

Value concat(const std::vector<Value>& parts, int64_t axis);  // axis already normalised
Value matmul(const Value& a, const Value& b);
Value reduce_mean(const Value& x, const std::vector<int64_t>& axes, bool keep);  // sorted, normalised
Value slice(const Value& x, const std::vector<int64_t>& starts, const std::vector<int64_t>& ends,
            const std::optional<std::vector<int64_t>>& axes, const std::optional<std::vector<int64_t>>& steps);
Value softmax(const Value& x, int64_t axis);  // normalised axis
Value transpose(const Value& x, const std::vector<int64_t>& perm);

// Two-dimensional resampling of [N, C, H, W]. Nearest: source = floor(dst · in / out), or dst / scale
// when a scale is given. Linear: corners aligned, or half-pixel centres clamped at the first sample.
Value resize(const Value& x, int64_t out_h, int64_t out_w, bool nearest, bool align_corners, std::optional<double> scale_h,
             std::optional<double> scale_w);

}  // namespace quillet::graph::kernels
