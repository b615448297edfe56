// The model catalogue: what typed names resolve to, which languages each detection model accepts, and
// the refusal texts.
#include <gtest/gtest.h>

#include <set>

#include "vexo-ocr/src/models.h"

namespace vexo::ocr {
namespace {

// The cases fix the key rules: outer Unicode white space goes, including the ideographic space
// U+3000, letters become lower-case beyond ASCII too, and spaces and hyphens turn into
// underscores. An inner tab stays a tab. The hyphens within "pp-ocr-v4" vanish instead, giving
// "ppocrv4".
TEST(Catalogue, NormalisesTypedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"PP-OCRv6 Small", "ppocrv6_small"}, {"pp-ocr-v4", "ppocrv4"}, {"V5 FP16", "v5_fp16"},
        {" \t PP-OCRv6-Tiny\u3000", "ppocrv6_tiny"}, {"v5-fp-16", "v5_fp_16"}, {"Serbian\tLatin", "serbian\tlatin"},
        {"ÉSLAV", "éslav"}, {"", ""},
    };
    // The typed name is added to the failure message, since all cases share this one line.
    for (const auto& [typed, key] : cases) EXPECT_EQ(normalize_model_key(typed), key) << typed;
}

// A bare "v6" means the tiny model. Serbian needs its script, as "serbian" alone gives no model
// while "sr-Latn" and "sr cyrl" give the Latin and Cyrillic ones. Empty and blank names give
// nullopt, not a default.
TEST(Catalogue, ParsesRecognitionNames) {
    const std::pair<const char*, std::optional<RecognitionModel>> cases[] = {
        {" PP-OCRv6-Tiny ", RecognitionModel::v6_tiny}, {"v6", RecognitionModel::v6_tiny},
        {"PP-OCRv6 Medium", RecognitionModel::v6_medium}, {"ja", std::nullopt},
        {"jp", std::nullopt}, {"Japanese", std::nullopt},
        {"Serbian Latin", RecognitionModel::latin}, {"sr-Latn", RecognitionModel::latin},
        {"sr cyrl", RecognitionModel::cyrillic}, {"Serbian-Cyrillic", RecognitionModel::cyrillic},
        {"East Slavic", RecognitionModel::eslav}, {"pali", RecognitionModel::latin}, {"deva", RecognitionModel::devanagari},
        {"serbian", std::nullopt}, {"japan", std::nullopt}, {"cht", std::nullopt}, {"rs_latin", std::nullopt},
        {"chinese_simplified", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"ppocr", std::nullopt},
    };
    for (const auto& [typed, model] : cases) EXPECT_EQ(parse_recognition_model(typed), model) << typed;
}

// "v5fp16" and "V5 FP16" both name the half-precision entry, but "v5-fp-16" does not: its key is
// "v5_fp_16", with one underscore too many. A language name such as "chinese" gives no detection
// model.
TEST(Catalogue, ParsesDetectionNames) {
    const std::pair<const char*, std::optional<DetectionModel>> cases[] = {
        {"  PP-OCRv6-Tiny\n", DetectionModel::v6_tiny}, {"v6", DetectionModel::v6_tiny},
        {"V5 FP16", DetectionModel::v5_fp16}, {"v5fp16", DetectionModel::v5_fp16}, {"pp-ocr-v4", DetectionModel::v4},
        {"PP-OCRv6 Small", DetectionModel::v6_small}, {"v5-fp-16", std::nullopt}, {"ppocr", std::nullopt},
        {"", std::nullopt}, {"chinese", std::nullopt},
    };
    for (const auto& [typed, model] : cases) EXPECT_EQ(parse_detection_model(typed), model) << typed;
}

TEST(Catalogue, DisplayNamesParseBackAndFileNamesAreDistinct) {
    // Holds views, not copies, so the names must stay alive until the size is checked.
    std::set<std::string_view> files;
    for (DetectionModel m : kDetectionModels) {
        // Ties the two directions together: a display name that is changed without the parser
        // knowing it fails here.
        EXPECT_EQ(parse_detection_model(display_name(m)), m);
        files.insert(network_file(m));
    }
    for (RecognitionModel m : kRecognitionModels) {
        EXPECT_EQ(parse_recognition_model(display_name(m)), m);
        files.insert(network_file(m));
        files.insert(charset_file(m));
    }
    // A set drops duplicates, so two models sharing a file would give a smaller count. Six
    // detection networks plus a network and a character set for each of 15 recognition models make
    // 36. The numbers are written out, so adding a model means changing them here.
    EXPECT_EQ(files.size(), 6u + 15u * 2);
    EXPECT_EQ(network_file(DetectionModel::v6_small), "PP-OCRv6_small_det.onnx");
    EXPECT_EQ(charset_file(RecognitionModel::v6_small), "ppocr_keys_v6_small.txt");
    // These counts change whenever a language is added to or taken from one of the lists.
    EXPECT_EQ(languages(RecognitionModel::latin).size(), 47u);
    EXPECT_EQ(languages(RecognitionModel::cyrillic).size(), 34u);
    EXPECT_EQ(languages(RecognitionModel::v6_medium).size(), 49u);
}

// Support is not simply whether a name parses as a recognition model. "cht" yields none in the
// test above, yet the v6 detection models accept it; "pali" yields the Latin model, yet they
// refuse it.
TEST(Catalogue, LanguageSupportByDetectionModel) {
    struct Case {
        const char* language;
        // Five columns serve six models, because v5 and v5_fp16 must accept the same languages and
        // are both checked against the v5 column.
        bool v5, v4, v6_tiny, v6_small, v6_medium;
    };
    const Case cases[] = {
        // No model reads Japanese, so none accepts it.
        {"zh", true, true, true, true, true},         {"ja", false, false, false, false, false},
        {"Japanese", false, false, false, false, false},  {"japan", false, false, false, false, false},
        {"korean", true, true, false, false, false},  {"pali", true, true, false, false, false},
        {"serbian latin", true, true, true, true, true}, {"cht", false, false, true, true, true},
        {"klingon", false, false, false, false, false},
    };
    // Failures name the language but not the model; the model shows in the expression that the
    // test framework prints.
    for (const Case& c : cases) {
        EXPECT_EQ(is_language_supported_by_detection_model(c.language, DetectionModel::v5), c.v5) << c.language;
        EXPECT_EQ(is_language_supported_by_detection_model(c.language, DetectionModel::v5_fp16), c.v5) << c.language;
        EXPECT_EQ(is_language_supported_by_detection_model(c.language, DetectionModel::v4), c.v4) << c.language;
        EXPECT_EQ(is_language_supported_by_detection_model(c.language, DetectionModel::v6_tiny), c.v6_tiny) << c.language;
        EXPECT_EQ(is_language_supported_by_detection_model(c.language, DetectionModel::v6_small), c.v6_small) << c.language;
        EXPECT_EQ(is_language_supported_by_detection_model(c.language, DetectionModel::v6_medium), c.v6_medium)
            << c.language;
    }
}

// The typed text appears unchanged, with its capitals and even the trailing space of "Korean ",
// although lookups elsewhere work on normalised names. The v6 small and tiny texts list different
// languages.
TEST(Catalogue, RefusalTextsQuoteTheLanguageAsTyped) {
    EXPECT_EQ(unsupported_language_message("Korean ", DetectionModel::v6_small),
              "Language 'Korean ' is not officially supported by v6-small. PP-OCRv6 small/medium support Chinese, "
              "Traditional Chinese, English, and the official 46 Latin-script languages. Use v5 "
              "script-specific models for Korean, Cyrillic, Arabic, Devanagari, Thai, Greek, Tamil, or Telugu.");
    EXPECT_EQ(unsupported_language_message("JA", DetectionModel::v6_tiny),
              "Language 'JA' is not officially supported by v6-tiny. PP-OCRv6 tiny supports Chinese, English, and the "
              "official Latin-script language set. Use v5 script-specific models for non-v6 scripts.");
    // The whole message is compared, so this form neither quotes the language nor mentions the
    // detection model.
    EXPECT_EQ(unsupported_language_message("xx", DetectionModel::v4), "Unknown language/model: xx");
}

}  // namespace
}  // namespace vexo::ocr
