// The engine's own steps (orientation turn, confidence filter, order) over small networks made
// here whose outputs are known: white blocks are "text", every line reads as "a".
#include "../inference/onnx_builder.h"
#include "vexo-ocr/engine/det.h"
#include "vexo-ocr/engine/engine.h"
#include "vexo-ocr/engine/ori.h"
#include "vexo-ocr/engine/rec.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillet;
using namespace test_onnx;

namespace {

InferenceEngine session(const Model& m) { return InferenceEngine::from_buffer(m.bytes()).value(); }

// The red plane of the input: white pixels normalise to about 2.25, black and padding stay below 0.3.
Model det_network() {
    return Model(11).constant<int64_t>("s", {1}, {0}).constant<int64_t>("e", {1}, {1}).constant<int64_t>("a", {1}, {1})
        .node("Slice", {"x", "s", "e", "a"}, "y").output("y");
}

// [N, 1, 4] whatever the crop: one step whose best class is "a" with probability p.
Model rec_network(float p) {
    float rest = (1 - p) / 3;
    return Model(11).node("ReduceMean", {"x"}, "m", {attr_ints("axes", {1, 2, 3}), attr_i("keepdims", 0)})
        .node("Unsqueeze", {"m"}, "u", {attr_ints("axes", {1, 2})}).constant<float>("zero", {}, {0})
        .node("Mul", {"u", "zero"}, "z").constant<float>("probs", {1, 4}, {rest, p, rest, rest})
        .node("Add", {"z", "probs"}, "y").output("y");
}

// Constant class scores, whatever the page.
Model ori_network(std::vector<float> scores) {
    return Model(11).constant<int64_t>("shape", {2}, {1, 1})
        .node("ReduceMean", {"x"}, "m", {attr_ints("axes", {1, 2, 3}), attr_i("keepdims", 1)})
        .node("Reshape", {"m", "shape"}, "r").constant<float>("zero", {}, {0}).node("Mul", {"r", "zero"}, "z")
        .constant<float>("scores", {1, static_cast<int64_t>(scores.size())}, scores).node("Add", {"z", "scores"}, "y")
        .output("y");
}

OcrEngine engine(float rec_p, std::optional<std::vector<float>> ori_scores, OcrEngineConfig config = {}) {
    auto det = std::make_unique<DetModel>(session(det_network()));
    auto table = RecModel::parse_charset({reinterpret_cast<const uint8_t*>("a\nb\n"), 4}).value();
    auto rec = std::make_unique<RecModel>(session(rec_network(rec_p)), table);
    std::unique_ptr<OriModel> ori;
    if (ori_scores) ori = std::make_unique<OriModel>(session(ori_network(*ori_scores)));
    return OcrEngine(std::move(det), std::move(rec), std::move(ori), config);
}

Image page_with_blocks(uint32_t w, uint32_t h, std::vector<std::array<uint32_t, 4>> blocks) {
    Image img = Image::rgb8(w, h);
    for (auto [x0, y0, bw, bh] : blocks)
        for (uint32_t y = y0; y < y0 + bh; ++y)
            for (uint32_t x = x0; x < x0 + bw; ++x)
                for (size_t c = 0; c < 3; ++c) img.data[(size_t{y} * w + x) * 3 + c] = 255;
    return img;
}

}  // namespace

TEST(EngineFlow, ReportsLinesInDetectionOrderWithPaddedBoxes) {
    // Seven blocks: more than five, so lines go through per-line recognition.
    std::vector<std::array<uint32_t, 4>> blocks;
    for (uint32_t i = 0; i < 7; ++i) blocks.push_back({10 + (i % 2) * 100, 5 + i * 20, 60, 10});
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "per line" : "batched");
        OcrEngineConfig c;
        c.parallel_recognition = parallel;
        auto lines = engine(0.9f, std::nullopt, c).recognize(page_with_blocks(200, 150, blocks));
        ASSERT_TRUE(lines.ok()) << lines.error().message();
        ASSERT_EQ(lines->size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ((*lines)[i].text, "a");
            EXPECT_NEAR((*lines)[i].confidence, 0.9f, 1e-6);
            EXPECT_LT((*lines)[i].bbox.rect.top, static_cast<int>(5 + i * 20));
        }
        EXPECT_EQ((*lines)[0].bbox.rect.left, 0);  // block at 10, enlarged, padded by 5, clamped
    }
}

TEST(EngineFlow, MinimumConfidenceIsInclusive) {
    Image page = page_with_blocks(120, 40, {{10, 10, 60, 10}});
    EXPECT_EQ(engine(0.5f, std::nullopt).recognize(page)->size(), 1u);
    EXPECT_EQ(engine(0.4999f, std::nullopt).recognize(page)->size(), 0u);
    EXPECT_TRUE(engine(0.9f, std::nullopt).recognize(Image::rgb8(120, 40))->empty());
}

TEST(EngineFlow, OrientationTurnsThePageBeforeDetection) {
    Image page = page_with_blocks(200, 100, {{150, 40, 40, 20}});
    // Class 1 of four is 90 degrees: a quarter turn counter-clockwise, so the page becomes 100 × 200
    // and the block lands near the top.
    auto turned = engine(0.9f, std::vector<float>{0, 5, 0, 0}).recognize(page);
    ASSERT_TRUE(turned.ok());
    ASSERT_EQ(turned->size(), 1u);
    EXPECT_LT((*turned)[0].bbox.rect.top, 20);
    EXPECT_GT((*turned)[0].bbox.rect.left, 20);
    // Below the threshold (and with a failing classifier) the page is read as it is.
    OcrEngineConfig strict;
    strict.orientation_threshold = 0.99f;
    auto kept = engine(0.9f, std::vector<float>{0, 5, 0, 0}, strict).recognize(page);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_GT((*kept)[0].bbox.rect.left, 130);
    auto failing = engine(0.9f, std::vector<float>{}).recognize(page);
    ASSERT_TRUE(failing.ok());
    EXPECT_GT((*failing)[0].bbox.rect.left, 130);
}
