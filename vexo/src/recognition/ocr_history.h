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
#include "vexo/src/shell/state.h"

namespace vexo::recognition {

inline constexpr std::string_view kOcrBusy = "Another image is being recognized. Try again shortly.";
inline constexpr std::size_t kOcrTextLimit = 1'048'576;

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

// Adds the history record when the text is not blank and the library is still the one the image
// came from; any failure is logged and answered unsaved. Takes the library lock; emits
// "library-changed" after releasing it.
records::OcrResult save_ocr_history_record(const fw::App& app, AppState& state, std::string_view png,
                                           std::string text, std::optional<std::string> source_application,
                                           const LibraryIdentity& identity);

}  // namespace vexo::recognition
