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

namespace {

// A picture of `rows` text-like rows: each row a band of glyph strokes (a column of ink every few
// pixels) `glyph` px high, the rows `pitch` px apart, on `background`, ink `ink`.
Image striped_rows(uint32_t width, uint32_t height, uint32_t first, uint32_t glyph, uint32_t pitch, uint32_t rows,
                   uint8_t background, uint8_t ink) {
    Image image = Image::rgb8(width, height);
    std::fill(image.data.begin(), image.data.end(), background);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t y = first + r * pitch; y < first + r * pitch + glyph && y < height; ++y)
            for (uint32_t x = 10; x + 10 < width; ++x)
                if (x % 4 < 2)
                    for (int c = 0; c < 3; ++c) image.data[(size_t{y} * width + x) * 3 + static_cast<size_t>(c)] = ink;
    return image;
}

TextBox level_box(int32_t left, int32_t top, uint32_t width, uint32_t height) {
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float r = l + static_cast<float>(width), b = t + static_cast<float>(height);
    return TextBox{std::array<Point, 4>{Point{l, t}, Point{r, t}, Point{r, b}, Point{l, b}}, Rect{left, top, width, height},
                   1.0f};
}

}  // namespace

// A box the detector drew over two or three rows of a dense screen becomes one box a row, cut in
// the gaps, dark on light and light on dark alike; a box of one row, or of a picture with no rows,
// stays as it was.
TEST(RowFitting, ABoxOverSeveralRowsIsCutAtTheGapsBetweenThem) {
    struct Case {
        const char* name;
        uint32_t rows;
        uint8_t background, ink;
        size_t boxes;
    } cases[] = {
        {"two rows, dark on light", 2, 255, 32, 2},
        {"three rows, light on dark", 3, 30, 208, 3},
        {"one row", 1, 255, 32, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 11 px rows at a 17 px pitch, the box reaching 3 px past the first and last.
        const Image image = striped_rows(200, 80, 10, 11, 17, c.rows, c.background, c.ink);
        std::vector<TextBox> boxes = {level_box(5, 7, 190, 17 * (c.rows - 1) + 11 + 6)};
        const auto limits = fit_boxes_to_rows(boxes, image);
        ASSERT_EQ(boxes.size(), c.boxes);
        ASSERT_EQ(limits.size(), c.boxes);
        if (c.boxes == 1) {
            EXPECT_EQ(boxes[0].rect, (Rect{5, 7, 190, 17 * (c.rows - 1) + 17}));
            continue;
        }
        for (size_t r = 0; r < boxes.size(); ++r) {
            const int32_t glyph_top = static_cast<int32_t>(10 + 17 * r), glyph_bottom = glyph_top + 11;
            // The whole row inside its box, none of the next; a padded crop stops in the gap.
            EXPECT_LE(boxes[r].rect.top, glyph_top);
            EXPECT_GE(boxes[r].rect.top + static_cast<int32_t>(boxes[r].rect.height), glyph_bottom);
            if (r > 0) EXPECT_GE(limits[r].top, static_cast<float>(glyph_top - 6));
            if (r + 1 < boxes.size()) EXPECT_LE(limits[r].bottom, static_cast<float>(glyph_bottom + 6));
            for (const Point& p : *boxes[r].points) {
                EXPECT_GE(p.y, static_cast<float>(boxes[r].rect.top));
                EXPECT_LE(p.y, static_cast<float>(boxes[r].rect.top + static_cast<int32_t>(boxes[r].rect.height)));
            }
        }
    }
    // Noise has no rows: the box is kept.
    Image noise = Image::rgb8(120, 60);
    for (size_t i = 0; i < noise.data.size(); ++i) noise.data[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    std::vector<TextBox> boxes = {level_box(4, 4, 100, 50)};
    fit_boxes_to_rows(boxes, noise);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rect, (Rect{4, 4, 100, 50}));
}

// Pieces of one row that reach into each other become one box; pieces apart, boxes of other rows
// and boxes of unlike height are left alone.
TEST(RowJoining, PiecesOfOneRowThatTouchBecomeOne) {
    struct Case {
        const char* name;
        std::vector<TextBox> boxes;
        std::vector<Rect> joined;
    } cases[] = {
        {"overlapping pieces", {level_box(10, 20, 60, 20), level_box(65, 21, 40, 19)}, {{10, 20, 95, 20}}},
        {"three in a row, out of order",
         {level_box(100, 20, 30, 20), level_box(10, 20, 50, 20), level_box(58, 20, 44, 20)},
         {{10, 20, 120, 20}}},
        {"apart", {level_box(10, 20, 60, 20), level_box(75, 20, 40, 20)}, {{10, 20, 60, 20}, {75, 20, 40, 20}}},
        {"the next row", {level_box(10, 20, 60, 20), level_box(50, 38, 60, 20)}, {{10, 20, 60, 20}, {50, 38, 60, 20}}},
        {"a heading beside a line", {level_box(10, 20, 60, 40), level_box(68, 30, 40, 20)},
         {{10, 20, 60, 40}, {68, 30, 40, 20}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        join_pieces_of_rows(c.boxes);
        std::vector<Rect> got;
        for (const auto& b : c.boxes) got.push_back(b.rect);
        std::sort(got.begin(), got.end(), [](const Rect& a, const Rect& b) { return a.left < b.left; });
        EXPECT_EQ(got, c.joined);
    }
}
