/*
 * Computes tensor operators on Value operands: elementwise arithmetic, pooling, concatenation,
 * matrix products, reductions, slicing, transposition and resizing. A kernel typically brings its
 * operands to one type and memory layout, allocates the result and then loops over raw pointers;
 * channels-last activations keep their layout where a loop for it exists. broadcast_walk is the
 * index engine shared by broadcasting, reduce_mean, slice and transpose, which differ in the
 * strides they hand it. Some results are written into an input that reports overwritable(), so
 * those loops must read what they need before writing. Code after a call to fail() relies on it
 * not returning.
 */
#include "vexo-ocr/engine/kernels.h"

#include "vexo-ocr/engine/dnn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace quillet::graph::kernels {

namespace {

// Chunk size for parallel_chunks, counted in single elements. Kernels whose work unit is a pixel
// or a row divide it by the elements per unit and add 1 so that it stays above zero: 64 channels
// give 32768 / 64 + 1 = 513 pixels.
constexpr int64_t kGrain = 1 << 15;

// f(begin, end) over the flat elements of a large value on the pool.
template <class F>
void chunked(int64_t n, F&& f) {
    dnn::parallel_chunks(n, kGrain, [&](int64_t b, int64_t e) { f(b, e); });
}

// An f32 value shaped and laid out like x, filled with f(x[i]); written over x when x is read for the
// last time.
template <class F>
Value map_f32(const Value& x, F f) {
    if (x.type() != DType::F32) fail("operator needs an f32 input");
    // Each output element depends on the input element at the same index alone, so writing over x
    // gives the same result in whatever order the chunks run. Keeping x's layout lets the loop
    // ignore which layout it is.
    Value y = x.overwritable() ? x : Value::empty(DType::F32, x.shape(), x.channels_last());
    const float* s = x.data<float>();
    float* d = y.data<float>();
    chunked(x.numel(), [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) d[i] = f(s[i]);
    });
    return y;
}

// Row-major strides counted in elements, not bytes: {2, 3, 4} gives {12, 4, 1}. An empty shape
// gives an empty vector.
std::vector<int64_t> strides_of(const std::vector<int64_t>& shape) {
    std::vector<int64_t> s(shape.size(), 1);
    for (size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
    return s;
}

// Calls f(out_index, a_index, b_index) for every element of the broadcast shape, walking the last
// axis in the inner loop.
template <class F>
void broadcast_walk(const std::vector<int64_t>& out, const std::vector<int64_t>& sa, const std::vector<int64_t>& sb, F&& f) {
    // f is called once per run along the last axis, not once per element. It receives the flat
    // output start, the starts in a and b, the run length, and the steps of a and b within the
    // run. The steps may be zero for a stretched axis, or negative when slice walks backwards.
    size_t r = out.size();
    int64_t n = 1;
    for (int64_t d : out) n *= d;
    // Besides saving work, this keeps a last axis of length 0 away from the loop below, which
    // advances by that length and would not end.
    if (n == 0) return;
    if (r == 0) {
        // A scalar has no last axis, so it is passed on as a single run of one element.
        f(0, 0, 0, 1, 0, 0);
        return;
    }
    int64_t inner = out[r - 1], ia = sa[r - 1], ib = sb[r - 1];
    std::vector<int64_t> idx(r, 0);
    int64_t oa = 0, ob = 0;
    for (int64_t o = 0; o < n; o += inner) {
        f(o, oa, ob, inner, ia, ib);
        // Works like an odometer over the axes before the last one. When an axis is used up, its
        // whole advance is taken back and the carry moves one axis outward. With out {2, 2, 3},
        // the second run ends axis 1: 2 × sa[1] is subtracted, then sa[0] is added.
        for (size_t d = r - 1; d-- > 0;) {
            oa += sa[d], ob += sb[d];
            if (++idx[d] < out[d]) break;
            oa -= sa[d] * out[d], ob -= sb[d] * out[d];
            idx[d] = 0;
        }
    }
}

// Callers using with_op pass an integral_constant, which converts to a constant Binary, so the
// switch can be resolved when the loop is compiled.
inline float apply(Binary op, float a, float b) {
    switch (op) {
    case Binary::Add: return a + b;
    case Binary::Sub: return a - b;
    case Binary::Mul: return a * b;
    case Binary::Div: return a / b;
    case Binary::Pow: return std::pow(a, b);
    }
    return 0;
}

// Handles operand types other than a pair of f32 values, with both sides already widened to
// double. integral says that both operands were integers before widening, which changes the
// meaning of division.
double apply_general(Binary op, double a, double b, bool integral) {
    switch (op) {
    case Binary::Add: return a + b;
    case Binary::Sub: return a - b;
    case Binary::Mul: return a * b;
    case Binary::Div:
        if (integral) {
            // In doubles this division would quietly give infinity or NaN, neither of which can be
            // cast back to an integer.
            if (b == 0) fail("integer division by zero");
            // Rounds toward zero as C++ integer division does: -7 / 2 is -3.5 and becomes -3.
            return std::trunc(a / b);
        }
        return a / b;
    case Binary::Pow: return std::pow(a, b);
    }
    return 0;
}

// f(std::integral_constant<Binary, op>) with the operator fixed at compile time, so the loops in f
// are vectorised for it.
template <class F>
void with_op(Binary op, F&& f) {
    // The run-time choice is made once per call to with_op, outside the element loops. f must be
    // generic, since each case passes it a different type.
    switch (op) {
    case Binary::Add: f(std::integral_constant<Binary, Binary::Add>()); break;
    case Binary::Sub: f(std::integral_constant<Binary, Binary::Sub>()); break;
    case Binary::Mul: f(std::integral_constant<Binary, Binary::Mul>()); break;
    case Binary::Div: f(std::integral_constant<Binary, Binary::Div>()); break;
    case Binary::Pow: f(std::integral_constant<Binary, Binary::Pow>()); break;
    }
}

// d may be the same buffer as a or b, because both operands are read at an index before that index
// is written.
void flat_op(Binary op, const float* a, const float* b, float* d, int64_t n) {
    with_op(op, [&](auto o) {
        for (int64_t i = 0; i < n; ++i) d[i] = apply(o, a[i], b[i]);
    });
}

// Shapes are aligned at their last axis and missing leading axes count as 1: {4, 1, 3} with {5, 3}
// gives {4, 5, 3}. A length of 1 takes the other side's length even when that is 0, so 1 against 0
// gives an empty axis.
std::vector<int64_t> broadcast_shape(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    size_t r = std::max(a.size(), b.size());
    std::vector<int64_t> out(r);
    for (size_t i = 0; i < r; ++i) {
        int64_t da = i + a.size() >= r ? a[i + a.size() - r] : 1;
        int64_t db = i + b.size() >= r ? b[i + b.size() - r] : 1;
        if (da != db && da != 1 && db != 1) fail(fmt::format("shapes do not broadcast ({} against {})", da, db));
        out[i] = da == 1 ? db : da;
    }
    return out;
}

// Strides of `shape` seen through the broadcast shape `out` (0 along stretched axes).
std::vector<int64_t> broadcast_strides(const std::vector<int64_t>& shape, const std::vector<int64_t>& out) {
    // The shape {5, 1} seen through {4, 5, 3} has strides {0, 1, 0}: axis 0 is missing and axis 2
    // is stretched. out must have at least as many axes as shape, since the offset below is an
    // unsigned difference.
    std::vector<int64_t> own = strides_of(shape), s(out.size(), 0);
    size_t off = out.size() - shape.size();
    for (size_t i = 0; i < shape.size(); ++i) s[i + off] = shape[i] == 1 ? 0 : own[i];
    return s;
}

// out = f(a, b) under numpy broadcasting, both standard layout and of type T; written over a when
// `over_a` (a read for the last time) and a already has the result's shape and type.
template <class T, class F>
Value broadcast(const Value& a, const Value& b, DType type, F f, bool over_a = false) {
    // type must be the DType that matches T, because the buffers are read and written through T
    // pointers.
    std::vector<int64_t> out = broadcast_shape(a.shape(), b.shape());
    // The shape test matters for reuse: if a were stretched, one of its elements would feed
    // several outputs and could be overwritten before its last read. With equal shapes each
    // element is read exactly at the index being written.
    Value y = over_a && a.shape() == out && a.type() == type ? a : Value::empty(type, out);
    const T *as = a.data<T>(), *bs = b.data<T>();
    T* d = y.data<T>();
    broadcast_walk(out, broadcast_strides(a.shape(), out), broadcast_strides(b.shape(), out),
                   [&](int64_t o, int64_t oa, int64_t ob, int64_t n, int64_t ia, int64_t ib) {
                       for (int64_t i = 0; i < n; ++i) d[o + i] = f(as[oa + i * ia], bs[ob + i * ib]);
                   });
    return y;
}

// Per-channel operand of a rank-4 activation: shape [1 or N, C, 1, 1] or [C, 1, 1].
bool is_channel_vector(const Value& k, const Value& x) {
    // dim(1) is the channel count in either memory layout, as dimensions keep the N, C, H, W
    // order. A rank-3 operand lines up with the last three axes and is therefore shared by the
    // whole batch.
    const auto& s = k.shape();
    if (s.size() == 4) return (s[0] == 1 || s[0] == x.dim(0)) && s[1] == x.dim(1) && s[2] == 1 && s[3] == 1;
    if (s.size() == 3) return s[0] == x.dim(1) && s[1] == 1 && s[2] == 1;
    return false;
}

}  // namespace

// The operator is chosen once, outside the loop. k_first puts the constant on the left, which
// matters for Sub, Div and Pow: Sub with k = 1 computes 1 - v instead of v - 1. Add and Mul
// commute and ignore it.
Value binary_scalar(Binary op, const Value& x, float k, bool k_first) {
    switch (op) {
    case Binary::Add: return map_f32(x, [k](float v) { return v + k; });
    case Binary::Mul: return map_f32(x, [k](float v) { return v * k; });
    case Binary::Sub: return k_first ? map_f32(x, [k](float v) { return k - v; }) : map_f32(x, [k](float v) { return v - k; });
    case Binary::Div: return k_first ? map_f32(x, [k](float v) { return k / v; }) : map_f32(x, [k](float v) { return v / k; });
    case Binary::Pow:
        return k_first ? map_f32(x, [k](float v) { return std::pow(k, v); }) : map_f32(x, [k](float v) { return std::pow(v, k); });
    }
    return x;
}

// Tries the specialised f32 paths first: equal shapes, then a per-channel operand, then general
// f32 broadcasting in standard layout. Other type combinations are computed in double and cast to
// the result type at the end.
Value binary(Binary op, const Value& a_in, const Value& b_in) {
    if (a_in.type() == DType::F32 && b_in.type() == DType::F32) {
        // Same shape: element by element in a common layout.
        if (a_in.shape() == b_in.shape()) {
            // One channels-last operand is enough to make the result channels-last; the other
            // operand is then converted, so that equal flat indices mean the same element.
            bool cl = a_in.channels_last() || b_in.channels_last();
            // An input read for the last time, already in the common layout, takes the result.
            const Value* over = a_in.overwritable() && a_in.channels_last() == cl   ? &a_in
                                : b_in.overwritable() && b_in.channels_last() == cl ? &b_in
                                                                                  : nullptr;
            Value y = over ? *over : Value::empty(DType::F32, a_in.shape(), cl);
            Value a = cl ? a_in.to_channels_last() : a_in, b = cl ? b_in.to_channels_last() : b_in;
            // All three buffers share one layout here, so a chunk is just an offset into each. y
            // may be one of the operands, which flat_op allows.
            chunked(a.numel(), [&](int64_t s, int64_t e) { flat_op(op, a.data<float>() + s, b.data<float>() + s, y.data<float>() + s, e - s); });
            return y;
        }
        // A channels-last activation with one value per channel (squeeze-and-excitation scales).
        for (int side = 0; side < 2; ++side) {
            // Side 0 treats a as the activation and b as the channel values; side 1 swaps the
            // roles. If neither fits, control falls through to the general broadcast.
            const Value& x = side == 0 ? a_in : b_in;
            const Value& k = side == 0 ? b_in : a_in;
            if (!x.channels_last() || !is_channel_vector(k, x)) continue;
            int64_t n = x.dim(0), c = x.dim(1), hw = x.dim(2) * x.dim(3);
            // A rank-4 operand with N rows holds a separate channel vector for each image: for
            // shape {8, 64, 1, 1}, image 3 reads from offset 192. Otherwise one vector serves the
            // whole batch.
            bool per_image = k.rank() == 4 && k.dim(0) == n && n > 1;
            Value y = x.overwritable() ? x : Value::empty(DType::F32, x.shape(), true);
            const float* xs = x.data<float>();
            // Height and width are 1, so both layouts hold k's values in the same order and no
            // conversion is needed.
            const float* ks = k.data<float>();
            float* d = y.data<float>();
            for (int64_t i = 0; i < n; ++i) {
                const float* kv = ks + (per_image ? i * c : 0);
                // The unit of work is a pixel of c channels, so the grain is divided by c.
                dnn::parallel_chunks(hw, kGrain / std::max<int64_t>(c, 1) + 1, [&](int64_t b, int64_t e) {
                    with_op(op, [&](auto o) {
                        for (int64_t p = b; p < e; ++p) {
                            const float* xp = xs + (i * hw + p) * c;
                            float* dp = d + (i * hw + p) * c;
                            // The swapped roles must not swap the operands: a stays on the left,
                            // otherwise Sub, Div and Pow would give a different result.
                            if (side == 0)
                                for (int64_t j = 0; j < c; ++j) dp[j] = apply(o, xp[j], kv[j]);
                            else
                                for (int64_t j = 0; j < c; ++j) dp[j] = apply(o, kv[j], xp[j]);
                        }
                    });
                });
            }
            return y;
        }
        // Permission to overwrite concerns a_in's own buffer, so it is passed on only when a_in
        // already has the standard layout that broadcast works in.
        const bool over_a = a_in.overwritable() && !a_in.channels_last();
        return broadcast<float>(a_in.standard(), b_in.standard(), DType::F32, [op](float x, float k) { return apply(op, x, k); },
                                over_a);
    }
    // Shape arithmetic and mixed types.
    DType type = a_in.type();
    if (a_in.type() != b_in.type()) {
        if (!is_integral(a_in.type()) || !is_integral(b_in.type()))
            type = a_in.type() == DType::F64 || b_in.type() == DType::F64 ? DType::F64 : DType::F32;
        else type = DType::I64;
    }
    // Taken from the operands before they are widened to double: 7 / 2 is 3 for two integers but
    // 3.5 when one side is a float.
    bool integral = is_integral(a_in.type()) && is_integral(b_in.type());
    Value y = broadcast<double>(a_in.cast(DType::F64), b_in.cast(DType::F64), DType::F64,
                                [op, integral](double x, double k) { return apply_general(op, x, k, integral); });
    return type == DType::F64 ? y : y.cast(type);
}

Value unary(Unary op, const Value& x) {
    switch (op) {
    // NaN fails the comparison and comes out as 0.
    case Unary::Relu: return map_f32(x, [](float v) { return v > 0 ? v : 0.0f; });
    case Unary::Sigmoid: return map_f32(x, [](float v) { return 1.0f / (1.0f + std::exp(-v)); });
    case Unary::Sqrt: return map_f32(x, [](float v) { return std::sqrt(v); });
    // Zero up to v = -3, v itself from 3 upwards and a smooth curve between: v = 1 gives 1 × 4 /
    // 6, about 0.67.
    case Unary::HardSwish: return map_f32(x, [](float v) { return v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f; });
    }
    return x;
}

// A straight line cut off at 0 and 1. With alpha 0.2 and beta 0.5, an input of 1 gives 0.7, while
// 3 reaches 1.1 and is cut to 1.
Value hard_sigmoid(const Value& x, float alpha, float beta) {
    return map_f32(x, [alpha, beta](float v) { return std::clamp(v * alpha + beta, 0.0f, 1.0f); });
}

Value clip(const Value& x, std::optional<float> lo, std::optional<float> hi) {
    // The nested call sees an F32 value, so this recurses once; the result is cast back to the
    // input's type.
    if (x.type() != DType::F32) return clip(x.cast(DType::F32), lo, hi).cast(x.type());
    // A missing bound becomes an infinity, which leaves the loop without a test for it.
    float l = lo.value_or(-std::numeric_limits<float>::infinity()), h = hi.value_or(std::numeric_limits<float>::infinity());
    // The upper bound is applied last and wins when the bounds cross: lo 5 and hi 2 give 2 for
    // ordinary values. std::clamp would require lo <= hi.
    return map_f32(x, [l, h](float v) { return std::min(std::max(v, l), h); });
}

// Computes x × scale + shift with one pair of factors per channel. scale and shift must each hold
// at least as many entries as x has channels, since they are indexed without a check.
Value channel_affine(const Value& x, const std::vector<float>& scale, const std::vector<float>& shift) {
    if (x.type() != DType::F32) fail("BatchNormalization needs an f32 input");
    int64_t c = x.dim(1);
    Value y = Value::empty(DType::F32, x.shape(), x.channels_last());
    const float* s = x.data<float>();
    float* d = y.data<float>();
    int64_t n = x.numel();
    // Channels are interleaved here, so the flat index modulo c is the channel.
    if (x.channels_last()) {
        for (int64_t i = 0; i < n; ++i) d[i] = s[i] * scale[static_cast<size_t>(i % c)] + shift[static_cast<size_t>(i % c)];
    } else {
        // In standard layout each channel is a contiguous plane of inner elements. With inner 3
        // and 2 channels, index 7 lies in plane 2, which is channel 0 of the second image. The
        // lower limits of 1 avoid dividing by zero for empty shapes.
        int64_t inner = n / std::max<int64_t>(x.dim(0) * c, 1);
        for (int64_t i = 0; i < n; ++i) {
            size_t ch = static_cast<size_t>((i / std::max<int64_t>(inner, 1)) % c);
            d[i] = s[i] * scale[ch] + shift[ch];
        }
    }
    return y;
}

// Averages over all axes after the channel axis and leaves them in the result with length 1, so
// the rank is unchanged.
Value global_average_pool(const Value& x) {
    if (x.rank() < 3) fail("GlobalAveragePool needs a spatial input");
    if (x.type() != DType::F32) fail("GlobalAveragePool needs an f32 input");
    std::vector<int64_t> shape{x.dim(0), x.dim(1)};
    int64_t inner = 1;
    for (int64_t d = 2; d < x.rank(); ++d) inner *= x.dim(static_cast<size_t>(d)), shape.push_back(1);
    int64_t n = x.dim(0), c = x.dim(1);
    Value y = Value::empty(DType::F32, shape);
    float* d = y.data<float>();
    const float* s = x.data<float>();
    if (x.channels_last()) {
        // One running sum per channel lets the pixels be read in memory order. The sums are
        // doubles to limit rounding error over large areas; an empty area divides 0 by 0 and gives
        // NaN.
        std::vector<double> sum(static_cast<size_t>(c));
        for (int64_t i = 0; i < n; ++i) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int64_t p = 0; p < inner; ++p)
                for (int64_t j = 0; j < c; ++j) sum[static_cast<size_t>(j)] += s[(i * inner + p) * c + j];
            for (int64_t j = 0; j < c; ++j) d[i * c + j] = static_cast<float>(sum[static_cast<size_t>(j)] / static_cast<double>(inner));
        }
    } else {
        // Batch and channel axes fold into one list of n × c contiguous planes.
        for (int64_t i = 0; i < n * c; ++i) {
            double sum = 0;
            for (int64_t p = 0; p < inner; ++p) sum += s[i * inner + p];
            d[i] = static_cast<float>(sum / static_cast<double>(inner));
        }
    }
    return y;
}

// Slides a window over each channel plane and returns its maximum or average as F32 in standard
// layout, whatever the input's type and layout were.
Value pool(const Value& input, const Pool& p) {
    if (input.rank() != 4) fail(p.max ? "MaxPool needs a 4-D input" : "AveragePool needs a 4-D input");
    Value x = input.type() == DType::F32 ? input.standard() : input.cast(DType::F32);
    int64_t n = x.dim(0), c = x.dim(1);
    std::array<int64_t, 2> in{x.dim(2), x.dim(3)}, out{};
    for (size_t i = 0; i < 2; ++i) {
        // Extent of the kernel with its gaps: a kernel of 3 with dilation 2 spans 5 input
        // positions.
        int64_t span = p.dilations[i] * (p.kernel[i] - 1) + 1;
        int64_t room = in[i] + 2 * p.pads[i] - span;
        if (room < 0) fail("pooling input smaller than its kernel");
        // Input 6, kernel 3, stride 2 and no padding leave room 3: rounding down gives 2 windows,
        // rounding up gives 3.
        out[i] = (p.ceil_mode ? (room + p.strides[i] - 1) / p.strides[i] : room / p.strides[i]) + 1;
        // A last window that would start in the trailing padding is dropped.
        if (p.ceil_mode && (out[i] - 1) * p.strides[i] >= in[i] + p.pads[i]) --out[i];
    }
    Value y = Value::empty(DType::F32, {n, c, out[0], out[1]});
    const float* s = x.data<float>();
    float* d = y.data<float>();
    for (int64_t plane = 0; plane < n * c; ++plane) {
        const float* sp = s + plane * in[0] * in[1];
        float* dp = d + plane * out[0] * out[1];
        for (int64_t oy = 0; oy < out[0]; ++oy) {
            for (int64_t ox = 0; ox < out[1]; ++ox) {
                int64_t y0 = oy * p.strides[0] - p.pads[0], x0 = ox * p.strides[1] - p.pads[1];
                float v;
                if (p.max) {
                    // Padding is skipped instead of counted as zero, so it cannot win over
                    // negative samples.
                    v = -std::numeric_limits<float>::infinity();
                    for (int64_t ky = 0; ky < p.kernel[0]; ++ky) {
                        int64_t yy = y0 + ky * p.dilations[0];
                        if (yy < 0 || yy >= in[0]) continue;
                        for (int64_t kx = 0; kx < p.kernel[1]; ++kx) {
                            int64_t xx = x0 + kx * p.dilations[1];
                            if (xx >= 0 && xx < in[1]) v = std::max(v, sp[yy * in[1] + xx]);
                        }
                    }
                } else {
                    // The order of the two cuts matters. The window is first cut at the padded
                    // edge to get the area that include_pad divides by, and then at the input edge
                    // for the sum. With input 4 × 4, padding 1 and kernel 3 × 3, the first window
                    // covers 9 padded positions but 4 real samples.
                    int64_t y1 = std::min(y0 + p.kernel[0], in[0] + p.pads[0]), x1 = std::min(x0 + p.kernel[1], in[1] + p.pads[1]);
                    int64_t padded = (y1 - y0) * (x1 - x0);
                    int64_t ya = std::max<int64_t>(y0, 0), xa = std::max<int64_t>(x0, 0);
                    y1 = std::min(y1, in[0]), x1 = std::min(x1, in[1]);
                    double sum = 0;
                    for (int64_t yy = ya; yy < y1; ++yy)
                        for (int64_t xx = xa; xx < x1; ++xx) sum += sp[yy * in[1] + xx];
                    int64_t count = p.include_pad ? padded : (y1 - ya) * (x1 - xa);
                    // A window without countable positions gives 0 instead of dividing by zero.
                    v = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
                }
                dp[oy * out[1] + ox] = v;
            }
        }
    }
    return y;
}

// Expects at least one part and an axis already in the range 0 to rank - 1, as it is used as an
// index without adjustment.
Value concat(const std::vector<Value>& parts, int64_t axis) {
    const Value& first = parts.front();
    int64_t rank = first.rank();
    for (const Value& v : parts) {
        if (v.rank() != rank || v.type() != first.type()) fail("Concat inputs differ in rank or type");
        for (int64_t d = 0; d < rank; ++d)
            if (d != axis && v.dim(static_cast<size_t>(d)) != first.dim(static_cast<size_t>(d))) fail("Concat inputs differ in shape");
    }
    std::vector<int64_t> shape = first.shape();
    // The axis length is cleared first because the loop below adds up all parts, the first one
    // included.
    shape[static_cast<size_t>(axis)] = 0;
    for (const Value& v : parts) shape[static_cast<size_t>(axis)] += v.dim(static_cast<size_t>(axis));
    // The channels-last form is used only for joining f32 activations along the channel axis; in
    // the other cases the parts are brought to standard layout.
    bool cl = axis == 1 && rank == 4 && first.type() == DType::F32 &&
              std::any_of(parts.begin(), parts.end(), [](const Value& v) { return v.channels_last(); });
    size_t elem = dtype_size(first.type());
    Value y = Value::empty(first.type(), shape, cl);
    // Channels-last joins per pixel: outer = pixels, each part contributes its channels.
    int64_t outer = 1, inner = 1;
    if (cl) {
        outer = shape[0] * shape[2] * shape[3];
    } else {
        for (int64_t d = 0; d < axis; ++d) outer *= shape[static_cast<size_t>(d)];
        for (int64_t d = axis + 1; d < rank; ++d) inner *= shape[static_cast<size_t>(d)];
    }
    // One output row holds the joined axis and everything inside it, and at is where the current
    // part begins in that row. Channels-last parts with 16 and 8 channels give row 24, and the
    // second part copies 8 elements at offset 16 of each pixel.
    int64_t row = shape[static_cast<size_t>(axis)] * inner;
    auto* d = static_cast<uint8_t*>(y.raw());
    int64_t at = 0;
    for (const Value& part : parts) {
        Value v = cl ? part.to_channels_last() : part.standard();
        int64_t len = v.dim(static_cast<size_t>(axis)) * inner;
        const auto* s = static_cast<const uint8_t*>(v.raw());
        // Offsets are counted in elements and scaled by elem, so the same copy serves every
        // element type.
        for (int64_t o = 0; o < outer; ++o)
            std::memcpy(d + static_cast<size_t>(o * row + at) * elem, s + static_cast<size_t>(o * len) * elem, static_cast<size_t>(len) * elem);
        at += len;
    }
    return y;
}

namespace {

// A product small enough that building the library's matrix kernels for it (their first use
// generates code for every variant) costs more than computing it plainly.
constexpr int64_t kSmallProduct = int64_t{1} << 20;

// Writes the m × n product of a (m × k) and b (k × n) to c, which must not overlap either input.
// The column loop is innermost so that b and c are read along their rows; clearing the row first
// makes k = 0 give zeros.
void small_gemm(const float* a, const float* b, float* c, int64_t m, int64_t n, int64_t k) {
    for (int64_t i = 0; i < m; ++i) {
        float* row = c + i * n;
        std::fill(row, row + n, 0.0f);
        for (int64_t p = 0; p < k; ++p) {
            const float v = a[i * k + p];
            const float* brow = b + p * n;
            for (int64_t j = 0; j < n; ++j) row[j] += v * brow[j];
        }
    }
}

void gemm(const float* a, const float* b, float* c, int64_t m, int64_t n, int64_t k) {
    // The product counts multiplications, and the limit itself still takes the plain loop: 128 ×
    // 64 × 128 is exactly 1 << 20.
    if (m * n * k <= kSmallProduct) small_gemm(a, b, c, m, n, k);
    else dnn::gemm(a, b, c, m, n, k);
}

}  // namespace

// Follows the numpy rules: the last two axes are matrices, the axes before them broadcast, and a
// rank-1 operand acts as a row on the left or a column on the right.
Value matmul(const Value& a_in, const Value& b_in) {
    if (a_in.rank() < 1 || b_in.rank() < 1) fail("MatMul needs tensors of rank 1 or more");
    Value a = a_in.type() == DType::F32 ? a_in.standard() : a_in.cast(DType::F32);
    Value b = b_in.type() == DType::F32 ? b_in.standard() : b_in.cast(DType::F32);
    std::vector<int64_t> sa = a.shape(), sb = b.shape();
    bool a_vec = sa.size() == 1, b_vec = sb.size() == 1;
    // The added axis exists for the calculation only and is left out of the result below, so two
    // vectors of length 3 give a scalar.
    if (a_vec) sa.insert(sa.begin(), 1);
    if (b_vec) sb.push_back(1);
    int64_t m = sa[sa.size() - 2], k = sa.back(), n = sb.back();
    if (sb[sb.size() - 2] != k) fail("MatMul inner dimensions differ");
    std::vector<int64_t> ba(sa.begin(), sa.end() - 2), bb(sb.begin(), sb.end() - 2);
    std::vector<int64_t> batch = broadcast_shape(ba, bb);
    std::vector<int64_t> out = batch;
    if (!a_vec) out.push_back(m);
    if (!b_vec) out.push_back(n);
    Value y = Value::empty(DType::F32, out);
    const float *as = a.data<float>(), *bs = b.data<float>();
    float* d = y.data<float>();
    int64_t batches = 1;
    for (int64_t v : batch) batches *= v;
    // One product when the right side is shared: the batch folds into the rows.
    int64_t a_batches = 1;
    for (int64_t v : ba) a_batches *= v;
    // Matrices of a lie one after another, so they can be read as one tall matrix: a {8, 5, 64}
    // with b {64, 10} becomes a single 40 × 64 by 64 × 10 product.
    if (std::all_of(bb.begin(), bb.end(), [](int64_t v) { return v == 1; }) && a_batches == batches) {
        gemm(as, bs, d, batches * m, n, k);
        return y;
    }
    // These strides count whole matrices; the offsets are scaled by the matrix sizes at the gemm
    // call.
    std::vector<int64_t> stride_a = broadcast_strides(ba, batch), stride_b = broadcast_strides(bb, batch);
    for (int64_t i = 0; i < batches; ++i) {
        int64_t oa = 0, ob = 0, rem = i;
        // Splits the batch number into coordinates, last axis first. For batch {2, 3}, number 4
        // gives 1 on the last axis and 1 on the first; a right side with batch {3} has strides {0,
        // 1} and so supplies matrix 1.
        for (size_t dd = batch.size(); dd-- > 0;) {
            int64_t v = rem % batch[dd];
            rem /= batch[dd];
            oa += v * stride_a[dd], ob += v * stride_b[dd];
        }
        gemm(as + oa * m * k, bs + ob * k * n, d + i * m * n, m, n, k);
    }
    return y;
}

// Axes must already be non-negative and below the rank. The sums are gathered in doubles in one
// pass over the input and divided afterwards.
Value reduce_mean(const Value& input, const std::vector<int64_t>& axes, bool keep) {
    Value x = input.type() == DType::F32 ? input.standard() : input.cast(DType::F32);
    std::vector<bool> reduced(static_cast<size_t>(x.rank()), false);
    // Flags make a repeated axis harmless: its length enters count once.
    for (int64_t a : axes) reduced[static_cast<size_t>(a)] = true;
    // out_keep retains reduced axes with length 1 so that its strides match the input's axes; out
    // is the shape of the result. Both describe the same elements in the same order.
    std::vector<int64_t> out_keep, out;
    int64_t count = 1;
    for (int64_t d = 0; d < x.rank(); ++d) {
        int64_t len = x.dim(static_cast<size_t>(d));
        if (reduced[static_cast<size_t>(d)]) {
            count *= len;
            out_keep.push_back(1);
            if (keep) out.push_back(1);
        } else {
            out_keep.push_back(len);
            out.push_back(len);
        }
    }
    Value y = Value::empty(DType::F32, out);
    int64_t total = 1;
    for (int64_t v : out_keep) total *= v;
    std::vector<double> sum(static_cast<size_t>(std::max<int64_t>(total, 1)), 0.0);
    std::vector<int64_t> zero(out_keep.size(), 0);
    const float* s = x.data<float>();
    // Walk the input; each element adds into the output position its reduced axes collapse to.
    std::vector<int64_t> dst_strides = strides_of(out_keep), src_map(out_keep.size());
    // A stride of 0 sends all elements along a reduced axis to the same sum. For {2, 3, 4} reduced
    // over axis 1, out_keep is {2, 1, 4} with strides {4, 4, 1}, and the map becomes {4, 0, 1}.
    for (size_t d = 0; d < out_keep.size(); ++d) src_map[d] = reduced[d] ? 0 : dst_strides[d];
    // The walk runs over the input shape, with the position in sum taking the place of the second
    // operand. It stays on the calling thread, where many inputs add to one sum without locking.
    broadcast_walk(x.shape(), strides_of(x.shape()), src_map, [&](int64_t, int64_t oa, int64_t ob, int64_t n, int64_t ia, int64_t ib) {
        for (int64_t i = 0; i < n; ++i) sum[static_cast<size_t>(ob + i * ib)] += s[oa + i * ia];
    });
    float* d = y.data<float>();
    // If a reduced axis has length 0, no elements were added and the mean is reported as NaN.
    for (int64_t i = 0; i < total; ++i)
        d[i] = count ? static_cast<float>(sum[static_cast<size_t>(i)] / static_cast<double>(count)) : std::numeric_limits<float>::quiet_NaN();
    return y;
}

// Reduces each axis to a first index, a step and a length, then copies with the input strides
// multiplied by the steps. Axes that are not named are kept whole.
Value slice(const Value& input, const std::vector<int64_t>& starts, const std::vector<int64_t>& ends,
            const std::optional<std::vector<int64_t>>& axes, const std::optional<std::vector<int64_t>>& steps) {
    Value x = input.standard();
    int64_t rank = x.rank();
    size_t n = starts.size();
    if (ends.size() != n || (axes && axes->size() != n) || (steps && steps->size() != n)) fail("Slice parameters differ in length");
    std::vector<int64_t> first(static_cast<size_t>(rank), 0), step(static_cast<size_t>(rank), 1), shape = x.shape();
    std::vector<bool> seen(static_cast<size_t>(rank), false);
    for (size_t i = 0; i < n; ++i) {
        // Without axes, entry i applies to axis i; more entries than the rank then fail the range
        // check.
        int64_t axis = axes ? (*axes)[i] : static_cast<int64_t>(i);
        if (axis < -rank || axis >= rank) fail(fmt::format("axis {} out of range for rank {}", axis, rank));
        if (axis < 0) axis += rank;
        auto ax = static_cast<size_t>(axis);
        if (seen[ax]) fail("Slice axes repeat");
        seen[ax] = true;
        int64_t st = steps ? (*steps)[i] : 1;
        if (st == 0) fail("Slice step is zero");
        int64_t dim = x.dim(ax), s = starts[i], e = ends[i];
        // Negative positions count from the end. What still lies outside the axis is clamped
        // below.
        if (s < 0) s += dim;
        if (e < 0) e += dim;
        int64_t len;
        if (st > 0) {
            s = std::clamp<int64_t>(s, 0, dim), e = std::clamp<int64_t>(e, 0, dim);
            // The length is rounded up so that a partial last step still counts: from 2 to 9 by 3
            // gives (7 + 2) / 3 = 3 elements, at 2, 5 and 8.
            len = e > s ? (e - s + st - 1) / st : 0;
        } else {
            // Walking backwards, the end is exclusive too, so it may go down to -1 to let index 0
            // be taken. Length 10 with start 9, end -20 and step -4 clamps the end to -1 and gives
            // 13 / 4 = 3 elements, at 9, 5 and 1.
            s = std::clamp<int64_t>(s, 0, dim - 1), e = std::clamp<int64_t>(e, -1, dim - 1);
            len = dim == 0 || s <= e ? 0 : (s - e + (-st) - 1) / (-st);
        }
        first[ax] = s, step[ax] = st, shape[ax] = len;
    }
    Value y = Value::empty(x.type(), shape);
    size_t elem = dtype_size(x.type());
    std::vector<int64_t> src = strides_of(x.shape()), walk(static_cast<size_t>(rank));
    int64_t base = 0;
    // base is the flat index of the first selected element. Steps go into the strides, so a
    // negative step yields a negative stride that moves back from base.
    for (size_t d = 0; d < static_cast<size_t>(rank); ++d) base += first[d] * src[d], walk[d] = src[d] * step[d];
    std::vector<int64_t> none(static_cast<size_t>(rank), 0);
    const auto* s = static_cast<const uint8_t*>(x.raw());
    auto* d = static_cast<uint8_t*>(y.raw());
    broadcast_walk(shape, walk, none, [&](int64_t o, int64_t oa, int64_t, int64_t len, int64_t ia, int64_t) {
        // With step 1 on the last axis a run is contiguous in the input and can be copied in one
        // go.
        if (ia == 1) {
            std::memcpy(d + static_cast<size_t>(o) * elem, s + static_cast<size_t>(base + oa) * elem, static_cast<size_t>(len) * elem);
            return;
        }
        for (int64_t i = 0; i < len; ++i)
            std::memcpy(d + static_cast<size_t>(o + i) * elem, s + static_cast<size_t>(base + oa + i * ia) * elem, elem);
    });
    return y;
}

// Expects a non-negative axis. Rows along the axis are independent of each other, which lets them
// be split among threads and written over the input.
Value softmax(const Value& input, int64_t axis) {
    const bool over_input = input.overwritable() && input.type() == DType::F32 && !input.channels_last();
    Value x = input.type() == DType::F32 ? input.standard() : input.cast(DType::F32);
    int64_t len = x.rank() == 0 ? 1 : x.dim(static_cast<size_t>(axis)), inner = 1;
    for (int64_t d = axis + 1; d < x.rank(); ++d) inner *= x.dim(static_cast<size_t>(d));
    // An empty axis sets outer to 0, so there is no work and the divisions by inner in the loop
    // are not reached.
    int64_t outer = len * inner == 0 ? 0 : x.numel() / (len * inner);
    // Each row is read whole for its maximum before any of it is written.
    Value y = over_input ? x : Value::empty(DType::F32, x.shape());
    const float* s = x.data<float>();
    float* d = y.data<float>();
    dnn::parallel_chunks(outer * inner, kGrain / std::max<int64_t>(len, 1) + 1, [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
            // A row number combines the position before the axis with the one after it. For {2, 3,
            // 4} and axis 1, inner is 4, so row 5 has o = 1 and i = 1 and reads elements 13, 17
            // and 21.
            int64_t o = r / inner, i = r % inner;
            const float* sp = s + o * len * inner + i;
            float* dp = d + o * len * inner + i;
            float hi = -std::numeric_limits<float>::infinity();
            for (int64_t j = 0; j < len; ++j) hi = std::max(hi, sp[j * inner]);
            float sum = 0;
            // Subtracting the maximum leaves the ratios unchanged and makes the largest exponent
            // 0, so large inputs do not overflow: 1000 and 999 become 1 and about 0.37 before the
            // division.
            for (int64_t j = 0; j < len; ++j) sum += dp[j * inner] = std::exp(sp[j * inner] - hi);
            for (int64_t j = 0; j < len; ++j) dp[j * inner] /= sum;
        }
    });
    return y;
}

// perm[i] names the input axis that becomes output axis i.
Value transpose(const Value& input, const std::vector<int64_t>& perm) {
    Value x = input;
    // NCHW → NHWC of a channels-last activation is its memory as it stands.
    if (x.channels_last() && perm == std::vector<int64_t>{0, 2, 3, 1}) {
        Value y = Value::empty(DType::F32, {x.dim(0), x.dim(2), x.dim(3), x.dim(1)});
        std::memcpy(y.raw(), x.raw(), static_cast<size_t>(x.numel()) * 4);
        return y;
    }
    x = x.standard();
    std::vector<int64_t> shape, src = strides_of(x.shape()), walk;
    // Each output axis walks with the stride its source axis has in the input. For {2, 3} with
    // perm {1, 0} the strides {3, 1} become {1, 3}, and the output reads elements 0, 3, 1, 4, 2,
    // 5.
    for (int64_t p : perm) shape.push_back(x.dim(static_cast<size_t>(p))), walk.push_back(src[static_cast<size_t>(p)]);
    Value y = Value::empty(x.type(), shape);
    size_t elem = dtype_size(x.type());
    std::vector<int64_t> none(shape.size(), 0);
    const auto* s = static_cast<const uint8_t*>(x.raw());
    auto* d = static_cast<uint8_t*>(y.raw());
    broadcast_walk(shape, walk, none, [&](int64_t o, int64_t oa, int64_t, int64_t len, int64_t ia, int64_t) {
        // Four-byte elements are moved by plain assignments with a fixed size; other sizes take
        // the copy with a run-time length below.
        if (elem == 4) {
            const auto* s4 = reinterpret_cast<const float*>(s);
            auto* d4 = reinterpret_cast<float*>(d);
            for (int64_t i = 0; i < len; ++i) d4[o + i] = s4[oa + i * ia];
            return;
        }
        for (int64_t i = 0; i < len; ++i) std::memcpy(d + static_cast<size_t>(o + i) * elem, s + static_cast<size_t>(oa + i * ia) * elem, elem);
    });
    return y;
}

// The source positions and weights are worked out once per axis and then combined for each pixel.
// The caller fixes the output size; scale_h and scale_w affect only where samples are taken. The
// result keeps the input's layout.
Value resize(const Value& input, int64_t out_h, int64_t out_w, bool nearest, bool align, std::optional<double> scale_h,
             std::optional<double> scale_w) {
    if (input.rank() != 4) fail("Resize supports 4-D inputs");
    if (out_h < 0 || out_w < 0) fail("Resize to a negative size");
    Value x = input.type() == DType::F32 ? input : input.cast(DType::F32);
    int64_t n = x.dim(0), c = x.dim(1), ih = x.dim(2), iw = x.dim(3);
    bool cl = x.channels_last();
    Value y = Value::empty(DType::F32, {n, c, out_h, out_w}, cl);
    // Comes before the check for an empty input, so an empty result is allowed from an empty
    // source.
    if (y.numel() == 0) return y;
    if (ih == 0 || iw == 0) fail("Resize of an empty input");
    // Source positions for one output position: i0 and its neighbour i1, with w1 the weight of i1
    // and 1 - w1 that of i0.
    struct Tap {
        int64_t i0, i1;
        float w1;
    };
    auto taps = [&](int64_t in, int64_t out, std::optional<double> scale) {
        std::vector<Tap> t(static_cast<size_t>(out));
        // Input distance per output position. A given scale is preferred because the output size
        // may have been rounded: 5 samples at scale 1.5 into 7 outputs step by 0.667, whereas 5 /
        // 7 is 0.714.
        double step = scale ? 1.0 / *scale : static_cast<double>(in) / static_cast<double>(out);
        for (int64_t o = 0; o < out; ++o) {
            if (nearest) {
                // Rounds down, so doubling 2 samples reads 0, 0, 1, 1. The limit guards against a
                // step that leads past the last sample.
                int64_t i = std::min(static_cast<int64_t>(std::floor(static_cast<double>(o) * step)), in - 1);
                t[static_cast<size_t>(o)] = {i, i, 0.0f};
                continue;
            }
            // With align, the end samples of both sides coincide: 3 samples to 5 give 0, 0.5, 1,
            // 1.5, 2, and a single output takes position 0. Otherwise pixel centres are matched: 2
            // samples to 4 give -0.25, 0.25, 0.75, 1.25, with the first raised to 0.
            double src = align ? (out > 1 ? static_cast<double>(o) * static_cast<double>(in - 1) / static_cast<double>(out - 1) : 0.0)
                               : std::max(0.0, (static_cast<double>(o) + 0.5) * step - 0.5);
            auto i0 = std::min(static_cast<int64_t>(src), in - 1);
            // At the far edge both indices name the last sample, so the weight has no effect
            // there.
            int64_t i1 = std::min(i0 + 1, in - 1);
            t[static_cast<size_t>(o)] = {i0, i1, static_cast<float>(src - static_cast<double>(i0))};
        }
        return t;
    };
    // The scales are dropped under align, whose positions depend on the two sizes alone.
    std::vector<Tap> ty = taps(ih, out_h, align ? std::nullopt : scale_h), tx = taps(iw, out_w, align ? std::nullopt : scale_w);
    const float* s = x.data<float>();
    float* d = y.data<float>();
    for (int64_t b = 0; b < n; ++b) {
        // Work is split by output rows, eight to a chunk; the source is only read and no two
        // chunks write the same row.
        dnn::parallel_chunks(out_h, 8, [&](int64_t y0, int64_t y1) {
            for (int64_t oy = y0; oy < y1; ++oy) {
                const Tap& a = ty[static_cast<size_t>(oy)];
                for (int64_t ox = 0; ox < out_w; ++ox) {
                    const Tap& e = tx[static_cast<size_t>(ox)];
                    float wy = a.w1, wx = e.w1;
                    if (cl) {
                        // The first digit picks the source row and the second the column; each
                        // pointer addresses all c channels of that pixel.
                        const float* p00 = s + ((b * ih + a.i0) * iw + e.i0) * c;
                        const float* p01 = s + ((b * ih + a.i0) * iw + e.i1) * c;
                        const float* p10 = s + ((b * ih + a.i1) * iw + e.i0) * c;
                        const float* p11 = s + ((b * ih + a.i1) * iw + e.i1) * c;
                        float* q = d + ((b * out_h + oy) * out_w + ox) * c;
                        if (nearest) {
                            std::memcpy(q, p00, static_cast<size_t>(c) * 4);
                            continue;
                        }
                        for (int64_t j = 0; j < c; ++j)
                            q[j] = (1 - wy) * ((1 - wx) * p00[j] + wx * p01[j]) + wy * ((1 - wx) * p10[j] + wx * p11[j]);
                    } else {
                        // In standard layout the channels lie in separate planes, so the same four
                        // positions are looked up again in each plane.
                        for (int64_t j = 0; j < c; ++j) {
                            const float* plane = s + (b * c + j) * ih * iw;
                            float v00 = plane[a.i0 * iw + e.i0];
                            float v = nearest ? v00
                                              : (1 - wy) * ((1 - wx) * v00 + wx * plane[a.i0 * iw + e.i1]) +
                                                    wy * ((1 - wx) * plane[a.i1 * iw + e.i0] + wx * plane[a.i1 * iw + e.i1]);
                            d[((b * c + j) * out_h + oy) * out_w + ox] = v;
                        }
                    }
                }
            }
        });
    }
    return y;
}

}  // namespace quillet::graph::kernels
