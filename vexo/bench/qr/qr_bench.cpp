// Decodes a set of rendered screens (codes of several versions and sizes, some rotated or skewed)
// and reports codes found and milliseconds per image, for our decoder and for zbarimg on the same
// PNG files in the same run. zbarimg is timed twice: one process per image (what a caller that
// starts it per job waits for) and all images in one process (its decoding alone, start-up shared).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexo/src/recognition/qr_decode.h"
#include "vexo/tests/unit/recognition/qr/qr_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexo::qrtest::Module;
using vexo::qrtest::Placement;
using vexo::qrtest::Screen;

struct Image {
    fs::path path;
    std::vector<std::uint8_t> png;
    size_t placed = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Codes zbarimg reports on its standard output (one line each with --raw; -q hides the summary).
size_t zbar_count(const std::string& files) {
    const std::string cmd = "zbarimg -q --raw -Sdisable -Sqrcode.enable " + files + " 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return 0;
    size_t lines = 0;
    for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n';
    ::pclose(pipe);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const fs::path dir = fs::temp_directory_path() / ("vexo-qr-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::vector<Module> codes;
    for (int i = 0; i < 12; ++i)
        codes.push_back(vexo::qrtest::encode("https://example.com/item/" + std::to_string(i * 7919), "LMQH"[i % 4],
                                            1 + (i * 3) % 12));
    std::vector<Image> images;
    const int per_size = quick ? 1 : 6;
    for (const auto [w, h] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
        for (int n = 0; n < per_size; ++n) {
            Screen screen(w, h);
            Image image;
            const int count = 1 + n;  // 1..6 codes per screen
            for (int k = 0; k < count; ++k) {
                const Module& m = codes[(n * 5 + k) % codes.size()];
                const double scale = w > 2000 ? 2 + (k % 4) : 3 + (k % 4);
                const double cx = (k + 0.5) * w / count, cy = h * (0.3 + 0.4 * ((k + n) % 2));
                screen.place({&m, cx, cy, scale, (k % 3 == 2) ? 12.0 : 0.0, (k % 5 == 4) ? 0.15 : 0.0});
                ++image.placed;
            }
            image.png = screen.png();
            image.path = dir / ("screen-" + std::to_string(w) + "-" + std::to_string(n) + ".png");
            std::ofstream(image.path, std::ios::binary).write(reinterpret_cast<const char*>(image.png.data()),
                                                             std::streamsize(image.png.size()));
            images.push_back(std::move(image));
        }
    }

    std::printf("%-28s %6s %6s %10s %10s %12s\n", "image", "codes", "vexo", "vexo ms", "zbar", "zbarimg ms");
    double ours_total = 0, zbar_total = 0;
    size_t placed = 0, ours_found = 0, zbar_found = 0;
    std::string all_files;
    for (const Image& image : images) {
        auto t = Clock::now();
        const auto result = vexo::recognition::decode_qr_codes(image.png);
        const double ours = ms_since(t);
        size_t found = 0;
        if (result.ok())
            for (const auto& c : result->codes) found += c.text.has_value();
        t = Clock::now();
        const size_t zbar = zbar_count("'" + image.path.string() + "'");
        const double theirs = ms_since(t);
        std::printf("%-28s %6zu %6zu %10.1f %10zu %12.1f\n", image.path.filename().c_str(), image.placed, found, ours,
                    zbar, theirs);
        ours_total += ours, zbar_total += theirs;
        placed += image.placed, ours_found += found, zbar_found += zbar;
        all_files += " '" + image.path.string() + "'";
    }
    auto t = Clock::now();
    const size_t zbar_batch = zbar_count(all_files);
    const double batch = ms_since(t);
    const double n = double(images.size());
    std::printf("\n%zu images, %zu codes placed\n", images.size(), placed);
    std::printf("vexo decode_qr_codes:      %zu found, %.1f ms per image\n", ours_found, ours_total / n);
    std::printf("zbarimg, one process each: %zu found, %.1f ms per image\n", zbar_found, zbar_total / n);
    std::printf("zbarimg, one process:      %zu found, %.1f ms per image\n", zbar_batch, batch / n);
    fs::remove_all(dir);
    return ours_found > 0 ? 0 : 1;
}
