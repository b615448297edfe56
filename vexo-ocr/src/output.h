// The per-image output record and its three renderings: compact JSON (one line), pretty JSON and text.
// The compact line is what the desktop program reads, so key order and number forms are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexo::ocr {

struct BoundingBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TextRegion {
    std::string text;
    float confidence = 0;
    BoundingBox bbox;
};

struct OcrOutput {
    std::string file;  // display form of the path
    std::vector<TextRegion> results;
    std::optional<std::uint64_t> time_ms;
};

std::string to_compact_json(const OcrOutput& output);
std::string to_pretty_json(const OcrOutput& output);
std::string to_pretty_json(std::span<const OcrOutput> outputs);
// "[1] text (98%)" per line, or "(No text detected)".
std::string to_text(const OcrOutput& output);

// The shortest text that reads back as the same float; ".0" on integral values, null when not finite.
std::string json_float(float value);
// confidence × 100 as a whole number, ties to even; the float's own text when not finite.
std::string percentage(float confidence);

}  // namespace vexo::ocr
