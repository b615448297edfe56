// Pictures cut for Tesseract: a region's pixels as pages of one TIFF, a tall page as bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/util/png.h"

namespace vexo::recognition {

// Rows alike in a run of this many at least make a gap between lines.
inline constexpr std::uint32_t kGapRows = 6;

// The image's pixels inside each box, a page each of one uncompressed RGB TIFF: Tesseract reads
// such a file's pages from its standard input one after another, so the crops need no files and
// can go to an engine that was started before they were cut.
Result<std::string, LocalOcrFault> crops_as_tiff(std::string_view image, const std::vector<const RuntimeRegion*>& boxes);
// Where a picture can be cut across without cutting a glyph or crowding one: the middle rows of
// runs of rows that are all alike (a row equal to its neighbours holds no part of a glyph), runs of
// a few rows at least, away from the picture's edges. A gradient or a photograph has none.
std::vector<std::uint32_t> gaps_between_lines(const util::PngImage& png);
// The picture as up to `count` bands of about equal height, cut in gaps between lines, as PNG files
// in their order from the top; the whole picture alone when it has nowhere to cut.
Result<std::vector<std::string>, LocalOcrFault> bands_of(const util::PngImage& png, std::size_t count);

}  // namespace vexo::recognition
