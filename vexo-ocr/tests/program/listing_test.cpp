// `list` and `info` as a person sees them, exactly; styles follow CLICOLOR_FORCE, NO_COLOR and CLICOLOR.
#include <gtest/gtest.h>

#include "vexo-ocr/tests/program/harness.h"

namespace vexo::ocr::test {
namespace {

// Runs the list and info commands and compares their output with a stored fixture or with text
// spelled out in the test. The expected texts are plain because run() sends output to a file and
// drops CLICOLOR_FORCE from the environment. Only the last test passes style variables, to see
// which of them wins.
std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(VEXO_SOURCE_DIR) / "vexo-ocr/tests/program/fixtures" / name);
}

TEST(Listing, ListPrintsTheModelTable) {
    const Outcome plain = run({"list"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, fixture("list.txt"));
    // The short name ls has to print the same table.
    EXPECT_EQ(run({"ls"}).out, plain.out);

    const Outcome detailed = run({"list", "--detailed"});
    EXPECT_EQ(detailed.status, 0);
    // ASSERT, because substr below would throw if the detailed output were shorter than the plain
    // one.
    ASSERT_TRUE(detailed.out.starts_with(plain.out));
    EXPECT_EQ(detailed.out.substr(plain.out.size()),
              "\nEmbedded Models Status:\n  ✓ Detection: v6-tiny\n  ✓ Recognition: v6-tiny\n\n"
              "To embed models, compile with features:\n"
              "  cmake -S . -B build -DVEXO_OCR_EMBED_V5_DET=ON -DVEXO_OCR_EMBED_CHINESE_REC=ON\n");
}

TEST(Listing, InfoDescribesRecognitionModels) {
    const Outcome chinese = run({"info", "chinese"});
    EXPECT_EQ(chinese.status, 0);
    EXPECT_EQ(chinese.out,
              "\nRecognition Model: chinese\n\n"
              "  Model file: PP-OCRv5_mobile_rec.onnx\n"
              "  Charset file: ppocr_keys_v5.txt\n"
              "  Embedded: No\n\n"
              "  Supported Languages:\n"
              "    • Chinese (Simplified),    • Chinese (Traditional),    • English\n\n");

    // The name is accepted with a capital letter.
    const Outcome english = run({"info", "English"});
    EXPECT_TRUE(english.out.ends_with("  Supported Languages:\n    • English\n\n")) << english.out;

    const Outcome latin = run({"info", "latin"});
    // "Supported Languages:" and its newline are 21 characters, so bullets starts at the first
    // row.
    const std::string bullets = latin.out.substr(latin.out.find("Supported Languages:\n") + 21);
    EXPECT_EQ(std::count(bullets.begin(), bullets.end(), '\n'), 11);  // ten rows and the empty line
    // Five names fill a row; the last row holds the two that remain.
    EXPECT_NE(bullets.find("    • French,    • German,    • Afrikaans,    • Italian,    • Spanish\n"), std::string::npos);
    EXPECT_TRUE(bullets.ends_with("    • Catalan,    • Quechua\n\n"));

    // v6 names are recognition names first.
    const Outcome small = run({"info", "v6-small"});
    EXPECT_NE(small.out.find("Recognition Model: v6-small\n"), std::string::npos);
    EXPECT_NE(small.out.find("  Embedded: No\n"), std::string::npos);
    // The bare v6 stands for v6-tiny, which is built into the program, unlike v6-small above.
    EXPECT_NE(run({"info", "v6"}).out.find("Recognition Model: v6-tiny\n\n  Model file: PP-OCRv6_tiny_rec.onnx\n"
                                           "  Charset file: ppocr_keys_v6_tiny.txt\n  Embedded: Yes\n"),
              std::string::npos);
}

TEST(Listing, InfoDescribesDetectionModelsAndRefusesOthers) {
    const Outcome v5 = run({"info", "v5"});
    EXPECT_EQ(v5.status, 0);
    EXPECT_EQ(v5.out, "\nDetection Model: v5\n\n  Model file: PP-OCRv5_mobile_det.onnx\n  Embedded: No\n"
                      "  Description: PP-OCRv5 detection model - Recommended for most use cases\n\n");
    // Capitals and a space inside a single argument are accepted too.
    EXPECT_NE(run({"info", "V5 FP16"}).out.find("Description: PP-OCRv5 FP16 detection model - Faster inference, lower memory"),
              std::string::npos);

    const Outcome unknown = run({"info", "klingon"});
    EXPECT_EQ(unknown.status, 1);
    // The refusal goes to standard error only, so a script reading standard output gets nothing.
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "Error: Unknown model: klingon. Use 'pelorn-ocr list' to see available models.\n");
    // The trace is appended to the unchanged message. Only the number of its first frame is
    // checked, since the frames themselves depend on the build.
    const Outcome traced = run({"info", "klingon"}, {.env = {{"VEXO_BACKTRACE", "1"}}});
    EXPECT_TRUE(traced.err.starts_with(unknown.err + "\nStack backtrace:\n   0: ")) << traced.err;
}

TEST(Listing, StylesFollowTheEnvironment) {
    // CLICOLOR_FORCE wins over NO_COLOR when both are set.
    const Outcome forced = run({"info", "v6"}, {.env = {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}});
    EXPECT_NE(forced.out.find("\x1b[1;97mRecognition Model:\x1b[0m \x1b[96mv6-tiny\x1b[0m"), std::string::npos)
        << forced.out;
    EXPECT_NE(forced.out.find("\x1b[32mYes\x1b[0m"), std::string::npos);

    // The second value tells whether escape codes are expected. "0" doesn't force styles, and the
    // child writes to a file, so they stay off. Another value such as "yes" forces them, even
    // against CLICOLOR=0.
    const std::pair<std::map<std::string, std::string>, bool> cases[] = {
        {{{"CLICOLOR_FORCE", "0"}}, false},       // not a terminal
        {{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", "1"}}, false},
        {{{"CLICOLOR_FORCE", "yes"}, {"CLICOLOR", "0"}}, true},
    };
    // One escape sequence anywhere in the output is enough to count as styled.
    for (const auto& [env, styled] : cases)
        EXPECT_EQ(run({"list"}, {.env = env}).out.find("\x1b[") != std::string::npos, styled);
}

}  // namespace
}  // namespace vexo::ocr::test
