/*
 * Turns a selection in display units into a pixel rectangle and returns that part of the frozen
 * screen as PNG bytes. The numbers are checked first, then the decoded image against the capture's
 * stated size, and only then is anything scaled, cropped and encoded.
 */
#include "vexo/src/recognition/ocr_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vexo/src/platform/image_check.h"

namespace vexo::recognition {
namespace {

using Fail = Err<std::string>;

constexpr double kEdgeTolerance = 0.01;

// Clamps before the cast, because converting a double outside the target's range is undefined. A
// product that overflowed to infinity becomes the largest value.
std::uint32_t to_u32(double v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

Result<SelectionImage, std::string> prepare_selection_image(const platform::FrozenCapture& frozen,
                                                            const records::RectDto& sel) {
    const double dw = frozen.geometry.width, dh = frozen.geometry.height, s = frozen.geometry.scale;
    // A NaN makes every comparison below false and would pass them, so it has to be caught first.
    for (double v : {sel.x, sel.y, sel.width, sel.height, dw, dh, s})
        if (!std::isfinite(v)) return Fail{std::string(kSelectionInvalid)};
    if (dh <= 0 || s <= 0 || sel.x < 0 || sel.y < 0 || sel.width <= 0 || sel.height <= 0 || dw <= 0 ||
        sel.x + sel.width > dw + kEdgeTolerance || sel.y + sel.height > dh + kEdgeTolerance)
        return Fail{std::string(kSelectionInvalid)};
    auto image = platform::frozen_rows(frozen);
    if (!image) return Fail{std::string(kFrozenInvalid)};
    constexpr std::size_t kU32 = std::numeric_limits<std::uint32_t>::max();
    if (frozen.pixel_width > kU32 || frozen.pixel_height > kU32 || image->width != frozen.pixel_width ||
        image->height != frozen.pixel_height)
        return Fail{std::string(kFrozenSizeMismatch)};
    const std::uint32_t W = image->width, H = image->height;
    // At scale 1.5, x 10.5 and width 20.25 give left floor(15.75) = 15 and right ceil(46.125) =
    // 47, so 32 columns.
    const std::uint32_t left = to_u32(std::floor(sel.x * s)), top = to_u32(std::floor(sel.y * s));
    const std::uint32_t right = std::min(to_u32(std::ceil((sel.x + sel.width) * s)), W);
    const std::uint32_t bottom = std::min(to_u32(std::ceil((sel.y + sel.height) * s)), H);
    // Catches a selection lying wholly in the tolerance: at scale 1 on a 1920 wide screen, x 1920
    // with width 0.005 passes the checks, but left and right both become 1920.
    if (right <= left || bottom <= top) return Fail{std::string(kSelectionInvalid)};
    const std::uint32_t width = right - left, height = bottom - top;
    auto png = platform::encode_png_rgba(platform::crop_rgba(*image, left, top, width, height));
    if (!png) return Fail{std::string(kSelectionNotPrepared)};
    return SelectionImage{std::string(png->begin(), png->end()), width, height};
}

}  // namespace vexo::recognition
