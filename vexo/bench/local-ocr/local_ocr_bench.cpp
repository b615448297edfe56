// Local recognition as the user waits for it: recognize_text_locally (vexo-ocr, then Tesseract's
// Japanese reading of the lines or page that need it) next to one tesseract process given the
// image's language, in the same thread settings, on screens rendered here. As in the resident
// program, one process reads screen after screen with a Japanese standby: the first reading of a
// screen ("cold") starts its Japanese engine, the next one ("warm", a second later, as a user
// goes on) feeds the engine that first reading left waiting.
// Prints per screen the median seconds of each (and of vexo-ocr alone), their ratios, each one's
// character error rate against the rendered text (white space left out) and how many Tesseracts
// ours started in the cold and in the warm reading (the ones left waiting included), and the engines
// left waiting after the warm one with their private memory (MB each, most of them, and in all).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/util/read_file.h"
#include "vexo/src/util/utf8.h"
#include "vexo/tests/support/error_rate.h"
#include "vexo/tests/support/screen_texts.h"

namespace fs = std::filesystem;
using namespace vexo;

namespace {

// Memory the process alone holds (private pages, clean and dirty), in MB; 0 once it is gone.
double private_mb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kb = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            kb += std::atof(line.c_str() + line.find(':') + 1);
    return kb / 1024;
}

using test::cer;
using test::letters;

struct Screen {
    std::string name, language, text;
    std::string render;  // ImageMagick arguments before the output file; {} is the text (no quotes in it)
};

// A screen-sized settings window of many lines, the lines taken in turn from `lines`.
std::string window_of(const std::vector<std::string>& lines, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += lines[static_cast<std::size_t>(i) % lines.size()] + "\n";
    return text;
}

std::vector<Screen> screens() {
    const std::vector<std::string> japanese = {
        "表示設定", "ダークモードを使用する", "通知をオンにする", "キーボードショートカット", "ファイルの保存先を選択",
        "言語と地域", "プライバシーとセキュリティ", "自動的に更新を確認する", "画面の明るさを調整します",
        "バックアップを今すぐ作成", "アカウント情報を変更する", "ネットワークに接続しています"};
    const std::vector<std::string> chinese = {
        "系统设置", "显示与亮度", "通知和声音", "隐私与安全性", "识别屏幕上的文字并复制到剪贴板", "自动检查更新",
        "调整屏幕亮度", "立即创建备份", "更改账户信息", "正在连接到网络", "键盘快捷键", "选择文件保存位置"};
    return {
        {"dense terminal 1080p", "eng", test::dark_terminal(),
         "-size 1920x1080 xc:white -font DejaVu-Sans-Mono -pointsize 15 -fill '#202020' -interline-spacing 0 "
         "-annotate +16+20 '{}'"},
        {"terminal ls -l", "eng",
         "total 48\ndrwxr-xr-x  2 dana staff  4096 Dec 28 09:14 assets\n"
         "-rw-r--r--  1 dana staff  1832 Dec 27 17:02 README.md\n-rwxr-xr-x  1 dana staff 20480 Dec 28 08:55 build.sh\n"
         "lrwxrwxrwx  1 dana staff    11 Dec 20 10:03 latest -> build/v2.3\n",
         "-background '#1e1e1e' -fill '#d0d0d0' -font DejaVu-Sans-Mono -pointsize 15 -interline-spacing 4 label:'{}' "
         "-bordercolor '#1e1e1e' -border 24"},
        {"chat, one Japanese line", "eng+jpn",
         "[09:12] Alice: Are we still on for the review today?\n[09:13] Bob: Yes, it moved to 3 pm in room B.\n"
         "[09:14] Kenji: 了解です、資料を送ります\n[09:15] Alice: Great, thanks! See you there.\n",
         "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-JP -pointsize 18 -interline-spacing 10 label:'{}' "
         "-bordercolor white -border 24"},
        {"Japanese page", "jpn",
         "表示設定\nダークモードを使用する\n通知をオンにする\nキーボードショートカット\nファイルの保存先を選択\n言語と地域\n"
         "プライバシーとセキュリティ\n",
         "-background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 -interline-spacing 10 label:'{}' "
         "-bordercolor white -border 32"},
        {"Chinese page", "chi_sim",
         "系统设置\n显示与亮度\n通知和声音\n隐私与安全性\n识别屏幕上的文字并复制到剪贴板\n版本 2.3.1 (构建 4096)\n",
         "-background white -fill '#222222' -font Noto-Sans-CJK-SC -pointsize 20 -interline-spacing 8 label:'{}' "
         "-bordercolor white -border 30"},
        {"Japanese window 1280x800", "jpn", window_of(japanese, 24),
         "-size 1280x800 xc:white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 18 -interline-spacing 8 "
         "-annotate +40+40 '{}'"},
        {"Chinese window 1280x800", "chi_sim", window_of(chinese, 24),
         "-size 1280x800 xc:white -fill '#222222' -font Noto-Sans-CJK-SC -pointsize 18 -interline-spacing 8 "
         "-annotate +40+40 '{}'"},
        {"Japanese settings, Latin", "jpn",
         "一般設定\n起動時にウィンドウを開く オン\nスクリーンショットを保存 Ctrl+Shift+S\n最大ファイルサイズ 250 MB\n"
         "Vexo Studio のバージョン 2.4.1\n表示言語 日本語\n",
         "-background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 -interline-spacing 10 label:'{}' "
         "-bordercolor white -border 32"},
        {"chat, Japanese phrase", "eng+jpn",
         "Owner: Kenji W. 会議は午後3時からです (kenji@example.com)\nStatus: shared with the design team\n",
         "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-JP -pointsize 18 -interline-spacing 10 label:'{}' "
         "-bordercolor white -border 24"},
        {"chat, Chinese phrase", "eng+chi_sim",
         "Owner: Li Wei 我们明天下午开会 (liwei@example.com)\nStatus: shared with the design team\n",
         "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-SC -pointsize 18 -interline-spacing 10 label:'{}' "
         "-bordercolor white -border 24"},
        {"dark terminal 58 lines", "eng", test::dark_terminal(),
         "-size 1920x1080 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 15 -fill '#d0d0d0' -interline-spacing 0 "
         "-annotate +16+20 '{}'"},
        {"ls -l 46 entries", "eng", test::listing(),
         "-size 1280x820 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#d0d0d0' -interline-spacing 0 "
         "-annotate +16+16 '{}'"},
        {"4K page 22 px", "eng", test::prose(),
         "-size 3840x2160 xc:white -font DejaVu-Sans -pointsize 22 -fill '#202020' -interline-spacing 24 "
         "-annotate +120+80 '{}'"},
        {"Chinese-English document", "chi_sim+eng",
         "项目计划 Project Plan\n本周完成 API 设计和数据库迁移\nThe release is planned for June 12.\n"
         "负责人: Zhang Min (zhang@example.com)\n预算 120,000 元, 已使用 45%\n",
         "-background white -fill '#222222' -font Noto-Sans-CJK-SC -pointsize 20 -interline-spacing 10 label:'{}' "
         "-bordercolor white -border 30"},
        {"Chinese line", "chi_sim", "识别屏幕上的文字并复制到剪贴板\n",
         "-background white -fill black -font Noto-Sans-CJK-SC -pointsize 28 label:'{}' -bordercolor white -border 24"},
    };
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool quick = false, show = false;
    std::string only;
    const char* threads = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--quick") quick = true;
        else if (arg == "--show") show = true;
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else if (arg == "--threads" && i + 1 < argc) threads = argv[++i];
        else {
            fmt::print(stderr, "usage: {} [--runs N] [--threads N] [--quick] [--only WORD] [--show]\n", argv[0]);
            return 2;
        }
    }
    if (quick) runs = 1;
    // Tesseract runs with one thread, ours and the peer alike, as the program starts it (the
    // program's own environment for it); vexo-ocr with its own threads. --threads N sets the limit
    // for every process.
    if (threads) ::setenv("OMP_THREAD_LIMIT", threads, 1);
    ::unsetenv("TESSDATA_PREFIX");
    auto data = recognition::find_tessdata();
    if (!data) {
        fmt::print(stderr, "no tesseract language data\n");
        return 1;
    }
    std::string pattern = (fs::temp_directory_path() / "vexo-local-ocr-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    // Counts the runs of Tesseract our path makes, then is the real one.
    const fs::path counter = work / "tesseract", log = work / "runs.log";
    std::ofstream(counter) << "#!/bin/sh\necho run >> '" << log.string() << "'\nexec /usr/bin/tesseract \"$@\"\n";
    fs::permissions(counter, fs::perms::owner_all);

    fmt::print("{:<26} {:>7} {:>7} {:>9} {:>7} {:>6} {:>6} {:>8} {:>8} {:>6}  {}\n", "screen", "cold s", "warm s",
               "runtime s", "tess s", "cold", "warm", "vexo CER", "tess CER", "starts", "waiting (private MB)");
    int status = 0;
    for (const auto& screen : screens()) {
        if (quick && screen.name != "chat, one Japanese line") continue;
        if (!only.empty() && screen.name.find(only) == std::string::npos) continue;
        const fs::path png = work / "screen.png";
        std::string render = screen.render;
        render.replace(render.find("{}"), 2, screen.text);
        if (std::system(fmt::format("convert {} '{}'", render, png.string()).c_str()) != 0) return 1;
        const std::string image = util::read_whole_file(png).value_or(std::string());
        std::vector<double> cold, warm, alone, theirs;
        std::string cold_text, our_text, their_text, runtime_reading;
        std::size_t cold_starts = 0, warm_starts = 0;
        std::vector<double> waiting_mb;
        auto starts = [&] {
            std::size_t n = 0;
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) ++n;
            fs::remove(log);
            return n;
        };
        auto ours = [&](recognition::JapaneseStandby& standby, std::vector<double>& times) {
            const auto start = std::chrono::steady_clock::now();
            auto text = recognition::recognize_text_locally_with(VEXO_OCR_PROGRAM, image, fs::path(VEXO_OCR_RESOURCES),
                                                                 counter, &standby);
            times.push_back(seconds_since(start));
            return text ? text.value() : std::string();
        };
        for (int r = 0; r < runs; ++r) {
            fs::remove(log);
            auto standby = std::make_unique<recognition::JapaneseStandby>();
            cold_text = ours(*standby, cold);

            // The runtime by itself: what the second engine adds is the difference.
            auto start = std::chrono::steady_clock::now();
            auto runtime_text = recognition::run_ocr_runtime_program(VEXO_OCR_PROGRAM, image,
                                                                     fs::path(VEXO_OCR_RESOURCES), std::chrono::seconds(60));
            alone.push_back(seconds_since(start));
            runtime_reading = runtime_text ? runtime_text.value() : std::string();

            start = std::chrono::steady_clock::now();
            auto peer = recognition::run_tesseract_child(
                "/usr/bin/tesseract", image, std::chrono::seconds(60),
                {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", screen.language});
            theirs.push_back(seconds_since(start));
            their_text = peer ? peer.value() : std::string();

            // The user's pace between two recognitions: the engine left waiting has loaded its model,
            // and its start is counted.
            if (!standby->waiting().empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
            cold_starts = starts();
            our_text = ours(*standby, warm);
            // A second for the ones left waiting to load their models before they are weighed.
            if (!standby->waiting().empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
            warm_starts = starts();
            waiting_mb.clear();
            for (int pid : standby->waiting()) waiting_mb.push_back(private_mb(pid));
        }
        double most = 0, all = 0;
        for (double mb : waiting_mb) {
            most = std::max(most, mb);
            all += mb;
        }
        fmt::print(
            "{:<26} {:>7.3f} {:>7.3f} {:>9.3f} {:>7.3f} {:>5.2f}x {:>5.2f}x {:>7.1f}% {:>7.1f}% {:>3}/{:<2}  {} x {:.0f}, {:.0f}\n",
            screen.name, median(cold), median(warm), median(alone), median(theirs), median(cold) / median(theirs),
            median(warm) / median(theirs), 100 * cer(screen.text, our_text), 100 * cer(screen.text, their_text),
            cold_starts, warm_starts, waiting_mb.size(), most, all);
        if (show)
            fmt::print("{}\n-- the runtime alone:\n{}\n-- tesseract:\n{}\n", our_text, runtime_reading, their_text);
        if (cold_text != our_text) {
            fmt::print("  the warm reading differs from the cold one:\n{}\n--\n{}\n", cold_text, our_text);
            status = 1;
        }
        if (our_text.empty()) status = 1;
    }
    fs::remove_all(work);
    return status;
}
