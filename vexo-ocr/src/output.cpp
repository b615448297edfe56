/*
 * Renders OCR results as JSON or as numbered text lines. Both JSON layouts run through one
 * routine, write_output, which drives a JsonWriter; the writer's pretty flag alone decides about
 * white space, so the two cannot differ in keys or their order. Callers of the writer must pair
 * each begin with an end and write one value after each key, as the commas depend on that
 * sequence. Confidences go through json_float in JSON and through percentage in text.
 */
#include "vexo-ocr/src/output.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "vexo/records/json/lexer.h"

namespace vexo::ocr {
namespace {

// Strings are escaped as everywhere else in the program's JSON.
void write_string(std::string& out, std::string_view text) { json::append_string_literal(out, text); }

// A JSON writer with the two layouts: compact (no white space) and pretty (two-space indentation,
// one member per line, "[]" for an empty list).
class JsonWriter {
public:
    explicit JsonWriter(bool pretty) : pretty_(pretty) { out_.reserve(128); }

    // Opening a bracket resets first_, so the first member inside gets no comma, and an end()
    // right after it puts the closing bracket on the same line: "[]".
    void begin(char bracket) {
        out_ += bracket;
        ++depth_;
        first_ = true;
    }
    // The depth drops before the line break so that the closing bracket lines up with the line
    // that opened it. The closed object or list then counts as a finished value of its parent.
    void end(char bracket) {
        --depth_;
        if (!first_) newline();
        out_ += bracket;
        first_ = false;
    }
    // Goes through element() for the comma and indentation, which leaves first_ true until the
    // value is written.
    void key(std::string_view name) {
        element();
        write_string(out_, name);
        out_ += pretty_ ? ": " : ":";
    }
    // Before a list element (keys do this themselves).
    void element() {
        if (!first_) out_ += ',';
        newline();
        first_ = true;
    }
    // Nothing is quoted or escaped here, so the caller must pass a finished JSON token such as a
    // number or null.
    void raw(std::string_view value) {
        out_ += value;
        first_ = false;
    }
    void string(std::string_view value) {
        write_string(out_, value);
        first_ = false;
    }
    // A value just finished: the next key or element needs a comma.
    void value_done() { first_ = false; }
    // Moves the text out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    void newline() {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }

    bool pretty_;
    int depth_ = 0;
    bool first_ = true;
    std::string out_;
};

void write_output(JsonWriter& w, const OcrOutput& output) {
    w.begin('{');
    w.key("file");
    w.string(output.file);
    w.key("results");
    w.begin('[');
    for (const TextRegion& region : output.results) {
        w.element();
        w.begin('{');
        w.key("text");
        w.string(region.text);
        w.key("confidence");
        w.raw(json_float(region.confidence));
        w.key("bbox");
        w.begin('{');
        w.key("x");
        w.raw(std::to_string(region.bbox.x));
        w.key("y");
        w.raw(std::to_string(region.bbox.y));
        w.key("width");
        w.raw(std::to_string(region.bbox.width));
        w.key("height");
        w.raw(std::to_string(region.bbox.height));
        w.end('}');
        w.end('}');
    }
    w.end(']');
    // Tests for presence, not for zero: a measured time of 0 is still written, and the key is left
    // out only when no time was set.
    if (output.time_ms) {
        w.key("time_ms");
        w.raw(std::to_string(*output.time_ms));
    }
    w.end('}');
}

}  // namespace

std::string to_compact_json(const OcrOutput& output) {
    JsonWriter w(false);
    write_output(w, output);
    return w.take();
}

std::string to_pretty_json(const OcrOutput& output) {
    JsonWriter w(true);
    write_output(w, output);
    return w.take();
}

std::string to_pretty_json(std::span<const OcrOutput> outputs) {
    JsonWriter w(true);
    w.begin('[');
    for (const OcrOutput& output : outputs) {
        // The record's opening brace is a list element here, so the comma and indentation come
        // first; write_output then indents from the depth already reached.
        w.element();
        write_output(w, output);
    }
    w.end(']');
    return w.take();
}

std::string to_text(const OcrOutput& output) {
    if (output.results.empty()) return "(No text detected)";
    std::string text;
    for (std::size_t i = 0; i < output.results.size(); ++i) {
        // Line breaks go between entries only, so the text ends without one.
        if (i) text += '\n';
        text += fmt::format("[{}] {} ({}%)", i + 1, output.results[i].text, percentage(output.results[i].confidence));
    }
    return text;
}

std::string json_float(float value) {
    if (!std::isfinite(value)) return "null";
    // Zero is handled apart, which keeps the sign of negative zero.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits, then laid out by magnitude.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // The exponent comes with a sign and at least two digits, as in "2.5e-01"; atoi reads "-01" as
    // -1.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

    std::string out = negative ? "-" : "";
    // Compared as floats, so the float nearest 1e-6 counts as 1e-6.
    const float magnitude = std::fabs(value);
    if (magnitude >= 1e-6f && magnitude < 1e13f) {
        const int point = exponent + 1;  // digits before the decimal point
        // For 0.25 the digits are "25" and the exponent is -1, so point is 0 and no zeros are
        // added: "0.25". For 1e-6 point is -5, which gives five zeros before the "1".
        if (point <= 0) {
            out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            // All digits lie before the decimal point: 123456 has six digits and point 6, giving
            // "123456.0"; 100 has the digit "1" and point 3, so two zeros are filled in.
            out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(exponent);
    }
    return out;
}

std::string percentage(float confidence) {
    // The checks below look at the product, since a very large finite confidence can overflow to
    // infinity here.
    const float scaled = confidence * 100.0f;
    if (std::isnan(scaled)) return "NaN";
    if (std::isinf(scaled)) return scaled > 0 ? "inf" : "-inf";
    return fmt::format("{:.0f}", std::nearbyint(scaled));
}

}  // namespace vexo::ocr
