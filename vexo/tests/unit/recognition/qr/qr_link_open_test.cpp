// The opener against fake "xdg-open" scripts put first on PATH.
#include "vexo/src/recognition/qr_link_open.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "vexo/tests/unit/recognition/qr/qr_fixtures.h"

namespace vexo::recognition {
namespace {

using namespace std::chrono_literals;

TEST(LinkOpener, PassesTheLinkAsItsOnlyArgumentAndReportsTheExitStatus) {
    qrtest::FakeXdgOpen opener;
    // Written out instead of using record_arguments() because this opener also prints on both
    // output streams.
    opener.script("for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + (opener.dir / "argv").string() +
                  "'; done; echo noise; echo noise >&2; exit 0");
    // A shell would split this at the space and run the rest. One pair of brackets around the
    // unchanged text proves it arrived as a single argument.
    const std::string link = "https://example.com/a b;$(touch x)|`y`";
    EXPECT_TRUE(open_link_with_xdg_open(link).ok());
    EXPECT_EQ(opener.recorded(), "[" + link + "]");

    opener.script("exit 1");
    EXPECT_EQ(open_link_with_xdg_open("https://example.com/").error(), kQrOpenFailed);
    // Death by signal leaves no exit status, and must still count as a failure.
    opener.script("kill -9 $$");
    EXPECT_EQ(open_link_with_xdg_open("https://example.com/").error(), kQrOpenFailed);
    // With the script gone and PATH cut down to its folder, there is no opener left to start.
    std::filesystem::remove(opener.dir / "xdg-open");
    opener.only_on_path();
    EXPECT_EQ(open_link_with_xdg_open("https://example.com/").error(), kQrOpenFailed);
}

TEST(LinkOpener, AHangingOpenerIsKilledButTheProgramItBecameIsNot) {
    qrtest::FakeXdgOpen opener;
    const std::string pid_file = (opener.dir / "pid").string();
    opener.script("echo $$ > '" + pid_file + "'; while :; do sleep 0.05; done");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_qr_link({"xdg-open", "https://example.com/"}, 300ms).error(), kQrOpenFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    // Must stop the test here: kill() with pid 0 addresses the test's own process group.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the pid exists.
    EXPECT_NE(::kill(pid, 0), 0) << "the opener shell still runs";

    // An opener that replaced itself by another program (the browser) is left running, and is
    // reaped once it ends: a zombie would still answer kill(pid, 0).
    opener.script("echo $$ > '" + pid_file + "'; exec sleep 30");
    // exec keeps the pid, so the file now names `sleep`. The caller still gets the timeout's error
    // although the program lives on.
    EXPECT_EQ(open_qr_link({"xdg-open", "https://example.com/"}, 300ms).error(), kQrOpenFailed);
    std::ifstream(pid_file) >> pid;
    EXPECT_EQ(::kill(pid, 0), 0) << "the launched program was killed";
    ::kill(pid, SIGKILL);
    // The reaping happens outside this thread, so its moment is not known and the test polls for
    // it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(pid, 0), 0) << "the program the opener became was left a zombie";
}

}  // namespace
}  // namespace vexo::recognition
