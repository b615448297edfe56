#include "vexo-ocr/engine/image.h"

#include <gif_lib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillet {

namespace {

size_t sample_size(SampleType s) { return s == SampleType::U8 ? 1 : s == SampleType::U16 ? 2 : 4; }

uint8_t to_u8(const uint8_t* p, SampleType s) {
    switch (s) {
    case SampleType::U8: return *p;
    case SampleType::U16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<uint8_t>((v + 128u) / 257u);
    }
    case SampleType::F32: {
        float v;
        std::memcpy(&v, p, 4);
        if (!(v > 0.0f)) return 0;
        return v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
    }
    return 0;
}

vexo::Result<Image, std::string> from_mat(const cv::Mat& decoded) {
    if (decoded.empty()) return vexo::err(std::string("The image format could not be determined or decoded"));
    Image img;
    img.width = static_cast<uint32_t>(decoded.cols);
    img.height = static_cast<uint32_t>(decoded.rows);
    img.channels = static_cast<uint8_t>(decoded.channels());
    switch (decoded.depth()) {
    case CV_8U: img.sample = SampleType::U8; break;
    case CV_16U: img.sample = SampleType::U16; break;
    case CV_32F: img.sample = SampleType::F32; break;
    default: return vexo::err(std::string("Unsupported sample type"));
    }
    cv::Mat ordered;
    if (img.channels == 3) cv::cvtColor(decoded, ordered, cv::COLOR_BGR2RGB);
    else if (img.channels == 4) cv::cvtColor(decoded, ordered, cv::COLOR_BGRA2RGBA);
    else ordered = decoded;
    if (img.channels < 1 || img.channels > 4) return vexo::err(std::string("Unsupported channel count"));
    size_t row = img.width * img.bytes_per_pixel();
    img.data.resize(row * img.height);
    for (int y = 0; y < ordered.rows; ++y) std::memcpy(img.data.data() + row * static_cast<size_t>(y), ordered.ptr(y), row);
    return img;
}

// First frame of a GIF, transparent palette entries as alpha.
vexo::Result<Image, std::string> decode_gif(const std::vector<uint8_t>& bytes) {
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t pos = 0;
    } reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, +[](GifFileType* g, GifByteType* out, int n) -> int {
        auto* r = static_cast<Reader*>(g->UserData);
        size_t take = std::min(static_cast<size_t>(n), r->bytes->size() - r->pos);
        std::memcpy(out, r->bytes->data() + r->pos, take);
        r->pos += take;
        return static_cast<int>(take);
    }, &error);
    if (!gif) return vexo::err(std::string(GifErrorString(error)));
    auto close = [&] { DGifCloseFile(gif, &error); };
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        std::string why = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "GIF decode failed";
        close();
        return vexo::err(why);
    }
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    int transparent = -1;
    for (int i = 0; i < frame.ExtensionBlockCount; ++i) {
        GraphicsControlBlock gcb;
        if (frame.ExtensionBlocks[i].Function == GRAPHICS_EXT_FUNC_CODE &&
            DGifExtensionToGCB(frame.ExtensionBlocks[i].ByteCount, frame.ExtensionBlocks[i].Bytes, &gcb) == GIF_OK)
            transparent = gcb.TransparentColor;
    }
    uint32_t w = static_cast<uint32_t>(std::max(gif->SWidth, 1)), h = static_cast<uint32_t>(std::max(gif->SHeight, 1));
    Image img{w, h, 4, SampleType::U8, std::vector<uint8_t>(size_t{w} * h * 4, 0)};
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            int px = d.Left + x, py = d.Top + y;
            if (px < 0 || py < 0 || px >= static_cast<int>(w) || py >= static_cast<int>(h)) continue;
            int index = frame.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) + static_cast<size_t>(x)];
            if (index == transparent || !map || index >= map->ColorCount) continue;
            uint8_t* p = img.data.data() + (static_cast<size_t>(py) * w + static_cast<size_t>(px)) * 4;
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = 255;
        }
    }
    close();
    return img;
}

bool is_gif(const std::vector<uint8_t>& bytes) { return bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0; }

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

vexo::Result<Image, std::string> decode_image(const std::vector<uint8_t>& bytes) {
    try {
        Image img = is_gif(bytes) ? TRY(decode_gif(bytes))
                                  : TRY(from_mat(cv::imdecode(bytes, cv::IMREAD_UNCHANGED)));
        if (img.data.size() > kMaxDecodedImageBytes) return vexo::err(std::string("Image exceeds the decoding memory limit"));
        return img;
    } catch (const std::exception& e) {
        std::string what = e.what();
        return vexo::err(what.substr(0, what.find('\n')));
    }
}

vexo::Result<Image, std::string> load_image(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int code = errno;
        return vexo::err(fmt::format("{} (os error {})", std::strerror(code), code));
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        int code = errno;
        return vexo::err(fmt::format("{} (os error {})", std::strerror(code), code));
    }
    return decode_image(bytes);
}

}  // namespace quillet
