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
        // A kanji read as a katakana of like shape, on a Japanese page or a Chinese one: the runtime's
        // reading is right.
        {"出力", "出カ", false, false},
        {"入力", "入カ", true, false},
        {"窓口", "窓ロ", true, false},
        {"出力設定", "出カの設定", true, false},
        {"工作時間", "エ作時間", false, false},
        {"工作時間", "エ作時間", true, false},
        {"工作時間 窗口", "エ作時間 窗ロ", true, false},
        {"插入U盘后八点开始", "插入U盘后ハ点开始", false, false},
        {"我的文件", "我の文件", false, false},
        {"我的文件", "我の文件", true, false},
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
        // Forms Simplified Chinese writes otherwise show Japanese beside ones only it writes; alone
        // they are as much Traditional Chinese.
        {{"表示言語 日本語", 20, 20, 200, 33}, true, false},
        {{"工作時間設定", 20, 20, 160, 33}, true, false},
        {{"識別螢幕上的文字並複製", 20, 20, 290, 33}, true, false},
        {{"會議午後3时开始", 20, 20, 250, 33}, true, true},
        // A Latin letter Chinese spaces on both sides is no kana; one it glues to its word reads
        // as the runtime's kana would, and the Japanese reading of it is never taken (below).
        {{"请插入 U 盘", 20, 20, 150, 33}, true, false},
        {{"请插入U盘后重试", 20, 20, 230, 33}, true, true},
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
        // A prolonged sound mark, a middle dot or a full-width sign next to the Latin is the
        // Japanese reading's own, not part of the Latin.
        {"設定 Ctrl+C", "設定をコピー Ctrl+C", "設定をコピー Ctrl+C"},
        {"表示 2", "表示するモニター 2", "表示するモニター 2"},
        {"表示色 #FF0000", "表示するカラー #FF0000", "表示するカラー #FF0000"},
        {"文字 Ctrl+C", "文字のコピー（Ctrl+C）", "文字のコピー（Ctrl+C）"},
        {"文字 Ctrl+C", "文字のコピー（Ctr1+C）", "文字のコピー（Ctrl+C）"},
        {"項目 A", "項目・A", "項目・A"},
        {"時間 10", "時間：1O", "時間：10"},
        // The runtime read that sign as an ASCII one.
        {"文字(Ctrl+C)", "文字のコピー（Ctrl+C）", "文字のコピー（Ctrl+C）"},
        {"文字 (Ctr1+C)", "文字のコピー（Ctrl+C）", "文字のコピー（Ctr1+C）"},
        {"時間 : 10", "時間：1O", "時間：10"},
        {"時間:10", "時間：1O", "時間：10"},
        // Brackets as a pair: one alone is the Latin's own, misread.
        {"会議 ((kenji@example.com))", "会議は（(kenji@example.comx）", "会議は（(kenji@example.com)）"},
        {"会議 (kenji@example.com)", "会議は（xkenji@example.com)）", "会議は（(kenji@example.com)）"},
        {"項目 (1)", "項目（1）", "項目（1）"},
        // One between two ASCII signs is the Japanese model's dash.
        {"日付 2024-05-01", "日付 2024ー05ー01", "日付 2024-05-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_runtime_latin(c.runtime, c.second), c.merged) << c.runtime;
}

// Lines of Japanese phrases (each with a kanji) and Latin tokens, read twice as the two engines do:
// the runtime drops the kana and keeps the Latin, the Japanese model keeps the kana and misreads
// Latin letters. The Japanese line is always taken and, the Latin put back, is the truth; a Chinese
// line read by the Japanese model (its forms, a stray kana) is never taken.
TEST(JapaneseLine, RandomLinesComeOutAsTheirTruth) {
    const std::vector<std::string> phrases = {"会議は", "保存する", "起動時に", "午後から", "設定を開く", "資料を送ります",
                                              "最大サイズ", "表示言語", "通知をオンにする", "画面の明るさ", "更新を確認",
                                              "設定をコピー", "表示するモニター", "表示するカラー", "文字のコピー"};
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
            if (c && *c >= 0x3041 && *c <= 0x30FC) continue;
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
                // A Latin token in full-width brackets or after a full-width colon, as Japanese
                // writes it, or alone.
                const std::string t = pick(latin), m = random() % 2 ? misread(t) : t;
                switch (random() % 4) {
                case 0: truth += "（" + t + "）", second += "（" + m + "）"; break;
                case 1: truth += "：" + t, second += "：" + m; break;
                default: truth += t, second += m;
                }
            }
        }
        if (!phrase) continue;
        // The runtime drops the kana and the prolonged sound marks, and the full-width signs, or
        // reads them as ASCII ones, or keeps them.
        std::string runtime = without_kana(truth);
        const bool kana = runtime != truth;
        const auto signs = random() % 3;
        for (auto [sign, ascii] : {std::pair<std::string, std::string>{"（", "("}, {"）", ")"}, {"：", ":"}})
            for (std::size_t at; signs && (at = runtime.find(sign)) != std::string::npos;)
                runtime.replace(at, sign.size(), signs == 1 ? "" : ascii);
        SCOPED_TRACE(truth);
        // Taken by its kana on a page shown Japanese; a line of kanji and Latin alone is the
        // runtime's already. Alone, a line of one kana may be left as the runtime read it, never
        // one that reads right.
        EXPECT_EQ(better_japanese_reading(runtime, second, true), kana) << runtime << " / " << second;
        if (!kana) EXPECT_FALSE(better_japanese_reading(runtime, second)) << runtime << " / " << second;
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

// Chinese lines, simplified and traditional, with words of kanji a katakana looks like, "的" and
// Latin letters glued to a word, read by the runtime as they are and by the Japanese model with
// some of those kanji taken for katakana and "的" for "の": on any page, never taken, and but for a
// glued Latin letter shown to be no Japanese (nothing starts the Japanese engine for them).
TEST(JapaneseLine, ChineseLinesWithKanjiLikeKanaAreNeverTaken) {
    const std::vector<std::string> simplified = {"出口", "入口", "输入法", "人力资源", "工作日", "八月", "二维码", "七夕",
                                                 "窗口", "接口", "我的文件", "插入U盘", "去B站", "三口之家", "加工厂"};
    const std::vector<std::string> traditional = {"工作時間", "窗口", "輸入法", "人力資源", "二維碼", "八月", "出口",
                                                  "占卜", "我的檔案", "加工廠", "電力", "夕陽", "入口網站"};
    const std::vector<std::string> latin = {"Ctrl+C", "120", "API", "v2.4", "(zhang@example.com)", "45%"};
    const std::vector<std::pair<std::string, std::string>> like = {
        {"口", "ロ"}, {"力", "カ"}, {"工", "エ"}, {"八", "ハ"}, {"二", "ニ"}, {"夕", "タ"}, {"卜", "ト"}, {"的", "の"}, {"三", "ミ"}};
    std::mt19937 random(6767);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::size_t misread_lines = 0;
    for (int n = 0; n < 600; ++n) {
        const auto& words = n % 2 ? traditional : simplified;
        std::string line;
        const int parts = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < parts; ++k) {
            if (k) line += random() % 3 ? "" : " ";
            line += random() % 4 ? pick(words) : pick(latin);
        }
        // Each kanji a katakana looks like misread by chance, most of them.
        std::string read = line;
        for (const auto& [kanji, kana] : like)
            for (std::size_t at = 0; (at = read.find(kanji, at)) != std::string::npos; at += kana.size())
                if (random() % 4) read.replace(at, kanji.size(), kana);
        if (read == line) continue;
        ++misread_lines;
        SCOPED_TRACE(line + " / " + read);
        EXPECT_FALSE(better_japanese_reading(line, read, false));
        EXPECT_FALSE(better_japanese_reading(line, read, true));
        // A box that fits its letters: the runtime read the line whole.
        const std::uint32_t height = 33;
        std::uint32_t width = 12;
        for (std::size_t i = 0; i < line.size();) {
            const auto c = core::next_code_point(line, i);
            if (!c) break;
            width += *c >= 0x2E80 ? 21 : 11;
        }
        if (line.find("U盘") == std::string::npos && line.find("B站") == std::string::npos)
            EXPECT_FALSE(shows_japanese({line, 20, 20, width, height}));
    }
    EXPECT_GT(misread_lines, 300u);
}

}  // namespace
}  // namespace vexo::recognition
