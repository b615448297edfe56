// Missing model files fetched once from the model repository — here a local HTTPS server on 127.0.0.1
// with a certificate of its own — and what stays on disk when fetching fails.
#include <gtest/gtest.h>

#include "vexo-ocr/tests/program/harness.h"

namespace vexo::ocr::test {
namespace {
namespace fs = std::filesystem;

// Runs the recognize command with its model files missing and checks what it asks a local HTTPS
// server for, what it prints and what it leaves on disk. Each test registers replies with the
// server, starts the program with options() and the arguments from recognize(), then compares the
// server's request list and the models folder with what it expects. The request list grows over a
// whole test, so later runs in the same test are judged by how much it grew.
const std::string kPrefix = "/repo/v2.3.1/models/";

// The file name the program asks for, and the local file whose bytes are served under it.
struct ModelFile {
    std::string name;
    fs::path source;
};

// Models of another version are served under the v6 names; the tests compare stored bytes with
// these sources. The order (detection, recognition, charset) matters, because tests pick entries
// by index.
std::vector<ModelFile> v6_small_files() {
    const fs::path models = fs::path(VEXO_BINARY_DIR) / "vexo-ocr/models";
    return {{"PP-OCRv6_small_det.onnx", models / "ch_PP-OCRv4_det_infer.onnx"},
            {"PP-OCRv6_small_rec.onnx", models / "ch_PP-OCRv4_rec_infer.onnx"},
            {"ppocr_keys_v6_small.txt", models / "ppocr_keys_v1.txt"}};
}

// GoogleTest builds a new fixture for each test, so each starts with an empty working folder, a
// new server and no recorded requests.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        render_text(cwd_ / "shot.png", {"Model Download 42"}, kLatinFont, 40);
    }
    RunOptions options() const {
        // The base address ends in a slash, yet the expected paths hold a single one after "repo".
        // SSL_CERT_FILE makes the child trust the server's self-signed certificate.
        return {.cwd = cwd_.path(),
                .env = {{"VEXO_OCR_MODEL_BASE_URL", server_.base_url() + "/repo/"}, {"SSL_CERT_FILE", server_.ca_file()}}};
    }
    std::vector<std::string> recognize(const std::string& models_dir, bool verbose = false) const {
        std::vector<std::string> args = {"recognize", "-d", "v6-small", "-l", "zh", "-f", "jsonl"};
        // Without --models-dir the program falls back to "models" under its working folder, which
        // is cwd_ here.
        if (!models_dir.empty()) args.insert(args.end(), {"--models-dir", models_dir});
        if (verbose) args.push_back("-v");
        args.push_back("shot.png");
        return args;
    }
    TempDir cwd_;
    HttpsServer server_;
};

TEST_F(Download, FetchesMissingFilesOnceIntoTheDefaultFolder) {
    for (const auto& f : v6_small_files()) server_.serve(kPrefix + f.name, {200, read_file(f.source), ""});

    const Outcome first = run(recognize(""), options());
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err,
              "Downloading missing detection model: PP-OCRv6_small_det.onnx\n"
              "Downloading missing recognition model: PP-OCRv6_small_rec.onnx\n"
              "Downloading missing charset file: ppocr_keys_v6_small.txt\n");
    EXPECT_EQ(texts_without_spaces(first.out), "ModelDownload42") << first.out;
    // One request per file, in this order, with no probing requests before them.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{kPrefix + "PP-OCRv6_small_det.onnx",
                                                            kPrefix + "PP-OCRv6_small_rec.onnx",
                                                            kPrefix + "ppocr_keys_v6_small.txt"}));
    for (const auto& f : v6_small_files()) EXPECT_EQ(read_file(cwd_ / "models" / f.name), read_file(f.source)) << f.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_ / "models"), fs::directory_iterator()), 3);  // no leftovers

    // The files are now in place, so the second run must print no download messages and leave the
    // request count at three.
    const Outcome second = run(recognize(""), options());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(Download, FollowsRedirectsAndReportsInVerboseForm) {
    const auto files = v6_small_files();
    // The target is an absolute address outside the repository path, so the program has to follow
    // Location as given.
    server_.serve(kPrefix + files[0].name, {302, "", server_.base_url() + "/elsewhere/det"});
    server_.serve("/elsewhere/det", {200, read_file(files[0].source), ""});
    // The other two are already there, even as an empty file or a folder of that name.
    fs::create_directories(cwd_ / "m" / files[1].name);
    // Being present is enough: neither size nor kind is checked before the download is skipped.
    write_file(cwd_ / "m" / files[2].name, "");
    // A partial file from an earlier run must neither pass for the model nor outlive a successful
    // download.
    write_file(cwd_ / "m" / (files[0].name + ".download"), "leftover of a broken run");

    const Outcome r = run(recognize("m", true), options());
    EXPECT_NE(r.err.find("↓ Downloading detection model: PP-OCRv6_small_det.onnx\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(cwd_ / "m" / files[0].name), read_file(files[0].source));
    EXPECT_FALSE(fs::exists(cwd_ / "m" / (files[0].name + ".download")));
    // Both hops are recorded, and nothing was asked for the two names already present.
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{kPrefix + files[0].name, "/elsewhere/det"}));
    // The engine then refuses the folder standing in for the recognition network.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Failed to create OCR engine: "), std::string::npos) << r.err;
}

TEST_F(Download, RefusedRepliesAreRetriedThreeTimesAndNeverStored) {
    const std::string url = server_.base_url() + kPrefix + "PP-OCRv6_small_det.onnx";
    struct Case {
        HttpsServer::Reply reply;
        std::string last_error;
    };
    // A 200 with no body counts as a failure too, and a 304 without a Location is reported by its
    // status like the 404.
    const Case cases[] = {
        {{404, "no such file", ""}, url + ": status code 404"},
        {{200, "", ""}, url + ": empty response body"},
        {{304, "", ""}, url + ": status code 304"},
    };
    // Requests add up over the cases, so each one is measured from the count before it: 3, 6, then
    // 9.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        // Replaces the reply of the previous case for the same path.
        server_.serve(kPrefix + "PP-OCRv6_small_det.onnx", c.reply);
        const Outcome r = run(recognize("m", true), options());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "ℹ Input: shot.png\nℹ Language: zh (chinese)\nℹ Detection model: v6-small\nℹ Precision: Fast\n"
                         "ℹ Threads: 4\n\nℹ Detection model v6-small selects matching recognition model v6-small\n");
        EXPECT_EQ(r.err, "↓ Downloading detection model: PP-OCRv6_small_det.onnx\n"
                         "! Download attempt 1/3 failed for PP-OCRv6_small_det.onnx\n"
                         "! Download attempt 2/3 failed for PP-OCRv6_small_det.onnx\n"
                         "! Download attempt 3/3 failed for PP-OCRv6_small_det.onnx\n"
                         "Error: Failed to download PP-OCRv6_small_det.onnx from " + url + " after 3 attempts: " +
                             c.last_error + "\n");
        EXPECT_EQ(server_.requests().size(), seen + 3);
        seen = server_.requests().size();
        // The folder was made; nothing was stored in it, and the other files were not asked for.
        EXPECT_TRUE(fs::is_directory(cwd_ / "m"));
        // Also what lets the next case start with the detection model still missing.
        EXPECT_TRUE(fs::is_empty(cwd_ / "m"));
    }
}

TEST_F(Download, NoRepositoryConfiguredRefusesClearly) {
    RunOptions o = options();
    // run() applies unset first and env afterwards, so an entry left in env would bring the
    // variable back. The unset covers one inherited from the test's own environment.
    o.env.erase("VEXO_OCR_MODEL_BASE_URL");
    o.unset = {"VEXO_OCR_MODEL_BASE_URL"};
    const Outcome r = run(recognize(""), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Cannot download missing detection model PP-OCRv6_small_det.onnx: no model repository is "
                     "configured\n\nCaused by:\n    set VEXO_OCR_MODEL_BASE_URL to the repository's base address, or "
                     "place PP-OCRv6_small_det.onnx in models\n");
    EXPECT_TRUE(server_.requests().empty());

    // A v6 recognition model asked for with a v5 detection model comes from the folder, not the program.
    fs::create_directories(cwd_ / "v5");
    // Puts the detection model in place, so that the recognition model is the first file found
    // missing.
    write_file(cwd_ / "v5/PP-OCRv5_mobile_det.onnx", read_file(v6_small_files()[0].source));
    const Outcome file_road = run({"recognize", "-d", "v5", "-l", "v6-tiny", "-m", "v5", "shot.png"}, o);
    EXPECT_EQ(file_road.status, 1);
    EXPECT_TRUE(file_road.err.starts_with("Error: Cannot download missing recognition model PP-OCRv6_tiny_rec.onnx: "))
        << file_road.err;

    // An untrusted certificate is a failed attempt, not a download.
    RunOptions untrusted = options();
    // An empty certificate file leaves nothing to vouch for the server's self-signed certificate,
    // so verification fails in the TLS handshake.
    untrusted.env["SSL_CERT_FILE"] = "/dev/null";
    const Outcome u = run(recognize(""), untrusted);
    EXPECT_EQ(u.status, 1);
    // The last error has to name the address that failed, after the usual three attempts.
    EXPECT_NE(u.err.find("after 3 attempts: " + server_.base_url()), std::string::npos) << u.err;
    EXPECT_FALSE(fs::exists(cwd_ / "models/PP-OCRv6_small_det.onnx"));
}

}  // namespace
}  // namespace vexo::ocr::test
