// vexo-annotation-probe: the core's reading of an annotation document, for the page tests that
// check both sides agree on what passes. Test-only.
//
//   vexo-annotation-probe parse    a document's JSON text in; exit 0 with the document as the core
//                                  encodes it, or exit 1 with the core's sentence
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "vexo/src/library/annotation_document.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "parse") != 0) {
        std::fprintf(stderr, "usage: vexo-annotation-probe parse < document.json\n");
        return 2;
    }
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
