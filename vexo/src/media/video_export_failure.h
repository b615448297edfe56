// Video export failure codes: a failed export reaches the page as a short code built from the stage
// at which it failed and the kind of input/output error in its chain, never its internal message.
#pragma once

#include <string>
#include <string_view>

#include "vexo/src/media/media_error.h"

namespace vexo::media {

enum class ExportStage { request, source, snapshot, render, save, worker };
std::string_view export_stage_name(ExportStage stage);

// "io_<kind>" for the outermost input/output error in the chain, else "unknown".
std::string video_export_failure_code(const MediaError& error);
// Logs "[video-export] failed stage={} code={}" and answers "VIDEO_EXPORT_FAILED:<stage>:<code>".
std::string record_video_export_failure(ExportStage stage, MediaError error);

}  // namespace vexo::media
