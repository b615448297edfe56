// Local recognition against the real programs (vexo-ocr from this build, the system's Tesseract) on
// rendered text, and against small stub programs for the ways a child can misbehave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/util/read_file.h"
#include "vexo/src/util/utf8.h"
#include "vexo/tests/unit/recognition/ocr_test_files.h"

namespace vexo::recognition {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ocrtest::process_gone;
using ocrtest::TempDir;
using ocrtest::write_file;
using ocrtest::write_script;

std::string render(const std::string& text, const std::string& font, const fs::path& out) {
    std::string cmd = "/usr/bin/convert -size 900x140 xc:white -font '" + font +
                      "' -pointsize 56 -fill black -annotate +20+90 '" + text + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return util::read_whole_file(out).value_or(std::string());
}

// Restores an environment variable when the test ends.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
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
    auto region = [](std::string text, int x, int y, int h) {
        return "{\"text\":\"" + text + "\",\"confidence\":0.9,\"bbox\":{\"x\":" + std::to_string(x) + ",\"y\":" +
               std::to_string(y) + ",\"width\":5,\"height\":" + std::to_string(h) + "}}";
    };
    auto line = [](std::vector<std::string> regions) {
        std::string s = "{\"file\":\"input.png\",\"results\":[";
        for (size_t i = 0; i < regions.size(); ++i) s += (i ? "," : "") + regions[i];
        return s + "]}";
    };
    struct Case {
        std::string name, json, text;
    } cases[] = {
        // Boxes come grown by 5 px a side: a's glyphs span y 15..25.
        {"centre on the glyphs' bottom edge joins", line({region("a", 0, 10, 20), region("b", 9, 20, 10)}), "a b"},
        {"half a pixel lower starts a line", line({region("a", 0, 10, 20), region("b", 9, 20, 11)}), "a\nb"},
        {"padded boxes of dense rows stay apart",
         line({region("x1", 0, 0, 34), region("y1", 0, 18, 34), region("x2", 90, 1, 34), region("y2", 90, 17, 34)}),
         "x1 x2\ny1 y2"},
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
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r.value(), c.text) << c.name;
    }
    for (std::string bad : {std::string(R"({"results":[{"text":"a","bbox":{"x":12.5,"y":0,"height":1}}]})"),
                            std::string(R"({"results":[],"results":[]})"), std::string(R"({"file":"x"})"),
                            std::string(R"({"results":[]} x)")}) {
        EXPECT_FALSE(parse_ocr_runtime_output(bad).ok()) << bad;
    }
}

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
        EXPECT_EQ(run_tesseract_ocr("png").error(),
                  "Local OCR needs a Tesseract language pack. Install English, Simplified Chinese, or Japanese "
                  "language data.");
    }
    {
        // Empty counts as unset: the set-up installs English, Chinese and Japanese in the distribution folder.
        EnvVar prefix("TESSDATA_PREFIX", "");
        auto found = find_tessdata();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->folder, "/usr/share/tesseract-ocr/5/tessdata");
        EXPECT_EQ(found->languages, "eng+chi_sim+jpn");
    }
}

TEST(Tesseract, RecognisesRenderedLatinAndChinese) {
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    TempDir dir;
    auto latin = render("Quick brown fox", "DejaVu-Sans", dir.path / "latin.png");
    ASSERT_FALSE(latin.empty());
    auto text = run_tesseract_ocr(latin);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), "Quick brown fox");
    auto chinese = render("识别文字", "Noto-Sans-CJK-SC", dir.path / "zh.png");
    ASSERT_FALSE(chinese.empty());
    auto zh = run_tesseract_ocr(chinese);
    ASSERT_TRUE(zh.ok()) << zh.error();
    std::string joined;
    for (char c : zh.value())
        if (c != ' ') joined += c;
    EXPECT_EQ(joined, "识别文字");
}

TEST(Tesseract, StubChildrenCoverOutputLimitsFailuresAndHangs) {
    TempDir dir;
    const fs::path stub = dir.path / "tesseract";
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
    EnvVar prefix("TESSDATA_PREFIX", dir.path.c_str());
    write_file(dir.path / "jpn.traineddata", "x");
    const std::string image(300000, 'p');
    for (const auto& c : cases) {
        write_script(stub, c.script);
        auto r = run_tesseract_program(stub, image, 20s);
        ASSERT_EQ(r.ok(), c.expected.ok()) << c.name << ": " << (r.ok() ? r.value().substr(0, 40) : r.error());
        if (r.ok()) EXPECT_EQ(r.value(), c.expected.value()) << c.name;
        else EXPECT_EQ(r.error(), c.expected.error()) << c.name;
    }
    // An overflow seen before the child ends stops the watch; seen after, it is the output's error.
    write_script(stub, "cat >/dev/null; head -c 1048577 /dev/zero | tr '\\0' 'a'");
    EXPECT_THAT(run_tesseract_program(stub, image, 20s).error(),
                ::testing::AnyOf(std::string(kTesseractOutputFailed), std::string("Local OCR pipe failed")));
    // A child that never reads its input fails the pipe, whatever it prints; empty input closes at once.
    write_script(stub, "exec 0<&-; sleep 5");
    EXPECT_EQ(run_tesseract_program(stub, std::string(4 << 20, 'p'), 20s).error(), "Local OCR pipe failed");
    write_script(stub, "wc -c");
    EXPECT_EQ(run_tesseract_program(stub, "", 20s).value(), "0");
    EXPECT_EQ(run_tesseract_program(dir.path / "missing", image, 20s).error(),
              "Local OCR could not start system Tesseract. Install the tesseract-ocr package.");
}

TEST(Tesseract, AHungChildAndItsGrandchildAreKilledAtTheLimit) {
    TempDir dir;
    EnvVar prefix("TESSDATA_PREFIX", dir.path.c_str());
    write_file(dir.path / "eng.traineddata", "x");
    const fs::path stub = dir.path / "tesseract";
    write_script(stub, "sleep 1000 & echo $! > '" + (dir.path / "grandchild").string() + "'; cat >/dev/null; sleep 1000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_tesseract_program(stub, "png", 500ms).error(), "Local OCR timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const pid_t grandchild = std::stoi(util::read_whole_file(dir.path / "grandchild").value());
    EXPECT_TRUE(process_gone(grandchild));
}

class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(resources.path / "ocr-runtime");
        for (auto name : {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt"}) {
            write_file(resources.path / "ocr-runtime" / name, std::string("model ") + name);
        }
    }
    // The work folders are gone after every run: the temporary folder is left empty.
    void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp.path)) << "a work folder was left behind"; }

    Result<std::string, std::string> run(std::string_view script, std::string_view image = "png",
                                         std::chrono::milliseconds limit = 20s) {
        write_script(stub_dir.path / "vexo-ocr", script);
        EnvVar tmpdir("TMPDIR", tmp.path.c_str());
        return run_ocr_runtime_program(stub_dir.path / "vexo-ocr", image, resources.path, limit);
    }

    TempDir resources, stub_dir, tmp;
};

constexpr std::string_view kJson = R"({"file":"input.png","results":[{"text":"hello","bbox":{"x":1,"y":2,"width":3,"height":4}}]})";

TEST_F(Runtime, StubOutputsAndExits) {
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
        ASSERT_EQ(r.ok(), c.expected.ok()) << c.name << ": " << (r.ok() ? r.value() : r.error());
        if (r.ok()) EXPECT_EQ(r.value(), c.expected.value()) << c.name;
        else if (c.expected.error() != "?") EXPECT_EQ(r.error(), c.expected.error()) << c.name;
    }
}

TEST_F(Runtime, GetsItsArgumentsModelsAndTheImageOnInputPng) {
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
        EnvVar policy("OMP_WAIT_POLICY", nullptr), blas("OPENBLAS_NUM_THREADS", nullptr);
        EnvVar expected("EXPECTED_THREADS", "passive/1/kept");
        auto r = run(script, "the image bytes");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), "the image bytes");
    }
    EnvVar policy("OMP_WAIT_POLICY", "active"), blas("OPENBLAS_NUM_THREADS", nullptr);
    EnvVar expected("EXPECTED_THREADS", "active/1/kept");
    EXPECT_TRUE(run(script, "png").ok());
}

TEST_F(Runtime, MissingPiecesFailBeforeOrWithoutStartingTheChild) {
    EXPECT_EQ(run_ocr_runtime_program(stub_dir.path / "vexo-ocr", "png", std::nullopt, 20s).error(),
              "OCR resource directory unavailable");
    EXPECT_EQ(run_ocr_runtime_program(stub_dir.path / "none", "png", resources.path, 20s).error(),
              "Local model is unavailable");
    fs::remove(resources.path / "ocr-runtime" / "ppocr_keys_v6_small.txt");
    EXPECT_EQ(run("echo never").error(), "Bundled OCR model file is unavailable");
}

TEST_F(Runtime, AHangIsKilledWithItsGrandchild) {
    const fs::path marker = stub_dir.path / "grandchild";
    auto r = run("sleep 1000 & echo $! > '" + marker.string() + "'; sleep 1000", "png", 500ms);
    EXPECT_EQ(r.error(), "Local model timed out");
    EXPECT_TRUE(process_gone(std::stoi(util::read_whole_file(marker).value())));
}

TEST(RuntimeCopies, ModelsOnAnotherFileSystemAreCopied) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir resources, stub_dir, tmp("/dev/shm");
    fs::create_directory(resources.path / "ocr-runtime");
    for (auto name : {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt"})
        write_file(resources.path / "ocr-runtime" / name, "m");
    write_script(stub_dir.path / "vexo-ocr", "[ \"$(stat -c %h PP-OCRv6_small_det.onnx)\" = 1 ] || exit 2; echo '" +
                                                 std::string(kJson) + "'");
    EnvVar tmpdir("TMPDIR", tmp.path.c_str());
    auto r = run_ocr_runtime_program(stub_dir.path / "vexo-ocr", "png", resources.path, 20s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "hello");
    EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST(RealRuntime, RecognisesARenderedLineAndFallsBackToTesseract) {
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    TempDir dir;
    auto image = render("Hello Vexo World", "DejaVu-Sans", dir.path / "hello.png");
    auto r = run_ocr_runtime_program(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", 60s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Hello Vexo World");
    // This test binary has no runtime beside it: the fallback answers.
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    auto local = recognize_text_locally(image, std::nullopt);
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(local.value(), "Hello Vexo World");
}

// Characters in order, white space left out: line order and word order count, spacing does not.
std::u32string letters(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = core::next_code_point(text, i);
        if (!c) break;
        if (!core::is_unicode_space(*c)) out += *c;
    }
    return out;
}

double cer(std::string_view truth, std::string_view seen) {
    const std::u32string a = letters(truth), b = letters(seen);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return double(row[b.size()]) / double(a.size());
}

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
    };
    TempDir dir;
    std::string cmd = "/usr/bin/convert -size 1920x1080 xc:white -font DejaVu-Sans-Mono -pointsize 14 -fill '#202020'";
    std::string truth;
    for (std::size_t i = 0; i < 6 * code.size(); ++i) {
        const std::string& line = code[i % code.size()];
        cmd += " -annotate +16+" + std::to_string(32 + 18 * i) + " '" + line + "'";
        truth += line + "\n";
    }
    cmd += " '" + (dir.path / "terminal.png").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string image = util::read_whole_file(dir.path / "terminal.png").value_or(std::string());
    auto r = run_ocr_runtime_program(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", 60s);
    ASSERT_TRUE(r.ok()) << r.error();
    const double ours = cer(truth, r.value()), theirs = cer(truth, tesseract_reading(image, "eng"));
    EXPECT_LE(ours, theirs + 0.03) << "CER " << ours << " against tesseract's " << theirs << ":\n" << r.value();
    EXPECT_LT(ours, 0.08) << r.value();
}

TEST(RealRuntime, JapaneseIsReadAsWellAsTesseractReadsIt) {
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr" / "vexo-ocr";
    if (!fs::exists(runtime)) GTEST_SKIP() << "vexo-ocr not built";
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    ASSERT_TRUE(find_tessdata() && find_tessdata()->languages.find("jpn") != std::string::npos)
        << "tesseract-ocr-jpn is part of the set-up";
    // A settings page: kanji with the kana and katakana words the runtime's networks cannot read.
    const std::string page = "表示設定\nダークモードを使用する\n通知をオンにする\nキーボードショートカット\n"
                             "ファイルの保存先を選択\n言語と地域\nプライバシーとセキュリティ";
    TempDir dir;
    const std::string cmd = "/usr/bin/convert -background white -fill '#333333' -font Noto-Sans-CJK-JP -pointsize 22 "
                            "-interline-spacing 10 label:'" + page + "' -bordercolor white -border 32 '" +
                            (dir.path / "ja.png").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string image = util::read_whole_file(dir.path / "ja.png").value_or(std::string());
    auto r = recognize_text_locally_with(runtime, image, fs::path(VEXO_BINARY_DIR) / "vexo-ocr");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_LE(cer(page, r.value()), cer(page, tesseract_reading(image, "jpn")) + 0.01) << r.value();
    EXPECT_TRUE(reads_as_japanese(r.value())) << r.value();

    // Chinese and Latin text stay with the runtime.
    auto chinese = render("识别屏幕上的文字", "Noto-Sans-CJK-SC", dir.path / "zh.png");
    auto zh = recognize_text_locally_with(runtime, chinese, fs::path(VEXO_BINARY_DIR) / "vexo-ocr");
    ASSERT_TRUE(zh.ok()) << zh.error();
    EXPECT_EQ(zh.value(), run_ocr_runtime_program(runtime, chinese, fs::path(VEXO_BINARY_DIR) / "vexo-ocr", 60s).value());
    EXPECT_FALSE(reads_as_japanese("识别屏幕上的文字"));
    EXPECT_TRUE(reads_as_japanese("通知をオンにする"));
}

}  // namespace
}  // namespace vexo::recognition
