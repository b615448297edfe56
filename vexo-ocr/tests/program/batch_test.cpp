// `batch` over a folder of rendered images in every collected format plus a corrupt file: each
// output form and destination, and the refusals.
#include <gtest/gtest.h>

#include <regex>

#include "vexo-ocr/tests/program/harness.h"

namespace vexo::ocr::test {
namespace {
namespace fs = std::filesystem;

// Runs the batch command as a child process over one shared folder and compares its streams and
// output files with what was drawn into the images. SetUpTestSuite renders the folder once. The
// Batch tests then only read it, since their counts of seven images rest on its exact contents,
// and they send any output to temporary folders of their own. The last test stands outside the
// fixture and renders a folder of 201 images to bound the child's peak memory.
class Batch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        const std::pair<const char*, const char*> images[] = {
            {"a.png", "Alpha 101"}, {"b.jpg", "Bravo 202"}, {"c.bmp", "Charlie 303"},
            {"d.gif", "Delta 404"}, {"e.webp", "Echo 505"}, {"f.tiff", "Foxtrot 606"},
        };
        for (const auto& [name, text] : images) render_text(*folder_ / name, {text}, kLatinFont, 36);
        // The PNG signature is right and the rest is junk, so the file is picked up as an image
        // and fails only when it is loaded.
        write_file(*folder_ / "broken.png", "\x89PNG\r\n\x1a\n this is not the rest of a PNG");
        // Has to be passed over: the totals below count seven images without it.
        write_file(*folder_ / "notes.txt", "not an image");
        fs::create_directories(*folder_ / "sub");
        // Seen only with -r; the other tests rely on the subfolder being left out.
        render_text(*folder_ / "sub" / "g.png", {"Golf 707"}, kLatinFont, 36);
    }
    static void TearDownTestSuite() {
        // Deleting the TempDir removes the folder from disk, which a plain pointer would not do by
        // itself at exit.
        delete folder_;
        folder_ = nullptr;
    }
    static std::string folder() { return folder_->path().string(); }
    static TempDir* folder_;
};
TempDir* Batch::folder_ = nullptr;

// Sorted by file name, which puts broken.png between b.jpg and c.bmp. Texts have no spaces, to
// match texts_without_spaces; an empty text stands for the image that fails.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"a.png", "Alpha101"}, {"b.jpg", "Bravo202"}, {"broken.png", ""}, {"c.bmp", "Charlie303"},
    {"d.gif", "Delta404"}, {"e.webp", "Echo505"}, {"f.tiff", "Foxtrot606"},
};

// Text after the last newline is dropped and empty lines are kept: "a\n\nb" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST_F(Batch, JsonLinesOnStandardOutputOneRecordPerImageInOrder) {
    // With three loader threads images may finish loading out of turn, yet the records must still
    // come in name order.
    const Outcome r = run({"batch", folder(), "--format", "jsonl", "--loader-threads", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    // At least, not exactly: the statistics follow the records on the same stream. ASSERT stops
    // the test before lines[i] could run past the end.
    ASSERT_GE(lines.size(), kExpected.size());
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        const auto& [name, text] = kExpected[i];
        EXPECT_TRUE(lines[i].starts_with("{\"file\":\"" + folder() + "/" + name + "\",\"results\":[")) << lines[i];
        EXPECT_EQ(texts_without_spaces(lines[i]), text) << name;
        EXPECT_TRUE(std::regex_search(lines[i], std::regex(R"(\],"time_ms":\d+\}$)"))) << lines[i];
    }
    // The +1 skips the newline that ends the last record. If the heading is missing, npos + 1
    // wraps to 0 and the whole output is searched and printed.
    const std::string stats = r.out.substr(r.out.find("\n\n═") + 1);
    // Seven images are six readable ones and broken.png; each readable one holds a single line of
    // text, hence six regions.
    for (const char* text : {"Processing Statistics", "  Total images: 7\n", "  Successful: 6\n", "  Failed: 1\n",
                             "  Text regions found: 6\n", "  Average per image: ", "  Throughput: "})
        EXPECT_NE(stats.find(text), std::string::npos) << text << "\n" << stats;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  Total wall time: [0-9.]+(s|ms)\n\n$)"))) << r.out;
}

TEST_F(Batch, RecursiveJsonToResultsFile) {
    TempDir out;
    // Neither level exists yet, so the program has to create both.
    const std::string target = (out / "deep/er").string();
    const Outcome r = run({"batch", folder(), "-r", "-f", "json", "-o", target, "--loader-threads", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("✓ Results written to: " + target + "/results.json\n"), std::string::npos) << r.out;
    const std::string json = read_file(fs::path(target) / "results.json");
    EXPECT_TRUE(json.starts_with("[\n  {\n    \"file\": \"" + folder() + "/a.png\",\n")) << json;
    EXPECT_TRUE(json.ends_with("\n  }\n]"));
    // A failed image keeps its record, with an empty result list, instead of vanishing from the
    // array.
    EXPECT_NE(json.find("\"file\": \"" + folder() + "/broken.png\",\n    \"results\": [],\n    \"time_ms\": "),
              std::string::npos);
    EXPECT_NE(json.find("\"file\": \"" + folder() + "/sub/g.png\""), std::string::npos);
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n') > 0, true);
}

TEST_F(Batch, TextFilesAndJsonFilesPerImage) {
    TempDir text_out, json_out;
    // No format is given, so this also pins plain text as the default.
    const Outcome t = run({"batch", folder(), "-o", text_out.path().string()});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("✓ Results written to: " + text_out.path().string() + "\n"), std::string::npos);
    // Text output appends .txt to the full name, while the JSON files further down replace the
    // extension: e.webp becomes e.json.
    EXPECT_EQ(read_file(text_out / "d.gif.txt"), "Delta 404\n");
    EXPECT_TRUE(read_file(text_out / "broken.png.txt").starts_with("Error: Failed to load image: ")) << read_file(text_out / "broken.png.txt");
    EXPECT_FALSE(fs::exists(text_out / "notes.txt.txt"));

    const Outcome j = run({"batch", folder(), "-f", "jsonl", "-o", json_out.path().string()});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.out.find("Results written"), std::string::npos);
    const std::string record = read_file(json_out / "e.json");
    EXPECT_TRUE(record.starts_with("{\"file\":\"" + folder() + "/e.webp\"") && record.ends_with("}")) << record;
    // One file per image, broken.png included; a default-constructed directory_iterator is the end
    // of the range.
    EXPECT_EQ(std::distance(fs::directory_iterator(json_out.path()), fs::directory_iterator()), 7);
}

TEST_F(Batch, TextListing) {
    const Outcome r = run({"b", folder(), "--loader-threads", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string rule;
    // The rule character takes several bytes in UTF-8, so the string(count, char) constructor
    // can't repeat it.
    for (int i = 0; i < 60; ++i) rule += "─";
    // The confidence may vary from one build to another, so any whole percentage is accepted.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(rule + "\nFile: a.png\n" + rule + "\n\\[1\\] Alpha 101 \\(\\d+%\\)\n\n")))
        << r.out;
    EXPECT_NE(r.out.find(rule + "\nFile: broken.png\n" + rule + "\nError: Failed to load image: "), std::string::npos);
}

TEST_F(Batch, RefusalsAndEmptyFolders) {
    TempDir empty, cwd;
    write_file(empty / "readme.md", "no images here");
    const Outcome none = run({"batch", empty.path().string(), "-o", (empty / "out").string()}, {.cwd = cwd.path()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "⚠ No images found in: " + empty.path().string() + "\n");
    // The output folder is not created when there is nothing to write.
    EXPECT_FALSE(fs::exists(empty / "out"));

    // An existing file and a missing path get the same message.
    for (const std::string& input : {folder() + "/a.png", folder() + "/missing"}) {
        const Outcome r = run({"batch", input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Input path is not a directory: " + input + "\n");
    }
    // A regular file in the middle of the path makes creating the folder fail with ENOTDIR, which
    // is error 20 on Linux.
    write_file(empty / "taken", "a file where the output folder would go");
    const Outcome blocked = run({"batch", folder(), "-o", (empty / "taken/out").string()});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "Error: Failed to create output directory: " + (empty / "taken/out").string() +
                               "\n\nCaused by:\n    Not a directory (os error 20)\n");

    const Outcome language = run({"batch", folder(), "-l", "korean"});
    EXPECT_EQ(language.status, 1);
    EXPECT_TRUE(language.err.starts_with("Error: Language 'korean' is not officially supported by v6-tiny."));
}

TEST(LongBatch, TwoHundredImagesOfTwoHundredSizesStayWithinItsMemory) {
    // Every image a size of its own with one to nine lines, so every layer meets new input sizes at each
    // one: the prepared kernels of those sizes must not pile up over the batch.
    TempDir folder;
    const char* words[] = {"Invoice", "Total", "Settings", "Export", "Window", "Capture", "Record", "Library"};
    std::string command = "convert -background white -fill black -font '" + std::string(kLatinFont) + "'";
    for (int i = 0; i < 200; ++i) {
        std::string lines;
        // One to nine lines per image. For i = 10 there are two: "Settings 370 Record" and "Export
        // 371 Library".
        for (int j = 0; j <= i % 9; ++j)
            lines += (j ? "\\n" : "") + std::string(words[(i + j) % 8]) + " " + std::to_string(i * 37 % 1000 + j) + " " +
                     words[(i * 3 + j) % 8];
        // Point sizes run from 14 to 36 and borders from 10 to 69. The pair repeats only after 23
        // * 60 = 1380 images, so no two of the 200 share it. Each label is written and then
        // deleted, so one convert process makes them all without holding them all.
        command += " -pointsize " + std::to_string(14 + i % 23) + " label:'" + lines + "' -bordercolor white -border " +
                   std::to_string(10 + i * 7 % 60) + " -write '" + (folder / ("img" + std::to_string(1000 + i) + ".png")).string() +
                   "' +delete";
    }
    // convert needs a final output file; this tiny blank image serves as one and brings the total
    // to 201.
    command += " -size 1x1 xc:white '" + (folder / "last.png").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Outcome r = run({"batch", folder.path().string(), "--format", "jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  Total images: 201\n"), std::string::npos) << r.out.substr(r.out.find("\n\n═") + 1);
    // ru_maxrss is in KiB on Linux, so the limit is 614400 KiB, or 600 MiB.
    EXPECT_LE(r.max_rss_kb, 600L * 1024) << "peak resident memory, KiB";
}

}  // namespace
}  // namespace vexo::ocr::test
