// Writes a network with the executor's folding already done, for the networks built into the
// program: vexo_ocr_fold IN.onnx OUT.onnx
#include "vexo-ocr/engine/graph.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.onnx OUT.onnx\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    auto folded = quillet::graph::fold_model(bytes.data(), bytes.size());
    if (!folded) {
        std::fprintf(stderr, "%s: %s\n", argv[1], folded.error().c_str());
        return 1;
    }
    // Checked as the program will check it.
    if (auto plan = quillet::graph::build_plan(reinterpret_cast<const uint8_t*>(folded->data()), folded->size()); !plan) {
        std::fprintf(stderr, "%s: folded network refused: %s\n", argv[1], plan.error().c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(folded->data(), static_cast<std::streamsize>(folded->size()));
    return out.good() ? 0 : 1;
}
