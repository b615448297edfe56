// Throughput and peak memory of `vexo-ocr batch` next to the system Tesseract on the same folder of
// rendered images.
//
//   vexo_ocr_bench_batch [--images N] [--set screens|mixed|labels] [--no-peer] [--keep DIR]
//
// Renders N images (default 50) with ImageMagick: 1280x800 screens of dense interface text, "mixed"
// screen-sized images of 200-1920 x 40-1080 pixels, or small labels of one to three words. Then
// times one `vexo-ocr batch` run and one `tesseract` run over the same list (each a single process,
// so both pay their start-up once), and prints images per second and the peak resident memory of
// each, with the ratio.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct Measured {
    double seconds = 0;
    long peak_kib = 0;  // resident, of the process the shell runs
};

// The command through /bin/sh, which execs its last program: its peak is the child's own.
Measured timed(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

// A pseudo-random number of [low, high] from `state`.
int between(unsigned& state, int low, int high) {
    state = state * 1103515245u + 12345u;
    return low + static_cast<int>((state >> 16) % static_cast<unsigned>(high - low + 1));
}

std::string render_command(const std::string& set, int i, const fs::path& image) {
    const bool dark = i % 3 == 2;
    const char* background = dark ? "#1e1e1e" : "white";
    const char* ink = dark ? "#e0e0e0" : "#202020";
    unsigned state = static_cast<unsigned>(i) * 2654435761u + 7;
    if (set == "labels")
        return fmt::format("convert -background '{}' -fill '{}' -font DejaVu-Sans -pointsize {} label:'{}' '{}'",
                           background, ink, 12 + i % 5 * 2, kWords[i % std::size(kWords)], image.string());
    if (set == "mixed") {
        const int width = between(state, 200, 1920), height = between(state, 40, 1080);
        return fmt::format("convert -size {}x{} xc:'{}' -fill '{}' -font DejaVu-Sans -pointsize {} "
                           "-interline-spacing 10 -annotate +12+28 '{}' '{}'",
                           width, height, background, ink, 14 + i % 5 * 2, screen_text(i), image.string());
    }
    return fmt::format("convert -size 1280x800 xc:'{}' -fill '{}' -font DejaVu-Sans -pointsize {} "
                       "-interline-spacing 12 -annotate +32+56 '{}' '{}'",
                       background, ink, 18 + i % 4 * 2, screen_text(i), image.string());
}

}  // namespace

int main(int argc, char** argv) {
    int images = 50;
    fs::path keep;
    std::string set = "screens";
    bool peer = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--images" && i + 1 < argc) images = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (arg == "--set" && i + 1 < argc) set = argv[++i];
        else if (arg == "--no-peer") peer = false;
        else {
            std::fprintf(stderr, "usage: %s [--images N] [--set screens|mixed|labels] [--no-peer] [--keep DIR]\n", argv[0]);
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
        if (run(render_command(set, i, image)) != 0) {
            std::fprintf(stderr, "could not render %s\n", image.c_str());
            return 1;
        }
    }
    list.close();

    const Measured ours = timed(fmt::format("'{}' batch '{}' --format jsonl > '{}' 2>/dev/null", VEXO_OCR_PROGRAM,
                                            screens.string(), (work / "vexo-ocr.jsonl").string()));
    const Measured theirs = peer ? timed(fmt::format("tesseract '{}' '{}' > /dev/null 2>&1", (work / "list.txt").string(),
                                                     (work / "tesseract").string()))
                                 : Measured{};

    fmt::print("set {}\n", set);
    fmt::print("{:<12} {:>8} {:>10} {:>12} {:>10}\n", "program", "images", "seconds", "images/sec", "peak MB");
    fmt::print("{:<12} {:>8} {:>10.2f} {:>12.2f} {:>10.0f}\n", "vexo-ocr", images, ours.seconds, images / ours.seconds,
               ours.peak_kib / 1024.0);
    if (peer) {
        fmt::print("{:<12} {:>8} {:>10.2f} {:>12.2f} {:>10.0f}\n", "tesseract", images, theirs.seconds,
                   images / theirs.seconds, theirs.peak_kib / 1024.0);
        fmt::print("vexo-ocr is {:.2f}x the throughput of tesseract\n", theirs.seconds / ours.seconds);
    }
    if (keep.empty()) fs::remove_all(work);
    return 0;
}
