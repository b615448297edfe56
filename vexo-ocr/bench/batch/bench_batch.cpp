// Throughput of `vexo-ocr batch` next to the system Tesseract on the same folder of rendered screens.
//
//   vexo_ocr_bench_batch [--images N] [--keep DIR]
//
// Renders N screens (default 50) of dense interface text with ImageMagick, then times one
// `vexo-ocr batch` run and one `tesseract` run over the same list (each a single process, so both pay
// their start-up once), and prints images per second for each with the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

const char* kWords[] = {"Settings", "Account", "Invoice", "Total", "Download", "Network", "Display", "Window",
                        "Capture", "Library", "Export", "Search", "History", "Profile", "Language", "Storage",
                        "Updated", "Pending", "Shared", "Archive", "Folder", "Upload", "Review", "Report"};

std::string screen_text(int seed) {
    std::string text;
    unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
    const auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int line = 0; line < 14; ++line) {
        if (line) text += "\\n";
        const int words = 3 + static_cast<int>(next() >> 16) % 5;
        for (int w = 0; w < words; ++w) {
            if (w) text += ' ';
            text += kWords[(next() >> 16) % std::size(kWords)];
        }
        text += fmt::format(" {}", (next() >> 16) % 10000);
    }
    return text;
}

int run(const std::string& command) { return std::system(command.c_str()); }

double timed(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (run(command) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int images = 50;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--images" && i + 1 < argc) images = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--images N] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "vexo-ocr-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = keep.empty() ? fs::path(pattern) : keep;
    const fs::path screens = work / "screens";
    fs::create_directories(screens);

    std::ofstream list(work / "list.txt");
    for (int i = 0; i < images; ++i) {
        const fs::path image = screens / fmt::format("screen-{:03}.png", i);
        list << image.string() << "\n";
        if (fs::exists(image)) continue;
        const bool dark = i % 3 == 2;
        if (run(fmt::format("convert -size 1280x800 xc:'{}' -fill '{}' -font DejaVu-Sans -pointsize {} "
                            "-interline-spacing 12 -annotate +32+56 '{}' '{}'",
                            dark ? "#1e1e1e" : "white", dark ? "#e0e0e0" : "#202020", 18 + i % 4 * 2, screen_text(i),
                            image.string())) != 0) {
            std::fprintf(stderr, "could not render %s\n", image.c_str());
            return 1;
        }
    }
    list.close();

    const double ours = timed(fmt::format("'{}' batch '{}' --format jsonl > '{}' 2>/dev/null", VEXO_OCR_PROGRAM,
                                          screens.string(), (work / "vexo-ocr.jsonl").string()));
    const double theirs = timed(fmt::format("tesseract '{}' '{}' > /dev/null 2>&1", (work / "list.txt").string(),
                                            (work / "tesseract").string()));

    fmt::print("{:<12} {:>8} {:>10} {:>12}\n", "program", "images", "seconds", "images/sec");
    fmt::print("{:<12} {:>8} {:>10.2f} {:>12.2f}\n", "vexo-ocr", images, ours, images / ours);
    fmt::print("{:<12} {:>8} {:>10.2f} {:>12.2f}\n", "tesseract", images, theirs, images / theirs);
    fmt::print("vexo-ocr is {:.2f}x the throughput of tesseract\n", theirs / ours);
    if (keep.empty()) fs::remove_all(work);
    return 0;
}
