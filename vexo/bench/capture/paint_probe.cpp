// Times what the screen shows, from outside the program: one pixel of the root window read back
// from the X server as fast as it answers.
//
//   paint-probe shortcut X Y KEYS|-- COMMAND...   press KEYS (e.g. ctrl+shift+a) or start COMMAND,
//       then poll (X, Y) until it shows the picture there dimmed; prints "ms black live" where black
//       and live count the samples that were black or another picture before it, then the
//       COMMAND's process id (0 for KEYS), left running.
//   paint-probe input X Y KEYS                    with the pointer over a window at (X, Y), press KEYS
//       and keep nudging the pointer there; prints "dimmed input": the milliseconds until (X, Y)
//       shows the picture dimmed, and until it shows it clear again, the window under the
//       pointer picked out, which only an overlay that takes the pointer's moves draws.
//   paint-probe drag X0 Y0 STEPS DX               press at (X0, Y0), move STEPS times by DX to the
//       right; after each move poll the pixel just left of the new right edge until it turns from
//       dimmed to bright; prints each move's milliseconds, then releases (the row is a quarter down the selection, clear of its handles).
//   paint-probe pen X0 Y0 STEPS DX                with the pen chosen over a selection: press at
//       (X0, Y0), move STEPS times by DX to the right; after each move poll the pixel at the new
//       point until the stroke reaches it; prints each move's milliseconds, then releases.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
    int r = 0, g = 0, b = 0;
    int sum() const { return r + g + b; }
};

Rgb pixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

// The same picture, darkened by a translucent black layer of 15 to 80 percent.
bool dimmed(Rgb now, Rgb original) {
    if (original.sum() < 90 || now.sum() < 12) return false;
    const double k = double(now.sum()) / original.sum();
    if (k < 0.2 || k > 0.85) return false;
    auto near = [k](int a, int b) { return std::abs(a * k - b) <= 10; };
    return near(original.r, now.r) && near(original.g, now.g) && near(original.b, now.b);
}

bool same(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 6; }

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void press_keys(Display* d, const std::string& keys, bool down) {
    std::vector<KeyCode> codes;
    size_t start = 0;
    while (start <= keys.size()) {
        size_t end = keys.find('+', start);
        if (end == std::string::npos) end = keys.size();
        std::string name = keys.substr(start, end - start);
        if (name == "ctrl") name = "Control_L";
        if (name == "shift") name = "Shift_L";
        if (name == "alt") name = "Alt_L";
        codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
        start = end + 1;
    }
    if (down)
        for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    else
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XFlush(d);
}

int shortcut(Display* d, int x, int y, char** trigger) {
    const Rgb original = pixel(d, x, y);
    pid_t child = 0;
    const auto t0 = Clock::now();
    if (std::strcmp(trigger[0], "--") == 0) {
        if (posix_spawnp(&child, trigger[1], nullptr, nullptr, trigger + 1, environ) != 0) return 2;
    } else {
        press_keys(d, trigger[0], true);
        press_keys(d, trigger[0], false);
    }
    int black = 0, live = 0;
    while (ms_since(t0) < 20000) {
        const Rgb now = pixel(d, x, y);
        if (dimmed(now, original)) {
            std::printf("%.1f %d %d %d\n", ms_since(t0), black, live, int(child));
            return 0;
        }
        if (now.sum() < 12) ++black;
        else if (!same(now, original)) ++live;
    }
    std::fprintf(stderr, "paint-probe: no dimmed picture at (%d, %d) within 20 s\n", x, y);
    return 1;
}

int input(Display* d, int x, int y, const char* keys) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    usleep(100000);
    const Rgb original = pixel(d, x, y);
    const auto t0 = Clock::now();
    press_keys(d, keys, true);
    press_keys(d, keys, false);
    double dim_ms = -1;
    int nudge = 0;
    auto last_move = Clock::now();
    while (ms_since(t0) < 20000) {
        if (std::chrono::duration<double, std::milli>(Clock::now() - last_move).count() >= 4) {
            XTestFakeMotionEvent(d, -1, x + (++nudge % 2), y, CurrentTime);
            XFlush(d);
            last_move = Clock::now();
        }
        const Rgb now = pixel(d, x, y);
        if (dim_ms < 0) {
            if (dimmed(now, original)) dim_ms = ms_since(t0);
        } else if (same(now, original)) {
            std::printf("%.1f %.1f\n", dim_ms, ms_since(t0));
            return 0;
        }
    }
    std::fprintf(stderr, "paint-probe: (%d, %d) %s within 20 s\n", x, y, dim_ms < 0 ? "never dimmed" : "never picked out");
    return 1;
}

// Moves the pointer to (x, y) and polls until `shown`; prints the milliseconds it took.
template <class F>
int move_until(Display* d, int x, int y, F shown, const char* failure) {
    const auto t0 = Clock::now();
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    while (!shown()) {
        if (ms_since(t0) > 5000) {
            std::fprintf(stderr, "paint-probe: %s within 5 s\n", failure);
            return 1;
        }
    }
    std::printf("%.1f\n", ms_since(t0));
    usleep(30000);
    return 0;
}

int drag(Display* d, int x0, int y0, int steps, int dx) {
    XTestFakeMotionEvent(d, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    int x = x0, y = y0 + 120;
    // A first move makes the selection; its bright inside is the reference.
    x += 200;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    // The selection is drawn once its inside and the dimming beside it differ.
    const auto shown = Clock::now();
    Rgb bright = pixel(d, x - 4, y0 + 30), dark = pixel(d, x + 40, y0 + 30);
    while (same(bright, dark) && ms_since(shown) < 10000) {
        usleep(20000);
        bright = pixel(d, x - 4, y0 + 30);
        dark = pixel(d, x + 40, y0 + 30);
    }
    usleep(200000);
    bright = pixel(d, x - 4, y0 + 30);
    dark = pixel(d, x + 40, y0 + 30);
    int status = 0;
    for (int i = 0; i < steps && status == 0; ++i) {
        const Rgb before = pixel(d, x + dx - 4, y0 + 30);
        if (!same(before, dark)) {
            std::fprintf(stderr, "paint-probe: the pixel ahead of the edge is not dimmed\n");
            status = 1;
            break;
        }
        x += dx;
        const int edge = x;
        status = move_until(d, x, y, [&] { return same(pixel(d, edge - 4, y0 + 30), bright); }, "the edge did not follow");
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return status;
}

int pen(Display* d, int x0, int y0, int steps, int dx) {
    XTestFakeMotionEvent(d, -1, x0, y0, CurrentTime);
    XFlush(d);
    usleep(100000);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    usleep(200000);
    int x = x0, status = 0;
    for (int i = 0; i < steps && status == 0; ++i) {
        x += dx;
        const Rgb before = pixel(d, x, y0);
        const int at = x;
        status = move_until(d, x, y0, [&] { return !same(pixel(d, at, y0), before); }, "the stroke did not reach its point");
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "paint-probe: no X display\n");
        return 2;
    }
    int status = 2;
    if (argc >= 5 && std::strcmp(argv[1], "shortcut") == 0)
        status = shortcut(d, std::atoi(argv[2]), std::atoi(argv[3]), argv + 4);
    else if (argc == 5 && std::strcmp(argv[1], "input") == 0)
        status = input(d, std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    else if (argc == 6 && std::strcmp(argv[1], "drag") == 0)
        status = drag(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    else if (argc == 6 && std::strcmp(argv[1], "pen") == 0)
        status = pen(d, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    else
        std::fprintf(stderr, "usage: paint-probe shortcut X Y KEYS|-- COMMAND... | input X Y KEYS | drag|pen X0 Y0 STEPS DX\n");
    XCloseDisplay(d);
    return status;
}
