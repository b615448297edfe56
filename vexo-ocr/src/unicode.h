// Small UTF-8 helpers of the command line: lossy decoding for display, Unicode trimming and lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace vexo::ocr {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (paths are bytes, output is UTF-8).
std::string to_utf8_lossy(std::string_view bytes);
// Leading and trailing Unicode white space removed.
std::string_view trim_white_space(std::string_view text);
// Unicode simple lower-case mapping of every code point.
std::string to_lower(std::string_view text);
// Number of code points (for padding texts that hold non-ASCII characters).
std::size_t code_points(std::string_view text);

}  // namespace vexo::ocr
