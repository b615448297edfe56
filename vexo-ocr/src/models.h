// The model catalogue: the detection and recognition networks the program knows, their file names and
// language lists, how typed names map onto them, and the model table of `list`. Pure data, no I/O
// beyond printing the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexo::ocr {

enum class DetectionModel : std::uint8_t { v5, v5_fp16, v4, v6_tiny, v6_small, v6_medium };

enum class RecognitionModel : std::uint8_t {
    chinese, korean, latin, eslav, thai, greek, english, cyrillic, arabic, devanagari, tamil, telugu,
    v6_tiny, v6_small, v6_medium,
};

inline constexpr DetectionModel kDetectionModels[] = {
    DetectionModel::v5, DetectionModel::v5_fp16, DetectionModel::v4,
    DetectionModel::v6_tiny, DetectionModel::v6_small, DetectionModel::v6_medium,
};
inline constexpr RecognitionModel kRecognitionModels[] = {
    RecognitionModel::chinese, RecognitionModel::korean, RecognitionModel::latin, RecognitionModel::eslav,
    RecognitionModel::thai, RecognitionModel::greek, RecognitionModel::english, RecognitionModel::cyrillic,
    RecognitionModel::arabic, RecognitionModel::devanagari, RecognitionModel::tamil, RecognitionModel::telugu,
    RecognitionModel::v6_tiny, RecognitionModel::v6_small, RecognitionModel::v6_medium,
};

// Trims, lower-cases and unifies separators so "PP-OCRv6 Small" and "ppocrv6_small" meet.
std::string normalize_model_key(std::string_view text);

std::optional<DetectionModel> parse_detection_model(std::string_view text);
std::optional<RecognitionModel> parse_recognition_model(std::string_view text);

std::string_view display_name(DetectionModel model);
std::string_view display_name(RecognitionModel model);
std::string_view network_file(DetectionModel model);
std::string_view network_file(RecognitionModel model);
std::string_view charset_file(RecognitionModel model);
std::string_view description(DetectionModel model);
std::span<const std::string_view> languages(RecognitionModel model);
// Only the v6-tiny pair is carried inside the program.
bool is_embedded(DetectionModel model);
bool is_embedded(RecognitionModel model);

bool is_language_supported_by_detection_model(std::string_view language, DetectionModel model);
// The refusal for a language the check above rejected; quotes the language exactly as typed.
std::string unsupported_language_message(std::string_view language, DetectionModel model);

// The model table of `list`, styled when the console allows it.
std::string models_table();
void print_models_table();

}  // namespace vexo::ocr
