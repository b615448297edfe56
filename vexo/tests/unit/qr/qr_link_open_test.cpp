// The opener against fake "xdg-open" scripts put first on PATH.
#include "vexo/src/recognition/qr_link_open.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vexo/tests/unit/qr/qr_fixtures.h"

namespace vexo::recognition {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a folder of its own first on PATH, so that a lookup of "xdg-open" finds the script a test
// wrote with script(). The folder's name holds the process id, which keeps test processes running
// side by side apart.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vexo-opener-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        old_path_ = std::getenv("PATH");
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void script(const std::string& body) {
        const auto path = dir_ / "xdg-open";
        // The stream is a temporary, closed at the end of this statement. The script is thus
        // complete, and no longer open for writing, when the opener runs it.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string recorded() {
        std::ifstream in(dir_ / "argv");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
    std::string old_path_;
};

TEST_F(FakeOpener, PassesTheLinkAsItsOnlyArgumentAndReportsTheExitStatus) {
    script("for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + (dir_ / "argv").string() +
           "'; done; echo noise; echo noise >&2; exit 0");
    // A shell would split this link at the space and the semicolon and run the commands in it. One
    // pair of brackets around the whole text shows that it arrived as a single argument,
    // untouched.
    const std::string link = "https://example.com/a b;$(touch x)|`y`";
    EXPECT_TRUE(open_link_with_xdg_open(link).ok());
    EXPECT_EQ(recorded(), "[" + link + "]");

    script("exit 1");
    EXPECT_EQ(open_link_with_xdg_open("https://example.com/").error(), kQrOpenFailed);
    script("kill -9 $$");
    EXPECT_EQ(open_link_with_xdg_open("https://example.com/").error(), kQrOpenFailed);
    // With the script removed and PATH cut down to the empty-handed folder, there is no xdg-open
    // to find, not even the system's.
    fs::remove(dir_ / "xdg-open");
    ::setenv("PATH", dir_.c_str(), 1);
    EXPECT_EQ(open_link_with_xdg_open("https://example.com/").error(), kQrOpenFailed);
}

TEST_F(FakeOpener, AHangingOpenerIsKilledButTheProgramItBecameIsNot) {
    script("echo $$ > '" + (dir_ / "pid").string() + "'; while :; do sleep 0.05; done");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_qr_link({"xdg-open", "https://example.com/"}, 300ms).error(), kQrOpenFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    pid_t pid = 0;
    std::ifstream(dir_ / "pid") >> pid;
    // Rules out a pid file that was never written: kill with pid 0 addresses the test's own
    // process group, so the checks below would mean nothing.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and asks whether the process exists. A zombie still exists, so a
    // failure here means the shell was reaped as well as killed.
    EXPECT_NE(::kill(pid, 0), 0) << "the opener shell still runs";

    // An opener that replaced itself by another program (the browser) is left running.
    script("echo $$ > '" + (dir_ / "pid").string() + "'; exec sleep 5");
    // exec keeps the process id, so the pid written by the shell is now that of sleep. The call
    // still reports a failure at its limit, though the program lives on.
    EXPECT_EQ(open_qr_link({"xdg-open", "https://example.com/"}, 300ms).error(), kQrOpenFailed);
    std::ifstream(dir_ / "pid") >> pid;
    EXPECT_EQ(::kill(pid, 0), 0) << "the launched program was killed";
    ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace vexo::recognition
