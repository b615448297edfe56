// Screenshot text indexing: while the switch is on, every saved screenshot is recognised in the
// background by the bundled runtime (never the fallback) and its text kept for library search.
// Jobs carry ids, not images; each check of a job compares the switch's epoch, the library's
// identity and the item's OCR revision with those it was queued under, so a change in between
// makes it store nothing. Nothing here reaches the user.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/records/library.h"
#include "vexo/src/recognition/ocr_history.h"
#include "vexo/src/recognition/recognition_context.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::recognition {

inline constexpr std::size_t kScreenshotOcrQueueRoom = 8;

struct ScreenshotOcrJob {
    std::uint64_t epoch = 0;
    std::optional<records::Uuid> ocr_revision;
    records::Uuid asset_id;
    LibraryIdentity library_identity;
};

std::uint64_t screenshot_ocr_epoch(RecognitionState& state);

// Offered by the capture completion right after a screenshot was saved; never waits, never fails.
// The queue's drain runs on `runtime` and carries `ctx`.
void enqueue_screenshot_ocr(const RecognitionContext& ctx, fw::Runtime& runtime, const records::CaptureAsset& asset,
                            std::uint64_t png_length, const LibraryIdentity& identity);

// The item of that id when it is still an image outside the trash with that OCR revision.
const records::CaptureAsset* find_indexable_asset(std::span<const records::CaptureAsset> assets,
                                                   const records::Uuid& id,
                                                   const std::optional<records::Uuid>& revision);

void index_screenshot_text(const RecognitionContext& ctx, const ScreenshotOcrJob& job);

// Writes screenshot-ocr.json and flips the switch; the same state writes nothing.
Result<void, std::string> save_screenshot_ocr_preference(RecognitionState& state, bool enabled);

}  // namespace vexo::recognition
