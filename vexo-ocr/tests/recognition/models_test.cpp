// CTC decoding, the character table, orientation results, and the real networks on rendered text.
#include "vexo-ocr/engine/det.h"
#include "vexo-ocr/engine/engine.h"
#include "vexo-ocr/engine/mnn_shim.h"
#include "vexo-ocr/engine/ori.h"
#include "vexo-ocr/engine/rec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace quillet;
namespace fs = std::filesystem;

namespace {

// Tests recognition from the bottom up: decode_output, parse_charset and interpret get hand-made
// tensors and byte strings, then the real networks run on text drawn with ImageMagick. The drawing
// tests share one path: a Rendered folder produces a PNG, load_image reads it, a model or engine
// runs, and its output is checked. shared_engine is built once and reused where the default
// configuration will do; tests that change settings build their own model or engine. The model
// files, the convert command and the named fonts must be present at run time.
const fs::path kModels = VEXO_OCR_MODEL_DIR;
// Built from kModels during start-up. Objects in one file are initialised in the order they are
// declared, so kModels has to stay above the paths derived from it.
const fs::path kDet = kModels / "ch_PP-OCRv4_det_infer.onnx";
const fs::path kRec = kModels / "ch_PP-OCRv4_rec_infer.onnx";
const fs::path kCls = kModels / "ch_ppocr_mobile_v2.0_cls_infer.onnx";
const fs::path kKeys = kModels / "ppocr_keys_v1.txt";

// The span borrows the string's memory. Passing a literal creates a temporary string that lives
// until the end of the full expression, so the call can sit inside parse_charset(...), but a span
// stored from it in a variable would dangle.
std::span<const uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A recogniser over the table "a b c ! d" with a network that is never run.
RecModel decoder() {
    // RecModel needs a session to be constructed, and any network that loads will do, since
    // decode_output works on the tensor it is handed.
    auto session = InferenceEngine::from_file(kCls);
    EXPECT_TRUE(session.ok());
    auto table = RecModel::parse_charset(bytes_of("a\nb\nc\n!\nd\n"));
    return RecModel(std::move(session).value(), table.value());
}

// Steps of one-hot-ish rows: best index and its probability, the rest spread below it.
Tensor steps(std::vector<std::pair<size_t, float>> best, size_t classes = 7) {
    // Unnamed classes stay at zero, so a row need not sum to 1 and the named class wins whenever
    // its value is positive. The default of 7 classes fits decoder(): blank, five symbols, space.
    Tensor t = Tensor::zeros({best.size(), classes});
    for (size_t i = 0; i < best.size(); ++i) t.data[i * classes + best[i].first] = best[i].second;
    return t;
}

struct Rendered {
    fs::path dir;
    // The process id keeps test programs running at the same time out of each other's folders.
    // Within one process the name has to differ between objects alive together, because each
    // destructor deletes the whole folder.
    explicit Rendered(const std::string& name) : dir(fs::temp_directory_path() / ("vexo-ocr-test-" + name + std::to_string(getpid()))) {
        fs::create_directories(dir);
    }
    ~Rendered() { fs::remove_all(dir); }
    // The arguments reach the shell as written, so callers must quote their own text and colours;
    // only the output path is quoted here. A failed command is recorded without ending the test,
    // and the path is returned regardless.
    fs::path render(const std::string& name, const std::string& args) const {
        fs::path out = dir / (name + ".png");
        std::string cmd = "convert " + args + " '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

// Drops ASCII spaces so that a comparison depends on the characters read and not on where the
// recogniser saw gaps.
std::string without_spaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

const OcrEngine& shared_engine() {
    // The initialiser runs on the first call. It throws because a gtest ASSERT cannot be used in a
    // lambda that returns a value; after a throw the static stays uninitialised, so the next call
    // tries again.
    static OcrEngine engine = [] {
        auto e = OcrEngine::build_with_paths(kDet, kRec, kKeys);
        if (!e) throw std::runtime_error(e.error().message());
        return std::move(e).value();
    }();
    return engine;
}

}  // namespace

TEST(CtcDecoding, GreedyWithFloors) {
    RecModel rec = decoder();  // indices: 1 a, 2 b, 3 c, 4 !, 5 d, 6 space
    struct Case {
        const char* name;
        Tensor output;
        std::string text;
        float confidence;
    };
    // Index 0 is the blank. In the first case 0,5,5,0,5,1 gives d, a merged repeat, d after the
    // blank, then a: "dda". In the second, 'a' at 0.15 is dropped while '!' at 0.15 is kept, so
    // the confidence is (0.15 + 0.3) / 2 = 0.225. In the fourth, 'a' at 0.2 is dropped but still
    // makes the 'a' at 0.9 a repeat, leaving "c". Index 7 needs 9 classes to exist in the row, as
    // the table ends at 6.
    std::vector<Case> cases{
        {"repeats merge, blanks split", steps({{0, 0.9f}, {5, 0.9f}, {5, 0.9f}, {0, 0.9f}, {5, 0.9f}, {1, 0.9f}}), "dda", 0.9f},
        {"punctuation has a lower floor", steps({{4, 0.15f}, {1, 0.15f}, {2, 0.3f}}), "!b", 0.225f},
        {"mean of kept probabilities", steps({{1, 0.9f}, {2, 0.5f}}), "ab", 0.7f},
        {"a dropped step still counts as previous", steps({{1, 0.2f}, {1, 0.9f}, {3, 0.9f}}), "c", 0.9f},
        {"index beyond the table is skipped", steps({{7, 0.9f}, {2, 0.9f}}, 9), "b", 0.9f},
        {"the space is the last symbol", steps({{1, 0.9f}, {6, 0.9f}, {2, 0.9f}}), "a b", 0.9f},
        {"nothing kept", steps({{0, 0.9f}}), "", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rec.decode_output(c.output);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->text, c.text);
        EXPECT_NEAR(r->confidence, c.confidence, 1e-6);
    }
    // Equal largest values select the later index.
    Tensor tie = Tensor::zeros({1, 7});
    tie.data[1] = tie.data[2] = 0.5f;
    EXPECT_EQ(rec.decode_output(tie)->text, "b");

    // Folds both outcomes into one string; the "text:" prefix keeps a successful empty text
    // distinct from an error.
    auto message = [&](std::vector<size_t> shape) {
        auto r = rec.decode_output(Tensor::zeros(shape));
        return r.ok() ? "text:" + r->text : r.error().message();
    };
    // No time steps is a valid, empty line, whereas steps without classes are an error, since
    // there is no largest value to pick.
    EXPECT_EQ(message({1, 0, 7}), "text:");
    EXPECT_EQ(message({1, 3, 0}), "Postprocessing error: Empty probability slice in CTC decoding");
    EXPECT_EQ(message({1, 1, 3, 7}), "Postprocessing error: Invalid output shape: [1, 1, 3, 7]");
}

TEST(CtcDecoding, FullWidthPunctuationOnlyBetweenCjk) {
    auto session = InferenceEngine::from_file(kCls);
    ASSERT_TRUE(session.ok());
    // indices: 1 v, 2 3, 3 ，, 4 ：, 5 中, 6 文, 7 ？, 8 space
    RecModel rec(std::move(session).value(), RecModel::parse_charset(bytes_of("v\n3\n，\n：\n中\n文\n？\n")).value());
    const auto text = [&](std::vector<size_t> symbols) {
        std::vector<std::pair<size_t, float>> best;
        // A blank follows every symbol, so two equal symbols in a row would be kept as two and not
        // merged.
        for (size_t s : symbols) best.insert(best.end(), {{s, 0.9f}, {0, 0.9f}});
        return rec.decode_output(steps(best, 9))->text;
    };
    // A run of punctuation is judged by the characters outside it. In the last row ， touches 中,
    // yet the run ？， has 3 on its left, so both become ASCII. With 中 and 文 on either side, the
    // same run stays full-width.
    struct Case {
        std::vector<size_t> symbols;
        std::string text;
    } cases[] = {
        {{1, 3, 2, 3, 8, 2}, "v,3, 3"},        // code: ASCII
        {{7, 8, 2, 8, 4}, "? 3 :"},            // no CJK beside them at all
        {{5, 3, 6}, "中，文"},                 // between CJK
        {{5, 6, 7}, "中文？"},                 // the line's end is no Latin neighbour
        {{5, 8, 4, 8, 2}, "中 : 3"},           // CJK on one side only
        {{5, 7, 3, 6}, "中？，文"},            // a run of them between CJK
        {{2, 7, 3, 5}, "3?,中"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.symbols), c.text);
}

TEST(Charset, ParsesSymbolsAndRefusesBadText) {
    auto table = RecModel::parse_charset(bytes_of("a\r\nb\n"));
    ASSERT_TRUE(table.ok());
    // Two symbols become four entries: slot 0 is held for the blank, and a space is appended at
    // the end. This is why file symbols start at index 1 in the decoding tests. The carriage
    // return is stripped along with the line break.
    EXPECT_EQ(*table, (std::vector<char32_t>{U' ', U'a', U'b', U' '}));
    // Both lines are empty once their endings are removed, so no symbol is left to add.
    EXPECT_EQ(RecModel::parse_charset(bytes_of("\n\r\n")).error().message(), "Charset parsing error: Charset too small");
    // The byte 0xFF cannot occur in UTF-8. rfind with position 0 tests for a prefix, which leaves
    // the decoder's own detail after it open.
    EXPECT_EQ(RecModel::parse_charset(bytes_of("a\xff\n")).error().message().rfind("Charset parsing error: UTF-8 decode error: ", 0), 0u);
    auto io = RecModel::from_file(kRec, "/nonexistent/keys.txt", {});
    ASSERT_FALSE(io.ok());
    EXPECT_EQ(io.error().message(), "IO error: No such file or directory (os error 2)");
    auto model = OcrEngine::build_with_paths("/nonexistent/det.onnx", kRec, kKeys);
    EXPECT_EQ(model.error().message(),
              "MNN inference error: Model loading failed: Failed to read model file: No such file or directory (os error 2)");
}

TEST(Orientation, ScoresGeometryAndAngles) {
    auto ori = OriModel::from_file(kCls, {});
    ASSERT_TRUE(ori.ok());
    // The tensor's shape is taken from the number of scores, so the length of the list selects the
    // number of classes.
    auto result = [&](std::vector<float> scores) { return ori->interpret(Tensor{{1, scores.size()}, scores}).value(); };
    // Classes 1 and 2 tie and the later wins, as in CTC decoding. Four classes are quarter turns,
    // so index 2 means 180. The score is a softmax: e^3 / (e^1 + 2e^3 + e^0) = 20.09 / 43.89 =
    // 0.4576.
    OrientationResult r = result({1, 3, 3, 0});
    EXPECT_EQ(r.class_index, 2u);
    EXPECT_EQ(r.angle, 180);
    EXPECT_NEAR(r.score, 0.4576f, 1e-4);
    // With two classes index 1 means 180 degrees; with three, a count that has no angle mapping,
    // the index itself comes back as the angle.
    EXPECT_EQ(result({0, 5}).angle, 180);
    EXPECT_EQ(result({0, 0, 5}).angle, 2);
    EXPECT_EQ(ori->interpret(Tensor{{1, 0}, {}}).error().message(),
              "Postprocessing error: Orientation model output classes is zero");
    EXPECT_EQ(ori->interpret(Tensor{{}, {1}}).error().message(), "Postprocessing error: Orientation model output shape is empty");

    // Without keep_aspect the page is stretched to the full input size, here from 2:1 to a square.
    Image page = ori->prepare(Image::rgb8(1000, 500));
    EXPECT_EQ(page.width, 224u);
    EXPECT_EQ(page.height, 224u);
    ori->keep_aspect = true;
    ori->input_height = 48;
    ori->input_width = 192;
    // Scaling to height 48 gives 448 * 48 / 112 = 192, exactly the width limit. The second image
    // already has height 48 and keeps its width of 12, so a narrow line is not padded out to 192.
    EXPECT_EQ(ori->prepare(Image::rgb8(448, 112)).width, 192u);
    EXPECT_EQ(ori->prepare(Image::rgb8(12, 48)).width, 12u);
    ori->input_width = 0;
    EXPECT_EQ(ori->classify(Image::rgb8(10, 10)).error().message(), "Preprocessing error: Target size must be greater than zero");
}

TEST(Orientation, LineClassifierSeesAnUpsideDownLabel) {
    Rendered r("ori");
    auto upright = load_image(r.render("up", "-size 400x60 xc:white -font DejaVu-Sans -pointsize 32 -fill black -annotate +10+42 'Invoice total 1,234'"));
    auto flipped = load_image(r.render("down", "-size 400x60 xc:white -font DejaVu-Sans -pointsize 32 -fill black -annotate +10+42 'Invoice total 1,234' -rotate 180"));
    ASSERT_TRUE(upright.ok() && flipped.ok());
    auto ori = OriModel::from_file(kCls, {});
    ASSERT_TRUE(ori.ok());
    // The classifier is set up for text lines here: a 48 by 192 input with the aspect kept and its
    // own normalisation, in place of the page defaults.
    ori->keep_aspect = true;
    ori->input_height = 48;
    ori->input_width = 192;
    ori->normalize = NormalizeParams::half();
    EXPECT_EQ(ori->classify(*upright)->angle, 0);
    auto down = ori->classify(*flipped);
    EXPECT_EQ(down->angle, 180);
    // The network already ends in a softmax; the second one maps certainty to e / (1 + e).
    EXPECT_GT(down->score, 0.7f);
}

TEST(Recognition, BatchesInChunksAndKeepsOrder) {
#ifndef VEXO_TEST_HOOKS
    GTEST_SKIP() << "run counters exist in test builds only";
#else
    auto rec = RecModel::from_file(kRec, kKeys, {});
    ASSERT_TRUE(rec.ok());
    Rendered r("batch");
    std::vector<Image> crops;
    for (int i = 0; i < 9; ++i)
        crops.push_back(load_image(r.render("c" + std::to_string(i), "-size 160x40 xc:white -font DejaVu-Sans -pointsize 24 -fill black -annotate +6+30 'line " +
                                                                         std::to_string(i + 1) + "'")).value());
    auto runs_for = [&](size_t n) {
        // The batch takes pointers into crops, which is complete by now; growing the vector while
        // such a list is in use could move the images and leave the pointers dangling.
        std::vector<const Image*> list;
        for (size_t i = 0; i < n; ++i) list.push_back(&crops[i]);
        uint64_t before, after;
        int peak;
        // The counter is cumulative, so runs are measured as the difference around the call. The
        // peak is a required output that goes unused.
        mnnr_test_run_stats(&before, &peak);
        auto results = rec->recognize_batch(list);
        mnnr_test_run_stats(&after, &peak);
        EXPECT_TRUE(results.ok());
        // The drawn numbers start at 1, so a result that landed in the wrong slot shows up as a
        // wrong number.
        for (size_t i = 0; i < results->size(); ++i) EXPECT_EQ(without_spaces((*results)[i].text), "line" + std::to_string(i + 1));
        return after - before;
    };
    EXPECT_EQ(runs_for(0), 0u);
    EXPECT_EQ(runs_for(2), 2u);  // one by one
    EXPECT_EQ(runs_for(3), 1u);  // one batch
    EXPECT_EQ(runs_for(9), 2u);  // eight, then the ninth alone
    rec->batch_enabled = false;
    EXPECT_EQ(runs_for(4), 4u);
#endif
}

TEST(Engine, DefaultsAndEmptyImages) {
    const OcrEngine& e = shared_engine();
    EXPECT_EQ(e.config().det_max_side, 960u);
    EXPECT_EQ(e.config().min_confidence, 0.5f);
    EXPECT_EQ(e.config().rec_batch_size, 8u);
    EXPECT_FALSE(e.has_orientation());
    Image blank = Image::rgb8(300, 120);
    std::fill(blank.data.begin(), blank.data.end(), 255);
    // A page without text is a success with an empty list, not an error.
    auto r = e.recognize(blank);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(e.recognize(Image::rgb8(1, 1)).ok());
}

TEST(Engine, ReadsRenderedScreens) {
    Rendered r("screens");
    struct Case {
        std::string name, args;
        std::vector<std::string> lines;
    };
    // Colours are quoted because an unquoted # at the start of a word begins a shell comment, and
    // the single quotes keep ~ from being expanded. The expected lines are listed from top to
    // bottom, the order recognize must return.
    std::vector<Case> cases{
        {"light sans", "-size 700x120 xc:white -font DejaVu-Sans -pointsize 26 -fill black -annotate +16+48 'Open the settings panel' -annotate +16+96 'Saved 42 files to ~/Pictures'",
         {"Openthesettingspanel", "Saved42filesto~/Pictures"}},
        {"dark mono", "-size 640x80 xc:'#1e1e1e' -font DejaVu-Sans-Mono -pointsize 20 -fill '#d4d4d4' -annotate +12+48 'int main(void) { return 0; }'",
         {"intmain(void){return0;}"}},
        {"small serif", "-size 420x40 xc:white -font DejaVu-Serif -pointsize 14 -fill '#333333' -annotate +8+26 'Last modified yesterday at 10:45'",
         {"Lastmodifiedyesterdayat10:45"}},
        {"chinese", "-size 500x80 xc:white -font Noto-Sans-CJK-SC -pointsize 30 -fill black -annotate +12+52 '文件已保存到桌面'", {"文件已保存到桌面"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named after the first word of the case: "light sans" gives light.png.
        // "chinese" has no space, so find returns npos and substr takes the whole name.
        auto img = load_image(r.render(c.name.substr(0, c.name.find(' ')), c.args));
        ASSERT_TRUE(img.ok()) << img.error();
        auto lines = shared_engine().recognize(*img);
        ASSERT_TRUE(lines.ok()) << lines.error().message();
        // Has to stop the test on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(lines->size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(without_spaces((*lines)[i].text), c.lines[i]);
            EXPECT_GE((*lines)[i].confidence, 0.5f);
            const Rect& box = (*lines)[i].bbox.rect;
            EXPECT_GE(box.left, 0);
            EXPECT_LE(box.left + static_cast<int>(box.width), static_cast<int>(img->width));
        }
    }
}

TEST(Engine, DenseScreenUsesParallelAndBatchedPathsAlike) {
    Rendered r("dense");
    std::string draw;
    std::vector<std::string> expected;
    for (int i = 0; i < 24; ++i) {
        std::string text = "Row " + std::to_string(i + 1) + " status ready build " + std::to_string(1000 + i * 37);
        expected.push_back(without_spaces(text));
        // Two columns of twelve rows: i = 23 lands at x = 40 + 960 = 1000 and y = 60 + 11 * 80 =
        // 940, inside the 1920x1080 page.
        draw += " -annotate +" + std::to_string(40 + (i % 2) * 960) + "+" + std::to_string(60 + (i / 2) * 80) + " '" + text + "'";
    }
    auto img = load_image(r.render("dense", "-size 1920x1080 xc:white -font DejaVu-Sans -pointsize 24 -fill black" + draw));
    ASSERT_TRUE(img.ok());
    auto parallel = shared_engine().recognize(*img);
    ASSERT_TRUE(parallel.ok());
    OcrEngineConfig c;
    c.parallel_recognition = false;
    auto batched_engine = OcrEngine::build_with_paths(kDet, kRec, kKeys, std::nullopt, c);
    ASSERT_TRUE(batched_engine.ok());
    auto batched = batched_engine->recognize(*img);
    ASSERT_TRUE(batched.ok());
    ASSERT_EQ(parallel->size(), batched->size());
    std::vector<std::string> found;
    for (size_t i = 0; i < parallel->size(); ++i) {
        // Detection comes before recognition, so the way lines are recognised must change neither
        // the boxes nor their order.
        EXPECT_EQ((*parallel)[i].bbox.rect, (*batched)[i].bbox.rect);
        found.push_back(without_spaces((*parallel)[i].text));
    }
    size_t matched = 0;
    for (const auto& line : expected) matched += std::count(found.begin(), found.end(), line);
    // Leaves room for two misread lines, as the networks need not be perfect on a dense page.
    EXPECT_GE(matched, 22u) << "of 24 lines";
}

// Lines recognised in parallel, each run alone on a worker, give byte for byte what the same runs give
// one after another on one thread.
TEST(Engine, ParallelLinesEqualSerialRunsByteForByte) {
    Rendered r("serial");
    std::string draw;
    for (int i = 0; i < 12; ++i)
        draw += " -annotate +" + std::to_string(30 + (i % 3) * 40) + "+" + std::to_string(40 + i * 36) + " 'Entry " + std::to_string(i * 7919) +
                (i % 2 ? " saved to ~/Documents" : " 文件已保存") + "'";
    auto img = load_image(r.render("lines", "-size 900x480 xc:white -font Noto-Sans-CJK-SC -pointsize 20 -fill '#202020'" + draw));
    ASSERT_TRUE(img.ok());
    auto parallel = shared_engine().recognize(*img);
    ASSERT_TRUE(parallel.ok());
    // Guards against an empty comparison: without it, two empty lists would count as equal.
    ASSERT_GE(parallel->size(), 10u);

    DetModel det(InferenceEngine::from_file(kDet).value());
    SessionOptions one_thread;
    one_thread.thread_count = 1;
    auto rec = RecModel::from_file(kRec, kKeys, one_thread);
    ASSERT_TRUE(rec.ok());
    auto pairs = det.detect_and_crop(*img);
    ASSERT_TRUE(pairs.ok());
    std::vector<OcrResult_> serial;
    for (const auto& [crop, box] : *pairs) {
        auto line = rec->recognize(crop);
        ASSERT_TRUE(line.ok());
        // Repeats the engine's own filter by hand, with 0.5 being its default min_confidence. A
        // line kept on one side alone would shift all later indices.
        if (!line->text.empty() && line->confidence >= 0.5f) serial.push_back({line->text, box, line->confidence});
    }
    ASSERT_EQ(parallel->size(), serial.size());
    for (size_t i = 0; i < serial.size(); ++i) {
        SCOPED_TRACE(serial[i].text);
        EXPECT_EQ((*parallel)[i].text, serial[i].text);
        // Compares the bits of the floats, so even a difference in the last place fails.
        EXPECT_EQ(std::memcmp(&(*parallel)[i].confidence, &serial[i].confidence, sizeof(float)), 0);
        EXPECT_EQ((*parallel)[i].bbox.rect, serial[i].bbox.rect);
    }
}

TEST(Engine, RotatedLabelIsStraightenedByItsBox) {
    Rendered r("rotated");
    // ImageMagick reads 8x8 as a rotation of the text by 8 degrees. The shared engine has no
    // orientation model, so the correction has to come from the detected box.
    auto img = load_image(r.render("tilted", "-size 600x300 xc:white -font DejaVu-Sans -pointsize 30 -fill black -annotate 8x8+60+100 'Rotated label text'"));
    ASSERT_TRUE(img.ok());
    auto lines = shared_engine().recognize(*img);
    ASSERT_TRUE(lines.ok());
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(without_spaces((*lines)[0].text), "Rotatedlabeltext");
}
