// Local recognition against the real programs (vexo-ocr from this build, the system's Tesseract) on
// rendered text, and against small stub programs for the ways a child can misbehave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/util/read_file.h"
#include "vexo/src/util/utf8.h"
#include "vexo/tests/support/error_rate.h"
#include "vexo/tests/unit/recognition/ocr_test_files.h"

namespace vexo::recognition {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ocrtest::CountedTesseract;
using ocrtest::process_gone;
using ocrtest::TempDir;
using ocrtest::write_file;
using ocrtest::write_script;

// Draws one line of text and returns the bytes of the image, or an empty string when convert fails
// or the file can't be read. The text, font and path stand in single quotes in a shell command, so
// none of them may hold a single quote.
std::string render(const std::string& text, const std::string& font, const fs::path& out) {
    std::string cmd = "/usr/bin/convert -size 900x140 xc:white -font '" + font +
                      "' -pointsize 56 -fill black -annotate +20+90 '" + text + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return util::read_whole_file(out).value_or(std::string());
}

// Restores an environment variable when the test ends.
struct EnvVar {
    std::string name;
    // Empty when the variable was not set before, in which case the destructor unsets it again
    // rather than leaving it blank.
    std::optional<std::string> old;
    // A null `value` unsets the variable, while "" sets it to an empty text; the Tessdata test
    // depends on that difference. The old value is copied before setenv, which may invalidate the
    // pointer getenv gave.
    EnvVar(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// The brace must be the first character of its line, so the indented object is passed over. A last
// line needs no newline to count, and of a CRLF ending the "\r" stays in the result, left for the
// JSON parser to take as white space.
TEST(FirstJsonLine, PicksTheFirstLineThatOpensAnObject) {
    struct Case {
        std::string_view output;
        std::optional<std::string_view> line;
    } cases[] = {
        {"loading models\n{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}"},
        {"progress\n{\"a\":1}", "{\"a\":1}"},
        {"{\"a\":1}\r\nmore", "{\"a\":1}\r"},
        {"  {\"a\":1}\n", std::nullopt},
        {"\n\n\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_json_line(c.output), c.line) << c.output;
}

TEST(ParseRuntimeOutput, GroupsRegionsIntoReadingOrderLines) {
    // Builds one region of the runtime's JSON. The text goes in unescaped, so it must hold no
    // quote or backslash; the width is the same for all, as these cases turn on x, y and height.
    auto region = [](std::string text, int x, int y, int h) {
        return "{\"text\":\"" + text + "\",\"confidence\":0.9,\"bbox\":{\"x\":" + std::to_string(x) + ",\"y\":" +
               std::to_string(y) + ",\"width\":5,\"height\":" + std::to_string(h) + "}}";
    };
    auto line = [](std::vector<std::string> regions) {
        std::string s = "{\"file\":\"input.png\",\"results\":[";
        for (size_t i = 0; i < regions.size(); ++i) s += (i ? "," : "") + regions[i];
        return s + "]}";
    };
    // Doubled, a box's centre is 2y + height, which keeps it a whole number. In the first case the
    // keys are 50 and 60, 10 apart, and join; in the second 50 and 61, and split. The third region
    // there keeps the median height at 30. The tall box has key 70 against 38, 74 and 110, so it
    // lands in the middle row.
    struct Case {
        std::string name, json, text;
    } cases[] = {
        // A row takes the centres within the middle third of a box of the median height (here 30:
        // centres 5 px apart at most, 10 in the doubled keys).
        {"centre 5 px lower joins", line({region("a", 0, 10, 30), region("b", 9, 15, 30)}), "a b"},
        {"half a pixel more starts a row", line({region("a", 0, 10, 30), region("b", 9, 15, 31), region("c", 0, 60, 30)}),
         "a\nb\nc"},
        // Boxes of a dense terminal: twice their glyphs' height at an 18 px pitch.
        {"dense rows stay apart",
         line({region("x1", 0, 0, 34), region("y1", 0, 18, 34), region("x2", 90, 1, 34), region("y2", 90, 17, 36),
               region("z1", 0, 36, 30), region("z2", 90, 37, 33)}),
         "x1 x2\ny1 y2\nz1 z2"},
        {"a box across three rows joins the middle one only",
         line({region("t", 200, 0, 70), region("r1", 0, 4, 30), region("r2", 0, 22, 30), region("r3", 0, 40, 30)}),
         "r1\nr2 t\nr3"},
        {"height 0 takes only its own key", line({region("a", 0, 10, 0), region("b", 5, 10, 0), region("c", 1, 10, 1)}),
         "a b\nc"},
        {"right to left, equal x stable", line({region("r", 50, 0, 20), region("l", 0, 0, 20), region("m", 0, 1, 20)}),
         "l m r"},
        {"blank regions dropped, texts trimmed", line({region(" ", 0, 0, 10), region("  x ", 0, 40, 10)}), "x"},
        {"no results", line({}), ""},
        {"lines ordered top down", line({region("low", 0, 100, 10), region("high", 0, 0, 10)}), "high\nlow"},
    };
    for (const auto& c : cases) {
        auto r = parse_ocr_runtime_output(c.json);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        EXPECT_EQ(r.value(), c.text) << c.name;
    }
    // Four outputs that must be refused as a whole: a fractional coordinate, a repeated key, an
    // object without "results", and text after the object.
    for (std::string bad : {std::string(R"({"results":[{"text":"a","bbox":{"x":12.5,"y":0,"height":1}}]})"),
                            std::string(R"({"results":[],"results":[]})"), std::string(R"({"file":"x"})"),
                            std::string(R"({"results":[]} x)")}) {
        EXPECT_FALSE(parse_ocr_runtime_output(bad).ok()) << bad;
    }
}

TEST(JapaneseReading, ReplacesARegionOnlyWithKanaAndWhatTheRuntimeReadKept) {
    // `better` says whether the Japanese model's reading may replace the runtime's. For example
    // 通知才 gives way to 通知をオンにする, which keeps 通知 and adds kana, while 了解です is refused because the
    // timestamp and the name would be lost with it.
    struct Case {
        std::string_view runtime, second;
        bool better;
    } cases[] = {
        // The Japanese model's dashes and dots are marks, not kana.
        {"-rw-r--r-- 1 root root 4096 notes.txt", "-rW-Tーーrー 1 root root 4096 notes.txt", false},
        {"drwxr-xr-x 2 dana", "ドrwxrーxrーx 2 dana", false},
        {"• Item one", "・ Item one", false},
        // Kana the runtime dropped, or took for kanji of like shape.
        {"通知才", "通知をオンにする", true},
        {"[09:14] Kenji: 了解飞寸、资料老送D未寸", "[09:14] Kenji: 了解です、資料を送ります", true},
        // Timestamps and names lost, letters lost, unrelated kanji.
        {"[09:14] Kenji: 了解", "了解です", false},
        {"表示設定を使用", "表示を", false},
        {"表示設定", "ダークモードを", false},
        // Chinese read by the Japanese model: a stray kana or two is not Japanese.
        {"识别屏幕上的文字", "識別屏幕上の文字", false},
        {"识别屏幕上的文字并复制到剪贴板", "识别屏幕上の文字并复制到剪贴板を", false},
    };
    for (const auto& c : cases) EXPECT_EQ(better_japanese_reading(c.runtime, c.second), c.better) << c.second;

    // Two separate questions about a region. A lone 口 among Latin text, or alone, does not make a
    // CJK line; four ideographs in the version line do, without making it Japanese. The last
    // region has no kana at all and counts as Japanese by the width of its box.
    struct Region {
        RuntimeRegion region;
        bool cjk_line, japanese;
    } regions[] = {
        {{"drwxr-xr-x 2 root 口 4096 notes", 0, 0, 300, 30}, false, false},
        {{"口", 0, 0, 40, 30}, false, false},
        {{"口 OK", 0, 0, 60, 30}, false, false},
        {{"识别屏幕上的文字", 20, 25, 445, 57}, true, false},
        {{"版本 2.3.1(构建 4096)", 0, 0, 203, 36}, true, false},
        {{"の保存先", 30, 207, 248, 33}, true, true},
        // Eleven letters' room, five read.
        {{"父一一使用", 28, 77, 248, 33}, true, true},
    };
    for (const auto& r : regions) {
        EXPECT_EQ(holds_cjk_line(r.region), r.cjk_line) << r.region.text;
        EXPECT_EQ(shows_japanese(r.region), r.japanese) << r.region.text;
    }
}

// Of the three entries made here only jpn.traineddata counts: the second has a further suffix and
// the third is a folder, not a file. That is why the languages found are "jpn" and nothing else.
TEST(Tessdata, LooksInThePrefixOnlyOrInTheDistributionFolders) {
    TempDir dir;
    write_file(dir.path / "jpn.traineddata", "x");
    write_file(dir.path / "eng.traineddata.bak", "x");
    fs::create_directory(dir.path / "chi_sim.traineddata");
    {
        EnvVar prefix("TESSDATA_PREFIX", dir.path.c_str());
        EXPECT_EQ(find_tessdata(), (TessdataChoice{dir.path, "jpn"}));
    }
    {
        TempDir empty;
        EnvVar prefix("TESSDATA_PREFIX", empty.path.c_str());
        EXPECT_EQ(find_tessdata(), std::nullopt);
        // The input is not an image, yet the error is about the language pack, so the pack is
        // looked for before the image matters.
        EXPECT_EQ(run_tesseract_ocr("png").error().text(),
                  "Local OCR needs a Tesseract language pack. Install English, Simplified Chinese, or Japanese "
                  "language data.");
    }
    {
        // Empty counts as unset: the set-up installs English, Chinese and Japanese in the distribution folder.
        EnvVar prefix("TESSDATA_PREFIX", "");
        auto found = find_tessdata();
        ASSERT_TRUE(found);
        // Holds on a machine with Tesseract 5 data in the distribution's folder. The languages are
        // compared as one text, so their order is part of what is checked.
        EXPECT_EQ(found->folder, "/usr/share/tesseract-ocr/5/tessdata");
        EXPECT_EQ(found->languages, "eng+chi_sim+jpn");
    }
}

TEST(Tesseract, RecognisesRenderedLatinAndChinese) {
    // Null unsets the variable, so that a prefix from the surrounding environment can't hide the
    // system's language data.
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    TempDir dir;
    auto latin = render("Quick brown fox", "DejaVu-Sans", dir.path / "latin.png");
    ASSERT_FALSE(latin.empty());
    auto text = run_tesseract_ocr(latin);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(text.value(), "Quick brown fox");
    auto chinese = render("识别文字", "Noto-Sans-CJK-SC", dir.path / "zh.png");
    ASSERT_FALSE(chinese.empty());
    auto zh = run_tesseract_ocr(chinese);
    ASSERT_TRUE(zh.ok()) << zh.error().text();
    // Tesseract may put spaces between Chinese letters, so they are dropped before the comparison;
    // a wrong, missing or extra letter still fails it.
    std::string joined;
    for (char c : zh.value())
        if (c != ' ') joined += c;
    EXPECT_EQ(joined, "识别文字");
}

TEST(Tesseract, StubChildrenCoverOutputLimitsFailuresAndHangs) {
    TempDir dir;
    const fs::path stub = dir.path / "tesseract";
    // `expected` holds either the text or the error message. The script for "arguments" leaves out
    // $4, the data folder, because its path differs from run to run. The 1 MiB case sits exactly
    // on the output limit and must still pass.
    struct Case {
        std::string name, script;
        Result<std::string, std::string> expected;
    } cases[] = {
        {"padded CRLF lines", "cat >/dev/null; printf '  one  \\r\\n\\t two \\n\\n'", std::string("one\ntwo")},
        {"nothing printed", "cat >/dev/null", std::string()},
        {"exactly 1 MiB", "cat >/dev/null; head -c 1048576 /dev/zero | tr '\\0' 'a'", std::string(1048576, 'a')},
        {"exit 1", "cat >/dev/null; echo text; exit 1", err(std::string("Text Recognition Failed"))},
        {"not UTF-8", "cat >/dev/null; printf '\\377\\n'", err(std::string("Local OCR returned invalid text"))},
        {"arguments", "cat >/dev/null; echo \"$1 $2 $3 $5 $6 $7 $8\"",
         std::string("stdin stdout --tessdata-dir -l jpn --psm 11")},
        {"input arrives whole", "wc -c", std::string("300000")},
    };
    // The folder holds a jpn pack alone, which is where the "-l jpn" of the "arguments" case comes
    // from.
    EnvVar prefix("TESSDATA_PREFIX", dir.path.c_str());
    write_file(dir.path / "jpn.traineddata", "x");
    // Far more than the 64 KiB a Linux pipe holds by default, so the image can't be handed over in
    // one write: the parent must go on writing while the child reads. `wc -c` then confirms all
    // 300000 bytes.
    const std::string image(300000, 'p');
    for (const auto& c : cases) {
        write_script(stub, c.script);
        auto r = run_tesseract_program(stub, image, 20s);
        // Stops here on a mismatch, as the lines below take value() or error() according to r.ok()
        // and need `expected` to hold the same side.
        ASSERT_EQ(r.ok(), c.expected.ok()) << c.name << ": " << (r.ok() ? r.value().substr(0, 40) : r.error().text());
        if (r.ok()) EXPECT_EQ(r.value(), c.expected.value()) << c.name;
        else EXPECT_EQ(r.error().text(), c.expected.error()) << c.name;
    }
    // An overflow seen before the child ends stops the watch; seen after, it is the output's error.
    write_script(stub, "cat >/dev/null; head -c 1048577 /dev/zero | tr '\\0' 'a'");
    // One byte over the limit. Which of the two errors comes back depends on whether the overflow
    // or the child's end is seen first, so both are accepted.
    EXPECT_THAT(run_tesseract_program(stub, image, 20s).error().text(),
                ::testing::AnyOf(std::string(message(LocalOcrError::output_unreadable)), std::string("Local OCR pipe failed")));
    // A child that never reads its input fails the pipe, whatever it prints; empty input closes at once.
    write_script(stub, "exec 0<&-; sleep 5");
    // The stub closes its input and stays alive, and 4 MiB is more than the pipe can swallow, so
    // the writing has to hit the closed end. The stub's 5 s of sleep are well inside the 20 s
    // limit, so a timeout is not what is reported.
    EXPECT_EQ(run_tesseract_program(stub, std::string(4 << 20, 'p'), 20s).error().text(), "Local OCR pipe failed");
    write_script(stub, "wc -c");
    // wc ends only when its input does. The answer "0" shows that the pipe is closed even when
    // there is nothing to write.
    EXPECT_EQ(run_tesseract_program(stub, "", 20s).value(), "0");
    EXPECT_EQ(run_tesseract_program(dir.path / "missing", image, 20s).error().text(),
              "Local OCR could not start system Tesseract. Install the tesseract-ocr package.");
}

TEST(Tesseract, AHungChildAndItsGrandchildAreKilledAtTheLimit) {
    TempDir dir;
    EnvVar prefix("TESSDATA_PREFIX", dir.path.c_str());
    write_file(dir.path / "eng.traineddata", "x");
    const fs::path stub = dir.path / "tesseract";
    // The background sleep inherits the stub's output, so killing the stub alone would leave the
    // pipe open and a reader waiting for its end. `$!` is the sleep's process id, noted for the
    // check below.
    write_script(stub, "sleep 1000 & echo $! > '" + (dir.path / "grandchild").string() + "'; cat >/dev/null; sleep 1000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_tesseract_program(stub, "png", 500ms).error().text(), "Local OCR timed out");
    // Ten times the limit leaves room for a slow machine, yet is far below the 1000 s the stub
    // would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const pid_t grandchild = std::stoi(util::read_whole_file(dir.path / "grandchild").value());
    EXPECT_TRUE(process_gone(grandchild));
}

// Runs a stub in the place of vexo-ocr. run() writes the stub, points TMPDIR at `tmp` for the
// length of one call and passes `resources` as the resource folder.
class Runtime : public ::testing::Test {
protected:
    // Each model file holds its own name, so a script can tell from the content that it was given
    // the right one.
    void SetUp() override {
        fs::create_directory(resources.path / "ocr-runtime");
        for (auto name : {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt"}) {
            write_file(resources.path / "ocr-runtime" / name, std::string("model ") + name);
        }
    }
    // The work folders are gone after every run: the temporary folder is left empty.
    void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp.path)) << "a work folder was left behind"; }

    // The stub is written anew on each call, so one test can go through many scripts. TMPDIR is
    // put back on return, before the caller looks at the result.
    Result<std::string, LocalOcrFault> run(std::string_view script, std::string_view image = "png",
                                         std::chrono::milliseconds limit = 20s) {
        write_script(stub_dir.path / "vexo-ocr", script);
        EnvVar tmpdir("TMPDIR", tmp.path.c_str());
        return run_ocr_runtime_program(stub_dir.path / "vexo-ocr", image, resources.path, limit);
    }

    // Three folders rather than one, because TearDown demands that `tmp` be empty: stubs, marker
    // files and models must lie elsewhere.
    TempDir resources, stub_dir, tmp;
};

constexpr std::string_view kJson = R"({"file":"input.png","results":[{"text":"hello","bbox":{"x":1,"y":2,"width":3,"height":4}}]})";

TEST_F(Runtime, StubOutputsAndExits) {
    // An expected error of "?" accepts whatever message comes back. In the 8 MiB cases echo prints
    // the JSON and a newline, kJson.size() + 1 bytes, and head fills up with zero bytes to 8388608
    // in total, which passes, or to 8388609, which fails.
    struct Case {
        std::string name, script;
        Result<std::string, std::string> expected;
    } cases[] = {
        {"progress, JSON, more", "echo loading; echo '" + std::string(kJson) + "'; echo done", std::string("hello")},
        {"CRLF", "printf '%s\\r\\n' '" + std::string(kJson) + "'", std::string("hello")},
        {"indented", "echo '  " + std::string(kJson) + "'", err(std::string("Missing local model output"))},
        {"exit 1 with a valid line", "echo '" + std::string(kJson) + "'; exit 1", err(std::string("Local model failed"))},
        {"killed by a signal", "echo '" + std::string(kJson) + "'; kill -9 $$", err(std::string("Local model failed"))},
        {"x = 12.5", R"(echo '{"results":[{"text":"a","bbox":{"x":12.5,"y":0,"height":1}}]}')", err(std::string("?"))},
        {"exactly 8 MiB", "echo '" + std::string(kJson) + "'; head -c $((8388608 - " + std::to_string(kJson.size() + 1) +
                              ")) /dev/zero",
         std::string("hello")},
        {"8 MiB and a byte", "echo '" + std::string(kJson) + "'; head -c $((8388609 - " +
                                 std::to_string(kJson.size() + 1) + ")) /dev/zero",
         err(std::string("Local model output exceeded its limit"))},
    };
    for (const auto& c : cases) {
        auto r = run(c.script);
        ASSERT_EQ(r.ok(), c.expected.ok()) << c.name << ": " << (r.ok() ? r.value() : r.error().text());
        if (r.ok()) EXPECT_EQ(r.value(), c.expected.value()) << c.name;
        else if (c.expected.error() != "?") EXPECT_EQ(r.error().text(), c.expected.error()) << c.name;
    }
}

TEST_F(Runtime, GetsItsArgumentsModelsAndTheImageOnInputPng) {
    // A failed check makes the stub exit with its own number, which is easy to find when the
    // script is run by hand. The four entries expected in the work folder are the three model
    // files and input.png. The last line puts the content of input.png into the JSON, so the text
    // returned proves which bytes arrived.
    const std::string script =
        "[ \"$*\" = 'recognize --det-model v6-small --models-dir . --language zh --format jsonl input.png' ] || exit 3\n"
        "grep -q 'model ppocr_keys_v6_small.txt' ppocr_keys_v6_small.txt || exit 4\n"
        "[ \"$(ls -A | wc -l)\" = 4 ] || exit 5\n"
        "[ \"$(stat -c %a .)\" = 700 ] || exit 6\n"
        "[ \"$OMP_WAIT_POLICY/$OPENBLAS_NUM_THREADS/$VEXO_OCR_TEST_MARK\" = \"$EXPECTED_THREADS\" ] || exit 7\n"
        "printf '{\"results\":[{\"text\":\"%s\",\"bbox\":{\"x\":0,\"y\":0,\"height\":1}}]}\\n' \"$(cat input.png)\"";
    // The thread settings come with the environment, so the runtime need not start itself again;
    // the rest of the environment is passed on, and a setting of the user's own is kept.
    EnvVar mark("VEXO_OCR_TEST_MARK", "kept");
    {
        // Both settings are unset first; values from the surrounding environment would otherwise
        // be kept and hide the defaults, "passive" and "1".
        EnvVar policy("OMP_WAIT_POLICY", nullptr), blas("OPENBLAS_NUM_THREADS", nullptr);
        // What the script is to compare with reaches it the same way as the settings, through the
        // inherited environment.
        EnvVar expected("EXPECTED_THREADS", "passive/1/kept");
        auto r = run(script, "the image bytes");
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r.value(), "the image bytes");
    }
    // Now one setting is given and one is not: "active" must survive while the missing thread
    // count is still filled in as 1.
    EnvVar policy("OMP_WAIT_POLICY", "active"), blas("OPENBLAS_NUM_THREADS", nullptr);
    EnvVar expected("EXPECTED_THREADS", "active/1/kept");
    EXPECT_TRUE(run(script, "png").ok());
}

TEST_F(Runtime, MissingPiecesFailBeforeOrWithoutStartingTheChild) {
    // No stub has been written yet, so the program is absent too. The message about the resource
    // folder shows which of the two is looked at first.
    EXPECT_EQ(run_ocr_runtime_program(stub_dir.path / "vexo-ocr", "png", std::nullopt, 20s).error().text(),
              "OCR resource directory unavailable");
    EXPECT_EQ(run_ocr_runtime_program(stub_dir.path / "none", "png", resources.path, 20s).error().text(),
              "Local model is unavailable");
    // With one of the three files gone the run must fail. run() writes a working stub first, so
    // the missing model is the sole cause.
    fs::remove(resources.path / "ocr-runtime" / "ppocr_keys_v6_small.txt");
    EXPECT_EQ(run("echo never").error().text(), "Bundled OCR model file is unavailable");
}

TEST_F(Runtime, AHangIsKilledWithItsGrandchild) {
    // Kept in stub_dir because TearDown would take a file left in `tmp` for a forgotten work
    // folder.
    const fs::path marker = stub_dir.path / "grandchild";
    auto r = run("sleep 1000 & echo $! > '" + marker.string() + "'; sleep 1000", "png", 500ms);
    EXPECT_EQ(r.error().text(), "Local model timed out");
    EXPECT_TRUE(process_gone(std::stoi(util::read_whole_file(marker).value())));
}

TEST(RuntimeCopies, ModelsOnAnotherFileSystemAreCopied) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // A hard link can't cross file systems. The work folder is placed in /dev/shm by way of TMPDIR
    // while the models stay in the usual temporary folder, so a link between the two can't be
    // made.
    TempDir resources, stub_dir, tmp("/dev/shm");
    fs::create_directory(resources.path / "ocr-runtime");
    for (auto name : {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt"})
        write_file(resources.path / "ocr-runtime" / name, "m");
    // `%h` is the number of hard links to the file: 1 means that the work folder has a copy of its
    // own. Any other number makes the stub exit with 2, and the test fails at r.ok().
    write_script(stub_dir.path / "vexo-ocr", "[ \"$(stat -c %h PP-OCRv6_small_det.onnx)\" = 1 ] || exit 2; echo '" +
                                                 std::string(kJson) + "'");
    EnvVar tmpdir("TMPDIR", tmp.path.c_str());
    auto r = run_ocr_runtime_program(stub_dir.path / "vexo-ocr", "png", resources.path, 20s);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), "hello");
    EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST(RealRuntime, RecognisesARenderedLineAndFallsBackToTesseract) {
    // The build puts the program and its resources in one folder, so the same path serves as the
    // resource folder below.
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    TempDir dir;
    auto image = render("Hello Vexo World", "DejaVu-Sans", dir.path / "hello.png");
    auto r = run_ocr_runtime_program(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", 60s);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), "Hello Vexo World");
    // This test binary has no runtime beside it: the fallback answers.
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    auto local = recognize_text_locally(image, std::nullopt);
    ASSERT_TRUE(local.ok()) << local.error().text();
    EXPECT_EQ(local.value(), "Hello Vexo World");
}

using test::cer;
using test::letters;

// The plain Tesseract reading that ours is measured against, in one run and without a --psm
// option, so the program picks its default page mode. Empty when there is no language data or the
// run fails.
std::string tesseract_reading(std::string_view image, const std::string& language) {
    auto data = find_tessdata();
    if (!data) return {};
    auto text = run_tesseract_child("/usr/bin/tesseract", image, 60s,
                                    {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", language});
    return text ? text.value() : std::string();
}

TEST(RealRuntime, DenseTerminalLinesComeOutInOrder) {
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    // A full-screen terminal of code with aligned comments at an 18 px line pitch: the boxes the
    // runtime reports, grown by its padding, reach into the neighbouring lines.
    const std::vector<std::string> code = {
        "let magic = read_u32(bytes, 0)?;          // signature",
        "let width = read_u32(bytes, 16)?;         // pixels",
        "let height = read_u32(bytes, 20)?;        // rows",
        "let depth = bytes[24];                    // bits",
        "let kind = bytes[25];                     // colour",
        "let area = width as u64 * height as u64;  // total",
        "if area > LIMIT { return Err(Big); }      // refuse",
        "let stride = width * channels(kind);      // bytes",
        "for row in 0..height { copy(row); }       // each",
        "Ok(Header { width, height, depth })       // done",
        "fn size_t_of(len: size_t) -> size_t { len }",
        "const MAX_SIZE: size_t = 4096;            // cap",
    };
    TempDir dir;
    std::string cmd = "/usr/bin/convert -size 1920x1080 xc:white -font DejaVu-Sans-Mono -pointsize 14 -fill '#202020'";
    std::string truth;
    // The baselines go from 32 in steps of 18, so the last one, for i = 57, lies at 32 + 1026 =
    // 1058, inside the 1080 px of the screen. Placing the lines one by one fixes the pitch, which
    // a font's own line spacing would not.
    for (std::size_t i = 0; i < 58; ++i) {  // as many as fit the screen
        const std::string& line = code[i % code.size()];
        cmd += " -annotate +16+" + std::to_string(32 + 18 * i) + " '" + line + "'";
        truth += line + "\n";
    }
    cmd += " '" + (dir.path / "terminal.png").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string image = util::read_whole_file(dir.path / "terminal.png").value_or(std::string());
    auto r = run_ocr_runtime_program(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", 60s);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Both readings are held against the same text, so a font or renderer that is hard to read on
    // this machine weighs on both alike.
    const double ours = cer(truth, r.value()), theirs = cer(truth, tesseract_reading(image, "eng"));
    // The reading may be up to 0.03 worse than Tesseract's, and the next line sets a bound that
    // does not depend on Tesseract.
    EXPECT_LE(ours, theirs + 0.03) << "CER " << ours << " against tesseract's " << theirs << ":\n" << r.value();
    EXPECT_LT(ours, 0.08) << r.value();
    // Each line its own row, and the underscores the glyphs show kept.
    EXPECT_EQ(std::count(r.value().begin(), r.value().end(), '\n') + 1, std::ptrdiff_t(58)) << r.value();
    // Counts matches inside longer words too, so `size_t_of` adds one. The two lines that hold the
    // word come up four times in 58 lines, with three matches and one, which makes 16 in `truth`.
    // An underscore read as a space would lower the count.
    auto count = [](const std::string& text, std::string_view word) {
        std::size_t n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(r.value(), "size_t"), count(truth, "size_t")) << r.value();
}

// True from the first code point at or above U+3000, which takes in kana, ideographs and their
// punctuation, while accented Latin and the bullet • lie below. next_code_point moves `i` forward,
// so the loop has no step of its own. Text that can't be decoded ends the search with false.
bool holds_cjk(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) return false;
        if (*c >= 0x3000) return true;
    }
    return false;
}

// Gives one entry more than there are newlines: "a\nb" yields two, "a\n" yields "a" and "", and an
// empty text yields one empty line. `start <= size` is what lets that last empty entry through;
// the loop ends because `start` then becomes size + 1.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Screens made here as a user meets them: what is stored for each, against what it shows, how
// often the second engine ran, and that lines without CJK letters stay as the runtime read them.
TEST(RealRuntime, ScreensKeepTheirLatinLinesAndReadJapanesePerRegion) {
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    ASSERT_TRUE(find_tessdata() && find_tessdata()->languages.find("jpn") != std::string::npos)
        << "tesseract-ocr-jpn is part of the set-up";
    TempDir dir;
    // Stands in for Tesseract in the calls below and counts its starts, which is how the test
    // knows whether the second engine ran.
    const CountedTesseract counted(dir.path);
    const fs::path& tesseract = counted.program;
    auto runs = [&] { return counted.runs(); };

    // none: the runtime's reading as it is, the second engine never started; lines: one run on the
    // CJK lines, the others as the runtime read them; page: one run.
    enum class Second { none, lines, page };
    // `style` must begin with "-background ", as the loop cuts the colour out at a fixed place.
    // `max_cer` is the highest share of wrong characters allowed.
    struct Case {
        std::string name, text, style;
        Second second;
        double max_cer;
    } cases[] = {
        {"terminal ls -l",
         "total 48\n"
         "drwxr-xr-x  2 dana staff  4096 Dec 28 09:14 assets\n"
         "-rw-r--r--  1 dana staff  1832 Dec 27 17:02 README.md\n"
         "-rwxr-xr-x  1 dana staff 20480 Dec 28 08:55 build.sh\n"
         "-rw-------  1 dana staff   612 Dec 26 11:40 config.env\n"
         "lrwxrwxrwx  1 dana staff    11 Dec 20 10:03 latest -> build/v2.3\n"
         "-rw-r--r--  1 dana staff 93184 Dec 28 09:01 notes.txt",
         "-background '#1e1e1e' -fill '#d0d0d0' -font DejaVu-Sans-Mono -pointsize 15 -interline-spacing 4", Second::none, 0.04},
        {"code editor",
         "fn parse_header(bytes: &[u8]) -> Result<Header, Error> {\n"
         "    let size_t = read_u32(bytes, 0)?;\n"
         "    if size_t > MAX_LEN { return Err(Error::TooLong); }\n"
         "    Ok(Header { size_t, flags: bytes[4] })\n"
         "}",
         "-background '#fafafa' -fill '#383a42' -font DejaVu-Sans-Mono -pointsize 16 -interline-spacing 6", Second::none, 0.02},
        {"spreadsheet",
         "Region     Q1      Q2      Q3      Total\n"
         "North      1,204   1,310   1,452   3,966\n"
         "South        987   1,045   1,120   3,152\n"
         "East       2,301   2,118   2,406   6,825\n"
         "West         845     912     978   2,735",
         "-background white -fill '#202124' -font DejaVu-Sans -pointsize 16 -interline-spacing 12", Second::none, 0.02},
        {"English chat with one Japanese line",
         "[09:12] Alice: Are we still on for the review today?\n"
         "[09:13] Bob: Yes, it moved to 3 pm in room B.\n"
         "[09:14] Kenji: 了解です、資料を送ります\n"
         "[09:15] Alice: Great, thanks! See you there.",
         "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-JP -pointsize 18 -interline-spacing 10", Second::lines, 0.02},
        {"Japanese settings page",
         "表示設定\nダークモードを使用する\n通知をオンにする\nキーボードショートカット\nファイルの保存先を選択\n言語と地域\n"
         "プライバシーとセキュリティ",
         "-background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 -interline-spacing 10", Second::page, 0.05},
        {"Chinese line", "识别屏幕上的文字并复制到剪贴板",
         "-background white -fill black -font Noto-Sans-CJK-SC -pointsize 28", Second::none, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path png = dir.path / "screen.png";
        // "-background " is 12 characters long, so the colour runs from there to the next space,
        // quotes included: '#1e1e1e' for the terminal. The border below takes the same colour, so
        // the screen shows no frame.
        const std::string background = c.style.substr(12, c.style.find(' ', 12) - 12);
        // The text stands in double quotes here, so it must hold no double quote, dollar sign,
        // backtick or backslash, which the shell would still act on.
        const std::string cmd = "/usr/bin/convert " + c.style + " label:\"" + c.text + "\" -bordercolor " +
                                background + " -border 24 '" + png.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string image = util::read_whole_file(png).value_or(std::string());
        counted.forget();
        auto stored = recognize_text_locally_with(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", tesseract);
        ASSERT_TRUE(stored.ok()) << stored.error().text();
        // Whether a few lines or a whole page go to the second engine, it is started once.
        EXPECT_EQ(runs(), c.second == Second::none ? 0u : 1u);
        EXPECT_LE(cer(c.text, stored.value()), c.max_cer) << stored.value();
        // The runtime's own reading, as the baseline. Where the second engine stays out, the
        // stored text must equal it exactly; where it runs, the stored text must be strictly
        // closer to the truth.
        auto alone = run_ocr_runtime_program(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", 60s);
        ASSERT_TRUE(alone.ok()) << alone.error().text();
        if (c.second == Second::none) EXPECT_EQ(stored.value(), alone.value());
        else EXPECT_LT(cer(c.text, stored.value()), cer(c.text, alone.value())) << alone.value();
        if (c.second == Second::lines) {
            // Lines are compared by position, so the counts have to agree first. The runtime's
            // reading decides which lines are exempt: a line where it saw a CJK letter may change,
            // the others must be the same to the byte.
            const auto ours = split_lines(stored.value()), theirs = split_lines(alone.value());
            ASSERT_EQ(ours.size(), theirs.size()) << alone.value();
            for (std::size_t i = 0; i < ours.size(); ++i)
                if (!holds_cjk(theirs[i])) EXPECT_EQ(ours[i], theirs[i]);
        }
        std::cerr << c.name << ": CER " << cer(c.text, stored.value()) << " (runtime alone "
                  << cer(c.text, alone.value()) << ")\n" << stored.value() << "\n";
    }
}

// Screen-sized windows of many lines. A Japanese one is read in bands cut between its lines, one
// Tesseract each, started while the runtime still reads: its reading is no worse than Tesseract's of
// the whole window in one run. A Chinese one never starts Tesseract, early or late.
TEST(RealRuntime, TallJapaneseWindowsReadInBandsAndChineseOnesNever) {
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    auto data = find_tessdata();
    ASSERT_TRUE(data && data->languages.find("jpn") != std::string::npos) << "tesseract-ocr-jpn is part of the set-up";
    TempDir dir;
    const CountedTesseract counted(dir.path);
    const fs::path& tesseract = counted.program;
    auto runs = [&] { return counted.runs(); };
    struct Case {
        std::string name, font;
        std::vector<std::string> lines;
        bool japanese;
    } cases[] = {
        {"Japanese window", "Noto-Sans-CJK-JP",
         {"表示設定", "ダークモードを使用する", "通知をオンにする", "キーボードショートカット", "ファイルの保存先を選択",
          "言語と地域", "プライバシーとセキュリティ", "自動的に更新を確認する", "画面の明るさを調整します",
          "バックアップを今すぐ作成", "アカウント情報を変更する", "ネットワークに接続しています"},
         true},
        {"Chinese window", "Noto-Sans-CJK-SC",
         {"系统设置", "显示与亮度", "通知和声音", "隐私与安全性", "识别屏幕上的文字并复制到剪贴板", "自动检查更新",
          "调整屏幕亮度", "立即创建备份", "更改账户信息", "正在连接到网络", "键盘快捷键", "选择文件保存位置"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Twelve different lines written twice, enough to make a page tall enough to be cut into
        // bands.
        for (int i = 0; i < 24; ++i) text += c.lines[static_cast<std::size_t>(i) % c.lines.size()] + "\n";
        const fs::path png = dir.path / "window.png";
        const std::string cmd = "/usr/bin/convert -size 1280x800 xc:white -fill '#333333' -font " + c.font +
                                " -pointsize 18 -interline-spacing 8 -annotate +40+40 '" + text + "' '" +
                                png.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string image = util::read_whole_file(png).value_or(std::string());
        counted.forget();
        auto stored = recognize_text_locally_with(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", tesseract);
        ASSERT_TRUE(stored.ok()) << stored.error().text();
        // Stored at once for the checks below. The later reading of the whole window starts
        // /usr/bin/tesseract directly and so is not counted.
        const std::size_t second = runs();
        if (!c.japanese) {
            EXPECT_EQ(second, 0u);
            continue;
        }
        // One start would mean that the window went to Tesseract in one piece; two or more show
        // that it was cut.
        EXPECT_GE(second, 2u);
        // The same image in a single Japanese run, the mark that the reading in bands has to reach
        // or beat.
        auto whole = run_tesseract_child("/usr/bin/tesseract", image, 60s,
                                         {"stdin", "stdout", "--tessdata-dir", data->folder.string(), "-l", "jpn"});
        ASSERT_TRUE(whole.ok()) << whole.error().text();
        EXPECT_LE(cer(text, stored.value()), cer(text, whole.value())) << stored.value() << "\n--\n" << whole.value();
        // A bound of its own, for the case that Tesseract reads the whole window badly and the
        // comparison above asks for little.
        EXPECT_LT(cer(text, stored.value()), 0.15) << stored.value();
    }
}

// The same screens in the resident program's way, one standby across readings.
struct StandbyScreen {
    // render_screen needs `style` to begin with "-background " and `text` to be free of characters
    // that a shell expands in double quotes.
    std::string name, text, style;
    bool japanese;  // the second engine reads it (per region or as a page)
};

const StandbyScreen kLatinTerminal = {
    "terminal ls -l",
    "total 48\ndrwxr-xr-x  2 dana staff  4096 Dec 28 09:14 assets\n-rw-r--r--  1 dana staff  1832 Dec 27 17:02 README.md",
    "-background '#1e1e1e' -fill '#d0d0d0' -font DejaVu-Sans-Mono -pointsize 15 -interline-spacing 4", false};
const StandbyScreen kChineseLine = {"Chinese line", "识别屏幕上的文字并复制到剪贴板",
                                    "-background white -fill black -font Noto-Sans-CJK-SC -pointsize 28", false};
const StandbyScreen kJapanesePage = {
    "Japanese page", "表示設定\nダークモードを使用する\n通知をオンにする\nキーボードショートカット\n言語と地域\nプライバシーとセキュリティ",
    "-background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 -interline-spacing 10", true};
const StandbyScreen kChat = {"English chat with one Japanese line",
                             "[09:12] Alice: Are we still on for the review today?\n[09:14] Kenji: 了解です、資料を送ります\n"
                             "[09:15] Alice: Great, thanks! See you there.",
                             "-background white -fill '#1d1c1d' -font Noto-Sans-CJK-JP -pointsize 18 -interline-spacing 10",
                             true};

// Returns an empty string when convert fails or its file can't be read, which the tests check
// before they use the image.
std::string render_screen(const StandbyScreen& screen, const fs::path& png) {
    const std::string background = screen.style.substr(12, screen.style.find(' ', 12) - 12);
    const std::string cmd = "/usr/bin/convert " + screen.style + " label:\"" + screen.text + "\" -bordercolor " +
                            background + " -border 24 '" + png.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return util::read_whole_file(png).value_or(std::string());
}

// Whether the process is gone and reaped (no zombie left), within 20 s.
bool reaped(int pid) {
    for (int i = 0; i < 1000; ++i) {
        // A zombie keeps its entry under /proc until its parent has waited for it, so the missing
        // entry shows both that the process ended and that it was reaped.
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Whether the counting script has become Tesseract (its start noted), within 20 s.
bool became_tesseract(int pid) {
    for (int i = 0; i < 1000; ++i) {
        // The kernel replaces this text at exec: until then it names the script's interpreter,
        // afterwards the program's own path. The arguments are parted by NUL bytes, so testing the
        // beginning is enough.
        auto cmdline = util::read_whole_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline && cmdline->starts_with("/usr/bin/tesseract")) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// One runtime, one counted Tesseract and a chosen JapaneseStandby per reading. Tests read a
// screen, ask which engines wait, and compare process ids and the number of starts.
class Standby : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
        ASSERT_TRUE(find_tessdata() && find_tessdata()->languages.find("jpn") != std::string::npos)
            << "tesseract-ocr-jpn is part of the set-up";
    }
    std::string read(JapaneseStandby& standby, const std::string& image) {
        auto text = recognize_text_locally_with(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", counted.program,
                                                &standby);
        // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
        // function that returns a string. A failed reading therefore goes on as an empty text.
        EXPECT_TRUE(text.ok()) << text.error().text();
        return text ? text.value() : std::string();
    }
    // The engines waiting, each once its start is noted.
    std::vector<int> waiting(const JapaneseStandby& standby) {
        // A waiting process may still be the counting script. Checks on counted.runs() that follow
        // would then miss a start, so tests that count go through this method rather than
        // standby.waiting().
        auto pids = standby.waiting();
        for (int pid : pids) EXPECT_TRUE(became_tesseract(pid)) << pid;
        return pids;
    }

    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    // Unset for the whole fixture, SetUp included, so that the system's language data is what
    // find_tessdata sees.
    EnvVar prefix{"TESSDATA_PREFIX", nullptr};
    TempDir dir;
    // Has to come after `dir`, since members are built in the order they are declared and this one
    // is given the folder's path.
    const CountedTesseract counted{dir.path};
};

// A screen that the second engine never reads leaves none waiting, before or after a Japanese one.
// A Japanese one does: the next reading feeds it (its only start the engine left after it), reads
// as a cold one did, and reaps it; one killed as it waits is replaced without failing the reading.
TEST_F(Standby, TheNextJapaneseReadingFeedsTheEngineTheLastOneLeftWaiting) {
    for (const StandbyScreen* screen : {&kLatinTerminal, &kChineseLine, &kJapanesePage, &kChat}) {
        SCOPED_TRACE(screen->name);
        const std::string image = render_screen(*screen, dir.path / "screen.png");
        ASSERT_FALSE(image.empty());
        // A new standby for each screen, so that no engine left by the one before can answer the
        // first reading.
        JapaneseStandby standby;
        counted.forget();
        // Cold: no engine waits yet.
        const std::string cold = read(standby, image);
        if (!screen->japanese) {
            EXPECT_EQ(counted.runs(), 0u);
            EXPECT_TRUE(standby.waiting().empty());
            // Nor after a Japanese reading: the engine that waits is left alone.
            const std::string page = render_screen(kJapanesePage, dir.path / "page.png");
            (void)read(standby, page);
            // The engine left by the Japanese page is noted here. After the other screen is read
            // again the same process id must still wait and no start be counted: the reading
            // neither used nor replaced it.
            const auto left = waiting(standby);
            ASSERT_EQ(left.size(), 1u);
            counted.forget();
            EXPECT_EQ(read(standby, image), cold);
            EXPECT_EQ(counted.runs(), 0u);
            EXPECT_EQ(standby.waiting(), left);
            continue;
        }
        auto first = waiting(standby);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(counted.runs(), 2u);  // the reading's and the one left waiting
        // The later readings are compared with this one, so it must itself be close to the truth;
        // otherwise they could agree on a wrong text.
        EXPECT_LE(cer(screen->text, cold), 0.05) << cold;

        for (bool killed : {false, true}) {
            SCOPED_TRACE(killed ? "killed while waiting" : "alive");
            if (killed) {
                // `first` is by now the engine that the pass before left behind, so this kills a
                // replacement, not the engine of the cold reading.
                ASSERT_EQ(::kill(first[0], SIGKILL), 0);
                // Ended, not yet reaped: the standby notices it only as it takes it.
                ASSERT_TRUE(process_gone(first[0]));
            }
            const std::string warm = read(standby, image);
            EXPECT_EQ(warm, cold);
            const auto next = waiting(standby);
            ASSERT_EQ(next.size(), 1u);
            EXPECT_NE(next[0], first[0]);
            EXPECT_TRUE(reaped(first[0]));
            // Fed, the waiting one answered, and only its replacement started; killed, one more read.
            EXPECT_EQ(counted.runs(), killed ? 2u : 1u);
            first = next;
        }
    }
}

TEST_F(Standby, AWaitingEngineIsKilledAndReapedWhenIdleAndAtClose) {
    const std::string page = render_screen(kJapanesePage, dir.path / "page.png");
    const std::string chat = render_screen(kChat, dir.path / "chat.png");
    ASSERT_FALSE(page.empty() || chat.empty());
    {
        // However soon it expires, the engine left waiting was noted as it started.
        JapaneseStandby standby(2s);
        counted.forget();
        (void)read(standby, page);
        // Looks every 20 ms for at most 20 s, ten times the standby's 2 s, so a slow machine
        // passes and an engine that never expires fails the next line.
        for (int i = 0; i < 1000 && !standby.waiting().empty(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(standby.waiting().empty());
        // The counter's own list is used because standby.waiting() is empty by now and could not
        // say which processes to look for.
        const auto pids = counted.pids();
        EXPECT_EQ(pids.size(), 2u);  // the reading's and the one that waited
        for (int pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
    }
    // A page and a chat leave one engine each (whole page, one line a crop); close takes both, and
    // no reading after it leaves one.
    JapaneseStandby standby;
    (void)read(standby, page);
    (void)read(standby, chat);
    const auto pids = standby.waiting();
    // Two engines although both screens are Japanese: the one prepared for a whole page is not the
    // one prepared for single lines, so neither took the other's place.
    ASSERT_EQ(pids.size(), 2u);
    standby.close();
    EXPECT_TRUE(standby.waiting().empty());
    // Looks once, without the patience of reaped(): when close() returns, the processes must
    // already have been waited for.
    for (int pid : pids) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
    // A closed standby is no obstacle to reading. The text must be as good as before; it is just
    // that nothing is left waiting.
    EXPECT_LE(cer(kJapanesePage.text, read(standby, page)), 0.05);
    EXPECT_TRUE(standby.waiting().empty());
}

// A tall Japanese page read in bands, one engine a band: the standby keeps one waiting for each.
std::string render_japanese_window(const fs::path& png) {
    // Twelve texts used twice over give 24 lines, and `i % 12` has to match the number of entries.
    const char* lines[] = {"表示設定", "ダークモードを使用する", "通知をオンにする", "キーボードショートカット",
                           "ファイルの保存先を選択", "言語と地域", "プライバシーとセキュリティ", "自動的に更新を確認する",
                           "画面の明るさを調整します", "バックアップを今すぐ作成", "アカウント情報を変更する",
                           "ネットワークに接続しています"};
    std::string text;
    for (int i = 0; i < 24; ++i) text += std::string(lines[i % 12]) + "\n";
    const std::string cmd = "/usr/bin/convert -size 1280x800 xc:white -fill '#333333' -font Noto-Sans-CJK-JP"
                            " -pointsize 18 -interline-spacing 8 -annotate +40+40 '" +
                            text + "' '" + png.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return util::read_whole_file(png).value_or(std::string());
}

// The cold reading leaves as many engines as it read bands; a warm one feeds them all, reads as the
// cold one did and starts only their replacements, and one more reading for each that died as it
// waited. A page of one band after it leaves one: the others are killed and reaped.
TEST_F(Standby, ABandedPageLeavesAnEngineWaitingForEachBand) {
    const std::string window = render_japanese_window(dir.path / "window.png");
    const std::string page = render_screen(kJapanesePage, dir.path / "page.png");
    ASSERT_FALSE(window.empty() || page.empty());
    JapaneseStandby standby;
    counted.forget();
    const std::string cold = read(standby, window);
    auto left = waiting(standby);
    const std::size_t bands = left.size();
    // Fewer than two would mean the window was not cut, and the test would say nothing about
    // bands; four is the most engines that may be left.
    ASSERT_GE(bands, 2u);
    ASSERT_LE(bands, 4u);
    // With three bands, for example, three engines read and three more are started to wait, six in
    // all.
    EXPECT_EQ(counted.runs(), 2 * bands);  // the reading's and the ones left waiting

    // None, one and all of the waiting engines are killed in turn. With three bands the starts
    // come to 3, 4 and 6: one replacement a band, and one more reading for each engine found dead.
    for (std::size_t killed : {std::size_t{0}, std::size_t{1}, bands}) {
        SCOPED_TRACE(std::to_string(killed) + " killed while waiting");
        for (std::size_t i = 0; i < killed; ++i) {
            ASSERT_EQ(::kill(left[i], SIGKILL), 0);
            // The signal is only sent by kill; the engine has to be dead before the reading
            // begins, or it might still be taken for a live one.
            ASSERT_TRUE(process_gone(left[i]));
        }
        counted.forget();
        EXPECT_EQ(read(standby, window), cold);
        const auto next = waiting(standby);
        // Needed before the loop below and the next pass, which kills left[0] up to left[bands -
        // 1].
        ASSERT_EQ(next.size(), bands);
        for (int pid : left) {
            EXPECT_TRUE(reaped(pid)) << pid;
            // A process id that shows up in both lists would be an engine that was passed over
            // instead of fed.
            EXPECT_EQ(std::count(next.begin(), next.end(), pid), 0) << pid;
        }
        EXPECT_EQ(counted.runs(), bands + killed);
        left = next;
    }

    counted.forget();
    EXPECT_LE(cer(kJapanesePage.text, read(standby, page)), 0.05);
    const auto one = waiting(standby);
    ASSERT_EQ(one.size(), 1u);
    // The zero covers the replacement too: enough engines were waiting that the one kept did not
    // have to be started.
    EXPECT_EQ(counted.runs(), 0u);  // fed one of the waiting; the one kept is another of them
    // The survivor must be one of the engines from the banded reading, which also makes the loop
    // below skip exactly that one.
    EXPECT_EQ(std::count(left.begin(), left.end(), one[0]), 1);
    for (int pid : left)
        if (pid != one[0]) EXPECT_TRUE(reaped(pid)) << pid;
}

// Every engine left after a banded page expires together, or goes at close; none is left either way.
TEST_F(Standby, TheEnginesOfABandedPageExpireAndCloseWithoutATrace) {
    const std::string window = render_japanese_window(dir.path / "window.png");
    ASSERT_FALSE(window.empty());
    {
        JapaneseStandby standby(2s);
        counted.forget();
        (void)read(standby, window);
        for (int i = 0; i < 1000 && !standby.waiting().empty(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(standby.waiting().empty());
        // Taken from the counter, so the engines that read the bands are checked along with those
        // that waited.
        const auto pids = counted.pids();
        EXPECT_GE(pids.size(), 4u);  // two bands at least, read and left waiting
        for (int pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
    }
    JapaneseStandby standby;
    (void)read(standby, window);
    // Goes through the fixture's method, so each process has become Tesseract before close() is
    // asked to end it.
    const auto pids = waiting(standby);
    ASSERT_GE(pids.size(), 2u);
    standby.close();
    EXPECT_TRUE(standby.waiting().empty());
    for (int pid : pids) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
}

}  // namespace
}  // namespace vexo::recognition
