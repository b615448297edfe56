// The overlay selection cut out of the frozen screen: display units to pixels (left and top down,
// right and bottom up, clipped within a hundredth of a unit past the edge), the refusals, and the
// cut pixels themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo/src/platform/image_check.h"
#include "vexo/src/recognition/ocr_selection.h"

namespace vexo::recognition {
namespace {

// Every pixel's red and green channels hold its x and y, so a cut tells where it came from.
platform::FrozenCapture frozen_screen(std::uint32_t w, std::uint32_t h, double scale) {
    platform::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
        }
    platform::FrozenCapture frozen;
    frozen.image = std::make_shared<const std::vector<std::uint8_t>>(platform::encode_png_rgba(std::move(image)).value());
    frozen.pixel_width = w;
    frozen.pixel_height = h;
    frozen.geometry = {scale, 0, 0, w / scale, h / scale};
    return frozen;
}

platform::RgbaImage decode(const SelectionImage& cut) {
    const std::vector<std::uint8_t> bytes(cut.png.begin(), cut.png.end());
    return platform::decode_png_rgba(bytes, {}).value();
}

TEST(SelectionImage, DisplayUnitsBecomeEveryTouchedPixel) {
    struct Case {
        double scale;
        records::RectDto selection;
        std::uint32_t left, top, width, height;
    } cases[] = {
        {1, {10, 20, 30, 40}, 10, 20, 30, 40},
        {2, {0.3, 0.3, 1, 1}, 0, 0, 3, 3},        // left and top down, right and bottom up
        {2, {5, 6, 10, 7}, 10, 12, 20, 14},
        {1, {190, 90, 10.01, 10.01}, 190, 90, 10, 10},  // a hundredth past the edge is clipped to it
        {1.5, {0, 0, 200.0 / 1.5, 100.0 / 1.5}, 0, 0, 200, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " x " << c.selection.x << " w " << c.selection.width);
        const auto frozen = frozen_screen(200, 100, c.scale);
        auto cut = prepare_selection_image(frozen, c.selection);
        ASSERT_TRUE(cut.ok()) << cut.error();
        EXPECT_EQ(cut->width, c.width);
        EXPECT_EQ(cut->height, c.height);
        const auto image = decode(*cut);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        EXPECT_EQ(image.pixels[0], c.left);
        EXPECT_EQ(image.pixels[1], c.top);
        const auto* last = image.pixels.data() + image.pixels.size() - 4;
        EXPECT_EQ(last[0], c.left + c.width - 1);
        EXPECT_EQ(last[1], c.top + c.height - 1);
    }
}

TEST(SelectionImage, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto frozen = frozen_screen(200, 100, 1);
    struct Case {
        records::RectDto selection;
        std::string_view why;
    } invalid[] = {
        {{0, 0, 0, 10}, "zero width"},
        {{0, 0, 10, 0}, "zero height"},
        {{-1, 0, 10, 10}, "negative x"},
        {{0, -0.5, 10, 10}, "negative y"},
        {{nan, 0, 10, 10}, "NaN x"},
        {{0, 0, inf, 10}, "infinite width"},
        {{190, 0, 10.02, 10}, "two hundredths past the right edge"},
        {{0, 90, 10, 10.02}, "two hundredths past the bottom edge"},
    };
    for (const auto& c : invalid) {
        auto cut = prepare_selection_image(frozen, c.selection);
        ASSERT_FALSE(cut.ok()) << c.why;
        EXPECT_EQ(cut.error(), kSelectionInvalid) << c.why;
    }

    auto bad_geometry = frozen;
    bad_geometry.geometry.scale = 0;
    EXPECT_EQ(prepare_selection_image(bad_geometry, {0, 0, 10, 10}).error(), kSelectionInvalid);
    bad_geometry = frozen;
    bad_geometry.geometry.width = nan;
    EXPECT_EQ(prepare_selection_image(bad_geometry, {0, 0, 10, 10}).error(), kSelectionInvalid);

    auto wrong_size = frozen;
    wrong_size.pixel_width = 201;
    EXPECT_EQ(prepare_selection_image(wrong_size, {0, 0, 10, 10}).error(), kFrozenSizeMismatch);
    wrong_size.pixel_width = std::size_t{1} << 33;
    EXPECT_EQ(prepare_selection_image(wrong_size, {0, 0, 10, 10}).error(), kFrozenSizeMismatch);

    auto not_png = frozen;
    not_png.image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'});
    EXPECT_EQ(prepare_selection_image(not_png, {0, 0, 10, 10}).error(), kFrozenInvalid);
    not_png.image.reset();
    EXPECT_EQ(prepare_selection_image(not_png, {0, 0, 10, 10}).error(), kFrozenInvalid);

    // A scale that does not match the display size cuts nothing past the image.
    auto scaled_past = frozen;
    scaled_past.geometry.scale = 3;
    auto cut = prepare_selection_image(scaled_past, {150, 0, 50, 10});
    EXPECT_EQ(cut.error(), kSelectionInvalid);
}

}  // namespace
}  // namespace vexo::recognition
