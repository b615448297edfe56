/*
 * Keeps the catalogue in two static tables and answers every lookup from them. Typed text is
 * normalised and compared with the keys of each row in turn, giving an enum value; the accessors
 * then use that value's number as the row index, so rows and enumerators must stand in the same
 * order. The language check for detection models goes through the recognition keys for v4 and v5
 * and through a separate key list for v6. The table of `list` is built as one string from the same
 * rows and printed in a separate step.
 */
#include "vexo-ocr/src/models.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cwctype>

#include <fmt/format.h>

#include "vexo-ocr/src/console.h"
#include "vexo-ocr/src/unicode.h"

namespace vexo::ocr {
namespace {

// Nothing here owns its data. The views refer to string literals, and `keys` refers to an array
// that lives as long as the static table because the rows are brace-initialised in place; a row
// built elsewhere as a temporary would leave `keys` dangling.
struct DetectionEntry {
    std::string_view name;
    std::string_view file;
    std::string_view description;
    // Written in the form normalize_model_key returns: lower case, '_' for spaces and hyphens,
    // "ppocr" without a separator. A key in any other form could never match.
    std::initializer_list<std::string_view> keys;
};

// The enumerator's number is the row index, with no range check: v4 is 2 and so takes the third
// row. A new model needs its row at the matching place, and its enumerator in kDetectionModels
// too, or the parser and the table pass over it.
const DetectionEntry& entry(DetectionModel model) {
    // Each row's name, once normalised, is among its own keys, so what the table prints can be
    // typed back: "v5-fp16" becomes "v5_fp16".
    static const DetectionEntry entries[] = {
        {"v5", "PP-OCRv5_mobile_det.onnx", "PP-OCRv5 detection model", {"v5", "ppocrv5"}},
        {"v5-fp16", "PP-OCRv5_mobile_det_fp16.onnx", "PP-OCRv5 FP16 detection model (faster)",
         {"v5fp16", "v5_fp16", "ppocrv5_fp16"}},
        {"v4", "ch_PP-OCRv4_det_infer.onnx", "PP-OCRv4 detection model", {"v4", "ppocrv4"}},
        {"v6-tiny", "PP-OCRv6_tiny_det.onnx", "PP-OCRv6 tiny detection model (pairs with v6 tiny rec)",
         {"v6", "ppocrv6", "v6_tiny", "ppocrv6_tiny"}},
        {"v6-small", "PP-OCRv6_small_det.onnx", "PP-OCRv6 small detection model (balanced)",
         {"v6_small", "ppocrv6_small"}},
        {"v6-medium", "PP-OCRv6_medium_det.onnx", "PP-OCRv6 medium detection model (accuracy first)",
         {"v6_medium", "ppocrv6_medium"}},
    };
    return entries[static_cast<int>(model)];
}

// No model here reads Japanese (the Chinese tables hold a handful of kana); it is not claimed.
constexpr std::string_view kChineseLanguages[] = {"Chinese (Simplified)", "Chinese (Traditional)", "English"};
// These lists are for display and for languages(); typed text is matched against the keys of the
// rows below. English appears in many lists, yet "english" is a key of the english row alone and
// does not select this model.
constexpr std::string_view kKoreanLanguages[] = {"Korean", "English"};
// The order shows: the table prints the first five names and then the total, here "French, German,
// Afrikaans, Italian, Spanish, ... (47 languages total)".
constexpr std::string_view kLatinLanguages[] = {
    "French", "German", "Afrikaans", "Italian", "Spanish", "Bosnian", "Portuguese", "Czech", "Welsh",
    "Danish", "Estonian", "Irish", "Croatian", "Uzbek", "Hungarian", "Serbian (Latin)", "Indonesian",
    "Occitan", "Icelandic", "Lithuanian", "Maori", "Malay", "Dutch", "Norwegian", "Polish", "Slovak",
    "Slovenian", "Albanian", "Swedish", "Swahili", "Tagalog", "Turkish", "Latin", "Azerbaijani", "Kurdish",
    "Latvian", "Maltese", "Pali", "Romanian", "Vietnamese", "Finnish", "Basque", "Galician", "Luxembourgish",
    "Romansh", "Catalan", "Quechua"};
constexpr std::string_view kEslavLanguages[] = {"Russian", "Belarusian", "Ukrainian", "English"};
constexpr std::string_view kThaiLanguages[] = {"Thai", "English"};
constexpr std::string_view kGreekLanguages[] = {"Greek", "English"};
constexpr std::string_view kEnglishLanguages[] = {"English"};
// Russian, Belarusian and Ukrainian are also in the eslav list, and their keys stand in the eslav
// row only. Typing "russian" thus selects eslav, while this model is reached by "cyrillic" or one
// of its other languages.
constexpr std::string_view kCyrillicLanguages[] = {
    "Russian", "Belarusian", "Ukrainian", "Serbian (Cyrillic)", "Bulgarian", "Mongolian", "Abkhazian",
    "Adyghe", "Kabardian", "Avar", "Dargin", "Ingush", "Chechen", "Lak", "Lezgin", "Tabasaran", "Kazakh",
    "Kyrgyz", "Tajik", "Macedonian", "Tatar", "Chuvash", "Bashkir", "Malian", "Moldovan", "Udmurt", "Komi",
    "Ossetian", "Buryat", "Kalmyk", "Tuvan", "Sakha", "Karakalpak", "English"};
// Kurdish is listed for the Latin model as well, and "ku" and "kurdish" are keys of that row, so
// they do not lead here.
constexpr std::string_view kArabicLanguages[] = {"Arabic", "Persian", "Uyghur", "Urdu", "Pashto",
                                                 "Kurdish", "Sindhi", "Balochi", "English"};
constexpr std::string_view kDevanagariLanguages[] = {
    "Hindi", "Marathi", "Nepali", "Bihari", "Maithili", "Angika", "Bhojpuri", "Magahi", "Santali", "Newari",
    "Konkani", "Sanskrit", "Haryanvi", "English"};
constexpr std::string_view kTamilLanguages[] = {"Tamil", "English"};
constexpr std::string_view kTeluguLanguages[] = {"Telugu", "English"};
// 49 names: two for Chinese, English, and the 46 Latin-script languages that
// unsupported_language_message mentions. Pali, which kLatinLanguages has, is not among them. A
// language added here also needs its keys in kV6LanguageKeys, or the check for v6 detection
// refuses it.
constexpr std::string_view kV6Languages[] = {
    "Chinese (Simplified)", "Chinese (Traditional)", "English", "Afrikaans", "Azerbaijani",
    "Bosnian", "Catalan", "Czech", "Welsh", "Danish", "German", "Spanish", "Estonian", "Basque", "Finnish",
    "French", "Irish", "Galician", "Croatian", "Hungarian", "Indonesian", "Icelandic", "Italian", "Kurdish",
    "Latin", "Luxembourgish", "Lithuanian", "Latvian", "Maori", "Malay", "Maltese", "Dutch", "Norwegian",
    "Occitan", "Polish", "Portuguese", "Quechua", "Romansh", "Romanian", "Serbian (Latin)", "Slovak",
    "Slovenian", "Albanian", "Swedish", "Swahili", "Tagalog", "Turkish", "Uzbek", "Vietnamese"};

// The network and its character table are named in one row so that they are chosen together.
// `languages` only views one of the arrays above, which exist for the whole run.
struct RecognitionEntry {
    std::string_view name;
    std::string_view file;
    std::string_view charset;
    std::span<const std::string_view> languages;
    bool abbreviated;  // the model table shows five names and the count
    std::initializer_list<std::string_view> keys;
};

// Indexed by the enumerator's number like the detection table, under the same rule on order: thai
// is 4 and takes the fifth row.
const RecognitionEntry& entry(RecognitionModel model) {
    // Language codes, language names and model names share one set of keys. Rows are searched from
    // the top, so a key written in two of them would select the earlier one.
    static const RecognitionEntry entries[] = {
        {"chinese", "PP-OCRv5_mobile_rec.onnx", "ppocr_keys_v5.txt", kChineseLanguages, false,
         {"ch", "cn", "zh", "chinese"}},
        {"korean", "korean_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_korean.txt", kKoreanLanguages, false,
         {"ko", "kr", "korean"}},
        {"latin", "latin_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_latin.txt", kLatinLanguages, true,
         {"af", "az", "bs", "ca", "cs", "cy", "da", "de", "es", "et", "eu", "fi", "fr", "ga", "gl", "hr", "hu",
          "id", "is", "it", "ku", "la", "lb", "lt", "lv", "mi", "ms", "mt", "nl", "no", "oc", "pi", "pl", "pt",
          "qu", "rm", "ro", "sk", "sl", "sq", "sv", "sw", "tl", "tr", "uz", "vi", "pali", "czech", "dutch",
          "irish", "latin", "malay", "maori", "uzbek", "welsh", "basque", "danish", "french", "german",
          "polish", "slovak", "bosnian", "catalan", "finnish", "italian", "kurdish", "latvian", "maltese",
          "occitan", "quechua", "romansh", "spanish", "sr_latn", "swahili", "swedish", "tagalog", "turkish",
          "albanian", "croatian", "estonian", "galician", "romanian", "afrikaans", "hungarian", "icelandic",
          "norwegian", "slovenian", "indonesian", "lithuanian", "portuguese", "vietnamese", "azerbaijani",
          "luxembourgish", "serbian_latin"}},
        {"eslav", "eslav_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_eslav.txt", kEslavLanguages, false,
         {"be", "ru", "uk", "eslav", "russian", "eastslav", "ukrainian", "belarusian", "east_slavic"}},
        {"thai", "th_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_th.txt", kThaiLanguages, false,
         {"th", "thai"}},
        {"greek", "el_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_el.txt", kGreekLanguages, false,
         {"el", "greek"}},
        {"english", "en_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_en.txt", kEnglishLanguages, false,
         {"en", "english"}},
        {"cyrillic", "cyrillic_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_cyrillic.txt", kCyrillicLanguages,
         true,
         {"ab", "av", "ba", "bg", "ce", "cv", "kk", "kv", "ky", "mk", "mn", "mo", "os", "tg", "tt", "ady",
          "bua", "dar", "inh", "kaa", "kbd", "lak", "lez", "sah", "tab", "tyv", "udm", "xal", "avar", "komi",
          "mari", "sakha", "tajik", "tatar", "tuvan", "adyghe", "buryat", "dargin", "ingush", "kalmyk",
          "kazakh", "kyrgyz", "lezgin", "malian", "udmurt", "bashkir", "chechen", "chuvash", "sr_cyrl",
          "cyrillic", "moldovan", "ossetian", "abkhazian", "bulgarian", "kabardian", "mongolian", "tabasaran",
          "karakalpak", "macedonian", "serbian_cyrillic"}},
        {"arabic", "arabic_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_arabic.txt", kArabicLanguages, true,
         {"ar", "fa", "ps", "sd", "ug", "ur", "bal", "urdu", "arabic", "pashto", "sindhi", "uyghur", "balochi",
          "persian"}},
        {"devanagari", "devanagari_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_devanagari.txt",
         kDevanagariLanguages, true,
         {"bh", "hi", "mr", "ne", "sa", "anp", "bgc", "bho", "kok", "mag", "mai", "new", "sat", "deva", "hindi",
          "angika", "bihari", "magahi", "nepali", "newari", "konkani", "marathi", "santali", "bhojpuri",
          "haryanvi", "maithili", "sanskrit", "devanagari"}},
        {"tamil", "ta_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_ta.txt", kTamilLanguages, false,
         {"ta", "tamil"}},
        {"telugu", "te_PP-OCRv5_mobile_rec_infer.onnx", "ppocr_keys_te.txt", kTeluguLanguages, false,
         {"te", "telugu"}},
        {"v6-tiny", "PP-OCRv6_tiny_rec.onnx", "ppocr_keys_v6_tiny.txt", kV6Languages, true,
         {"v6", "ppocrv6", "v6_tiny", "ppocrv6_tiny"}},
        {"v6-small", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt", kV6Languages, true,
         {"v6_small", "ppocrv6_small"}},
        {"v6-medium", "PP-OCRv6_medium_rec.onnx", "ppocr_keys_v6_medium.txt", kV6Languages, true,
         {"v6_medium", "ppocrv6_medium"}},
    };
    return entries[static_cast<int>(model)];
}

// The language set of the three v6 models, in normalised form.
constexpr std::string_view kV6LanguageKeys[] = {
    "ch", "zh", "cn", "chinese", "chinese_simplified", "simplified_chinese", "chinese_cht", "cht",
    "traditional_chinese", "chinese_traditional", "en", "english", "af",
    "afrikaans", "az", "azerbaijani", "bs", "bosnian", "ca", "catalan", "cs", "czech", "cy", "welsh", "da",
    "danish", "de", "german", "es", "spanish", "et", "estonian", "eu", "basque", "fi", "finnish", "fr",
    "french", "ga", "irish", "gl", "galician", "hr", "croatian", "hu", "hungarian", "id", "indonesian", "is",
    "icelandic", "it", "italian", "ku", "kurdish", "la", "latin", "lb", "luxembourgish", "lt", "lithuanian",
    "lv", "latvian", "mi", "maori", "ms", "malay", "mt", "maltese", "nl", "dutch", "no", "norwegian", "oc",
    "occitan", "pl", "polish", "pt", "portuguese", "qu", "quechua", "rm", "romansh", "ro", "romanian",
    "rs_latin", "serbian_latin", "sr_latn", "sk", "slovak", "sl", "slovenian", "sq", "albanian", "sv",
    "swedish", "sw", "swahili", "tl", "tagalog", "tr", "turkish", "uz", "uzbek", "vi", "vietnamese"};

// The search resumes behind the inserted text, so a replacement is not itself examined again and
// the loop ends. `from` must not be empty, as an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool contains(std::initializer_list<std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// The steps depend on their order. Lower-casing comes first because the patterns are in lower
// case, and separators are unified before "pp_ocr" is looked for. "PP-OCRv6 Small" goes through
// "pp-ocrv6 small" and "pp_ocrv6_small" to "ppocrv6_small".
std::string normalize_model_key(std::string_view text) {
    std::string key = to_lower(trim_white_space(text));
    std::replace(key.begin(), key.end(), ' ', '_');
    std::replace(key.begin(), key.end(), '-', '_');
    replace_all(key, "pp_ocr", "ppocr");
    // Must follow the step above, which produces the "ppocr_" sought here: "PP-OCR v5" is
    // "pp_ocr_v5", then "ppocr_v5", then "ppocrv5". One underscore is dropped per occurrence.
    replace_all(key, "ppocr_", "ppocr");
    return key;
}

// A bare "v6" means the tiny model, here and in the recognition parser, so the same word given to
// both selects the matching pair. Text that equals no key, the empty string included, gives
// nothing; there is no prefix or partial match.
std::optional<DetectionModel> parse_detection_model(std::string_view text) {
    const std::string key = normalize_model_key(text);
    for (DetectionModel model : kDetectionModels)
        if (contains(entry(model).keys, key)) return model;
    return std::nullopt;
}

// Accepts a language as readily as a model name: "de" and "german" give latin, "ko" gives korean.
std::optional<RecognitionModel> parse_recognition_model(std::string_view text) {
    const std::string key = normalize_model_key(text);
    for (RecognitionModel model : kRecognitionModels)
        if (contains(entry(model).keys, key)) return model;
    return std::nullopt;
}

// The views returned by these accessors refer to literals in the static tables, so they stay valid
// for the whole run and may be kept.
std::string_view display_name(DetectionModel model) { return entry(model).name; }
std::string_view display_name(RecognitionModel model) { return entry(model).name; }
std::string_view network_file(DetectionModel model) { return entry(model).file; }
std::string_view network_file(RecognitionModel model) { return entry(model).file; }
std::string_view charset_file(RecognitionModel model) { return entry(model).charset; }
std::string_view description(DetectionModel model) { return entry(model).description; }
std::span<const std::string_view> languages(RecognitionModel model) { return entry(model).languages; }
// Not a field of the tables: changing which models are built in means changing both overloads, and
// the table's [embedded] mark follows from them.
bool is_embedded(DetectionModel model) { return model == DetectionModel::v6_tiny; }
bool is_embedded(RecognitionModel model) { return model == RecognitionModel::v6_tiny; }

// The answers differ in both directions between the two groups: "pali" passes for v5 and is
// refused for v6, "cht" the reverse.
bool is_language_supported_by_detection_model(std::string_view language, DetectionModel model) {
    // The enumerators are spelled out without a default, so a compiler that warns about incomplete
    // switches points here when a model is added.
    switch (model) {
    case DetectionModel::v5:
    case DetectionModel::v5_fp16:
    case DetectionModel::v4:
        // Any recognition key passes, so a model name such as "eslav" counts as a language here.
        return parse_recognition_model(language).has_value();
    case DetectionModel::v6_tiny:
    case DetectionModel::v6_small:
    case DetectionModel::v6_medium:
        break;
    }
    // The v6 list holds normalised keys, so the text has to go through the same steps before the
    // exact comparison: "Traditional Chinese" becomes "traditional_chinese" and is found.
    const std::string key = normalize_model_key(language);
    return std::find(std::begin(kV6LanguageKeys), std::end(kV6LanguageKeys), key) != std::end(kV6LanguageKeys);
}

std::string unsupported_language_message(std::string_view language, DetectionModel model) {
    switch (model) {
    case DetectionModel::v6_tiny:
        return fmt::format(
            "Language '{}' is not officially supported by {}. PP-OCRv6 tiny supports Chinese, English, and the "
            "official Latin-script language set. Use v5 script-specific models for non-v6 scripts.",
            language, display_name(model));
    // Small and medium share one wording; the display name filled in tells them apart.
    case DetectionModel::v6_small:
    case DetectionModel::v6_medium:
        return fmt::format(
            "Language '{}' is not officially supported by {}. PP-OCRv6 small/medium support Chinese, "
            "Traditional Chinese, English, and the official 46 Latin-script languages. Use v5 "
            "script-specific models for Korean, Cyrillic, Arabic, Devanagari, Thai, Greek, Tamil, or Telugu.",
            language, display_name(model));
    // Reached for v4 and both v5 models. Their check accepts language and model keys alike, so a
    // refused text is neither, and the message says so.
    default:
        return fmt::format("Unknown language/model: {}", language);
    }
}

std::string models_table() {
    const Console& out = Console::stdout_console();
    std::string rule;
    // The character takes three bytes in UTF-8, so it is appended as a string: 83 columns wide,
    // 249 bytes long.
    for (int i = 0; i < 83; ++i) rule += "═";
    const std::string styled_rule = out.paint(rule, Style::bright_blue);
    const auto status = [&](bool embedded) {
        return embedded ? out.paint("[embedded]", Style::green) : out.paint("[external]", Style::yellow);
    };
    const auto heading = [&](std::string_view title) {
        return fmt::format("{}\n{}{}\n{}\n\n", styled_rule, std::string(24, ' '),
                           out.paint(title, Style::bold_bright_white), styled_rule);
    };

    std::string text = "\n" + heading("Available Recognition Models");
    for (RecognitionModel model : kRecognitionModels) {
        const RecognitionEntry& e = entry(model);
        std::string langs;
        // The minimum keeps the loop inside a list shorter than five names. Its type is spelled
        // out because the literal 5 is an int while size() is a size_t.
        const std::size_t shown = e.abbreviated ? std::min<std::size_t>(5, e.languages.size()) : e.languages.size();
        for (std::size_t i = 0; i < shown; ++i) langs += fmt::format("{}{}", i ? ", " : "", e.languages[i]);
        if (e.abbreviated) langs += fmt::format(", ... ({} languages total)", e.languages.size());
        // The name is padded before it is painted; the other way round, the bytes of the style
        // codes would count towards the width and the columns would shift. "thai" gets eight
        // spaces to fill its twelve columns.
        text += fmt::format("{} {} - {}\n", out.paint(fmt::format("{:<12}", e.name), Style::bold_bright_cyan),
                            status(is_embedded(model)), out.paint(e.file, Style::dim));
        // Thirteen spaces are the twelve columns of the name plus the blank after it, so the
        // languages start right under the status mark.
        text += fmt::format("{}{}\n\n", std::string(13, ' '), out.paint(langs, Style::dim));
    }
    text += heading("Available Detection Models");
    for (DetectionModel model : kDetectionModels) {
        const DetectionEntry& e = entry(model);
        // Ten columns are enough here, as the longest detection name, "v6-medium", has nine
        // characters.
        text += fmt::format("{} {} - {} - {}\n", out.paint(fmt::format("{:<10}", e.name), Style::bold_bright_cyan),
                            status(is_embedded(model)), out.paint(e.file, Style::dim),
                            out.paint(e.description, Style::dim));
    }
    text += "\n";
    return text;
}

// The text is already styled for the stdout console, so it has to be written to that same console.
void print_models_table() { Console::stdout_console().write(models_table()); }

}  // namespace vexo::ocr
