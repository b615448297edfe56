/*
 * Builds the data of a result card: the processing card from given texts, the ready card from a
 * library item. join_detail_parts makes a detail line out of such an item.
 */
#include "vexo/src/capture/completion_preview.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>


namespace vexo::capture {
namespace {

std::string_view kind_name(records::AssetKind kind) {
    switch (kind) {
        case records::AssetKind::Video: return "video";
        case records::AssetKind::Gif: return "gif";
        default: return "image";
    }
}

std::string duration_text(double duration) {
    // Negative lengths become 0 and fractions are dropped, so 75.9 shows as 01:15 and 3725 as
    // 1:02:05.
    const double clamped = std::floor(std::max(duration, 0.0));
    // Casting a double beyond the integer's range is undefined, so huge values take the maximum;
    // as a double the literal rounds to 2^64.
    const std::uint64_t s = clamped >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(clamped);
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace

CompletionPreview processing_preview(std::string id, std::string kind, std::string title, std::string detail) {
    return {std::move(id), "processing", std::nullopt, std::move(kind), std::move(title), std::move(detail), false, false};
}

CompletionPreview ready_preview(std::string id, const records::CaptureAsset& item, std::string title,
                                std::string detail, bool copied) {
    // Set only for a video with a known, positive duration; a GIF or an image leaves it false.
    const bool gif = item.kind == records::AssetKind::Video && item.duration && *item.duration > 0;
    return {std::move(id), "ready", item.id.to_string(), std::string(kind_name(item.kind)), std::move(title),
            std::move(detail), gif, copied};
}

std::string join_detail_parts(const records::CaptureAsset& item) {
    std::string text = item.kind == records::AssetKind::Video ? "MP4" : item.kind == records::AssetKind::Gif ? "GIF" : "PNG";
    if (item.duration) text += " · " + duration_text(*item.duration);
    // The size is left out unless both sides are positive.
    if (item.pixel_width > 0 && item.pixel_height > 0)
        text += fmt::format(" · {} × {}", item.pixel_width, item.pixel_height);
    return text;
}

}  // namespace vexo::capture
