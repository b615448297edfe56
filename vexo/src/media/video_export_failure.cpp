/*
 * Reduces a failed export's error chain to a stage and a kind, which record_video_export_failure
 * logs and returns as one string.
 */
#include "vexo/src/media/video_export_failure.h"

#include <fmt/format.h>

#include "framework/base/log.h"

namespace vexo::media {

std::string_view export_stage_name(ExportStage stage) {
    switch (stage) {
        case ExportStage::request: return "request";
        case ExportStage::source: return "source";
        case ExportStage::snapshot: return "snapshot";
        case ExportStage::render: return "render";
        case ExportStage::save: return "save";
        case ExportStage::worker: return "worker";
    }
    return "worker";
}

std::string video_export_failure_code(const MediaError& error) {
    // Goes from the outermost error down through its causes and stops at the first that has an
    // input/output kind, so a wrapping message without one does not hide the failed file operation
    // beneath it.
    for (const MediaError* link = &error; link; link = link->cause.get()) {
        if (link->io) return fmt::format("io_{}", io_kind_name(*link->io));
    }
    return "unknown";
}

std::string record_video_export_failure(ExportStage stage, MediaError error) {
    std::string code = video_export_failure_code(error);
    log::warn("vexo_lib::video_export_failure", "[video-export] failed stage={} code={}",
              export_stage_name(stage), code);
    return fmt::format("VIDEO_EXPORT_FAILED:{}:{}", export_stage_name(stage), code);
}

}  // namespace vexo::media
