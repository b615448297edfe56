/*
 * Prepares images as input tensors for text detection and recognition. Detection input keeps its
 * scale and is padded to multiples of 32; recognition input is resampled to a target height, alone
 * or as a batch padded to a common width. Resampling runs horizontally, then vertically, from
 * weights computed once per axis. write_planes finally turns interleaved bytes into normalised
 * planes and relies on its callers for a zeroed tensor, since it leaves the padding untouched.
 */
#include "vexo-ocr/engine/preprocess.h"

#include "vexo-ocr/engine/dnn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillet {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    double a = x * kPi;
    return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Per output position: the first source index and the normalised weights of the window around it.
struct Taps {
    std::vector<uint32_t> start;
    std::vector<uint32_t> count;
    std::vector<float> weights;  // `width` entries per output position
    uint32_t width = 0;
};

// When shrinking, the window widens with the ratio so that it spans the source pixels between
// outputs; when enlarging it stays at 3 pixels on each side. From 100 to 50, support is 6: output
// 0 has centre 1.0, and its window of -5 to 7 is cut to 0 to 7, giving 7 weights. Both sizes must
// be at least 1, which resize_lanczos3 ensures.
Taps taps(uint32_t in, uint32_t out) {
    double ratio = static_cast<double>(in) / out;
    double scale = std::max(ratio, 1.0);
    double support = 3.0 * scale;
    Taps t;
    t.width = static_cast<uint32_t>(std::ceil(support) * 2 + 1);
    t.start.resize(out);
    t.count.resize(out);
    t.weights.assign(size_t{out} * t.width, 0.0f);
    for (uint32_t o = 0; o < out; ++o) {
        double center = (o + 0.5) * ratio;
        int64_t left = static_cast<int64_t>(std::floor(center - support));
        int64_t right = static_cast<int64_t>(std::ceil(center + support));
        left = std::clamp<int64_t>(left, 0, in - 1);
        right = std::clamp<int64_t>(right, left + 1, in);
        uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(right - left), t.width);
        double sum = 0;
        std::vector<double> w(n);
        for (uint32_t k = 0; k < n; ++k) {
            w[k] = lanczos3((static_cast<double>(left + k) + 0.5 - center) / scale);
            sum += w[k];
        }
        // Dividing by the sum keeps flat areas at their brightness, also at the edges where the
        // window is cut. Should the sum be 0, the first source pixel is taken whole.
        for (uint32_t k = 0; k < n; ++k)
            t.weights[size_t{o} * t.width + k] = static_cast<float>(sum != 0 ? w[k] / sum : (k == 0 ? 1.0 : 0.0));
        t.start[o] = static_cast<uint32_t>(left);
        t.count[o] = n;
    }
    return t;
}

// Lanczos weights can be negative, so results may fall below 0 or exceed 255 and have to be
// limited before the cast.
uint8_t clamp_u8(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// 8-bit images with 3 or 4 channels are resampled as they are, alpha included; others go through
// to_rgb8 first. Zero target sizes become 1, an empty source gives an all-zero image, and an
// unchanged size returns the pixels without resampling.
Image resize_lanczos3(const Image& source, uint32_t width, uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    Image src = (source.sample == SampleType::U8 && (source.channels == 3 || source.channels == 4)) ? source : to_rgb8(source);
    if (src.width == 0 || src.height == 0) {
        Image blank = src;
        blank.width = width;
        blank.height = height;
        blank.data.assign(size_t{width} * height * src.channels, 0);
        return blank;
    }
    if (src.width == width && src.height == height) return src;
    const size_t ch = src.channels;
    // Horizontal pass into f32, then vertical pass back to 8 bits.
    Taps h = taps(src.width, width);
    // Rows are independent in both passes: large images are resampled on the pool's threads.
    const int64_t grain = std::max<int64_t>(1, (int64_t{1} << 16) / std::max<int64_t>(width, 1));
    std::vector<float> mid(size_t{width} * src.height * ch);
    // Each chunk writes only its own rows of mid, so no lock is needed. The vertical pass reads
    // rows from several chunks, so it must start after all of them have ended.
    dnn::parallel_chunks(src.height, grain, [&](int64_t y0, int64_t y1) {
        for (auto y = static_cast<size_t>(y0); y < static_cast<size_t>(y1); ++y) {
            const uint8_t* row = src.data.data() + y * src.width * ch;
            float* out = mid.data() + y * width * ch;
            for (uint32_t x = 0; x < width; ++x) {
                const float* w = h.weights.data() + size_t{x} * h.width;
                float acc[4] = {0, 0, 0, 0};
                const uint8_t* p = row + size_t{h.start[x]} * ch;
                for (uint32_t k = 0; k < h.count[x]; ++k, p += ch)
                    for (size_t c = 0; c < ch; ++c) acc[c] += w[k] * p[c];
                for (size_t c = 0; c < ch; ++c) out[size_t{x} * ch + c] = acc[c];
            }
        }
    });
    Taps v = taps(src.height, height);
    Image dst{width, height, src.channels, SampleType::U8, std::vector<uint8_t>(size_t{width} * height * ch)};
    dnn::parallel_chunks(height, grain, [&](int64_t y0, int64_t y1) {
        std::vector<float> acc(size_t{width} * ch);
        for (auto y = static_cast<size_t>(y0); y < static_cast<size_t>(y1); ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = v.weights.data() + y * v.width;
            for (uint32_t k = 0; k < v.count[y]; ++k) {
                const float* row = mid.data() + size_t{v.start[y] + k} * width * ch;
                float wk = w[k];
                for (size_t i = 0; i < acc.size(); ++i) acc[i] += wk * row[i];
            }
            uint8_t* out = dst.data.data() + y * width * ch;
            for (size_t i = 0; i < acc.size(); ++i) out[i] = clamp_u8(acc[i]);
        }
    });
    return dst;
}

// The rectangle must lie inside the image, as rows are copied without a bounds check.
Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    size_t bpp = image.bytes_per_pixel();
    Image out{width, height, image.channels, image.sample, std::vector<uint8_t>(size_t{width} * height * bpp)};
    for (uint32_t r = 0; r < height; ++r)
        std::memcpy(out.data.data() + size_t{r} * width * bpp, image.data.data() + (size_t{y + r} * image.width + x) * bpp,
                    size_t{width} * bpp);
    return out;
}

namespace {

// Writes an RGB image's normalised pixels into one [3, rows, cols] slot of a tensor.
void write_planes(const Image& rgb, float* slot, size_t rows, size_t cols, const NormalizeParams& n) {
    // Channel c of pixel (x, y) lands at c * plane + y * cols + x: with 32 rows and 64 columns,
    // channel 1 at (5, 2) is 2048 + 128 + 5 = 2181. Pixels beyond the slot's rows or columns are
    // left out.
    size_t plane = rows * cols;
    uint32_t h = static_cast<uint32_t>(std::min<size_t>(rgb.height, rows));
    uint32_t w = static_cast<uint32_t>(std::min<size_t>(rgb.width, cols));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* p = rgb.data.data() + size_t{y} * rgb.width * 3;
        for (uint32_t x = 0; x < w; ++x, p += 3)
            for (size_t c = 0; c < 3; ++c) slot[c * plane + size_t{y} * cols + x] = n.apply(p[c], c);
    }
}

// Narrower inputs break the recognition network (its pooling needs several columns), and one such
// crop would fail the whole image; the extra columns are padding like a batch's.
constexpr uint32_t kMinRecWidth = 16;

}  // namespace

Tensor preprocess_for_det(const Image& image, const NormalizeParams& normalize) {
    // Rounds up to a multiple of 32: 100 becomes 128, 64 stays. The padding lies to the right and
    // below, so pixel coordinates do not shift.
    size_t w32 = (size_t{image.width} + 31) / 32 * 32, h32 = (size_t{image.height} + 31) / 32 * 32;
    Tensor t = Tensor::zeros({1, 3, h32, w32});
    write_planes(to_rgb8(image), t.data.data(), h32, w32, normalize);
    return t;
}

uint32_t round_to_u32(double value) {
    double r = std::round(value);
    if (!(r > 0)) return 0;
    return r >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(r);
}

// Keeps the aspect ratio: 200 by 50 at target height 48 gives 192.
uint32_t scaled_width(uint32_t width, uint32_t height, uint32_t target_height) {
    return round_to_u32(width * (static_cast<double>(target_height) / height));
}

// An image already at the target height is not resampled. At least kMinRecWidth columns are
// allocated, so one 10 wide gets 6 zero columns on its right.
Tensor preprocess_for_rec(const Image& image, uint32_t target_height, const NormalizeParams& normalize) {
    uint32_t w = std::max(scaled_width(image.width, image.height, target_height), 1u);
    Image scaled = image.height == target_height ? to_rgb8(image) : to_rgb8(resize_lanczos3(image, w, target_height));
    Tensor t = Tensor::zeros({1, 3, target_height, std::max<size_t>(scaled.width, kMinRecWidth)});
    write_planes(scaled, t.data.data(), target_height, t.shape[3], normalize);
    return t;
}

// The widths are worked out first so that one tensor can be sized for the widest image; narrower
// ones get zero columns on the right. Widths 120 and 200 at height 48 give slots of 3 * 48 * 200 =
// 28,800 floats, so the second image starts at 28,800. One invalid image fails the whole batch.
vexo::Result<Tensor, OcrError> preprocess_batch_for_rec(const std::vector<const Image*>& images, uint32_t target_height,
                                                        const NormalizeParams& normalize) {
    if (images.empty()) return Tensor::zeros({0, 3, target_height, 0});
    std::vector<uint32_t> widths;
    size_t wmax = kMinRecWidth;
    for (const Image* img : images) {
        widths.push_back(std::max(scaled_width(img->width, img->height, target_height), 1u));
        wmax = std::max<size_t>(wmax, img->height == target_height ? img->width : widths.back());
    }
    Tensor t = Tensor::zeros({images.size(), 3, target_height, wmax});
    size_t slot = size_t{3} * target_height * wmax;
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& img = *images[i];
        Image scaled = img.height == target_height ? to_rgb8(img) : resize_lanczos3(img, widths[i], target_height);
        // Has to come before write_planes, which reads pixels by width and height without looking
        // at the buffer's length.
        if (!scaled.valid())
            return vexo::err(OcrError::make(OcrError::Kind::Preprocess, scaled.channels == 4
                                                                            ? "RGBA buffer size mismatch after resize"
                                                                            : "RGB buffer size mismatch after resize"));
        write_planes(to_rgb8(scaled), t.data.data() + i * slot, target_height, wmax, normalize);
    }
    return t;
}

}  // namespace quillet
