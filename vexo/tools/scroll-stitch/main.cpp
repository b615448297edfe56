// Stitches one generated scrolling-capture case and writes the result as PNG, so that two runs, or
// the result and the ground truth, can be compared with cmp.
//
//   vexo-scroll-stitch --case NAME [--size WxH] [--seed N] --out FILE [--truth FILE] [--trace]
//   vexo-scroll-stitch --list
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "vexo/src/scroll/scroll_png.h"
#include "vexo/tests/support/scroll_scenes.h"

namespace sc = vexo::scroll_scenes;

namespace {

// Written beside the target and renamed over it, so a reader never sees half a file.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary name is the target's plus a suffix, so both sit in one directory and the
    // rename stays within one file system.
    const std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream before the rename. A failed open needs no test of its
        // own: it leaves the stream in a failed state, which the flush check below picks up along
        // with short writes.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Takes the image by value so callers can move the pixels in and the encoder can take them over.
// It prints its own error, so main only has to turn false into an exit code.
bool write_png(const std::string& path, vexo::core::ScrollImage image) {
    if (image.height == 0) {
        std::fprintf(stderr, "Error: nothing was stitched\n");
        return false;
    }
    auto png = vexo::core::encode_scroll_png(std::move(image));
    if (!png) {
        std::fprintf(stderr, "Error: %s\n", png.error().c_str());
        return false;
    }
    if (!write_file(path, *png)) {
        std::fprintf(stderr, "Error: could not write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Exits with 0 on success or after --list, 1 when an image could not be written or the run counted
// wrong placements, and 2 for bad arguments.
int main(int argc, char** argv) {
    std::string name, out, truth;
    uint32_t width = 800, height = 600;
    uint64_t seed = 1;
    bool list = false, trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value matches no branch that needs one and ends in the
        // usage message.
        const bool has_value = i + 1 < argc;
        if (arg == "--case" && has_value) name = argv[++i];
        else if (arg == "--out" && has_value) out = argv[++i];
        else if (arg == "--truth" && has_value) truth = argv[++i];
        else if (arg == "--seed" && has_value) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--size" && has_value) {
            // Both numbers must convert: "800x600" gives 2, while "800" gives 1 and is refused.
            if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2) {
                std::fprintf(stderr, "Error: --size takes WIDTHxHEIGHT\n");
                return 2;
            }
        } else if (arg == "--list") list = true;
        else if (arg == "--trace") trace = true;
        else {
            std::fprintf(stderr, "usage: %s --case NAME [--size WxH] [--seed N] --out FILE [--truth FILE] [--trace] | --list\n", argv[0]);
            return 2;
        }
    }
    // Built only after all arguments are read, so --size and --seed may stand before or after
    // --list or --case.
    const auto corpus = sc::scroll_corpus(width, height, seed);
    if (list) {
        for (const auto& scene : corpus) std::printf("%s\n", scene.name.c_str());
        return 0;
    }
    // Points into corpus, which therefore has to stay alive and unchanged until the scene has run.
    const sc::Scene* scene = nullptr;
    for (const auto& s : corpus)
        if (s.name == name) scene = &s;
    if (!scene || out.empty()) {
        std::fprintf(stderr, "Error: %s\n", scene ? "--out is required" : "unknown case (see --list)");
        return 2;
    }
    sc::SceneResult r = sc::run_scene(*scene, trace);
    // Has to come before the moves below, as it reads the stitched image's size.
    std::printf("frames %zu placed %zu wrong %zu missed %zu/%zu limit %zu faults %zu/%zu leaked %zu exact %s size %ux%u phase %s\n",
                r.frames, r.placed, r.wrong, r.missed, r.placeable, r.limit, r.faults_reported, r.faults_expected,
                r.fixed_rows_leaked, r.exact ? "yes" : "no", r.stitched.width, r.stitched.height,
                std::string(vexo::core::scroll_phase_name(r.status.phase)).c_str());
    if (!write_png(out, std::move(r.stitched))) return 1;
    if (!truth.empty() && !write_png(truth, std::move(r.truth))) return 1;
    // Wrong placements fail the run only after the images are written, so they can still be
    // inspected. Missed frames alone do not change the exit code.
    return r.wrong ? 1 : 0;
}
