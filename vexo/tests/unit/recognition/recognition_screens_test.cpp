// Screens made here as a user meets them, each read as the program stores it and by Tesseract with
// the screen's language in the same run: a Japanese settings page with a shortcut, a unit and a
// product name, chat lines with a Japanese and a Chinese phrase, a Chinese-English document, a
// light-on-dark terminal and a listing of dense rows, and a 4K page of small text. Each is scored
// line by line against what it shows, and the Japanese engine's starts are counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/util/read_file.h"
#include "vexo/tests/support/error_rate.h"
#include "vexo/tests/support/screen_texts.h"
#include "vexo/tests/unit/recognition/ocr_test_files.h"

namespace vexo::recognition {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::cer;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct Screen {
    std::string name, text, render;  // ImageMagick's arguments before the output file, {} the text
    std::string language;            // Tesseract's, for the peer's reading
    bool japanese;                   // the Japanese engine reads some of it (one run)
    double most;                     // the highest CER a line may have
    bool dense = false;              // many rows or a large canvas
};

std::vector<Screen> screens() {
    // The text on a background of its own colour, with a margin.
    auto label = [](const std::string& background, int border = 28) {
        return " label:'{}' -bordercolor " + background + " -border " + std::to_string(border);
    };
    return {
        {"Japanese settings with a shortcut, a unit and a product name",
         "一般設定\n起動時にウィンドウを開く オン\nスクリーンショットを保存 Ctrl+Shift+S\n最大ファイルサイズ 250 MB\n"
         "Vexo Studio のバージョン 2.4.1\n表示言語 日本語\n",
         "-background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 -interline-spacing 10" +
             label("white"),
         "jpn", true, 0.25},
        {"Japanese settings with a folder, a rate and a format",
         "保存先フォルダ ~/Pictures/Vexo\n画像の圧縮率 80 %\nスクリーンショットの形式 PNG\n録画のフレームレート 30 fps\n",
         "-background '#f5f5f5' -fill '#222222' -font Noto-Sans-CJK-JP -pointsize 20 -interline-spacing 12" +
             label("'#f5f5f5'"),
         "jpn", true, 0.25},
        {"English chat line with a Japanese phrase",
         "Owner: Kenji W. 会議は午後3時からです (kenji@example.com)\nStatus: shared with the design team\n",
         "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-JP -pointsize 18 -interline-spacing 10" +
             label("white", 24),
         "eng+jpn", true, 0.1},
        {"English chat line with a Chinese phrase",
         "Owner: Li Wei 我们明天下午开会 (liwei@example.com)\nStatus: shared with the design team\n",
         "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-SC -pointsize 18 -interline-spacing 10" +
             label("white", 24),
         "eng+chi_sim", false, 0.1},
        {"Chinese-English document",
         "项目计划 Project Plan\n本周完成 API 设计和数据库迁移\nThe release is planned for June 12.\n"
         "负责人: Zhang Min (zhang@example.com)\n预算 120,000 元, 已使用 45%\n",
         "-background white -fill '#222222' -font Noto-Sans-CJK-SC -pointsize 20 -interline-spacing 10" +
             label("white"),
         "chi_sim+eng", false, 0.1},
        {"light-on-dark terminal of 58 dense lines", test::dark_terminal(),
         "-size 1920x1080 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 15 -fill '#d0d0d0' -interline-spacing 0 "
         "-annotate +16+20 '{}'",
         "eng", false, 0.2, true},
        {"ls -l listing of 46 entries", test::listing(),
         "-size 1280x820 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#d0d0d0' -interline-spacing 0 "
         "-annotate +16+16 '{}'",
         "eng", false, 0.2, true},
        // Found again only where the first look found text: the rows come back in their place.
        {"the listing far from the corner of a 1080p screen", test::listing(),
         "-size 1920x1080 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 14 -fill '#d0d0d0' -interline-spacing 0 "
         "-annotate +1100+240 '{}'",
         "eng", false, 0.2, true},
        {"4K page of 22 px text", test::prose(),
         "-size 3840x2160 xc:white -font DejaVu-Sans -pointsize 22 -fill '#202020' -interline-spacing 24 "
         "-annotate +120+80 '{}'",
         "eng", false, 0.1, true},
    };
}

// What is stored, line by line against what the screen shows, no worse than Tesseract given the
// screen's language; the Japanese engine started once for a screen with Japanese on it and never
// for a Chinese or Latin one.
void read_screens(bool dense) {
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    ::unsetenv("TESSDATA_PREFIX");
    auto data = find_tessdata();
    ASSERT_TRUE(data && data->languages == "eng+chi_sim+jpn") << "the three language packs are part of the set-up";
    ocrtest::TempDir dir;
    const ocrtest::CountedTesseract counted(dir.path);
    for (const Screen& s : screens()) {
        if (s.dense != dense) continue;
        SCOPED_TRACE(s.name);
        const fs::path png = dir.path / "screen.png";
        std::string render = s.render;
        std::string shown = s.text;  // ImageMagick reads "%" as the start of an escape
        for (std::size_t at = 0; (at = shown.find('%', at)) != std::string::npos; at += 2) shown.insert(at, "%");
        render.replace(render.find("{}"), 2, shown);
        ASSERT_EQ(std::system(fmt::format("/usr/bin/convert {} '{}'", render, png.string()).c_str()), 0) << render;
        const std::string image = util::read_whole_file(png).value_or(std::string());
        counted.forget();
        auto stored = recognize_text_locally_with(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", counted.program);
        ASSERT_TRUE(stored.ok()) << stored.error().text();
        EXPECT_EQ(counted.runs(), s.japanese ? 1u : 0u);
        auto peer = run_tesseract_child("/usr/bin/tesseract", image, 60s,
                                        {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", s.language});
        ASSERT_TRUE(peer.ok()) << peer.error().text();

        // Each line its own, whole and in its place.
        const auto truth = lines_of(s.text), ours = lines_of(stored.value());
        EXPECT_EQ(ours.size(), truth.size()) << stored.value();
        for (std::size_t i = 0; i < truth.size() && ours.size() == truth.size(); ++i)
            EXPECT_LE(cer(truth[i], ours[i]), s.most) << ours[i];
        const double mine = cer(s.text, stored.value()), theirs = cer(s.text, peer.value());
        EXPECT_LE(mine, theirs + 0.005) << stored.value() << "\n-- tesseract:\n" << peer.value();
        std::cerr << fmt::format("{}: CER {:.1f} % (tesseract {:.1f} %)\n", s.name, 100 * mine, 100 * theirs);
    }
}

TEST(RecognitionScreens, JapaneseAndChineseLinesReadAsTheyShowWithTheJapaneseEngineOnlyWhereJapaneseIs) {
    read_screens(false);
}

TEST(RecognitionScreens, DenseRowsStayApartAndSmallTextOnALargeScreenStaysWhole) { read_screens(true); }

}  // namespace
}  // namespace vexo::recognition
