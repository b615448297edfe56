// The card shown when a capture, recording or GIF conversion has a result: a library item with a
// title and a detail line ("PNG · 1920 × 1080"), or a processing card while work still runs.
#pragma once

#include <optional>
#include <string>

#include "vexo/records/library.h"

namespace vexo::capture {

struct CompletionPreview {
    std::string id;
    std::string phase;  // "processing", "ready" or "failed"
    std::optional<std::string> asset_id;
    std::string kind;
    std::string title;
    std::string detail;
    bool gif_eligible = false;
    bool copied = false;
};

CompletionPreview processing_preview(std::string id, std::string kind, std::string title, std::string detail);
CompletionPreview ready_preview(std::string id, const records::CaptureAsset& item, std::string title,
                                std::string detail, bool copied);
std::string join_detail_parts(const records::CaptureAsset& item);
std::string completion_preview_json(const CompletionPreview& preview);

}  // namespace vexo::capture
