// A library of many capture-sized files is created in a scratch folder, moved with the program's
// own move (copy, two full verifications, switch), its files copied and hashed on a blocking pool
// as in the program, and copied with `cp -a` + sync; both rates and their ratio are printed, after
// a line on SHA-256: whether the CPU has the SHA extensions and how fast the hasher runs.
// The page cache is not dropped between runs, so both read warm sources alike.
#include <cpuid.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <algorithm>
#include <string>

#include "framework/runtime.h"
#include "vexo/records/digest.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/commands/location_commands.h"
#include "vexo/src/library/library_move.h"

namespace fs = std::filesystem;
using namespace vexo;

namespace {

bool cpu_has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
}

// MB/s of the program's SHA-256 over 256 MiB in 1 MiB updates (OpenSSL; with the SHA extensions
// it runs at several times the speed of its plain code).
double sha256_rate() {
    std::string block(1 << 20, 'x');
    vexo::records::Sha256 h;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 256; ++i) h.update(block);
    (void)h.finish();
    return 256.0 * (1 << 20) / 1e6 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path scratch_base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    std::string tmpl = (scratch_base / "vexo-move-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::perror("mkdtemp"), 1;
    const fs::path base = tmpl, config = base / "config", root = base / "source" / "vexo";
    fs::create_directories(config);
    auto handle = core::load_library_handle(config, root);
    if (!handle.ok()) return std::fprintf(stderr, "%s\n", handle.error().message().c_str()), 1;
    core::LibraryHandle& h = handle.value();

    // 4 MiB recordings and 512 KiB screenshots, about nine to one by bytes.
    std::mt19937_64 rng(7);
    std::string block(4 << 20, '\0');
    std::uint64_t written = 0, n = 0;
    while (written < mib << 20) {
        const std::size_t size = (n % 10 == 0) ? (512 << 10) : block.size();
        for (std::size_t i = 0; i < size; i += 8) *reinterpret_cast<std::uint64_t*>(&block[i]) = rng();
        const fs::path src = base / "incoming";
        std::ofstream(src, std::ios::binary).write(block.data(), static_cast<std::streamsize>(size));
        auto added = core::add_asset_from_file(*h.library, src, n % 10 == 0 ? core::AssetKind::Image : core::AssetKind::Video,
                                               n % 10 == 0 ? "png" : "mp4", std::nullopt, 1920, 1080, std::nullopt,
                                               std::nullopt);
        if (!added.ok()) return std::fprintf(stderr, "%s\n", added.error().message().c_str()), 1;
        written += size;
        ++n;
    }
    fs::remove(base / "incoming");
    const double mb = static_cast<double>(written) / 1e6;

    auto runtime = fw::Runtime::start();
    if (!runtime.ok()) return std::fprintf(stderr, "%s\n", runtime.error().c_str()), 1;
    fw::Runtime& pool = *runtime.value();
    const core::ParallelRunner parallel = location_commands::blocking_pool_runner(pool);

    std::printf("sha256: CPU SHA extensions %s, hasher %.0f MB/s\n", cpu_has_sha_extensions() ? "yes" : "no",
                sha256_rate());
    // Rounds of a move and a copy, one after the other, each into a fresh folder that is removed
    // again; the medians are compared, so a busy moment of the machine does not decide the ratio.
    using clock = std::chrono::steady_clock;
    constexpr int kRounds = 3;
    std::vector<double> move_times, cp_times;
    bool cp_failed = false;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path moved_to = base / ("moved-" + std::to_string(round)), copied_to = base / "cp-copy";
        (void)std::system("sync");
        auto t0 = clock::now();
        auto moved = pool.spawn_blocking([&] {
                             return core::run_library_move(h.root, h.library_id, h.generation, moved_to / "Vexo Library",
                                                           false, {}, {}, parallel);
                         })
                         .wait();
        move_times.push_back(std::chrono::duration<double>(clock::now() - t0).count());
        if (!moved.ok() || !moved.value().ok())
            return std::fprintf(stderr, "move failed: %s\n",
                                moved.ok() ? moved.value().error().message().c_str() : "task"), 1;

        const std::string cp = "cp -a '" + root.string() + "' '" + copied_to.string() + "' && sync";
        t0 = clock::now();
        cp_failed = cp_failed || std::system(cp.c_str()) != 0;
        cp_times.push_back(std::chrono::duration<double>(clock::now() - t0).count());
        std::error_code ec;
        fs::remove_all(moved_to, ec);
        fs::remove_all(copied_to, ec);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double move_s = median(move_times), cp_s = median(cp_times);

    std::printf("library: %llu files, %.0f MB; medians of %d rounds\n", static_cast<unsigned long long>(n), mb, kRounds);
    std::printf("vexo move (copy + 2 verifications + switch): %.2f s, %.1f MB/s\n", move_s, mb / move_s);
    std::printf("cp -a + sync:                                %.2f s, %.1f MB/s%s\n", cp_s, mb / cp_s,
                cp_failed ? " (cp failed)" : "");
    std::printf("ratio to cp -a + sync: %.2f\n", cp_s / move_s);
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
