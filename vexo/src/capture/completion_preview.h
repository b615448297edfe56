// The card shown when a capture, recording or GIF conversion has a result: a library item with a
// title and a detail line ("PNG · 1920 × 1080"), or a processing card while work still runs.
#pragma once

#include <string>

#include "vexo/records/library.h"
#include "vexo/src/page/events.h"

namespace vexo::capture {

using CompletionPreview = events::CompletionPreview;

CompletionPreview processing_preview(std::string id, std::string kind, std::string title, std::string detail);
CompletionPreview ready_preview(std::string id, const records::CaptureAsset& item, std::string title,
                                std::string detail, bool copied);
std::string join_detail_parts(const records::CaptureAsset& item);

}  // namespace vexo::capture
