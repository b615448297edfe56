// Text history: a recognised text kept as a new image item of the library holding the same PNG,
// with the text as its OCR text; and the one-at-a-time flag of recognitions for the library side.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "vexo/records/ocr.h"
#include "vexo/records/uuid.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/recognition/capture_link.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/recognition/recognition_context.h"

namespace vexo::recognition {

// A screenshot staged in TMPDIR before the history adds it: this prefix, the maker's pid, "-" and
// six random characters.
inline constexpr std::string_view kOcrHistoryStagingPrefix = ".vexo-ocr-history-";

inline constexpr std::string_view kOcrCommandsLogTarget = "vexo_lib::ocr_commands";
inline constexpr std::string_view kOcrBusy = "Another image is being recognized. Try again shortly.";
inline constexpr std::size_t kOcrTextLimit = 1'048'576;
inline constexpr std::string_view kOcrRequestCanceled = "The OCR request was canceled.";
inline constexpr std::string_view kCouldNotRecognizeAgain = "Couldn't recognize this text again.";

// Set while a recognition for the library window runs anywhere in the process.
std::atomic<bool>& ocr_busy();

// Holds `ocr_busy` once it was won; clears it when released, or when dropped unreleased (a task
// that never ran). Moving hands the duty over.
class OcrBusyClaim {
public:
    // None when the flag is already set.
    static std::optional<OcrBusyClaim> acquire();
    OcrBusyClaim(OcrBusyClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    OcrBusyClaim& operator=(OcrBusyClaim&&) = delete;
    ~OcrBusyClaim() { release(); }
    void release() {
        if (std::exchange(held_, false)) ocr_busy().store(false, std::memory_order_release);
    }

private:
    OcrBusyClaim() : held_(true) {}
    bool held_;
};

struct LibraryIdentity {
    records::Uuid library_id, generation;
    bool operator==(const LibraryIdentity&) const = default;
};

// Adds the history record when the text is not blank and, with `identity`, the library is still
// the one the image came from; any failure is logged and answered unsaved. Takes the library lock;
// tells `library_changed` after releasing it.
records::OcrResult save_ocr_history_record(const RecognitionContext& ctx, std::string_view png, std::string text,
                                           std::optional<std::string> source_application,
                                           const std::optional<LibraryIdentity>& identity);

// The text of an overlay request kept as a history record, while the capture session that
// prepared it is still open and lists its window and nobody cancelled it; the session cannot end
// halfway through the save. Failure: "The OCR request was canceled.".
Result<records::OcrResult, std::string> save_overlay_ocr_result(const RecognitionContext& ctx,
                                                                 const OcrRequestOwner& owner,
                                                                 const TakenOcrRequest& request, std::string text);

// Under the library lock: the record a history request was prepared for is still there as it was
// (same library, revision and image file, and no correction unless it may be replaced).
Result<void, std::string> check_history_record_unchanged(core::LibraryHandle& library, const OcrHistorySource& source,
                                                         bool replace_correction);

}  // namespace vexo::recognition
