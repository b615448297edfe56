// A library of many capture-sized files is created in a scratch folder, moved with the program's
// own move (copy, two full verifications, switch) and copied with `cp -a`; both rates are printed.
// The page cache is not dropped between runs, so both read warm sources alike.
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "vexo/src/library/library_location.h"
#include "vexo/src/library/library_move.h"

namespace fs = std::filesystem;
using namespace vexo;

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

    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    auto moved = core::run_library_move(h.root, h.library_id, h.generation, base / "moved" / "Vexo Library", false);
    const double move_s = std::chrono::duration<double>(clock::now() - t0).count();
    if (!moved.ok()) return std::fprintf(stderr, "move failed: %s\n", moved.error().message().c_str()), 1;

    const std::string cp = "cp -a '" + root.string() + "' '" + (base / "cp-copy").string() + "' && sync";
    t0 = clock::now();
    const int rc = std::system(cp.c_str());
    const double cp_s = std::chrono::duration<double>(clock::now() - t0).count();

    std::printf("library: %llu files, %.0f MB\n", static_cast<unsigned long long>(n), mb);
    std::printf("vexo move (copy + 2 verifications + switch): %.2f s, %.1f MB/s\n", move_s, mb / move_s);
    std::printf("cp -a + sync:                                %.2f s, %.1f MB/s%s\n", cp_s, mb / cp_s,
                rc == 0 ? "" : " (cp failed)");
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
