// The batch pipeline: a folder's images decoded on loader threads and recognised by one OCR worker
// through three bounded queues, results back in input order, with the run's statistics.
#pragma once

#include "framework/base/result.h"
#include "vexo-ocr/engine/engine.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quillet {

struct PipelineConfig {
    size_t loader_threads = 2;
    size_t ocr_workers = 1;
    size_t queue_capacity = 32;
    // Decoded pixels that may wait for the OCR worker, in bytes (0: only the count bounds them):
    // 32 screen-sized images would hold 200 MB, where the worker only ever needs the next one.
    size_t queued_image_bytes = size_t{48} << 20;
    // Resident bytes past which the OCR worker drops the prepared primitives between images (0:
    // never). With one screen-sized image's working set on top, a batch stays under 600 MB.
    size_t memory_budget = size_t{256} << 20;
    bool show_progress = true;

    // Loaders: the larger of 2 and a quarter of the available processors.
    static PipelineConfig create();
};

// Processors available to this process: the control group's CPU quota, else the affinity mask, else
// the online processors (at least 1).
size_t available_parallelism();

struct OcrTaskResult {
    std::filesystem::path path;
    size_t index = 0;
    std::variant<std::vector<OcrResult_>, std::string> result;  // lines, or the error message
    std::chrono::nanoseconds duration{0};

    bool ok() const { return result.index() == 0; }
};

class OcrPipeline {
public:
    OcrPipeline(OcrEngine engine, PipelineConfig config);
    OcrPipeline(std::shared_ptr<const OcrEngine> engine, PipelineConfig config);

    // One result per path, in input order; a failing image carries its message, the batch goes on.
    std::vector<OcrTaskResult> process_batch(std::vector<std::filesystem::path> paths) const;

private:
    std::shared_ptr<const OcrEngine> engine_;
    PipelineConfig config_;
};

struct PipelineStats {
    size_t total_images = 0, successful = 0, failed = 0, total_regions = 0;
    std::chrono::nanoseconds total_time{0}, avg_time{0}, min_time{0}, max_time{0};

    static PipelineStats from_results(const std::vector<OcrTaskResult>& results);
    void print() const;  // to standard output, coloured by the terminal rules
    std::string render(bool colour) const;
};

// "2.5s", "123.4ms", "850µs", "0ns": the largest unit with a value of at least 1, no trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

// Whether colour sequences go to a stream (NO_COLOR, CLICOLOR, CLICOLOR_FORCE, then whether it is a terminal).
bool colour_enabled(int fd);

// Image files of a folder (with `recursive`, of its whole tree), sorted by path; the error is the
// system's description of the failing folder walk.
vexo::Result<std::vector<std::filesystem::path>, std::string> collect_images(const std::filesystem::path& folder,
                                                                            bool recursive);

}  // namespace quillet
