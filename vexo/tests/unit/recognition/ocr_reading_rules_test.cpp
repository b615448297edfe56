// The rules that choose, line by line, between the runtime's reading and Tesseract's Japanese one,
// and put the runtime's Latin back into the Japanese reading: tables of the readings met on screens,
// and randomized lines whose truth is known.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_reading_rules.h"
#include "vexo/src/util/utf8.h"

namespace vexo::recognition {
namespace {

TEST(JapaneseLine, TakesTheJapaneseReadingOfOneLineByItsKanaOrForms) {
    struct Case {
        std::string_view runtime, second;
        bool page_japanese, better;
    } cases[] = {
        // The runtime dropped the kana, or took them for kanji and Latin letters of like shape.
        {"起時開<", "起動時にウィンドウを開く オン", false, true},
        {"一シ保存tr+Shift+S", "スクリーンショットを保存 CtrrShift+S", false, true},
        {"最250MB", "最大ファイルサイズ 250 MB", false, true},
        {"Owner: Kenji W. 会午後3时加5飞寸 (kenji@example.com)",
         "Owner: Kenji W. 会議は午後3時からです (kenji@example.com)", false, true},
        {"言語地域", "言語と地域", false, true},
        // The Japanese forms of kanji the runtime wrote simplified, only on a page its kana showed
        // Japanese: alone they are the Japanese model's reading of Chinese too.
        {"表示言语 日本语", "表示言語 日本語", true, true},
        {"表示言语 日本语", "表示言語 日本語", false, false},
        {"预算120,000 元", "預算120,000 元", false, false},
        {"我们明天下午开会", "我們明天下午開会", false, false},
        // Traditional Chinese, its forms those of Japanese: "的" read as "の" is no kana of it.
        {"識別螢幕上的文字並複製", "識別螢幕上の文字並複製", false, false},
        {"設定開啟通知", "設定開啟の通知", true, false},
        // The Latin of the line lost, or the kanji, or letters.
        {"Ctrl+Shift+S 保存", "保存する", true, false},
        {"表示設定", "ダークモードを", true, false},
        {"表示設定を使用", "表示を", true, false},
        // A Latin line: the Japanese model's kana there are dashes and dots.
        {"drwxr-xr-x 2 dana", "ドrwxrーxrーx 2 dana", true, false},
        {"Vexo 2.4.1", "Vexo バ 2.4.1", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(better_japanese_reading(c.runtime, c.second, c.page_japanese), c.better) << c.runtime << " / " << c.second;
}

TEST(JapaneseLine, ShowsJapaneseByKanaFormsOrLettersTheBoxLacks) {
    struct Case {
        RuntimeRegion region;
        bool phrase, japanese;
    } cases[] = {
        // A phrase of two CJK letters inside a Latin line, whatever its share of the letters.
        {{"Owner: Kenji W. 会午後3时加5飞寸 (kenji@example.com)", 20, 20, 560, 30}, true, true},
        {{"Owner: Li Wei 我们明天下午开会 (liwei@example.com)", 20, 20, 520, 30}, true, false},
        {{"[09:14] Kenji: 了解下可、资料送D 未寸", 21, 62, 336, 30}, true, true},
        {{"负责人: Zhang Min (zhang@example.com)", 20, 20, 393, 33}, true, false},
        {{"预算120,000 元,已使用45%", 20, 20, 262, 33}, true, false},
        {{"本周完成 API设计和数据库迁移", 20, 20, 286, 30}, true, false},
        {{"表示言語 日本語", 20, 20, 200, 33}, true, true},
        {{"使用", 28, 77, 248, 33}, true, true},
        // A stray letter or an icon is no phrase.
        {{"drwxr-xr-x 2 root 口 4096 notes", 0, 0, 300, 30}, false, false},
        {{"口 OK", 0, 0, 60, 30}, false, false},
        {{"Vexo Studio の> 2.4.1", 0, 0, 260, 33}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holds_cjk_line(c.region), c.phrase) << c.region.text;
        EXPECT_EQ(shows_japanese(c.region), c.japanese) << c.region.text;
    }
}

TEST(JapaneseLine, TheRuntimesLatinGoesBackWhereTheReadingsDiffer) {
    struct Case {
        std::string_view runtime, second, merged;
    } cases[] = {
        {"一シ保存tr+Shift+S", "スクリーンショットを保存 CtrlShift+S", "スクリーンショットを保存 tr+Shift+S"},
        // The runtime's letters and more: it dropped them.
        {"形式 NG", "スクリーンショットの形式 PNG", "スクリーンショットの形式 PNG"},
        {"Owner: Kenji W. 会午後3时加5飞寸 (kenji@example.com)",
         "0wner: Kenji W. 会議は午後3時からです (kenji@exarnple.com)",
         "Owner: Kenji W. 会議は午後3時からです (kenji@example.com)"},
        // As many Latin parts in each: the runtime's, however unlike.
        {"午後5时", "午後3時", "午後5時"},
        // More in the runtime's (a kana read as a digit): the ones alike, a number that shares no
        // digit with another is another.
        {"会午後3时加5飞寸", "会議は午後3時からです", "会議は午後3時からです"},
        {"会午後3时加5飞寸 (kenji@example.com)", "会議は午後x時からです (kenji@exarnple.com)",
         "会議は午後x時からです (kenji@example.com)"},
        {"最250MB", "最大ファイルサイズ 25O MB", "最大ファイルサイズ 250MB"},
        {"通知才", "通知をオンにする", "通知をオンにする"},
        // A kana the runtime took for a sign is no part of the Latin.
        {"Vexo Studio の> 2.4.1", "Vexo Studio のバージョン 2.4.l", "Vexo Studio のバージョン 2.4.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_runtime_latin(c.runtime, c.second), c.merged) << c.runtime;
}

// Lines of Japanese phrases (each with a kanji) and Latin tokens, read twice as the two engines do:
// the runtime drops the kana and keeps the Latin, the Japanese model keeps the kana and misreads
// Latin letters. The Japanese line is always taken and, the Latin put back, is the truth; a Chinese
// line read by the Japanese model (its forms, a stray kana) is never taken.
TEST(JapaneseLine, RandomLinesComeOutAsTheirTruth) {
    const std::vector<std::string> phrases = {"会議は", "保存する", "起動時に", "午後から", "設定を開く", "資料を送ります",
                                              "最大サイズ", "表示言語", "通知をオンにする", "画面の明るさ", "更新を確認"};
    const std::vector<std::string> latin = {"Ctrl+Shift+S", "250 MB", "(kenji@example.com)", "v2.4.1", "Owner:",
                                            "Kenji W.", "3", "README.md", "[09:14]", "F11", "https://example.com/a"};
    const std::vector<std::string> chinese = {"我们明天开会", "识别屏幕上的文字", "显示与亮度", "通知和声音", "选择文件",
                                              "预算", "已使用", "键盘快捷键", "更改账户信息"};
    std::mt19937 random(67);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    auto without_kana = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t at = i;
            const auto c = core::next_code_point(text, i);
            if (c && *c >= 0x3041 && *c <= 0x30FA) continue;
            out.append(text, at, i - at);
        }
        return out;
    };
    // A Latin misreading of the Japanese model: one letter or sign changed.
    auto misread = [&](std::string token) {
        const std::size_t at = random() % token.size();
        token[at] = token[at] == 'l' ? 'r' : token[at] == 'o' ? '0' : token[at] == '+' ? 't' : 'x';
        return token;
    };
    for (int n = 0; n < 400; ++n) {
        std::string truth, second;
        const int parts = 2 + static_cast<int>(random() % 4);
        bool phrase = false;
        for (int k = 0; k < parts; ++k) {
            if (k) truth += ' ', second += ' ';
            if (k % 2 == static_cast<int>(n % 2)) {
                const std::string p = pick(phrases);
                truth += p, second += p;
                phrase = true;
            } else {
                const std::string t = pick(latin);
                truth += t;
                second += random() % 2 ? misread(t) : t;
            }
        }
        if (!phrase) continue;
        const std::string runtime = without_kana(truth);
        SCOPED_TRACE(truth);
        // Taken by its kana; a line of kanji and Latin alone is the runtime's already.
        EXPECT_EQ(better_japanese_reading(runtime, second), runtime != truth) << runtime << " / " << second;
        EXPECT_EQ(with_runtime_latin(runtime, second), truth) << runtime << " / " << second;

        // A Chinese line of the same make: the Japanese model's forms and a stray kana.
        std::string zh = pick(chinese) + " " + pick(latin) + " " + pick(chinese);
        std::string read = zh;
        for (auto [from, to] : {std::pair<std::string, std::string>{"识别", "識別"}, {"显示", "顯示"},
                                {"开会", "開会"}, {"预算", "預算"}, {"的", "の"}, {"键盘", "鍵盤"}})
            if (auto at = read.find(from); at != std::string::npos) read.replace(at, from.size(), to);
        EXPECT_FALSE(better_japanese_reading(zh, read)) << zh << " / " << read;
    }
}

}  // namespace
}  // namespace vexo::recognition
