/*
 * Builds an OCR engine in one of two ways, both ending in guarded, which folds returned errors and
 * exceptions into one error form. create_engine first fixes the configuration and settles which
 * recognition model goes with the detection model. The v6_tiny detection model then loads from
 * memory; the others need three files, resolved one after another, before the engine is built from
 * their paths. With verbose set, the choices are reported on standard output along the way.
 */
#include "vexo-ocr/src/engine_creation.h"

#include <fmt/format.h>

#include "vexo-ocr/src/console.h"
#include "vexo-ocr/src/embedded_models.h"
#include "vexo-ocr/src/model_files.h"
#include "vexo-ocr/src/unicode.h"

namespace vexo::ocr {
namespace {

quillet::Backend backend_of(std::optional<GpuBackend> gpu) {
    if (!gpu) return quillet::Backend::Cpu;
    switch (*gpu) {
    case GpuBackend::metal: return quillet::Backend::Metal;
    case GpuBackend::opencl: return quillet::Backend::OpenCl;
    case GpuBackend::vulkan: return quillet::Backend::Vulkan;
    case GpuBackend::cuda: return quillet::Backend::Cuda;
    }
    return quillet::Backend::Cpu;
}

Error engine_error(const quillet::OcrError& e) {
    return error(fmt::format("Failed to create OCR engine: {}", e.message()));
}

// Runs one engine constructor; its error, or anything it throws, becomes the creation error.
template <class Build>
Res<quillet::OcrEngine> guarded(Build&& build) {
    try {
        auto engine = build();
        // A returned error and a thrown exception get the same message prefix, so callers see one
        // kind of failure. On success the engine is moved out of the result.
        if (!engine) return vexo::err(engine_error(engine.error()));
        return std::move(engine).value();
    } catch (const std::exception& e) {
        return vexo::err(error(fmt::format("Failed to create OCR engine: {}", e.what())));
    }
}

}  // namespace

// Only the thread count and the backend depend on the caller; the other settings assigned here are
// constants.
quillet::OcrEngineConfig engine_config(std::int32_t threads, std::optional<GpuBackend> gpu) {
    quillet::OcrEngineConfig c;
    c.det_value_list = {0.5f, 1.0f, 1.5f};
    c.det_max_side = 960;
    c.det_value = 0.5f;
    c.det_unclip_ratio = 1.5f;
    c.det_mask_threshold = 0.3f;
    c.det_min_box_area = 16;
    c.det_box_padding = 5;
    c.det_value_a = 10;
    c.det_value_b = 640;
    c.det_value_c = 100;
    c.det_value_d = 0.3f;
    c.det_flag = false;
    c.ori_angles = {0, 90, 180, 270};
    c.ori_input_width = 224;
    c.ori_input_height = 224;
    c.ori_value = 0.5f;
    c.ori_keep_aspect = false;
    c.rec_batch_size = 8;
    c.rec_target_height = 48;
    c.rec_min_score = 0.3f;
    c.rec_punct_min_score = 0.1f;
    c.rec_batch_enabled = true;
    c.precision = quillet::PrecisionMode::Low;
    c.thread_count = threads;
    c.min_confidence = 0.5f;
    c.orientation_threshold = 0.3f;
    c.parallel_recognition = true;
    c.backend = backend_of(gpu);
    return c;
}

RecognitionModel paired_recognition_model(RecognitionModel asked, DetectionModel detection) {
    // The detection model wins over the request: v6_small detection with v6_medium asked for gives
    // v6_small recognition. A detection model without its own case keeps the request, so a new one
    // that needs a fixed partner must be added here.
    switch (detection) {
    case DetectionModel::v6_tiny: return RecognitionModel::v6_tiny;
    case DetectionModel::v6_small: return RecognitionModel::v6_small;
    case DetectionModel::v6_medium: return RecognitionModel::v6_medium;
    default: return asked;
    }
}

Res<quillet::OcrEngine> create_engine(RecognitionModel recognition, DetectionModel detection,
                                      const std::optional<std::string>& models_dir, std::int32_t threads,
                                      std::optional<GpuBackend> gpu, bool verbose) {
    const quillet::OcrEngineConfig config = engine_config(threads, gpu);
    const Console& out = Console::stdout_console();

    const RecognitionModel paired = paired_recognition_model(recognition, detection);
    if (verbose && paired != recognition)
        out.info(fmt::format("Detection model {} selects matching recognition model {}", display_name(detection),
                             display_name(paired)));

    // This branch does not consult models_dir. Pairing has already made the recognition model
    // v6_tiny, whatever was asked for, so the message names the pair that is really loaded.
    if (detection == DetectionModel::v6_tiny) {
        if (verbose)
            out.info(fmt::format("Using embedded models for {} detection and {} recognition", display_name(detection),
                                 display_name(paired)));
        const EmbeddedModels embedded = embedded_models();
        return guarded([&] {
            return quillet::OcrEngine::from_bytes(embedded.detection, embedded.recognition, embedded.charset, config);
        });
    }

    const ModelResolver resolver{models_dir};
    // Each TRY returns on failure, so a detection model that cannot be had ends the call before
    // the other two files are looked for. The charset follows the paired model, not the requested
    // one, because it has to fit the recognition network loaded with it.
    const std::string det_path = TRY(ensure_model_file(resolver, network_file(detection), "detection model", verbose));
    const std::string rec_path = TRY(ensure_model_file(resolver, network_file(paired), "recognition model", verbose));
    const std::string charset_path = TRY(ensure_model_file(resolver, charset_file(paired), "charset file", verbose));
    if (verbose) {
        // The lossy conversion serves the messages only; the engine gets the paths unchanged.
        out.info(fmt::format("Loading detection model: {}", to_utf8_lossy(det_path)));
        out.info(fmt::format("Loading recognition model: {}", to_utf8_lossy(rec_path)));
        out.info(fmt::format("Loading charset: {}", to_utf8_lossy(charset_path)));
    }
    return guarded(
        [&] { return quillet::OcrEngine::build_with_paths(det_path, rec_path, charset_path, std::nullopt, config); });
}

}  // namespace vexo::ocr
