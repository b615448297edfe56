// Local recognition when the system says no, and when the file changes under the read: the probe
// program runs one step under strace with failed links, writes and process starts, or paused at
// the open or the read of a library image while the test swaps or grows the file; and the system
// Tesseract replaced by a stub in a private mount namespace. Every failure leaves no work folder
// and no child.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "vexo/src/util/read_file.h"
#include "vexo/tests/unit/recognition/ocr_test_files.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexo::ocrtest::TempDir;
using vexo::ocrtest::write_file;
using vexo::ocrtest::write_script;

const fs::path kProbe = fs::path(VEXO_BINARY_DIR) / "vexo" / "tools" / "ocr-probe" / "vexo-ocr-probe";

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The probe's one output line, without its line feed.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
        ::pclose(f);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool have(const char* program) { return run(std::string("command -v ") + program) != ""; }

// Pids of the stubs that started, from the marker files they left ("started.PID").
std::vector<pid_t> started(const fs::path& folder) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("started.")) pids.push_back(std::stoi(name.substr(8)));
    }
    return pids;
}
class OcrFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kProbe)) GTEST_SKIP() << "vexo-ocr-probe not built";
        if (!have("strace")) GTEST_SKIP() << "no strace";
        fs::create_directories(resources.path / "ocr-runtime");
        for (auto name : {"PP-OCRv6_small_det.onnx", "PP-OCRv6_small_rec.onnx", "ppocr_keys_v6_small.txt"})
            write_file(resources.path / "ocr-runtime" / name, "model");
        write_file(work.path / "image.png", "the image");
        write_file(tessdata.path / "eng.traineddata", "x");
        // The runtime answers the link count of a model in its work folder.
        write_script(work.path / "vexo-ocr",
                     ": > " + quote(work.path) + "/started.$$\n"
                     "printf '{\"results\":[{\"text\":\"%s\",\"bbox\":{\"x\":0,\"y\":0,\"height\":1}}]}\\n' "
                     "\"$(stat -c %h PP-OCRv6_small_det.onnx)\"\n");
        // A Tesseract that never reads its input and never writes.
        write_script(work.path / "tesseract", ": > " + quote(work.path) + "/started.$$\nexec sleep 30\n");
    }
    void TearDown() override {
        if (IsSkipped()) return;
        EXPECT_TRUE(fs::is_empty(tmp.path)) << "a work folder or temporary was left behind";
        for (pid_t pid : started(work.path)) EXPECT_TRUE(vexo::ocrtest::process_gone(pid)) << "child " << pid << " outlived the run";
    }
    std::string env() const {
        return "TMPDIR=" + quote(tmp.path) + " TESSDATA_PREFIX=" + quote(tessdata.path) + " ";
    }
    std::string runtime_args() const {
        return "runtime " + quote(work.path / "vexo-ocr") + " " + quote(resources.path) + " " +
               quote(work.path / "image.png");
    }
    std::string tesseract_args() const {
        return "tesseract " + quote(work.path / "tesseract") + " " + quote(work.path / "image.png");
    }

    TempDir resources, work, tmp, tessdata;
};

TEST_F(OcrFaults, FailedSystemCallsOfALocalRecognition) {
    const std::string strace = "strace -qq -o /dev/null ";
    const std::string probe = quote(kProbe) + " ";
    struct Case {
        std::string what, command, expected;
        std::optional<bool> child_starts;  // none: it may be killed before it does anything
    } cases[] = {
        {"no fault", env() + probe + runtime_args(), "ok:2", true},
        {"models on another file system are copied",
         env() + strace + "-e inject=link,linkat:error=EXDEV " + probe + runtime_args(), "ok:1", true},
        {"the image cannot be written",
         env() + strace + "-e inject=write:error=ENOSPC:when=1 " + probe + runtime_args(),
         "error:No space left on device", false},
        {"the runtime cannot be started",
         env() + strace + "-e inject=clone,clone3,fork,vfork:error=EAGAIN " + probe + runtime_args(),
         "error:Resource temporarily unavailable", false},
        // Followed into its threads: the input thread's first write fails, its own first write
        // having gone to an empty one.
        {"Tesseract's input pipe fails",
         env() + strace + "-f -e inject=write:error=EPIPE:when=1 " + probe + "--quiet-first " + tesseract_args(),
         "error:Local OCR pipe failed", std::nullopt},
        {"Tesseract cannot be started",
         env() + strace + "-e inject=clone,clone3,fork,vfork:error=EAGAIN " + probe + tesseract_args(),
         "error:Local OCR could not start system Tesseract. Install the tesseract-ocr package.", false},
        // The child starts (the first clone3), then a pipe thread cannot: its pipe end is closed all
        // the same, the child killed.
        {"Tesseract's input thread cannot be created",
         env() + strace + "-e inject=clone3:error=EAGAIN:when=2 " + probe + "--open-fds " + tesseract_args(),
         "error:Local OCR worker failed", std::nullopt},
        {"Tesseract's output thread cannot be created",
         env() + strace + "-e inject=clone3:error=EAGAIN:when=3 " + probe + "--open-fds " + tesseract_args(),
         "error:Local OCR worker failed", std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& e : fs::directory_iterator(work.path))
            if (e.path().filename().string().starts_with("started.")) fs::remove(e.path());
        EXPECT_EQ(run(c.command), c.expected) << c.what;
        if (c.child_starts) EXPECT_EQ(!started(work.path).empty(), *c.child_starts) << c.what;
        for (pid_t pid : started(work.path)) EXPECT_TRUE(vexo::ocrtest::process_gone(pid)) << c.what << ": child " << pid;
        EXPECT_TRUE(fs::is_empty(tmp.path)) << c.what << ": a work folder or temporary was left behind";
    }
}

// Runs the probe's guarded read paused at the first `syscall` on `file`, calls `meanwhile` once
// strace shows it paused there, and answers the probe's line.
template <class F>
std::string read_paused_at(const fs::path& log, const fs::path& file, const std::string& syscall, F meanwhile) {
    const std::string command = "strace -qq -o " + quote(log) + " -P " + quote(file) + " -e trace=" + syscall +
                                " -e inject=" + syscall + ":delay_enter=1500000:when=1 " + quote(kProbe) +
                                " read " + quote(file);
    std::string answer;
    std::thread probe([&] { answer = run(command); });
    bool paused = false;
    for (int i = 0; i < 400 && !paused; ++i) {
        std::this_thread::sleep_for(10ms);
        paused = vexo::util::read_whole_file(log).value_or(std::string()).find(syscall + "(") != std::string::npos;
    }
    EXPECT_TRUE(paused) << "the probe never reached " << syscall;
    meanwhile();
    probe.join();
    return answer;
}

TEST_F(OcrFaults, ALibraryImageSwappedOrGrownDuringItsRead) {
    const fs::path file = work.path / "shot.png";
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x08\0\0\0\x08\x08\x06\0\0\0\0\0\0\0", 33);
    png += std::string(1000, 'p');
    write_file(file, png);
    EXPECT_EQ(run(quote(kProbe) + " read " + quote(file)), "ok:1033");

    // Replaced by another file of the same size between the check and the open.
    EXPECT_EQ(read_paused_at(work.path / "open.log", file, "openat",
                             [&] {
                                 write_file(work.path / "other.png", png);
                                 fs::rename(work.path / "other.png", file);
                             }),
              "error:The image or text record changed. Try again.");
    // Appended to while it is read.
    EXPECT_EQ(read_paused_at(work.path / "read.log", file, "read",
                             [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }),
              "error:The image or text record changed. Try again.");
    // Rewritten in place with the same size and restored times is still another version: its
    // status-change time moved.
    EXPECT_EQ(read_paused_at(work.path / "touch.log", file, "read",
                             [&] {
                                 const auto when = fs::last_write_time(file);
                                 std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).put('q');
                                 fs::last_write_time(file, when);
                             }),
              "error:The image or text record changed. Try again.");
}

TEST_F(OcrFaults, TheSystemTesseractIsTheOneAtItsFixedPath) {
    if (!fs::exists("/usr/bin/tesseract")) GTEST_SKIP() << "no system Tesseract to stand in for";
    const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
    if (run(unshare + " true && echo yes") != "yes") GTEST_SKIP() << "no private mount namespace here";
    write_file(tessdata.path / "chi_sim.traineddata", "x");
    const fs::path stub = work.path / "stub-tesseract";
    write_script(stub, ": > " + quote(work.path) + "/started.$$\ncat >/dev/null\necho \"$*\"\n");
    const std::string before = vexo::util::read_whole_file("/usr/bin/tesseract").value_or(std::string());
    // Without a runtime beside the probe, local recognition falls back to /usr/bin/tesseract.
    const std::string answer = run(env() + unshare + " sh -c \"mount --bind " + quote(stub) +
                                   " /usr/bin/tesseract && exec " + quote(kProbe) + " local " +
                                   quote(work.path / "image.png") + "\"");
    EXPECT_EQ(answer, "ok:stdin stdout --tessdata-dir " + tessdata.path.string() + " -l eng+chi_sim --psm 11");
    EXPECT_EQ(started(work.path).size(), 1u);
    EXPECT_EQ(vexo::util::read_whole_file("/usr/bin/tesseract").value_or(std::string()), before)
        << "the stub stays inside its namespace";
}

}  // namespace
