/*
 * Turns text-line images into text with per-character scores. A model is built from network bytes
 * and a charset whose order defines the class numbers, and either path ends in parse_charset.
 * Recognition then runs image, input tensor, network and decode_output, which is shared by the
 * single and batched routes. The recognise methods are const and read the public settings (height,
 * floors, batch size) at call time, so those should be set before use. Failures come back as
 * OcrError results.
 */
#include "vexo-ocr/engine/rec.h"

#include "vexo-ocr/engine/preprocess.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstddef>
#include <optional>

namespace quillet {

namespace {

std::string shape_list(const std::vector<size_t>& s) { return fmt::format("[{}]", fmt::join(s, ", ")); }

// Surrogates and values above 0x10FFFF are not checked for here; a table from parse_charset holds
// neither. Worked case: 0x4E2D takes the three-byte branch and becomes E4 B8 AD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Letters and marks of Chinese, Japanese and Korean writing, and their own punctuation.
bool is_cjk(char32_t c) {
    // The full-width ASCII block is left out on purpose of the ranges: 0xFF0C gives false, while
    // the half-width forms from 0xFF66 on count. CJK punctuation such as 0x3002 counts as a CJK
    // neighbour.
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF66 && c <= 0xFF9F) || (c >= 0x20000 && c <= 0x3FFFF);
}

// These 94 code points mirror 0x21 to 0x7E at a fixed distance of 0xFEE0, so letters and digits
// are covered as well as punctuation.
bool is_full_width_ascii(char32_t c) { return c >= 0xFF01 && c <= 0xFF5E; }

// The network reads "," and "，" alike; in Latin text, code or numbers the ASCII form is meant. A
// full-width form stays only where its neighbours, looking past spaces and other such forms, are
// CJK on every side that has one.
void prefer_ascii_forms(std::vector<std::pair<char32_t, float>>& chars) {
    // Gives the verdict of the nearest deciding character in one direction, or nullopt when the
    // line ends first. The index is signed so that stepping left from 0 yields -1 and ends the
    // loop instead of wrapping.
    const auto neighbour_is_cjk = [&](size_t i, std::ptrdiff_t step) -> std::optional<bool> {
        const auto n = static_cast<std::ptrdiff_t>(chars.size());
        for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + step; j >= 0 && j < n; j += step) {
            const char32_t c = chars[static_cast<size_t>(j)].first;
            if (c == U' ' || is_full_width_ascii(c)) continue;
            return is_cjk(c);
        }
        return std::nullopt;
    };
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!is_full_width_ascii(chars[i].first)) continue;
        const auto before = neighbour_is_cjk(i, -1), after = neighbour_is_cjk(i, 1);
        // A side without a deciding character does not object, but at least one side must have
        // one. So a comma after a final CJK character stays full-width, and a line made only of
        // such forms turns to ASCII.
        const bool between_cjk = (before || after) && before.value_or(true) && after.value_or(true);
        // 0xFF0C - 0xFEE0 = 0x2C, the ASCII comma. Rewriting in place does not upset later
        // verdicts: forms in one run share the same outer neighbours, so the whole run is
        // converted or kept.
        if (!between_cjk) chars[i].first -= 0xFEE0;
    }
}

OcrError charset_error(std::string text) { return OcrError::make(OcrError::Kind::CharsetParse, std::move(text)); }

}  // namespace

// Picks which floor decode_output applies. It sees the character as the charset spells it, before
// any change to ASCII, which is why the full-width forms are listed beside the ASCII ones.
bool is_punctuation(char32_t c) {
    static const std::u32string set = U"!#$%&()*+,-./:;=?[\\]_{|}~\"'@"
                                      U"\uFF01\uFF08\uFF09\uFF0C\uFF1A\uFF1B\uFF1F\uFF5E"
                                      U"\u3001\u3002\u300A\u300B\u300C\u300D\u300E\u300F\u3010\u3011"
                                      U"\u00B7\u2014\u2026";
    return set.find(c) != std::u32string::npos;
}

vexo::Result<std::vector<char32_t>, OcrError> RecModel::parse_charset(std::span<const uint8_t> bytes) {
    // Position in the table is the class number, so entry 0 is reserved for the blank and the
    // first charset character becomes class 1. Bytes "a\nb" give blank, a, b, space; duplicates
    // are kept because removing one would shift every later class.
    std::vector<char32_t> table{U' '};
    size_t i = 0, n = bytes.size();
    while (i < n) {
        uint8_t c = bytes[i];
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an impossible lead. The next check also refuses a sequence cut off by the end of input,
        // and leads 0xC0 and 0xC1, which could only encode values below 0x80.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n || (len == 2 && c < 0xC2))
            return vexo::err(charset_error(fmt::format("UTF-8 decode error: invalid utf-8 sequence at byte {}", i)));
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return vexo::err(charset_error(fmt::format("UTF-8 decode error: invalid utf-8 sequence at byte {}", i)));
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Longer encodings of small values are refused here: E0 80 80 would decode to 0, below the
        // three-byte minimum of 0x800. The same flag catches four-byte values above 0x10FFFF.
        bool overlong = (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF))
            return vexo::err(charset_error(fmt::format("UTF-8 decode error: invalid utf-8 sequence at byte {}", i)));
        if (cp != U'\n' && cp != U'\r') table.push_back(cp);
        i += len;
    }
    // Only the blank is present at this point if the input was empty or held nothing but line
    // breaks. The test must precede the trailing space, which would otherwise hide that case.
    if (table.size() < 2) return vexo::err(charset_error("Charset too small"));
    table.push_back(U' ');
    return table;
}

vexo::Result<RecModel, OcrError> RecModel::from_file(const std::filesystem::path& model, const std::filesystem::path& charset,
                                                     const SessionOptions& options) {
    InferenceEngine session = TRY(InferenceEngine::from_file(model, options).map_error(OcrError::from_mnn));
    std::ifstream in(charset, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that failed to open has its fail bit set without end-of-file. Reading through
    // istreambuf_iterator sets no stream state, so an empty but readable file passes here and is
    // refused by parse_charset.
    if (!in && !in.eof()) {
        // errno is saved first because later calls, formatting included, may change it.
        int code = errno;
        return vexo::err(OcrError::make(OcrError::Kind::Io, fmt::format("{} (os error {})", std::strerror(code), code)));
    }
    return RecModel(std::move(session), TRY(parse_charset(bytes)));
}

vexo::Result<RecModel, OcrError> RecModel::from_bytes_with_charset(std::span<const uint8_t> model,
                                                                   std::span<const uint8_t> charset,
                                                                   const SessionOptions& options) {
    InferenceEngine session = TRY(InferenceEngine::from_buffer(model, options).map_error(OcrError::from_mnn));
    return RecModel(std::move(session), TRY(parse_charset(charset)));
}

vexo::Result<RecognitionResult, OcrError> RecModel::recognize(const Image& image) const {
    Tensor input = preprocess_for_rec(image, target_height, normalize);
    Tensor out = TRY(session_.run_dynamic(input).map_error(OcrError::from_mnn));
    return decode_output(out);
}

vexo::Result<std::vector<RecognitionResult>, OcrError> RecModel::recognize_batch(const std::vector<const Image*>& images) const {
    std::vector<RecognitionResult> results;
    if (images.empty()) return results;
    // One or two images go through the network singly, as does everything when batching is off.
    // Results keep the input order on both routes, and the first failure discards those already
    // gathered.
    if (images.size() < 3 || !batch_enabled) {
        for (const Image* img : images) results.push_back(TRY(recognize(*img)));
        return results;
    }
    // A batch size of 0 would keep the loop from advancing, so it counts as 1. With size 8, 17
    // images split into 8, 8 and 1, and the last one takes the single-image route.
    size_t chunk = std::max<size_t>(batch_size, 1);
    for (size_t start = 0; start < images.size(); start += chunk) {
        std::vector<const Image*> part(images.begin() + static_cast<long>(start),
                                       images.begin() + static_cast<long>(std::min(images.size(), start + chunk)));
        if (part.size() == 1) {
            results.push_back(TRY(recognize(*part[0])));
            continue;
        }
        Tensor input = TRY(preprocess_batch_for_rec(part, target_height, normalize));
        Tensor out = TRY(session_.run_dynamic(input).map_error(OcrError::from_mnn));
        if (out.shape.size() != 3)
            return vexo::err(OcrError::make(OcrError::Kind::Postprocess, "Batch inference output shape error: " + shape_list(out.shape)));
        size_t steps = out.shape[1], classes = out.shape[2];
        for (size_t i = 0; i < out.shape[0]; ++i) {
            Tensor slice;
            slice.shape = {steps, classes};
            // The output is row-major, so image i starts at i * steps * classes: with 40 steps and
            // 100 classes, image 2 starts at 8000. All steps are decoded, including those over a
            // narrow crop's padding.
            auto first = out.data.begin() + static_cast<long>(i * steps * classes);
            slice.data.assign(first, first + static_cast<long>(steps * classes));
            results.push_back(TRY(decode_output(slice)));
        }
    }
    return results;
}

// Accepts [steps, classes] or [batch, steps, classes]; of the latter only the first entry is read,
// which is why recognize_batch cuts its output into slices beforehand.
vexo::Result<RecognitionResult, OcrError> RecModel::decode_output(const Tensor& output) const {
    size_t steps, classes;
    if (output.shape.size() == 2) {
        steps = output.shape[0];
        classes = output.shape[1];
    } else if (output.shape.size() == 3) {
        steps = output.shape[1];
        classes = output.shape[2];
    } else {
        return vexo::err(OcrError::make(OcrError::Kind::Postprocess, "Invalid output shape: " + shape_list(output.shape)));
    }
    RecognitionResult r;
    // No steps is a valid empty result with confidence 0, whereas steps without classes is an
    // error, since there would be no row[0] to read.
    if (steps == 0) return r;
    if (classes == 0) return vexo::err(OcrError::make(OcrError::Kind::Postprocess, "Empty probability slice in CTC decoding"));
    if (output.data.size() < steps * classes)
        return vexo::err(OcrError::make(OcrError::Kind::Postprocess, "Invalid output shape: " + shape_list(output.shape)));
    size_t previous = 0;
    float sum = 0;
    for (size_t t = 0; t < steps; ++t) {
        const float* row = output.data.data() + t * classes;
        size_t best = 0;
        // On equal scores the later class wins because of >=.
        for (size_t c = 1; c < classes; ++c)
            if (row[c] >= row[best]) best = c;
        float p = row[best];
        // Greedy CTC: a class counts once per run, and a blank between two runs separates them.
        // Best classes 5 5 0 5 yield two characters. Classes beyond the table are dropped rather
        // than read out of bounds.
        if (best != 0 && best != previous && best < charset_.size()) {
            char32_t ch = charset_[best];
            float floor = is_punctuation(ch) ? punct_min_score : min_score;
            if (p >= floor) {
                r.char_scores.emplace_back(ch, p);
                sum += p;
            }
        }
        // Updated even when the character was dropped or below its floor, so the first step of a
        // run alone decides whether it is kept and with what score.
        previous = best;
    }
    // Needs the complete list, as it looks at characters on both sides, and must run before the
    // text is built so that text and char_scores agree.
    prefer_ascii_forms(r.char_scores);
    for (const auto& [ch, p] : r.char_scores) append_utf8(r.text, ch);
    // Mean score of the kept characters; the guard avoids 0/0 and leaves 0 for an empty text.
    if (!r.char_scores.empty()) r.confidence = sum / static_cast<float>(r.char_scores.size());
    return r;
}

}  // namespace quillet
