// Stitching benchmark over the generated corpus: correctness figures (wrong placements, misses,
// exact output, leaked fixed rows, refused faulty frames) and per-frame time for each frame size.
//
//   vexo_bench_scroll [--smoke] [--seeds N] [--size WxH]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vexo/tests/support/scroll_scenes.h"

namespace sc = vexo::scroll_scenes;

namespace {

// Runs every scene of the generated corpus for each frame size and seed, and prints one table row
// per size. Command-line options first settle the list of sizes and the seed count; the nested
// loops then add each scene's result to per-size tallies, which are reset for every size, and to
// totals that last the whole run. The totals feed the closing summary line, and three of them
// decide the exit status.
struct Size {
    uint32_t w, h;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<Size> sizes;
    int seeds = 3;
    bool smoke = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke")) {
            smoke = true;
        } else if (!std::strcmp(argv[i], "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            Size s{};
            // Both numbers must convert: "800x600" yields 2 and is accepted, while "800" yields 1
            // and ends the run with status 2.
            if (std::sscanf(argv[++i], "%ux%u", &s.w, &s.h) != 2) {
                std::fprintf(stderr, "Error: --size takes WIDTHxHEIGHT\n");
                return 2;
            }
            sizes.push_back(s);
        } else {
            // Also reached when --seeds or --size comes last, because their tests require a
            // following argument.
            std::fprintf(stderr, "usage: %s [--smoke] [--verbose] [--seeds N] [--size WxH]...\n", argv[0]);
            return 2;
        }
    }
    // Applied after all arguments are read, so --smoke overrides --seeds and --size wherever they
    // stand on the command line.
    if (smoke) {
        sizes = {{800, 600}};
        seeds = 1;
    }
    if (sizes.empty()) sizes = {{800, 600}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}, {5120, 2880}};

    size_t total_wrong = 0, total_unexpected = 0, total_fault_misses = 0, total_inexact = 0;
    std::printf("%-10s %7s %6s %6s %9s %9s %7s %8s %8s %8s %8s %8s\n", "size", "frames", "wrong", "miss%",
                "exact", "leaked", "faults", "p50 ms", "p95 ms", "max ms", "fps", "limit");
    for (const Size& size : sizes) {
        // Pooled over all seeds and scenes of this size, so the percentiles in the row describe
        // single pushes and not averages per scene.
        std::vector<double> times;
        std::map<std::string, std::vector<double>> by_outcome;
        size_t frames = 0, wrong = 0, placeable = 0, missed = 0, exact_cases = 0, exact_ok = 0, leaked = 0;
        size_t faults = 0, faults_ok = 0, limit = 0;
        double total_ms = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            for (const sc::Scene& scene : sc::scroll_corpus(size.w, size.h, static_cast<uint64_t>(seed))) {
                sc::SceneResult r = sc::run_scene(scene);
                frames += r.frames;
                wrong += r.wrong;
                placeable += r.placeable;
                missed += r.missed;
                leaked += r.fixed_rows_leaked;
                faults += r.faults_expected;
                faults_ok += r.faults_reported;
                limit += r.limit;
                total_unexpected += r.unexpected_errors;
                // Only scenes marked exact enter the exact column's denominator; the others may
                // differ from the truth without being counted as inexact.
                if (scene.exact) {
                    ++exact_cases;
                    exact_ok += r.exact;
                    if (!r.exact) ++total_inexact;
                }
                for (double t : r.push_ms) total_ms += t;
                times.insert(times.end(), r.push_ms.begin(), r.push_ms.end());
                // push_outcomes is read by the index of push_ms, so run_scene must supply an
                // outcome for every time it records.
                for (size_t i = 0; i < r.push_ms.size(); ++i) by_outcome[r.push_outcomes[i]].push_back(r.push_ms[i]);
                // Without --verbose, a scene gets its own line only if it had a wrong placement or
                // should have been exact and was not, so such lines appear above the row of their
                // size.
                if (verbose || r.wrong || (scene.exact && !r.exact))
                    std::printf("  %ux%u seed %d %-28s frames %3zu placed %3zu wrong %zu missed %zu/%zu exact %s "
                                "(%ux%u vs %ux%u) leaked %zu phase %s p95 %.1f ms\n",
                                size.w, size.h, seed, scene.name.c_str(), r.frames, r.placed, r.wrong, r.missed,
                                r.placeable, r.exact ? "yes" : "no", r.stitched.width, r.stitched.height,
                                r.truth.width, r.truth.height, r.fixed_rows_leaked,
                                std::string(vexo::core::scroll_phase_name(r.status.phase)).c_str(), sc::percentile(r.push_ms, 0.95));
            }
        }
        total_wrong += wrong;
        // The subtraction is unsigned and relies on reported faults not exceeding expected ones: 5
        // expected and 4 reported add 1 to the total.
        total_fault_misses += faults - faults_ok;
        char label[32];
        std::snprintf(label, sizeof label, "%ux%u", size.w, size.h);
        char exact[32];
        std::snprintf(exact, sizeof exact, "%zu/%zu", exact_ok, exact_cases);
        char fault_text[32];
        std::snprintf(fault_text, sizeof fault_text, "%zu/%zu", faults_ok, faults);
        // Both ratios fall back to 0 when their divisor is 0. The fps figure comes from summed
        // push time, not wall-clock time: 120 frames in 2400 ms give 50. Percentile 1.0 supplies
        // the max column.
        std::printf("%-10s %7zu %6zu %6.1f %9s %9zu %7s %8.2f %8.2f %8.2f %8.0f %8zu\n", label, frames, wrong,
                    placeable ? 100.0 * static_cast<double>(missed) / static_cast<double>(placeable) : 0.0, exact, leaked,
                    fault_text, sc::percentile(times, 0.5), sc::percentile(times, 0.95), sc::percentile(times, 1.0),
                    total_ms > 0 ? 1000.0 * static_cast<double>(frames) / total_ms : 0.0, limit);
        if (verbose)
            for (const auto& [outcome, t] : by_outcome)
                std::printf("  %-14s %5zu frames  p50 %7.2f  p95 %7.2f  max %7.2f ms\n", outcome.c_str(), t.size(),
                            sc::percentile(t, 0.5), sc::percentile(t, 0.95), sc::percentile(t, 1.0));
        // Piped output is normally buffered in full, so the flush lets each row appear before the
        // next size starts.
        std::fflush(stdout);
    }
    std::printf("wrong placements: %zu, inexact noise-free cases: %zu, unreported faults: %zu, unexpected errors: %zu\n",
                total_wrong, total_inexact, total_fault_misses, total_unexpected);
    // Wrong placements, unexpected errors or unreported faults give status 1. Inexact cases,
    // misses and leaked rows are printed but leave the status at 0; status 2 is kept for bad
    // arguments.
    return total_wrong || total_unexpected || total_fault_misses ? 1 : 0;
}
