// Text-line recognition: crops scaled to the network height, run through the recognition network and
// decoded by greedy CTC against the character table, with a lower floor for punctuation.
#pragma once

#include "vexo-ocr/engine/error.h"
#include "vexo-ocr/engine/image.h"
#include "vexo-ocr/engine/mnn.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

struct RecognitionResult {
    std::string text;
    std::vector<std::pair<char32_t, float>> char_scores;
    float confidence = 0.0f;
};

class RecModel {
public:
    static vexo::Result<RecModel, OcrError> from_file(const std::filesystem::path& model,
                                                      const std::filesystem::path& charset,
                                                      const SessionOptions& options);
    static vexo::Result<RecModel, OcrError> from_bytes_with_charset(std::span<const uint8_t> model,
                                                                    std::span<const uint8_t> charset,
                                                                    const SessionOptions& options);
    // " " (the blank), the text's characters except line breaks, then " " (the space).
    static vexo::Result<std::vector<char32_t>, OcrError> parse_charset(std::span<const uint8_t> bytes);

    size_t batch_size = 8;
    uint32_t target_height = 48;
    float min_score = 0.3f;
    float punct_min_score = 0.1f;
    bool batch_enabled = true;
    NormalizeParams normalize = NormalizeParams::half();

    vexo::Result<RecognitionResult, OcrError> recognize(const Image& image) const;
    vexo::Result<std::vector<RecognitionResult>, OcrError> recognize_batch(const std::vector<const Image*>& images) const;
    vexo::Result<RecognitionResult, OcrError> decode_output(const Tensor& output) const;

    const std::vector<char32_t>& charset() const { return charset_; }

    // Built from a session and a parsed table (tests give synthetic networks).
    RecModel(InferenceEngine session, std::vector<char32_t> charset)
        : session_(std::move(session)), charset_(std::move(charset)) {}

private:
    InferenceEngine session_;
    std::vector<char32_t> charset_;
};

bool is_punctuation(char32_t c);

}  // namespace quillet
