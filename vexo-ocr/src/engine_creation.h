// Engine creation: one invocation's model choice, thread count and backend become a ready OCR engine,
// from the built-in networks or from model files found or fetched in the models folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexo-ocr/engine/engine.h"
#include "vexo-ocr/src/cli.h"
#include "vexo-ocr/src/error.h"
#include "vexo-ocr/src/models.h"

namespace vexo::ocr {

// The engine's settings as this program fixes them.
quillet::OcrEngineConfig engine_config(std::int32_t threads, std::optional<GpuBackend> gpu);

// The v6 detection models bring their own recognition model; the others keep the one asked for.
RecognitionModel paired_recognition_model(RecognitionModel asked, DetectionModel detection);

Res<quillet::OcrEngine> create_engine(RecognitionModel recognition, DetectionModel detection,
                                      const std::optional<std::string>& models_dir, std::int32_t threads,
                                      std::optional<GpuBackend> gpu, bool verbose);

}  // namespace vexo::ocr
