#include "vexo/src/recognition/ocr_crops.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vexo::recognition {
namespace {

// Little-endian TIFF fields.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace


// The image's pixels inside each box, a page each of one uncompressed RGB TIFF: Tesseract reads
// such a file's pages from its standard input one after another, so the crops need no files and
// can go to an engine that was started before they were cut.
Result<std::string, LocalOcrFault> crops_as_tiff(std::string_view image, const std::vector<const RuntimeRegion*>& boxes) {
    util::PngReadLimits limits;
    limits.max_pixel_bytes = std::uint64_t{1} << 31;
    auto decoded = util::read_png({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, limits);
    if (!decoded) return err(LocalOcrFault::with_detail(LocalOcrError::image, decoded.error().message));
    const std::int64_t width = decoded->header.width, height = decoded->header.height;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::string tiff = "II*";
    tiff += '\0';
    std::size_t next_link = tiff.size();  // where the offset of the next page's directory goes
    put32(tiff, 0);
    auto patch32 = [&](std::size_t at, std::size_t value) {
        for (int k = 0; k < 4; ++k) tiff[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    };
    for (const RuntimeRegion* box : boxes) {
        const RuntimeRegion& r = *box;
        const std::int64_t left = std::clamp<std::int64_t>(r.x, 0, width), top = std::clamp<std::int64_t>(r.y, 0, height);
        const std::int64_t right = std::clamp<std::int64_t>(std::int64_t{r.x} + r.width, left, width);
        const std::int64_t bottom = std::clamp<std::int64_t>(std::int64_t{r.y} + r.height, top, height);
        if (right - left < 2 || bottom - top < 2) return err(LocalOcrError::box_outside_image);
        const auto w = static_cast<std::uint32_t>(right - left), h = static_cast<std::uint32_t>(bottom - top);
        if (tiff.size() + std::size_t{w} * h * 3 + 256 > std::numeric_limits<std::uint32_t>::max())
            return err(LocalOcrError::crops_too_large);
        const std::size_t pixels = tiff.size();
        for (std::int64_t y = top; y < bottom; ++y) {
            const std::uint8_t* p =
                decoded->rgba.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(left) * 4;
            for (std::uint32_t x = 0; x < w; ++x, p += 4) tiff.append(reinterpret_cast<const char*>(p), 3);
        }
        if (tiff.size() % 2) tiff += '\0';  // a directory starts on a word boundary
        const std::size_t bits = tiff.size();
        put16(tiff, 8), put16(tiff, 8), put16(tiff, 8);
        patch32(next_link, tiff.size());
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        constexpr std::uint16_t kShort = 3, kLong = 4;
        const Entry entries[] = {
            {256, kLong, 1, w},                                      // width
            {257, kLong, 1, h},                                      // length
            {258, kShort, 3, static_cast<std::uint32_t>(bits)},      // 8 bits a sample
            {259, kShort, 1, 1},                                     // no compression
            {262, kShort, 1, 2},                                     // RGB
            {273, kLong, 1, static_cast<std::uint32_t>(pixels)},     // the one strip
            {277, kShort, 1, 3},                                     // samples a pixel
            {278, kLong, 1, h},                                      // rows a strip
            {279, kLong, 1, w * h * 3},                              // the strip's bytes
            {284, kShort, 1, 1},                                     // samples interleaved
        };
        put16(tiff, static_cast<std::uint16_t>(std::size(entries)));
        for (const Entry& e : entries) {
            put16(tiff, e.tag);
            put16(tiff, e.type);
            put32(tiff, e.count);
            if (e.type == kShort && e.count == 1) {
                put16(tiff, static_cast<std::uint16_t>(e.value));
                put16(tiff, 0);
            } else {
                put32(tiff, e.value);
            }
        }
        next_link = tiff.size();
        put32(tiff, 0);
    }
    return tiff;
}

// Where a picture can be cut across without cutting a glyph or crowding one: the middle rows of
// runs of rows that are all alike (a row equal to its neighbours holds no part of a glyph), runs of
// a few rows at least, away from the picture's edges. A gradient or a photograph has none.
std::vector<std::uint32_t> gaps_between_lines(const util::PngImage& png) {
    const std::size_t stride = std::size_t{png.header.width} * 4;
    auto row = [&](std::uint32_t y) { return png.rgba.data() + y * stride; };
    std::vector<std::uint32_t> gaps;
    std::uint32_t run = 0;
    for (std::uint32_t y = 1; y < png.header.height; ++y) {
        if (std::memcmp(row(y), row(y - 1), stride) == 0) {
            ++run;
            continue;
        }
        const std::uint32_t first = y - 1 - run;
        if (run >= kGapRows && first > 0) gaps.push_back(first + run / 2);
        run = 0;
    }
    return gaps;
}

// The picture as up to `count` bands of about equal height, cut in gaps between lines, as PNG files
// in their order from the top; the whole picture alone when it has nowhere to cut.
Result<std::vector<std::string>, LocalOcrFault> bands_of(const util::PngImage& png, std::size_t count) {
    const std::uint32_t height = png.header.height;
    const std::vector<std::uint32_t> gaps = count > 1 ? gaps_between_lines(png) : std::vector<std::uint32_t>();
    std::vector<std::uint32_t> cuts = {0};
    for (std::size_t i = 1; i < count && !gaps.empty(); ++i) {
        const auto target = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
        // The gap nearest the even share, if it leaves each band some room.
        auto at = std::lower_bound(gaps.begin(), gaps.end(), target);
        if (at == gaps.end() || (at != gaps.begin() && target - *(at - 1) < *at - target)) --at;
        const std::uint32_t band = height / static_cast<std::uint32_t>(count);
        if (*at > cuts.back() + band / 2 && *at + band / 2 < height) cuts.push_back(*at);
    }
    cuts.push_back(height);
    std::vector<std::string> bands;
    const std::size_t stride = std::size_t{png.header.width} * 4;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        auto encoded = util::encode_fast_png(png.rgba.data() + cuts[i] * stride, png.header.width,
                                             cuts[i + 1] - cuts[i], stride, 4);
        if (!encoded) return err(LocalOcrFault::with_detail(LocalOcrError::image, encoded.error().message));
        bands.emplace_back(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    }
    return bands;
}

}  // namespace vexo::recognition
