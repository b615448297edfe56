// The OCR engine: one image in, recognised text lines with their boxes and confidences out, through
// optional orientation correction, text detection with cropping, and text-line recognition.
#pragma once

#include "vexo-ocr/engine/error.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/mnn.h"
#include "vexo-ocr/engine/postprocess.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet {

class DetModel;
class RecModel;
class OriModel;

struct OcrEngineConfig {
    std::vector<float> det_value_list{0.5f, 1.0f, 1.5f};  // kept, never read
    uint32_t det_max_side = 960;
    float det_value = 0.5f;  // kept, never read
    float det_unclip_ratio = 1.5f;
    float det_mask_threshold = 0.3f;
    uint32_t det_min_box_area = 16;
    uint32_t det_box_padding = 5;
    uint32_t det_value_a = 10;     // kept, never read
    uint32_t det_value_b = 640;    // kept, never read
    uint32_t det_value_c = 100;    // kept, never read
    float det_value_d = 0.3f;      // kept, never read
    bool det_flag = false;         // kept, never read
    std::vector<int32_t> ori_angles{0, 90, 180, 270};
    uint32_t ori_input_width = 224;
    uint32_t ori_input_height = 224;
    uint32_t ori_resize_short = 256;
    float ori_value = 0.5f;  // kept, never read
    bool ori_keep_aspect = false;
    size_t rec_batch_size = 8;
    uint32_t rec_target_height = 48;
    float rec_min_score = 0.3f;
    float rec_punct_min_score = 0.1f;
    bool rec_batch_enabled = true;
    PrecisionMode precision = PrecisionMode::Normal;
    int32_t thread_count = 4;
    Backend backend = Backend::Cpu;
    float min_confidence = 0.5f;
    float orientation_threshold = 0.3f;
    bool parallel_recognition = true;
};

// One reported text line; bbox.rect is the line's box in the coordinates of the image detection saw.
struct OcrResult_ {
    std::string text;
    TextBox bbox;
    float confidence = 0.0f;
};

class OcrEngine {
public:
    static vexo::Result<OcrEngine, OcrError> from_bytes(std::span<const uint8_t> det_model,
                                                        std::span<const uint8_t> rec_model,
                                                        std::span<const uint8_t> charset,
                                                        std::optional<OcrEngineConfig> config = {});
    static vexo::Result<OcrEngine, OcrError> build_with_paths(const std::filesystem::path& det_model,
                                                              const std::filesystem::path& rec_model,
                                                              const std::filesystem::path& charset,
                                                              const std::optional<std::filesystem::path>& ori_model = {},
                                                              std::optional<OcrEngineConfig> config = {});

    // Read-only: one engine may serve several threads at once.
    // Sees each line that the result will hold as soon as it is read, in no set order, one call at
    // a time.
    using LineSink = std::function<void(const OcrResult_&)>;
    vexo::Result<std::vector<OcrResult_>, OcrError> recognize(const Image& image, const LineSink& on_line = {}) const;

    const OcrEngineConfig& config() const { return config_; }
    bool has_orientation() const { return ori_ != nullptr; }

    OcrEngine(OcrEngine&&) noexcept;
    OcrEngine& operator=(OcrEngine&&) noexcept;
    ~OcrEngine();

    // Assembles an engine from models built elsewhere (tests give synthetic networks).
    OcrEngine(std::unique_ptr<DetModel> det, std::unique_ptr<RecModel> rec, std::unique_ptr<OriModel> ori,
              OcrEngineConfig config);

private:
    std::unique_ptr<DetModel> det_;
    std::unique_ptr<RecModel> rec_;
    std::unique_ptr<OriModel> ori_;
    OcrEngineConfig config_;
};

}  // namespace quillet
