/*
 * Turns decoded images into 8-bit RGB. to_rgb8 steps through the pixels by the source's byte size
 * and passes samples through to_u8, which reads wider ones by memcpy because a byte buffer
 * promises no alignment for them.
 */
#include "vexo-ocr/engine/image.h"

#include <cstring>

namespace quillet {

namespace {

size_t sample_size(SampleType s) { return s == SampleType::U8 ? 1 : s == SampleType::U16 ? 2 : 4; }

uint8_t to_u8(const uint8_t* p, SampleType s) {
    switch (s) {
    case SampleType::U8: return *p;
    case SampleType::U16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        // 65535 is 255 × 257, so this is a rounded division: 65535 gives 255, 128 gives 0 and 129
        // gives 1.
        return static_cast<uint8_t>((v + 128u) / 257u);
    }
    case SampleType::F32: {
        float v;
        std::memcpy(&v, p, 4);
        // The negated test also catches NaN, whose cast to an integer is undefined.
        if (!(v > 0.0f)) return 0;
        return v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
    }
    return 0;
}

}  // namespace

size_t Image::bytes_per_pixel() const { return channels * sample_size(sample); }

bool Image::valid() const {
    return channels >= 1 && channels <= 4 && data.size() == size_t{width} * height * bytes_per_pixel();
}

Image Image::rgb8(uint32_t width, uint32_t height) {
    return Image{width, height, 3, SampleType::U8, std::vector<uint8_t>(size_t{width} * height * 3, 0)};
}

Image to_rgb8(const Image& image) {
    if (image.channels == 3 && image.sample == SampleType::U8) return image;
    Image out = Image::rgb8(image.width, image.height);
    size_t bpp = image.bytes_per_pixel(), ss = sample_size(image.sample);
    size_t n = size_t{image.width} * image.height;
    // A buffer that is too short yields a black image of the right size instead of a read past its
    // end.
    if (image.data.size() < n * bpp) return out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = image.data.data() + i * bpp;
        uint8_t* q = out.data.data() + i * 3;
        if (image.channels <= 2) {
            q[0] = q[1] = q[2] = to_u8(p, image.sample);
        } else {
            for (size_t c = 0; c < 3; ++c) q[c] = to_u8(p + c * ss, image.sample);
        }
    }
    return out;
}

}  // namespace quillet
