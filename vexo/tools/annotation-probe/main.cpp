// vexo-annotation-probe: the core's side of annotation documents and sources, for the page tests
// that check both sides agree. Test-only.
//
//   vexo-annotation-probe parse     a document's JSON text in; exit 0 with the document as the
//                                   core encodes it, or exit 1 with the core's sentence
//   vexo-annotation-probe source FROZEN.png DISPLAY_W DISPLAY_H X Y OUT_W OUT_H
//                                   the annotation source the core cuts for a selection at (X, Y)
//                                   of OUT_W x OUT_H source pixels, as raw RGBA on standard output
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/library/annotation_document.h"
#include "vexo/src/platform/image_check.h"

namespace {

int parse() {
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto doc = vexo::core::parse_annotation_document(text);
    if (!doc.ok()) {
        std::cout << doc.error() << "\n";
        return 1;
    }
    auto encoded = vexo::core::encode_annotation_document(doc.value());
    if (!encoded.ok()) {
        std::cout << encoded.error() << "\n";
        return 1;
    }
    std::cout << encoded.value() << "\n";
    return 0;
}

int source(char** argv) {
    std::ifstream in(argv[0], std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const vexo::platform::ImageLimits limits{1u << 16, 1u << 16, 1u << 30};
    auto frozen_pixels = vexo::platform::decode_png_rgba(*bytes, limits);
    if (!frozen_pixels.ok()) {
        std::cout << frozen_pixels.error() << "\n";
        return 1;
    }
    vexo::platform::FrozenCapture frozen;
    frozen.image = bytes;
    frozen.pixel_width = frozen_pixels->width;
    frozen.pixel_height = frozen_pixels->height;
    frozen.geometry = {1, 0, 0, std::atof(argv[1]), std::atof(argv[2])};
    auto png = vexo::capture::validate_capture_annotation(frozen, static_cast<std::uint32_t>(std::atoi(argv[5])),
                                                          static_cast<std::uint32_t>(std::atoi(argv[6])), std::atof(argv[3]),
                                                          std::atof(argv[4]));
    if (!png.ok()) {
        std::cout << vexo::capture::capture_refusal_text(png.error()) << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> encoded(png->begin(), png->end());
    auto cut = vexo::platform::decode_png_rgba(encoded, limits);
    if (!cut.ok()) {
        std::cout << cut.error() << "\n";
        return 1;
    }
    std::fwrite(cut->pixels.data(), 1, cut->pixels.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "parse") == 0) return parse();
    if (argc == 9 && std::strcmp(argv[1], "source") == 0) return source(argv + 2);
    std::fprintf(stderr,
                 "usage: vexo-annotation-probe parse < document.json\n"
                 "       vexo-annotation-probe source FROZEN.png DISPLAY_W DISPLAY_H X Y OUT_W OUT_H > source.rgba\n");
    return 2;
}
