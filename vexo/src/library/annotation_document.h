// Checks of annotation documents, the untrusted descriptions of marks drawn over a screenshot:
// strict parsing, fixed limits on size, count, range and density, the match of a document with
// the image it belongs to, and the compact encoding. Pure functions; every failure is one of the
// fixed sentences the web interface translates by their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/annotation.h"

namespace vexo::core {

inline constexpr std::size_t ANNOTATION_MAX_BYTES = 4'194'304;
inline constexpr double ANNOTATION_MAX_DIMENSION = 65'536;
inline constexpr std::size_t ANNOTATION_MAX_MARKS = 2'048;
inline constexpr double ANNOTATION_MAX_ID = 9'007'199'254'740'991.0;
inline constexpr double ANNOTATION_MAX_COORDINATE = 262'144;
inline constexpr double ANNOTATION_MAX_MARK_SIZE = 4'096;
inline constexpr std::size_t ANNOTATION_MAX_POINTS = 100'000;
inline constexpr std::size_t ANNOTATION_MAX_TEXT_UNITS = 65'536;
inline constexpr std::size_t WATERMARK_MAX_TEXT_UNITS = 512;
inline constexpr double WATERMARK_MAX_COPIES_PER_MARK = 4'096;
inline constexpr std::uint64_t WATERMARK_MAX_COPIES = 8'192;
inline constexpr double ANNOTATION_ASPECT_TOLERANCE = 0.005;

// UTF-16 code units of valid UTF-8 text, counting stops once `limit` is passed (the result is then
// limit + 1).
std::size_t utf16_units(std::string_view text, std::size_t limit);

Result<records::AnnotationDocument, std::string> parse_annotation_document(std::string_view text);
Result<void, std::string> validate_annotation_document(const records::AnnotationDocument& doc);
Result<void, std::string> validate_annotation_canvas(const records::AnnotationDocument& doc, std::int64_t width,
                                                     std::int64_t height);
Result<std::string, std::string> encode_annotation_document(const records::AnnotationDocument& doc);
// Copies of a tiled watermark whose rotated box reaches the canvas.
Result<std::uint64_t, std::string> check_watermark_density(const records::AnnotationRect& rect, double rotation,
                                                           double spacing, double canvas_width,
                                                           double canvas_height);

}  // namespace vexo::core
