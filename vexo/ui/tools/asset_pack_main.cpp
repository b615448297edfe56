// vexo-asset-pack PAGE_DIR OUTPUT_CPP: writes the embedded asset table of the built page. The
// output is replaced only when its content changes, so an unchanged page rebuilds nothing.
#include "vexo/ui/tools/asset_pack.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexo-asset-pack PAGE_DIR OUTPUT_CPP\n");
        return 2;
    }
    try {
        const std::filesystem::path output = argv[2];
        const std::string source = vexo::ui::pack::generate_source(vexo::ui::pack::collect(argv[1]));
        std::ifstream existing(output, std::ios::binary);
        if (existing && std::string{std::istreambuf_iterator<char>(existing), {}} == source) return 0;
        existing.close();
        const auto temporary = std::filesystem::path(output).concat(".tmp");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << source;
            if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
        }
        std::filesystem::rename(temporary, output);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vexo-asset-pack: %s\n", error.what());
        return 1;
    }
}
