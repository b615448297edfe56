// The little JSON the framework itself needs (its built-in operations' arguments and the test
// entry's answers): quoting strings, and reading the members of one object as raw value texts.
// Vexo's own records use their own JSON layer; this one knows no records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/result.h"

namespace vexo::fw::json {

// `text` as a JSON string literal, quotes included.
std::string quote(std::string_view text);

// The members of a JSON object, each value kept as its raw JSON text. Fails on anything that is
// not one well-formed object (trailing text included).
Result<std::vector<std::pair<std::string, std::string>>, std::string> object_members(std::string_view text);
// Whether `text` is exactly one well-formed JSON value.
bool is_valid(std::string_view text);

// Readers of one raw value text.
std::optional<std::string> as_string(std::string_view raw);
std::optional<bool> as_bool(std::string_view raw);
std::optional<double> as_number(std::string_view raw);
std::optional<std::vector<std::string>> as_string_array(std::string_view raw);
std::optional<std::vector<double>> as_number_array(std::string_view raw);

// One JSON number as text (integers without a fraction, no exponent for common magnitudes).
std::string number(double value);

}  // namespace vexo::fw::json
