// Engine creation's fixed settings and model pairing.
#include <gtest/gtest.h>

#include "vexo-ocr/src/engine_creation.h"

namespace vexo::ocr {
namespace {

TEST(EngineSettings, BackendThreadsAndPrecision) {
    // No GPU option means the CPU; each named GPU maps to the backend of the same name.
    const std::pair<std::optional<GpuBackend>, quillet::Backend> backends[] = {
        {std::nullopt, quillet::Backend::Cpu}, {GpuBackend::metal, quillet::Backend::Metal},
        {GpuBackend::opencl, quillet::Backend::OpenCl}, {GpuBackend::vulkan, quillet::Backend::Vulkan},
        {GpuBackend::cuda, quillet::Backend::Cuda},
    };
    for (const auto& [gpu, backend] : backends) EXPECT_EQ(engine_config(4, gpu).backend, backend);
    // The numeric values are fixed as well, not just the names, so reordering the enumerators
    // would fail here.
    EXPECT_EQ(static_cast<int>(engine_config(4, GpuBackend::opencl).backend), 2);
    EXPECT_EQ(static_cast<int>(engine_config(4, GpuBackend::vulkan).backend), 4);
    // Thread counts pass through unchanged; zero and negative values are neither clamped nor
    // replaced.
    for (int threads : {0, -3, 4, 64}) EXPECT_EQ(engine_config(threads, std::nullopt).thread_count, threads);

    // The remaining settings do not come from the two arguments, so one configuration is enough to
    // check them.
    const quillet::OcrEngineConfig c = engine_config(4, std::nullopt);
    EXPECT_EQ(c.precision, quillet::PrecisionMode::Low);
    EXPECT_EQ(c.det_max_side, 960u);
    EXPECT_FLOAT_EQ(c.det_unclip_ratio, 1.5f);
    EXPECT_FLOAT_EQ(c.det_mask_threshold, 0.3f);
    EXPECT_EQ(c.det_min_box_area, 16u);
    EXPECT_EQ(c.det_box_padding, 5u);
    EXPECT_EQ(c.rec_batch_size, 8u);
    EXPECT_EQ(c.rec_target_height, 48u);
    EXPECT_FLOAT_EQ(c.rec_min_score, 0.3f);
    EXPECT_FLOAT_EQ(c.rec_punct_min_score, 0.1f);
    EXPECT_FLOAT_EQ(c.min_confidence, 0.5f);
    EXPECT_TRUE(c.parallel_recognition);
    EXPECT_TRUE(c.rec_batch_enabled);
}

// With a v6 detection model the requested recognition model is overridden by the one of the same
// size: asking for latin with v6_small gives v6_small. With v4 and v5 the request stands, even
// when it names a v6 recognition model.
TEST(EngineSettings, V6DetectionBringsItsOwnRecognition) {
    EXPECT_EQ(paired_recognition_model(RecognitionModel::latin, DetectionModel::v6_small), RecognitionModel::v6_small);
    EXPECT_EQ(paired_recognition_model(RecognitionModel::chinese, DetectionModel::v6_tiny), RecognitionModel::v6_tiny);
    EXPECT_EQ(paired_recognition_model(RecognitionModel::v6_medium, DetectionModel::v6_medium), RecognitionModel::v6_medium);
    EXPECT_EQ(paired_recognition_model(RecognitionModel::v6_tiny, DetectionModel::v5), RecognitionModel::v6_tiny);
    EXPECT_EQ(paired_recognition_model(RecognitionModel::korean, DetectionModel::v4), RecognitionModel::korean);
}

}  // namespace
}  // namespace vexo::ocr
