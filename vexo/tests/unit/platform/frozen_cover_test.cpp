// The frozen picture's cover, as another X client sees the screen: shown at the frozen display's
// place, dimmed as the overlay's page dims it, above a window that is there already, and gone again
// once taken away; the pointer and the keyboard it holds from before the picture is there.
#include "vexo/src/platform/frozen_cover.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <atomic>

#include "vexo/tests/unit/library/harness.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace vexo::test {
namespace {

template <class F>
bool wait_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The screen's pixel at (x, y) as "#RRGGBB".
std::string screen_pixel(int x, int y) {
    const std::string command =
        "import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    // After the header comment: "0,0: (150,75,30)  #964B1E  srgb(...)".
    auto at = out.find("  #");
    return at == std::string::npos ? out : out.substr(at + 2, 7);
}

// A 64 x 48 picture: its left half one colour, its right half another.
platform::FrozenCapture two_halves(double x, double y) {
    auto rows = std::make_shared<platform::RgbaImage>();
    rows->width = 64, rows->height = 48;
    for (std::uint32_t row = 0; row < rows->height; ++row)
        for (std::uint32_t col = 0; col < rows->width; ++col) {
            const bool left = col < 32;
            for (std::uint8_t c : {left ? 200 : 8, left ? 100 : 252, left ? 40 : 128, 255}) rows->pixels.push_back(c);
        }
    platform::FrozenCapture frozen;
    frozen.pixels = rows;
    frozen.pixel_width = 64, frozen.pixel_height = 48;
    frozen.device_x = x, frozen.device_y = y;
    return frozen;
}

TEST(FrozenCover, ShowsTheFrozenPictureDimmedAboveEverythingUntilTakenAway) {
    TempDir dir;
    ASSERT_EQ(std::system("xsetroot -solid '#3366cc'"), 0);
    // A window of another program lies where the cover goes.
    const std::string other = (dir.path / "other.png").string();
    ASSERT_EQ(std::system(("convert -size 200x200 xc:'#00ff00' '" + other + "'").c_str()), 0);
    struct Viewer {
        pid_t pid = 0;
        ~Viewer() {
            if (pid <= 0) return;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } viewer;
    const char* argv[] = {"display", "-title", "other", "-geometry", "+50+40", other.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&viewer.pid, "display", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_TRUE(wait_until([] { return screen_pixel(100, 100) == "#00FF00"; })) << screen_pixel(100, 100);

    auto picture = platform::cover_picture(two_halves(90, 80), platform::kCoverDimming);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->x, 90);
    EXPECT_EQ(picture->y, 80);
    auto cover = platform::FrozenCover::take_input(nullptr);
    ASSERT_TRUE(cover);
    ASSERT_TRUE(cover->show(*picture));
    // Three quarters of each channel, as rgba(0, 0, 0, 0.25) drawn over the picture leaves it.
    EXPECT_TRUE(wait_until([] { return screen_pixel(100, 100) == "#964B1E"; })) << screen_pixel(100, 100);
    EXPECT_EQ(screen_pixel(150, 127), "#06BD60");
    EXPECT_EQ(screen_pixel(89, 100), "#00FF00") << "the cover reaches past its place";

    cover.reset();
    EXPECT_TRUE(wait_until([] { return screen_pixel(100, 100) == "#00FF00"; })) << screen_pixel(100, 100);
}

// Whether another client could take the pointer and the keyboard now (it lets go at once).
struct Grabs {
    bool pointer = false, keyboard = false;
};
Grabs free_grabs() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    const ::Window root = DefaultRootWindow(display);
    Grabs free;
    free.pointer = XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                CurrentTime) == GrabSuccess;
    free.keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XCloseDisplay(display);  // ends both
    return free;
}

// A press is kept for the overlay from the moment the input is taken, before the picture is shown
// too, from the picture's corner, held until let go; the wheel's steps and the middle button are
// no press; a later press replaces it. Let go of, the input is another's and the picture is gone.
TEST(FrozenCover, HoldsTheInputAndNotesThePressMadeOnIt) {
    std::atomic<int> cancels = 0;
    auto cover = platform::FrozenCover::take_input([&] { ++cancels; });
    ASSERT_TRUE(cover);
    EXPECT_FALSE(cover->shown());
    ASSERT_TRUE(wait_until([] { auto g = free_grabs(); return !g.pointer && !g.keyboard; }));
    EXPECT_FALSE(cover->input().press);
    ASSERT_EQ(std::system("xdotool mousemove 100 90 click 4 click 2 mousedown 1"), 0);
    ASSERT_TRUE(wait_until([&] { return cover->input().press.has_value(); }));
    auto picture = platform::cover_picture(two_halves(90, 80), platform::kCoverDimming);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(cover->show(*picture));
    auto pressed = *cover->input().press;
    EXPECT_EQ(pressed.x, 10);
    EXPECT_EQ(pressed.y, 10);
    EXPECT_NE(pressed.time, 0u);
    EXPECT_TRUE(pressed.held);
    ASSERT_EQ(std::system("xdotool mousemove 130 120 mouseup 1"), 0);
    ASSERT_TRUE(wait_until([&] { return !cover->input().press->held; }));
    EXPECT_EQ(cover->input().press->released_x, 40);
    EXPECT_EQ(cover->input().press->released_y, 40);
    ASSERT_EQ(std::system("xdotool mousemove 95 85 mousedown 1 key a"), 0);
    ASSERT_TRUE(wait_until([&] { return cover->input().press->held; }));
    EXPECT_EQ(cover->input().press->x, 5);
    const auto handed = cover->release_input();
    ASSERT_TRUE(handed.press);
    EXPECT_TRUE(handed.press->held);
    EXPECT_FALSE(handed.cancelled);
    auto free = free_grabs();
    EXPECT_TRUE(free.pointer && free.keyboard) << "the cover let go of the input";
    EXPECT_NE(screen_pixel(100, 100), "#964B1E") << "the picture went before the grabs, so no press lands on it";
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    EXPECT_EQ(cancels, 0);
}

// A right-click or Escape, before the picture is shown or over it, cancels at once: the picture
// and both grabs go, and the cover says so on its own.
TEST(FrozenCover, ARightClickOrEscapeCancels) {
    struct Case {
        const char* name;
        const char* input;
        bool shown;
    };
    for (const Case& c : {Case{"right-click before the picture", "xdotool mousemove 100 90 click 3", false},
                          Case{"right-click on the picture", "xdotool mousemove 100 90 click 3", true},
                          Case{"Escape on the picture", "xdotool key Escape", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system("xsetroot -solid '#3366cc'"), 0);
        std::atomic<int> cancels = 0;
        auto cover = platform::FrozenCover::take_input([&] { ++cancels; });
        ASSERT_TRUE(cover);
        ASSERT_TRUE(wait_until([] { auto g = free_grabs(); return !g.pointer && !g.keyboard; }));
        auto picture = platform::cover_picture(two_halves(90, 80), platform::kCoverDimming);
        if (c.shown) {
            ASSERT_TRUE(cover->show(*picture));
            ASSERT_EQ(screen_pixel(100, 100), "#964B1E");
        }
        ASSERT_EQ(std::system(c.input), 0);
        ASSERT_TRUE(wait_until([&] { return cancels == 1; }));
        EXPECT_TRUE(cover->input().cancelled);
        EXPECT_EQ(screen_pixel(100, 100), "#3366CC") << "the picture went";
        auto free = free_grabs();
        EXPECT_TRUE(free.pointer && free.keyboard) << "the input is the user's again";
        EXPECT_FALSE(cover->show(*picture)) << "a cancelled cover shows nothing more";
        EXPECT_TRUE(cover->release_input().cancelled);
        EXPECT_EQ(cancels, 1);
    }
}

TEST(FrozenCover, NoCoverWithoutTheFrozenRows) {
    platform::FrozenCapture frozen;  // Wayland delivers a file, no rows
    EXPECT_FALSE(platform::cover_picture(frozen, platform::kCoverDimming));
}

}  // namespace
}  // namespace vexo::test
