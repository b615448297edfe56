// Whole processes, as the desktop program runs them: `vexo-ocr recognize IMG --format json`, with the
// thread settings in its environment as the desktop program passes them, next to `tesseract IMG -`
// given the image's own language (eng or chi_sim, as a user would pick it) and next to tesseract with
// eng+chi_sim (what a mixed screen needs), both in the same thread settings, each image run several
// times by each program in turn.
// Prints per kind of image (dense screens, short texts of one to six lines, single lines, small labels;
// Latin and Chinese) the median wall and CPU time and the character error rate of each, with the
// ratios, and the start-up of `vexo-ocr --version` with and without those settings given.
//
//   vexo_ocr_bench_process [--runs N] [--threads N] [--keep DIR]
#include <fmt/format.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* kWords[] = {"Settings", "Display", "Network", "Bluetooth", "Battery", "Downloads", "Documents", "report.pdf",
                        "Saved", "12:45", "Open", "Cancel", "Apply", "Volume", "75%", "Update", "available", "Version",
                        "1.6.44", "Search", "files", "and", "folders", "Recent", "Today", "yesterday", "Build", "passed",
                        "error:", "main.cpp:42", "Terminal", "user@host", "~/Pictures", "Screenshot", "(1920x1080)"};
const char* kHan[] = {"文件已保存", "设置", "显示器分辨率", "网络连接正常", "下载完成", "最近打开的项目", "帮助", "打印预览"};

struct Sample {
    std::string kind;  // "screen", "short", "line" or "label", with the script
    fs::path path;
    std::string truth;
    std::string language;  // tesseract's name for the image's language
};

struct Random {
    unsigned state;
    unsigned next() { return (state = state * 1103515245u + 12345u) >> 8; }
};

std::string phrase(Random& r, bool han, int words) {
    std::string s;
    for (int w = 0; w < words; ++w)
        s += (w && !han ? " " : "") + std::string(han ? kHan[r.next() % std::size(kHan)] : kWords[r.next() % std::size(kWords)]);
    return s;
}

bool render(const std::string& command) { return std::system(command.c_str()) == 0; }

// A settings page or chat: rows of 12 to 18 pixel type, light or dark, coloured bands, three faces;
// Chinese screens mix Han rows between the Latin ones.
Sample screen(const fs::path& dir, int n, bool han) {
    Random r{static_cast<unsigned>(n + 1) * 2654435761u};
    bool dark = n % 2 == 1;
    const char* faces[] = {"DejaVu-Sans", "DejaVu-Sans-Mono", "DejaVu-Serif"};
    std::string draw, text;
    for (int y = 30, row = 0; y < 1040; ++row) {
        int size = 12 + static_cast<int>(r.next() % 7);
        bool han_row = han && row % 2 == 1;
        std::string line = phrase(r, han_row, 3 + static_cast<int>(r.next() % 7));
        bool band = row % 5 == 3;
        const char* fg = band ? "#ffffff" : dark ? "#d0d3d8" : "#24292f";
        if (band) draw += fmt::format(" -fill '{}' -draw 'rectangle 0,{} 1920,{}'", dark ? "#3b4a6b" : "#1f6feb", y - 4, y + size + 8);
        draw += fmt::format(" -font {} -pointsize {} -fill '{}' -annotate +{}+{} '{}'", han_row ? "Noto-Sans-CJK-SC" : faces[(n + row / 6) % 3],
                            size, fg, 24 + (row % 3) * 8, y + size, line);
        text += line + "\n";
        y += size * 2 + 6;
    }
    Sample s{han ? "screen, Chinese" : "screen, Latin", dir / fmt::format("screen-{}-{}.png", han ? "zh" : "en", n), text,
             han ? "chi_sim" : "eng"};
    render(fmt::format("convert -size 1920x1080 xc:'{}'{} '{}'", dark ? "#1e2228" : "#ffffff", draw, s.path.string()));
    return s;
}

// One line of text on its own (800 × 200) or a button-sized label (300 × 100).
Sample single(const fs::path& dir, int n, bool han, bool label) {
    Random r{static_cast<unsigned>(n + 7) * 2246822519u};
    std::string text = label ? phrase(r, han, han ? 1 : 2) : phrase(r, han, han ? 3 : 6);
    int size = label ? 16 + n % 3 * 2 : 22 + n % 3 * 4;
    std::string kind = std::string(label ? "label" : "line") + (han ? ", Chinese" : ", Latin");
    Sample s{kind, dir / fmt::format("{}-{}-{}.png", label ? "label" : "line", han ? "zh" : "en", n), text + "\n",
             han ? "chi_sim" : "eng"};
    bool dark = n % 2 == 1;
    render(fmt::format("convert -size {} xc:'{}' -font {} -pointsize {} -fill '{}' -gravity west -annotate +16+0 '{}' '{}'",
                       label ? "300x100" : "800x200", dark ? "#2b2f36" : "#f6f8fa", han ? "Noto-Sans-CJK-SC" : "DejaVu-Sans", size,
                       dark ? "#e6e6e6" : "#1f2328", text, s.path.string()));
    return s;
}

// A dialog, toast or snippet: one to six lines of 14 to 24 pixel type in a box that fits them.
Sample short_text(const fs::path& dir, int n, bool han) {
    Random r{static_cast<unsigned>(n + 13) * 3266489917u};
    const int lines = 1 + n % 6, size = 14 + static_cast<int>(r.next() % 11);
    std::string text, label;
    for (int i = 0; i < lines; ++i) {
        const std::string line = phrase(r, han, han ? 2 + static_cast<int>(r.next() % 3) : 2 + static_cast<int>(r.next() % 6));
        text += line + "\n";
        label += (i ? "\\n" : "") + line;
    }
    const bool dark = n % 3 == 2;
    Sample s{std::string("short, ") + (han ? "Chinese" : "Latin"), dir / fmt::format("short-{}-{}.png", han ? "zh" : "en", n),
             text, han ? "chi_sim" : "eng"};
    render(fmt::format("convert -background '{}' -fill '{}' -font {} -pointsize {} -interline-spacing {} label:'{}' "
                       "-bordercolor '{}' -border {} '{}'",
                       dark ? "#2b2f36" : "#ffffff", dark ? "#e6e6e6" : "#1f2328", han ? "Noto-Sans-CJK-SC" : "DejaVu-Sans", size,
                       size / 2, label, dark ? "#2b2f36" : "#ffffff", 12 + n % 4 * 6, s.path.string()));
    return s;
}

std::u32string letters(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (cp != U' ' && cp != U'\n' && cp != U'\t' && cp != U'\r' && cp != U'\f') out += cp;
        i += len;
    }
    return out;
}

size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

struct Run {
    double wall = 0, cpu = 0;
    std::string out;
};

// The environment with the thread settings that the desktop program gives vexo-ocr.
std::vector<std::string> runtime_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!entry.starts_with("OMP_WAIT_POLICY=") && !entry.starts_with("OPENBLAS_NUM_THREADS=")) env.push_back(entry);
    }
    env.push_back("OMP_WAIT_POLICY=passive");
    env.push_back("OPENBLAS_NUM_THREADS=1");
    return env;
}

// Runs the command with standard output to a file and standard error discarded, in `env` when given;
// CPU time is the child's user and system time.
Run spawn(const std::vector<std::string>& args, const fs::path& out_file, const std::vector<std::string>* env = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env ? envp.data() : environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    std::ifstream in(out_file);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

// The lines of vexo-ocr's JSON record in reading order (by the middle of the box, then left).
std::string json_text(const std::string& json) {
    struct Line {
        long y, x;
        std::string text;
    };
    std::vector<Line> lines;
    auto number = [&](size_t from, const char* key) {
        size_t k = json.find(key, from);
        return k == std::string::npos ? 0L : std::strtol(json.c_str() + k + std::strlen(key), nullptr, 10);
    };
    for (size_t at = 0; (at = json.find("\"text\": \"", at)) != std::string::npos;) {
        std::string text;
        size_t i = at + 9;
        for (; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) {
                char e = json[++i];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                text += json[i];
            }
        }
        long y = number(i, "\"y\": "), h = number(i, "\"height\": ");
        lines.push_back({y + h / 2, number(i, "\"x\": "), text});
        at = i;
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return std::abs(a.y - b.y) > 8 ? a.y < b.y : a.x < b.x; });
    std::string out;
    for (const auto& l : lines) out += l.text + "\n";
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Tally {
    std::vector<double> wall, cpu;
    size_t errors = 0, chars = 0;
    double cer() const { return chars ? 100.0 * static_cast<double>(errors) / static_cast<double>(chars) : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string threads;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc) threads = argv[++i];
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--threads N] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }
    if (std::system("tesseract --list-langs 2>/dev/null | grep -qx chi_sim") != 0) {
        std::fprintf(stderr, "tesseract's chi_sim data is missing (tesseract-ocr-chi-sim)\n");
        return 1;
    }
    std::string pattern = (fs::temp_directory_path() / "vexo-ocr-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    fs::path dir = keep.empty() ? fs::path(pattern) : keep;
    fs::create_directories(dir);

    std::vector<Sample> samples;
    for (bool han : {false, true}) {
        for (int n = 0; n < 2; ++n) samples.push_back(screen(dir, n + (han ? 2 : 0), han));
        for (int n = 0; n < 12; ++n) samples.push_back(short_text(dir, n, han));
        for (int n = 0; n < 3; ++n) samples.push_back(single(dir, n, han, false));
        for (int n = 0; n < 3; ++n) samples.push_back(single(dir, n, han, true));
    }

    struct Tallies {
        Tally ours, own, mixed;  // vexo-ocr; tesseract with the image's language; with eng+chi_sim
    };
    std::map<std::string, Tallies> kinds;
    const std::vector<std::string> env = runtime_environment();
    std::vector<std::string> order;
    fs::path out = dir / "out.txt";
    for (const Sample& s : samples) {
        if (!kinds.count(s.kind)) order.push_back(s.kind);
        auto& [ours, own, mixed] = kinds[s.kind];
        std::vector<std::string> vexo{VEXO_OCR_PROGRAM, "recognize", s.path.string(), "--format", "json"};
        if (!threads.empty()) vexo.insert(vexo.end(), {"--threads", threads});
        std::vector<std::string> tess{"tesseract", s.path.string(), "-", "-l", s.language};
        std::vector<std::string> tess_mixed{"tesseract", s.path.string(), "-", "-l", "eng+chi_sim"};
        std::u32string truth = letters(s.truth);
        for (int k = 0; k < runs; ++k) {
            // tesseract gets the same settings: with its default wait policy its idle OpenMP threads spin,
            // and on a busy machine one image then takes seconds to minutes, timing the machine, not it.
            Run a = spawn(vexo, out, &env), b = spawn(tess, out, &env), c = spawn(tess_mixed, out, &env);
            ours.wall.push_back(a.wall), ours.cpu.push_back(a.cpu);
            own.wall.push_back(b.wall), own.cpu.push_back(b.cpu);
            mixed.wall.push_back(c.wall), mixed.cpu.push_back(c.cpu);
            if (k) continue;
            ours.errors += edit_distance(letters(json_text(a.out)), truth), ours.chars += truth.size();
            own.errors += edit_distance(letters(b.out), truth), own.chars += truth.size();
            mixed.errors += edit_distance(letters(c.out), truth), mixed.chars += truth.size();
        }
    }

    const auto table = [&](const char* title, Tally Tallies::*peer) {
        fmt::print("\nagainst tesseract with {}\n", title);
        fmt::print("{:<16} {:>9} {:>9} {:>7} {:>9} {:>9} {:>7} {:>8} {:>8}\n", "images", "wall ms", "tess ms", "ratio", "cpu ms",
                   "tess cpu", "ratio", "CER %", "tess %");
        for (const auto& kind : order) {
            const Tally &a = kinds[kind].ours, &b = kinds[kind].*peer;
            double w1 = median(a.wall) * 1000, w2 = median(b.wall) * 1000, c1 = median(a.cpu) * 1000, c2 = median(b.cpu) * 1000;
            fmt::print("{:<16} {:>9.0f} {:>9.0f} {:>7.2f} {:>9.0f} {:>9.0f} {:>7.2f} {:>8.2f} {:>8.2f}\n", kind, w1, w2, w1 / w2, c1,
                       c2, c1 / c2, a.cer(), b.cer());
        }
    };
    table("each image's language", &Tallies::own);
    table("eng+chi_sim", &Tallies::mixed);
    std::vector<double> version, settled;
    for (int k = 0; k < std::max(runs, 5); ++k) {
        version.push_back(spawn({VEXO_OCR_PROGRAM, "--version"}, out).wall);
        settled.push_back(spawn({VEXO_OCR_PROGRAM, "--version"}, out, &env).wall);
    }
    fmt::print("\nvexo-ocr --version: {:.1f} ms, {:.1f} ms with the thread settings given (medians of {})\n",
               median(version) * 1000, median(settled) * 1000, version.size());
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
