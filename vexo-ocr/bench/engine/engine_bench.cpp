// Renders a fixed corpus of screens with known text, then reads each with this engine and with
// `tesseract` in the same run, printing character error rate and time per image with their ratios.
// Usage: vexo_ocr_engine_bench [screens (default 12)] [thread count (default 4)]
#include "vexo-ocr/engine/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An entry must not contain a single quote: render() puts the joined words between single quotes
// in a shell command.
const char* kWords[] = {"Settings", "Display", "Network", "Bluetooth", "Battery", "Downloads", "Documents", "report.pdf",
                        "Saved", "12:45", "Open", "Cancel", "Apply", "Volume", "75%", "Update", "available", "Version",
                        "1.6.44", "Search", "files", "and", "folders", "Recent", "Today", "yesterday", "Build", "passed",
                        "error:", "main.cpp:42", "Terminal", "user@host", "~/Pictures", "Screenshot", "(1920x1080)"};

// Decodes UTF-8 into code points and drops spaces and line breaks, so that the error rate counts
// characters rather than bytes and a differently spaced reading costs nothing. The first byte
// gives the length and the top bits: for E6 96 87 the length is 3, and 6, then 0x196, then 0x6587
// is built up six bits at a time.
std::u32string utf32(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // The bound on i + k keeps a sequence cut off at the end of the string from being read
        // past it.
        for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (cp != U' ' && cp != U'\n' && cp != U'\t' && cp != U'\r') out += cp;
        i += len;
    }
    return out;
}

// Levenshtein distance in a single row: after pass i, row[j] is the cost of turning the first i
// characters of a into the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so
// the answer is 1.
size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is kept before it is overwritten, since it is the diagonal neighbour
            // of the next column.
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

struct Screen {
    fs::path path;
    std::string text;  // lines joined, reading order
};

const char* kCjk[] = {"文件已保存", "设置", "显示器分辨率", "网络连接正常", "下载完成", "最近打开的项目"};

// One column of rows, as on a settings page or a chat: small interface type (12 to 18 pixels),
// light and dark themes, coloured bands, a monospace block, and on every third screen Chinese rows.
Screen render(const fs::path& dir, int n) {
    const char* fonts[] = {"DejaVu-Sans", "DejaVu-Sans-Mono", "DejaVu-Serif"};
    bool dark = n % 2 == 1;
    std::string draw, text;
    // Seeded from the screen's number alone, so a given n gets the same text and layout on every
    // run and results can be compared.
    unsigned seed = static_cast<unsigned>(n + 1) * 2654435761u;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    int y = 30;
    // The last row starts above 1040, so even at size 18 its baseline (at most 1057) and its band
    // (at most 1065) stay inside the 1080 pixels.
    for (int r = 0; y < 1040; ++r) {
        int size = 12 + static_cast<int>(next() % 7);
        std::string line;
        bool cjk = n % 3 == 2 && r % 4 == 1;
        int words = 3 + static_cast<int>(next() % 7);
        for (int w = 0; w < words; ++w)
            line += (w && !cjk ? " " : "") + std::string(cjk ? kCjk[next() % std::size(kCjk)] : kWords[next() % std::size(kWords)]);
        bool band = r % 5 == 3;
        const char* fg = band ? "#ffffff" : dark ? "#d0d3d8" : "#24292f";
        // Added to the command ahead of the row's text, because ImageMagick draws in order and the
        // band would otherwise cover it.
        if (band) draw += fmt::format(" -fill '{}' -draw 'rectangle 0,{} 1920,{}'", dark ? "#3b4a6b" : "#1f6feb", y - 4, y + size + 8);
        const char* font = cjk ? "Noto-Sans-CJK-SC" : fonts[(n + r / 6) % 3];
        // The annotate offset is that of the baseline, hence y + size for a row whose top is at y.
        draw += fmt::format(" -font {} -pointsize {} -fill '{}' -annotate +{}+{} '{}'", font, size, fg, 24 + (r % 3) * 8, y + size, line);
        text += line + "\n";
        // Steps by 30 pixels at size 12 and 42 at size 18, which leaves a gap between rows.
        y += size * 2 + 6;
    }
    Screen s{dir / fmt::format("screen{:02}.png", n), text};
    std::string cmd = fmt::format("convert -size 1920x1080 xc:'{}'{} '{}'", dark ? "#1e2228" : "#ffffff", draw, s.path.string());
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "render failed: %s\n", cmd.c_str());
    return s;
}

std::string run_tesseract(const fs::path& image) {
    // English and, when installed, simplified Chinese, as the desktop program's fallback reads them.
    static const bool chinese = std::system("tesseract --list-langs 2>/dev/null | grep -qx chi_sim") == 0;
    std::string cmd = "tesseract '" + image.string() + "' - " + (chinese ? "-l eng+chi_sim " : "") + "2>/dev/null";
    std::string out;
    // When the pipe cannot be opened the reading stays empty, and the whole text then counts as
    // errors.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 12;
    int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    // The process id keeps runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / fmt::format("vexo-ocr-bench-{}", getpid());
    fs::create_directories(dir);
    std::vector<Screen> screens;
    for (int i = 0; i < count; ++i) screens.push_back(render(dir, i));

    fs::path m = VEXO_OCR_MODEL_DIR;
    quillet::OcrEngineConfig config;
    config.thread_count = threads;
    auto engine = quillet::OcrEngine::build_with_paths(m / "ch_PP-OCRv4_det_infer.onnx", m / "ch_PP-OCRv4_rec_infer.onnx",
                                                       m / "ppocr_keys_v1.txt", std::nullopt, config);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().message().c_str());
        return 1;
    }
    struct Tally {
        size_t errors = 0, chars = 0;
        double seconds = 0;
    } ours, tess;
    std::printf("%-12s %10s %10s %10s %10s\n", "image", "engine CER", "engine ms", "tess CER", "tess ms");
    for (const Screen& s : screens) {
        std::u32string truth = utf32(s.text);
        auto image = quillet::load_image(s.path);
        if (!image) return 1;
        // The engine's span covers recognition alone, with the model and the image already loaded;
        // the one for tesseract covers its whole process.
        auto t0 = Clock::now();
        auto lines = engine->recognize(*image);
        double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::string text;
        // A failed recognition leaves the text empty, which scores 100% for this screen instead of
        // ending the run.
        if (lines) {
            // Reading order: by line top, then left.
            auto sorted = *lines;
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
                int ya = a.bbox.rect.top + static_cast<int>(a.bbox.rect.height) / 2, yb = b.bbox.rect.top + static_cast<int>(b.bbox.rect.height) / 2;
                return std::abs(ya - yb) > 8 ? ya < yb : a.bbox.rect.left < b.bbox.rect.left;
            });
            for (const auto& l : sorted) text += l.text + "\n";
        }
        t0 = Clock::now();
        std::string theirs = run_tesseract(s.path);
        double tess_s = std::chrono::duration<double>(Clock::now() - t0).count();
        // Extra characters count as errors too, so a rate can pass 100%.
        size_t e1 = edit_distance(utf32(text), truth), e2 = edit_distance(utf32(theirs), truth);
        ours.errors += e1, ours.chars += truth.size(), ours.seconds += ours_s;
        tess.errors += e2, tess.chars += truth.size(), tess.seconds += tess_s;
        std::printf("%-12s %9.2f%% %10.0f %9.2f%% %10.0f\n", s.path.filename().c_str(), 100.0 * e1 / truth.size(), ours_s * 1000,
                    100.0 * e2 / truth.size(), tess_s * 1000);
    }
    // Weighted by length, not a mean of the rows above: 10 errors in 100 characters and none in
    // 300 give 2.5%, not 5%.
    double cer1 = 100.0 * ours.errors / ours.chars, cer2 = 100.0 * tess.errors / tess.chars;
    double ms1 = ours.seconds * 1000 / count, ms2 = tess.seconds * 1000 / count;
    std::printf("\n%-12s %9.2f%% %10.0f %9.2f%% %10.0f\n", "total", cer1, ms1, cer2, ms2);
    // Below 1 the engine does better. An error ratio of 0.00 is also what is printed when
    // tesseract made no errors, as there is nothing to divide by.
    std::printf("ratios (engine / tesseract): error %.2f, time %.2f\n", cer2 > 0 ? cer1 / cer2 : 0.0, ms1 / ms2);
    fs::remove_all(dir);
    return 0;
}
