// Box extraction, box padding, crops and the network input tensors.
#include "vexo-ocr/engine/det.h"
#include "vexo-ocr/engine/ori.h"
#include "vexo-ocr/engine/postprocess.h"
#include "vexo-ocr/engine/preprocess.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillet;

namespace {

std::vector<uint8_t> mask_with(uint32_t w, uint32_t h, std::vector<std::array<uint32_t, 4>> blocks) {
    std::vector<uint8_t> m(size_t{w} * h, 0);
    for (auto [x0, y0, bw, bh] : blocks)
        for (uint32_t y = y0; y < y0 + bh; ++y)
            for (uint32_t x = x0; x < x0 + bw; ++x) m[size_t{y} * w + x] = 255;
    return m;
}

std::vector<TextBox> extract(const std::vector<uint8_t>& m, uint32_t w, uint32_t h) {
    return extract_boxes_with_unclip(m.data(), m.size(), w, h, w, 1.5f, h, w, h, 16);
}

}  // namespace

TEST(BoxExtraction, KeepsOnlyRegionsLargeEnough) {
    struct Case {
        const char* name;
        std::vector<std::array<uint32_t, 4>> blocks;
        size_t boxes;
    };
    std::vector<Case> cases{
        {"empty mask", {}, 0},
        {"single pixel", {{10, 10, 1, 1}}, 0},
        {"one-pixel line", {{5, 10, 30, 1}}, 0},
        {"10 x 2 block, area 9", {{5, 5, 10, 2}}, 0},
        {"40 x 8 block, area 273", {{10, 20, 40, 8}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract(mask_with(100, 60, c.blocks), 100, 60).size(), c.boxes);
    }
    auto m = mask_with(100, 60, {{10, 20, 40, 8}});
    EXPECT_TRUE(extract_boxes_with_unclip(m.data(), m.size() - 1, 100, 60, 100, 1.5f, 60, 100, 60, 16).empty());
    // Hull 39 × 7, enlarged by 273 × 1.5 / 92 on every side.
    TextBox b = extract(m, 100, 60).at(0);
    float d = 273.0f * 1.5f / 92.0f;
    EXPECT_NEAR(b.points->at(0).x, 10 - d, 1e-3);
    EXPECT_NEAR(b.points->at(0).y, 20 - d, 1e-3);
    EXPECT_NEAR(b.points->at(2).x, 49 + d, 1e-3);
    EXPECT_EQ(b.rect.left, 5);
    EXPECT_EQ(b.score, 1.0f);
}

TEST(BoxExtraction, OrdersByFirstPixelAndIgnoresHoles) {
    // The right region starts one row higher, so it comes first; the block inside the ring is ignored.
    auto m = mask_with(200, 100, {{120, 9, 40, 8}, {10, 10, 40, 8}});
    auto ring = mask_with(200, 100, {{20, 40, 80, 40}});
    for (uint32_t y = 45; y < 75; ++y)
        for (uint32_t x = 25; x < 95; ++x) ring[size_t{y} * 200 + x] = (y >= 55 && y < 63 && x >= 35 && x < 80) ? 255 : 0;
    for (size_t i = 0; i < m.size(); ++i) m[i] = std::max(m[i], ring[i]);
    auto boxes = extract(m, 200, 100);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_GT(boxes[0].rect.left, 100);
    EXPECT_LT(boxes[1].rect.left, 100);
    EXPECT_GT(boxes[2].rect.height, 40u);
}

TEST(BoxExtraction, ScalesToTheSourceAndClampsToTheValidRegion) {
    auto m = mask_with(64, 32, {{10, 4, 40, 8}});
    auto boxes = extract_boxes_with_unclip(m.data(), m.size(), 64, 32, 50, 1.5f, 20, 100, 40, 16);
    ASSERT_EQ(boxes.size(), 1u);
    for (const Point& p : *boxes[0].points) {
        EXPECT_LE(p.x, 99.0f);
        EXPECT_LE(p.y, 39.0f);
    }
    EXPECT_EQ(boxes[0].rect.left, static_cast<int>(std::floor(boxes[0].points->at(0).x)));
}

TEST(TextBoxExpand, PadsAndClampsToTheImage) {
    TextBox b{std::array<Point, 4>{{{3, 10}, {52, 10}, {52, 20}, {3, 20}}}, Rect{3, 10, 50, 11}, 1.0f};
    TextBox e = TextBox::expand(b, 5, 55, 100);
    EXPECT_EQ(e.rect, (Rect{0, 5, 55, 21}));
    EXPECT_LE(e.points->at(1).x, 54.0f);
    TextBox same = TextBox::expand(b, 0, 55, 100);
    EXPECT_EQ(same.rect, b.rect);
    EXPECT_EQ(*same.points, *b.points);
}

TEST(Crops, PerspectiveOrAxisAligned) {
    Image src = Image::rgb8(200, 100);
    std::fill(src.data.begin(), src.data.end(), 40);
    TextBox quad{std::array<Point, 4>{{{10, 10}, {110, 10}, {110, 30}, {10, 30}}}, Rect{10, 10, 101, 21}, 1};
    Image c = crop_text_box(src, quad);
    EXPECT_EQ(c.width, 100u);
    EXPECT_EQ(c.height, 20u);
    EXPECT_EQ(c.channels, 3);
    TextBox thin{std::array<Point, 4>{{{10, 10}, {110, 10}, {110, 10}, {10, 10}}}, Rect{10, 10, 100, 1}, 1};
    Image a = crop_text_box(src, thin);
    EXPECT_EQ(a.width, 100u);
    EXPECT_EQ(a.height, 1u);
}

TEST(Tensors, DetectionPadsToMultiplesOf32AndNormalises) {
    Image img = Image::rgb8(320, 33);
    img.data[0] = 255;
    Tensor t = preprocess_for_det(img, NormalizeParams::imagenet());
    EXPECT_EQ(t.shape, (std::vector<size_t>{1, 3, 64, 320}));
    EXPECT_NEAR(t.data[0], (1 - 0.485f) / 0.229f, 1e-5);
    EXPECT_EQ(t.data[size_t{63} * 320 + 5], 0.0f);  // padding row
    NormalizeParams half = NormalizeParams::half();
    EXPECT_FLOAT_EQ(half.apply(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(half.apply(255, 0), 1.0f);
    EXPECT_NEAR(half.apply(128, 0), 0.0039f, 1e-4);
}

TEST(Tensors, RecognitionScalesToTheTargetHeightAndPads) {
    EXPECT_EQ(preprocess_for_rec(Image::rgb8(100, 24), 48, NormalizeParams::half()).shape, (std::vector<size_t>{1, 3, 48, 200}));
    Image narrow = Image::rgb8(10, 48);
    std::fill(narrow.data.begin(), narrow.data.end(), 255);
    Tensor t = preprocess_for_rec(narrow, 48, NormalizeParams::half());
    // Narrow crops are padded to 16 columns; their own pixels stay as they are.
    EXPECT_EQ(t.shape, (std::vector<size_t>{1, 3, 48, 16}));
    EXPECT_FLOAT_EQ(t.data[9], 1.0f);
    EXPECT_FLOAT_EQ(t.data[10], 0.0f);
    Image a = Image::rgb8(200, 48), b = Image::rgb8(50, 48);
    std::fill(b.data.begin(), b.data.end(), 255);
    auto batch = preprocess_batch_for_rec({&a, &b}, 48, NormalizeParams::half());
    ASSERT_TRUE(batch.ok());
    EXPECT_EQ(batch->shape, (std::vector<size_t>{2, 3, 48, 200}));
    size_t slot = 3 * 48 * 200;
    EXPECT_FLOAT_EQ(batch->data[slot + 49], 1.0f);
    EXPECT_FLOAT_EQ(batch->data[slot + 50], 0.0f);
    // A crop far wider than tall still gets at least one pixel of height and width.
    EXPECT_EQ(resize_lanczos3(Image::rgb8(1, 1000), 0, 48).width, 1u);
}

TEST(Rotation, TurnsByQuarterTurns) {
    Image img = Image::rgb8(200, 100);
    img.data[(0 * 200 + 199) * 3] = 255;  // source pixel (199, 0)
    Image ccw = rotate_image(img, 90);
    EXPECT_EQ(ccw.width, 100u);
    EXPECT_EQ(ccw.height, 200u);
    EXPECT_EQ(ccw.data[0], 255);
    Image cw = rotate_image(img, -90);
    EXPECT_EQ(cw.width, 100u);
    EXPECT_EQ(cw.data[(size_t{199} * 100 + 99) * 3], 255);  // (199, 0) → (H − 1 − 0, 199)
    Image half = rotate_image(img, 180);
    EXPECT_EQ(half.data[(size_t{99} * 200 + 0) * 3], 255);
}
