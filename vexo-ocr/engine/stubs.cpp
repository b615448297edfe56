// Placeholder bodies while the engine is built: every entry point reports that it is not ready.
#include "vexo-ocr/engine/det.h"
#include "vexo-ocr/engine/engine.h"
#include "vexo-ocr/engine/ori.h"
#include "vexo-ocr/engine/pipeline.h"
#include "vexo-ocr/engine/rec.h"

namespace quillet {

namespace {
OcrError not_ready() { return OcrError::make(OcrError::Kind::NotInitialized, "engine not built yet"); }
}  // namespace


PipelineConfig PipelineConfig::create() { return {}; }
// Moves the engine into a shared const holder, so both constructors fill the same member and an
// engine owned by one pipeline is stored just like a shared one.
OcrPipeline::OcrPipeline(OcrEngine engine, PipelineConfig config)
    : engine_(std::make_shared<const OcrEngine>(std::move(engine))), config_(config) {}
// Keeps a reference to the caller's engine instead of copying it; the engine lives until its last
// holder is gone.
OcrPipeline::OcrPipeline(std::shared_ptr<const OcrEngine> engine, PipelineConfig config)
    : engine_(std::move(engine)), config_(config) {}
// The list is empty however many paths are given, with no entry per path.
std::vector<OcrTaskResult> OcrPipeline::process_batch(std::vector<std::filesystem::path>) const { return {}; }
PipelineStats PipelineStats::from_results(const std::vector<OcrTaskResult>&) { return {}; }
void PipelineStats::print() const {}
std::string PipelineStats::render(bool) const { return {}; }
std::string format_duration(std::chrono::nanoseconds) { return "0ns"; }
bool colour_enabled(int) { return false; }
// Errors are plain strings here, not OcrError.
vexo::Result<std::vector<std::filesystem::path>, std::string> collect_images(const std::filesystem::path&, bool) {
    return vexo::err(std::string("not ready"));
}

}  // namespace quillet
