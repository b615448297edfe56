// The export task: a library video and its edit become a new library item. The item's file is
// copied privately first (the library may change or move meanwhile), the copy is rendered by the
// Linux export, and the result is added to the same library it came from; a failure is answered
// with the stage it happened in. Also the sweep of what a killed export left in the temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/records/uuid.h"
#include "vexo/src/media/video_export.h"

namespace vexo::media {

struct VideoExportTaskInput {
    fw::App app;
    records::Uuid id;  // the library item to export
    std::vector<VideoSegment> segments;
    std::vector<VideoEffect> effects;
    std::vector<VideoAnnotation> annotations;
    ExportPreset preset = ExportPreset::Original;
    std::shared_ptr<VideoExportControl> control;
    records::Uuid request_id;
};

// The new item's id (hyphenated, lower case); or "VIDEO_EXPORT_CANCELLED" whenever a cancel was
// requested, whatever else happened; or the failure text "VIDEO_EXPORT_FAILED:<stage>:<code>".
// Every temporary of the export is gone when it returns.
Result<std::string, std::string> video_export_task(VideoExportTaskInput input);

// A file of the export's own, removed when dropped.
class ExportTemporary {
public:
    ExportTemporary() = default;
    explicit ExportTemporary(std::filesystem::path path) : path_(std::move(path)) {}
    ExportTemporary(ExportTemporary&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    ExportTemporary& operator=(ExportTemporary&& o) noexcept;
    ExportTemporary(const ExportTemporary&) = delete;
    ExportTemporary& operator=(const ExportTemporary&) = delete;
    ~ExportTemporary() { reset(); }
    void reset();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies the first `expected` bytes of the open file `source` into a new private file
// "vexo-export-source-{pid}-XXXXXX.mp4" (owner-only, never over an existing one) in the temporary folder,
// reporting the share copied; a file that ends early is "The video source changed while preparing export".
MediaResult<ExportTemporary> write_export_source(int source, std::uint64_t expected, VideoExportControl& control);

}  // namespace vexo::media
