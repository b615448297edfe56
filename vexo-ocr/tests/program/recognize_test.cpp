// `recognize` end to end: rendered images through the built-in networks (with networking off), the
// output forms and destinations, and the refusals that come before any model is touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "vexo-ocr/tests/program/harness.h"

namespace vexo::ocr::test {
namespace {
namespace fs = std::filesystem;

// Runs the `recognize` command through the harness and checks its exit status, standard output and
// standard error. The suite renders three images once into a shared folder, and the tests only
// read them, by the path that `image` gives. Recognised text is compared with the text that was
// rendered, and the reported box with the ink that ImageMagick finds. Tests that write files or
// look for stray model folders make temporary folders of their own, so they do not depend on each
// other's order.
class Recognize : public ::testing::Test {
protected:
    // Runs once before the first test, since rendering is needed only once. The texts drawn here
    // are repeated in the expectations below, so a change to one needs a change to the other.
    static void SetUpTestSuite() {
        images_ = new TempDir;
        render_text(*images_ / "latin.png", {"Invoice Total 1234"}, kLatinFont, 40);
        render_text(*images_ / "chinese.png", {"今天天气很好"}, kChineseFont, 40);
        // White with no text at all, for the case where nothing is found. The status is 0 only if
        // the shell found `convert` and it succeeded.
        ASSERT_EQ(std::system(("convert -size 320x120 xc:white '" + (*images_ / "blank.png").string() + "'").c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete images_;
        images_ = nullptr;
    }
    // Valid only between the suite's set-up and tear-down, because `images_` is null outside them.
    static std::string image(const std::string& name) { return (*images_ / name).string(); }
    static TempDir* images_;
};
TempDir* Recognize::images_ = nullptr;

// The box of the ink in an image, as ImageMagick's trim finds it: x, y, width, height.
std::array<int, 4> ink_box(const std::string& path) {
    TempDir dir;
    // The result goes to a file because `std::system` hands back only a status. The fuzz lets
    // near-white pixels count as background. `%X` and `%Y` print the offset with a sign, such as
    // `+12`, which `%d` in the scan accepts.
    const std::string command = "convert '" + path + "' -fuzz 10% -trim -format '%X %Y %w %h' info: > '" +
                                (dir / "box").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Zeroed first, so a scan that matches nothing leaves an empty box, and the comparison with a
    // real box then gives an overlap of 0.
    std::array<int, 4> box{};
    std::sscanf(read_file(dir / "box").c_str(), "%d %d %d %d", &box[0], &box[1], &box[2], &box[3]);
    return box;
}

// Intersection over union, from 0 for boxes apart to 1 for equal ones. For {0, 0, 10, 10} and {5,
// 0, 10, 10} the shared area is 5 × 10 = 50 and the union 100 + 100 − 50 = 150, which gives 0.33.
double overlap(std::array<int, 4> a, std::array<int, 4> b) {
    const int x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
    const int x1 = std::min(a[0] + a[2], b[0] + b[2]), y1 = std::min(a[1] + a[3], b[1] + b[3]);
    // Each side is clamped on its own: for boxes apart in both directions, two negative sides
    // would otherwise multiply to a positive area.
    const double inter = std::max(0, x1 - x0) * std::max(0, y1 - y0);
    return inter / (a[2] * a[3] + b[2] * b[3] - inter);
}

// Matches the compact record only, with the keys in this order and no spaces, so it does not fit
// the indented `json` form. Without a match the box is all zeros, which cannot pass the overlap
// check.
std::array<int, 4> first_box(const std::string& line) {
    std::smatch m;
    const std::regex pattern(R"("bbox":\{"x":(-?\d+),"y":(-?\d+),"width":(\d+),"height":(\d+)\})");
    if (!std::regex_search(line, m, pattern)) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

TEST_F(Recognize, BuiltInNetworksReadRenderedTextWithNetworkingOff) {
    TempDir cwd;
    struct Case {
        std::string image, language, text;
    };
    const Case cases[] = {{"latin.png", "en", "InvoiceTotal1234"}, {"chinese.png", "zh", "今天天气很好"}};
    for (const Case& c : cases) {
        // The models folder is named but never created, so a success here cannot have come from
        // files in it.
        const Outcome r = run({"recognize", "--language", c.language, "--models-dir", (cwd / "missing").string(),
                           "--format", "jsonl", image(c.image)},
                          {.cwd = cwd.path(), .no_network = true});
        ASSERT_EQ(r.status, 0) << r.err;
        // One image gives one record, and each record ends in exactly one line feed.
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_TRUE(r.out.starts_with("{\"file\":\"" + image(c.image) + "\",\"results\":[{\"text\":\"")) << r.out;
        EXPECT_TRUE(r.out.ends_with("}]}\n")) << r.out;
        EXPECT_EQ(texts_without_spaces(r.out), c.text);
        // The reported box is enlarged and padded around the text, so it is never expected to
        // equal the ink box; more than half in common shows it lies on the right spot.
        EXPECT_GT(overlap(first_box(r.out), ink_box(image(c.image))), 0.5) << r.out;
    }
    // The built-in road looks nothing up: no models folder appears.
    EXPECT_FALSE(fs::exists(cwd / "missing"));
    EXPECT_FALSE(fs::exists(cwd / "models"));
}

// The desktop program's call: its fixed arguments in a work folder of links to the bundled model
// files and to the image, networking off; it reads the first line that begins with "{".
TEST_F(Recognize, DesktopProgramCallInAWorkFolderOfLinks) {
    TempDir work;
    const fs::path runtime = fs::path(VEXO_BINARY_DIR) / "vexo-ocr/ocr-runtime";
    // The links keep the file names of the runtime folder, because `--models-dir .` finds them by
    // name in the work folder.
    for (const char* name : {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt"})
        fs::create_symlink(runtime / name, work / name);
    fs::create_symlink(image("chinese.png"), work / "input.png");
    const Outcome r = run({"recognize", "--det-model", "v6-small", "--models-dir", ".", "--language", "zh", "--format",
                           "jsonl", "input.png"},
                          {.cwd = work.path(), .no_network = true});
    ASSERT_EQ(r.status, 0) << r.err;
    // The record repeats the path as it was given, not the target of the link.
    EXPECT_TRUE(r.out.starts_with("{\"file\":\"input.png\",\"results\":[{\"text\":\"")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(texts_without_spaces(r.out), "今天天气很好");
    EXPECT_EQ(r.err, "");
}

// The desktop program reads each line as soon as it is read, on a descriptor it names: every region
// of the record comes there once, as a record of its own, whatever order the lines were read in. A
// descriptor that is not open, or no number, changes nothing.
TEST_F(Recognize, EarlyLinesComeOnTheNamedDescriptor) {
    TempDir dir;
    // Four lines of text, which is where the lower bound of 4 records further down comes from.
    render_text(dir / "page.png", {"今天天气很好", "我们一起去公园散步", "明天见", "识别屏幕上的文字"}, kChineseFont, 32);
    const std::vector<std::string> args = {"recognize", "--det-model", "v6-small", "--models-dir",
                                           (fs::path(VEXO_BINARY_DIR) / "vexo-ocr/ocr-runtime").string(),
                                           "--language", "zh", "--format", "jsonl", (dir / "page.png").string()};
    // The run without the variable is the reference: naming a descriptor must not change a byte of
    // standard output.
    const Outcome plain = run(args);
    ASSERT_EQ(plain.status, 0) << plain.err;

    // Opened without `O_CLOEXEC`, so that a child process inherits it under the same number.
    const int fd = ::open((dir / "lines").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Rules out both a failed open, which gives −1, and the numbers 0 to 2 of the standard
    // streams.
    ASSERT_GE(fd, 3);
    const Outcome early = run(args, {.env = {{"VEXO_OCR_LINES_FD", std::to_string(fd)}}});
    ::close(fd);
    ASSERT_EQ(early.status, 0) << early.err;
    EXPECT_EQ(early.out, plain.out);
    // One whole region object. The text part stops at the first quote, so this works only for
    // texts without quotes, as the four above are.
    const std::regex region(R"(\{"text":"[^"]*","confidence":[^,]+,"bbox":\{[^}]*\}\})");
    // Sorted, because early lines may come in any order. Duplicates are kept, so a region sent
    // twice would make the lists differ.
    auto regions = [&](const std::string& text) {
        std::vector<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), region), end; it != end; ++it) found.push_back(it->str());
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::string lines = read_file(dir / "lines");
    std::istringstream in(lines);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        EXPECT_TRUE(line.starts_with("{\"file\":\"" + (dir / "page.png").string() + "\",\"results\":[{")) << line;
        EXPECT_EQ(regions(line).size(), 1u) << line;
    }
    // Keeps the next comparison from passing on two empty lists.
    EXPECT_GE(count, 4u);
    EXPECT_EQ(regions(lines), regions(plain.out));

    // Not a number, a number not expected to be open, and standard error, which is open but below
    // 3.
    for (const std::string value : {"x", "1000", "2"}) {
        SCOPED_TRACE(value);
        const Outcome ignored = run(args, {.env = {{"VEXO_OCR_LINES_FD", value}}});
        EXPECT_EQ(ignored.status, 0) << ignored.err;
        EXPECT_EQ(ignored.out, plain.out);
    }
}

TEST_F(Recognize, OutputFormsAndDestinations) {
    const Outcome timed = run({"recognize", "-f", "jsonl", "--timing", image("latin.png")});
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_TRUE(std::regex_search(timed.out, std::regex(R"(\}\],"time_ms":\d+\}\n$)"))) << timed.out;

    // The short command name and a language spelled out, in the default text form. The whole
    // output must match; only the confidence and the time are left open.
    const Outcome text = run({"r", "-l", "english", "--timing", image("latin.png")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(std::regex_match(text.out, std::regex(R"(\[1\] Invoice Total 1234 \(\d+%\)\n\n⏱ OCR completed in [0-9.]+(s|ms)\n)")))
        << text.out;

    const Outcome pretty = run({"recognize", "-f", "json", image("latin.png")});
    EXPECT_TRUE(pretty.out.starts_with("{\n  \"file\": \"" + image("latin.png") + "\",\n  \"results\": [\n    {\n"))
        << pretty.out;

    // An image without text is a success with an empty result list, not an error.
    const Outcome empty_json = run({"recognize", "-f", "jsonl", image("blank.png")});
    EXPECT_EQ(empty_json.status, 0);
    EXPECT_EQ(empty_json.out, "{\"file\":\"" + image("blank.png") + "\",\"results\":[]}\n");
    EXPECT_EQ(run({"recognize", image("blank.png")}).out, "(No text detected)\n");

    TempDir out;
    const Outcome to_file = run({"recognize", "-f", "jsonl", "-o", (out / "r.json").string(), "--timing", "-v",
                             image("latin.png")});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    const std::string written = read_file(out / "r.json");
    EXPECT_TRUE(written.starts_with("{\"file\":") && written.ends_with("}")) << written;  // no final line feed
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);  // no leftovers
    EXPECT_NE(to_file.out.find("✓ Output written to: " + (out / "r.json").string() + "\n"), std::string::npos);
    // With `-o` the record goes to the file alone, so no brace may show up on standard output.
    EXPECT_EQ(to_file.out.find('{'), std::string::npos);

    // Without `-v` there is no line about the written file: standard output starts straight with
    // the blank line and the timing.
    const Outcome text_to_file = run({"recognize", "-o", (out / "r.txt").string(), "--timing", image("latin.png")});
    EXPECT_TRUE(read_file(out / "r.txt").starts_with("[1] Invoice Total 1234 ("));
    EXPECT_TRUE(text_to_file.out.starts_with("\n⏱ OCR completed in ")) << text_to_file.out;

    // The parent folder does not exist, and the failure to write must leave standard output empty.
    const Outcome no_folder = run({"recognize", "-o", (out / "none/r.txt").string(), image("latin.png")});
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.out, "");
    EXPECT_EQ(no_folder.err, "Error: Failed to write output: " + (out / "none/r.txt").string() +
                                 "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST_F(Recognize, VerboseLinesComeBeforeTheRecord) {
    // `v6` is reported as `v6-tiny` and German as the `latin` group, so the expected lines show
    // the resolved choices as well as the given ones.
    const Outcome r = run({"recognize", "-v", "-d", "v6", "-l", "German", "--gpu", "vulkan", "-f", "jsonl", "-t", "2",
                       image("latin.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("ℹ Input: " + image("latin.png") +
                                  "\nℹ Language: German (latin)\nℹ Detection model: v6-tiny\nℹ Precision: Fast\n"
                                  "ℹ Threads: 2\nℹ GPU backend: Vulkan\n\n"
                                  "ℹ Detection model v6-tiny selects matching recognition model v6-tiny\n"
                                  "ℹ Using embedded models for v6-tiny detection and v6-tiny recognition\n✓ Engine loaded in "))
        << r.out;
    // The verbose lines share standard output with the record, so the record starts at the first
    // line that opens with a brace; the 1 steps over the line feed before it.
    const std::string record = r.out.substr(r.out.find("\n{") + 1);
    EXPECT_TRUE(record.starts_with("{\"file\":")) << r.out;
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
}

TEST_F(Recognize, RefusalsComeBeforeAnyModelIsTouched) {
    TempDir cwd, images;
    // Puts a readable image in the folder that is itself passed as input below, so that case is
    // not about an empty folder.
    write_file(images / "photo.png", read_file(image("latin.png")));
    // JPEG bytes under a .png name: the format follows the extension.
    ASSERT_EQ(std::system(("convert '" + image("latin.png") + "' 'jpg:" + (images / "fake.png").string() + "'").c_str()), 0);
    write_file(images / "notes.xyz", "plain text");
    // Never created. A case that names it and still reports a language or model error shows that
    // those are checked before the input file.
    const std::string missing = (images / "missing.png").string();
    struct Case {
        std::vector<std::string> args;
        std::string report;
    };
    // Korean is refused for the v6 models, but with `v5` it passes the language check and gets as
    // far as the missing file. Messages repeat the language as it was typed.
    const Case cases[] = {
        {{"recognize", "-l", "klingon", "-d", "v6-small", missing}, "Error: Unknown language/model: klingon\n"},
        {{"recognize", "-d", "v7", missing}, "Error: Unknown detection model: v7\n"},
        {{"recognize", "-l", "ja", missing}, "Error: Unknown language/model: ja\n"},
        {{"recognize", "-l", "korean", missing},
         "Error: Language 'korean' is not officially supported by v6-tiny. PP-OCRv6 tiny supports Chinese, English, and "
         "the official Latin-script language set. Use v5 script-specific models for non-v6 scripts.\n"},
        {{"recognize", "-l", "Japanese", "-d", "v5", missing}, "Error: Unknown language/model: Japanese\n"},
        {{"recognize", "-l", "Korean", "-d", "v6-medium", missing},
         "Error: Language 'Korean' is not officially supported by v6-medium. PP-OCRv6 small/medium support Chinese, "
         "Traditional Chinese, English, and the official 46 Latin-script languages. Use v5 script-specific "
         "models for Korean, Cyrillic, Arabic, Devanagari, Thai, Greek, Tamil, or Telugu.\n"},
        {{"recognize", "-d", "v5", "-l", "korean", missing}, "Error: Input file not found: " + missing + "\n"},
        {{"recognize", (images / "notes.xyz").string()}, "Error: Failed to open image: " + (images / "notes.xyz").string() + "\n\nCaused by:\n"},
        {{"recognize", (images / "fake.png").string()}, "Error: Failed to open image: " + (images / "fake.png").string() + "\n\nCaused by:\n"},
        {{"recognize", images.path().string()}, "Error: Failed to open image: " + images.path().string() + "\n\nCaused by:\n"},
    };
    for (const Case& c : cases) {
        // The variable is removed so that a setting on the machine running the tests cannot change
        // the outcome.
        const Outcome r = run(c.args, {.cwd = cwd.path(), .unset = {"VEXO_OCR_MODEL_BASE_URL"}});
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, "");
        // Only the start is compared, because the text after "Caused by:" differs with the reason
        // for the failure.
        EXPECT_TRUE(r.err.starts_with(c.report)) << r.err;
    }
    EXPECT_FALSE(fs::exists(cwd / "models"));

    // A parse error is status 2 with nothing on standard output.
    const Outcome wrong = run({"recognize", "--format", "xml", missing});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
}

}  // namespace
}  // namespace vexo::ocr::test
