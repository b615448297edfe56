// The batch pipeline over real files: order, failures, statistics and the image collection rules.
#include "vexo-ocr/engine/pipeline.h"

#include "vexo-ocr/engine/dnn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace quillet;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the batch pipeline and image collection on real files in a temporary folder, and checks the
// statistics on hand-made results. Folder owns the files for one test and removes them when it
// ends, also after a failed ASSERT. The pipeline tests draw their images with ImageMagick, pass
// the paths to an OcrPipeline holding a newly built engine, and compare results by position.
struct Folder {
    // The name depends on the process id alone, so two Folder objects alive at once in a process
    // would share a directory, and the first one destroyed would delete the other's files.
    fs::path dir = fs::temp_directory_path() / ("vexo-ocr-pipeline-" + std::to_string(getpid()));
    Folder() { fs::create_directories(dir); }
    ~Folder() { fs::remove_all(dir); }
    fs::path touch(const fs::path& rel, const std::string& content = "x") const {
        fs::create_directories((dir / rel).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is returned.
        std::ofstream(dir / rel) << content;
        return dir / rel;
    }
};

// Loads the models again on each call, so no two pipelines share an engine object.
OcrEngine engine() {
    fs::path m = VEXO_OCR_MODEL_DIR;
    return OcrEngine::build_with_paths(m / "ch_PP-OCRv4_det_infer.onnx", m / "ch_PP-OCRv4_rec_infer.onnx", m / "ppocr_keys_v1.txt").value();
}

}  // namespace

TEST(CollectImages, FollowsTheNamingAndLinkRules) {
    Folder f;
    f.touch("scan.JPG");
    f.touch("notes.txt");
    // A name that is just a leading dot and letters has no extension under std::filesystem, so
    // this file is not collected as a PNG.
    f.touch(".png");
    f.touch("a.b.Png");
    f.touch("sub/photo.jpeg");
    fs::create_symlink(f.dir / "scan.JPG", f.dir / "link.png");
    auto names = [&](bool recursive) {
        std::vector<std::string> out;
        auto found = collect_images(f.dir, recursive);
        // lexically_relative works on the text of the path. fs::relative would resolve link.png to
        // its target and hide which entry was found.
        for (const auto& p : found.value()) out.push_back(p.lexically_relative(f.dir).string());
        return out;
    };
    // Extensions match in any case and the result is sorted. A link to an image counts in the flat
    // listing but is left out of the recursive one.
    EXPECT_EQ(names(false), (std::vector<std::string>{"a.b.Png", "link.png", "scan.JPG"}));
    EXPECT_EQ(names(true), (std::vector<std::string>{"a.b.Png", "scan.JPG", "sub/photo.jpeg"}));
    // Given a file as the root, the recursive form returns that file, while the flat form fails as
    // a directory listing would.
    EXPECT_EQ(collect_images(f.dir / "scan.JPG", true).value(), (std::vector<fs::path>{f.dir / "scan.JPG"}));
    auto not_folder = collect_images(f.dir / "scan.JPG", false);
    ASSERT_FALSE(not_folder.ok());
    EXPECT_EQ(not_folder.error(), "Not a directory (os error 20)");
}

TEST(Pipeline, KeepsInputOrderAndCarriesFailures) {
    Folder f;
    std::vector<fs::path> paths;
    for (int i = 0; i < 12; ++i) {
        fs::path p = f.dir / ("img" + std::to_string(i) + ".png");
        if (i == 5) {
            // Starts like a PNG but cannot be decoded, so this entry fails in decoding, whereas
            // missing.png fails on opening.
            f.touch(p.filename(), "\x89PNG truncated");
        } else {
            std::string cmd = "convert -size 240x48 xc:white -font DejaVu-Sans -pointsize 22 -fill black -annotate +8+32 'Item " +
                              std::to_string(i) + "' '" + p.string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
        paths.push_back(p);
    }
    paths.push_back(f.dir / "missing.png");
    PipelineConfig config = PipelineConfig::create();
    config.show_progress = false;
    // Four loaders and a queue of two let images finish loading out of order and make loaders
    // wait, which is what puts the index checks below to work.
    config.loader_threads = 4;
    config.queue_capacity = 2;
    OcrPipeline pipeline(engine(), config);
    // An empty batch returns at once with no results and leaves the pipeline usable for the real
    // one.
    EXPECT_TRUE(pipeline.process_batch({}).empty());
    auto results = pipeline.process_batch(paths);
    ASSERT_EQ(results.size(), paths.size());
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].index, i);
        EXPECT_EQ(results[i].path, paths[i]);
        // The result holds the lines as alternative 0 and the error text as alternative 1, so ok()
        // has to be checked before either is read.
        if (i == 5 || i == 12) {
            ASSERT_FALSE(results[i].ok());
            EXPECT_EQ(std::get<1>(results[i].result).rfind("Failed to load image: ", 0), 0u);
        } else {
            ASSERT_TRUE(results[i].ok()) << std::get<1>(results[i].result);
            ASSERT_EQ(std::get<0>(results[i].result).size(), 1u);
            EXPECT_EQ(std::get<0>(results[i].result)[0].text, "Item " + std::to_string(i));
        }
    }
    EXPECT_EQ(std::get<1>(results[12].result), "Failed to load image: No such file or directory (os error 2)");
    PipelineStats s = PipelineStats::from_results(results);
    EXPECT_EQ(s.total_images, 13u);
    EXPECT_EQ(s.failed, 2u);
    // 13 inputs less 2 failures leave 11 images with one line each.
    EXPECT_EQ(s.total_regions, 11u);
}

// Memory bounded in bytes: with every decoded image alone in the queue and the prepared primitives
// dropped after each image, a batch of mixed sizes reads exactly as with the defaults, primitives
// being built again as they are needed.
TEST(Pipeline, ByteBoundsChangeNoResult) {
    Folder f;
    std::vector<fs::path> paths;
    // The first size comes back at position 4, so the tight run also meets a shape it has already
    // handled.
    const std::pair<int, int> sizes[] = {{240, 48}, {620, 90}, {300, 160}, {900, 60}, {240, 48}, {480, 300}};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        fs::path p = f.dir / ("size" + std::to_string(i) + ".png");
        std::string cmd = "convert -size " + std::to_string(sizes[i].first) + "x" + std::to_string(sizes[i].second) +
                          " xc:white -font DejaVu-Sans -pointsize 20 -fill black -annotate +8+32 'Invoice " +
                          std::to_string(1000 + i) + " paid' '" + p.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        paths.push_back(p);
    }
    // The configuration is taken by value, so the change below stays local. Errors go into the
    // text, making a failed image show up as a difference.
    auto texts = [&](PipelineConfig config) {
        config.show_progress = false;
        std::vector<std::string> out;
        for (const auto& r : OcrPipeline(engine(), config).process_batch(paths)) {
            std::string text = r.ok() ? "" : "error: " + std::get<1>(r.result);
            if (r.ok())
                for (const auto& line : std::get<0>(r.result)) text += line.text + "\n";
            out.push_back(text);
        }
        return out;
    };
    PipelineConfig unbounded = PipelineConfig::create();
    unbounded.memory_budget = 0;
    unbounded.queued_image_bytes = 0;
    const auto expected = texts(unbounded);
    // Checks the reference itself, since two runs failing alike would also compare equal. "Invoice
    // 1000 paid\n" has its last wanted character at 16, so 17 are kept; for an empty text npos + 1
    // wraps to 0 and gives "".
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i].substr(0, expected[i].find_last_not_of(" \n") + 1), "Invoice " + std::to_string(1000 + i) + " paid");

    PipelineConfig tight = PipelineConfig::create();
    // One byte is less than any decoded image, so a single image already exceeds the limit and
    // must still get through.
    tight.memory_budget = 1;
    tight.queued_image_bytes = 1;
    tight.loader_threads = 3;
#ifdef VEXO_TEST_HOOKS
    // Read after the reference run, so the difference counts what the tight run builds: more than
    // 12 for 6 images.
    const uint64_t built = quillet::dnn::test_primitives_built();
#endif
    EXPECT_EQ(texts(tight), expected);
#ifdef VEXO_TEST_HOOKS
    // Each image after the first found nothing prepared: more were built than images were read.
    EXPECT_GT(quillet::dnn::test_primitives_built() - built, 2 * paths.size());
#endif
}

TEST(PipelineStats, SummarisesAndFormatsDurations) {
    std::vector<OcrTaskResult> r(3);
    r[0].duration = 1s;
    r[1].duration = 2s;
    r[2].duration = 3s;
    r[2].result = std::string("OCR failed: x");
    // The failed result's time counts too: 1 + 2 + 3 = 6 s, an average of 2 s, and 3 / 6 = 0.50
    // images per second.
    PipelineStats s = PipelineStats::from_results(r);
    EXPECT_EQ(s.total_time, 6s);
    EXPECT_EQ(s.avg_time, 2s);
    EXPECT_EQ(s.min_time, 1s);
    EXPECT_EQ(s.max_time, 3s);
    std::string text = s.render(false);
    EXPECT_NE(text.find("  Throughput: 0.50 images/sec\n"), std::string::npos);
    EXPECT_NE(text.find("  Failed: 1\n"), std::string::npos);
    EXPECT_EQ(PipelineStats::from_results({}).total_images, 0u);
    // The unit is the largest in which the value reaches 1: 123400 µs is under a second, so it
    // prints as 123.4ms. Zero reaches none and falls to ns.
    EXPECT_EQ(format_duration(2500ms), "2.5s");
    EXPECT_EQ(format_duration(123400us), "123.4ms");
    EXPECT_EQ(format_duration(850us), "850µs");
    EXPECT_EQ(format_duration(0ns), "0ns");
}
