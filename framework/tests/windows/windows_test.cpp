// The window API against the real X server: two RandR monitors ("left" 1280x800 at 0,0, primary,
// and "right" 1024x768 at 1280,0) under openbox. What the window manager and other clients see is
// read back with xprop, xwininfo, Xlib and screen grabs, never from the framework's own answers alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/app.h"
#include "framework/base/log.h"
#include "framework/screen.h"
#include "framework/tests/support/page_fixture.h"

// After the rest: Xlib's macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace {

using namespace fixture;
using vexo::fw::Monitor;
using vexo::fw::Position;
using vexo::fw::Rect;
using vexo::fw::WindowOptions;

std::atomic<int> g_monitor_changes{0};
std::atomic<int> g_compositing_changes{0};

std::string run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The X window of a framework window.
unsigned long xid_of(const std::string& label) {
    auto xid = app().run_on_main([label]() -> unsigned long {
        auto window = app().window(label);
        if (!window) return 0;
        auto gtk = window->gtk_window();
        if (!gtk) return 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk.value()));
        return gdk ? gdk_x11_window_get_xid(gdk) : 0;
    });
    return xid.value_or(0);
}

std::string xprop(unsigned long xid, const std::string& property) {
    return run(fmt::format("xprop -id {:#x} {}", xid, property));
}

// xwininfo's absolute position and size of a window: "x,y wxh".
std::string x_geometry(unsigned long xid) {
    std::string info = run(fmt::format("xwininfo -id {:#x}", xid));
    auto field = [&](const std::string& name) {
        auto at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    return fmt::format("{},{} {}x{}", field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                       field("Height:"));
}

// The input (or bounding) shape of a window as the server holds it.
std::vector<Rect> input_shape(unsigned long xid, int kind = ShapeInput) {
    Display* dpy = XOpenDisplay(nullptr);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, xid, kind, &count, &ordering);
    std::vector<Rect> out;
    for (int i = 0; i < count; ++i) out.push_back({double(rects[i].x), double(rects[i].y), double(rects[i].width), double(rects[i].height)});
    if (rects) XFree(rects);
    XCloseDisplay(dpy);
    return out;
}

unsigned long active_window() {
    std::string out = run("xprop -root _NET_ACTIVE_WINDOW");
    auto at = out.find("# 0x");
    return at == std::string::npos ? 0 : std::stoul(out.substr(at + 2), nullptr, 16);
}

// Whether another client could take the keyboard and the pointer now (it lets them go at once).
struct OtherClient {
    bool keyboard = false, pointer = false;
    bool operator==(const OtherClient&) const = default;
};
OtherClient other_client_can_grab() {
    Display* dpy = XOpenDisplay(nullptr);
    ::Window root = DefaultRootWindow(dpy);
    OtherClient out;
    out.keyboard = XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    out.pointer = XGrabPointer(dpy, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    XUngrabKeyboard(dpy, CurrentTime);
    XUngrabPointer(dpy, CurrentTime);
    XCloseDisplay(dpy);
    return out;
}

// What a window manager sends when the user closes a window.
void send_delete_request(unsigned long xid) {
    Display* dpy = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, xid, False, NoEventMask, &event);
    XCloseDisplay(dpy);
}

bool viewable(unsigned long xid) { return contains(run(fmt::format("xwininfo -id {:#x}", xid)), "IsViewable"); }

// The web engine's page processes started by this test program.
std::set<int> web_processes() {
    std::set<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() && state != 'Z')
            out.insert(std::stoi(name));
    }
    return out;
}

std::set<int> minus(const std::set<int>& a, const std::set<int>& b) {
    std::set<int> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// "#RRGGBB" of one pixel of the screen as the user sees it.
std::string screen_pixel(int x, int y) {
    std::string out = run(fmt::format("import -window root -crop 1x1+{}+{} -depth 8 txt:-", x, y));
    auto at = out.find('#', out.find('\n'));  // past the "# ImageMagick pixel enumeration" line
    return at == std::string::npos ? out : out.substr(at, 7);
}

Monitor monitor(std::string name, Rect geometry, Rect work, bool primary) {
    return {std::move(name), geometry, work, 1, primary};
}

std::string describe(const std::vector<Monitor>& all) {
    std::string out;
    for (const auto& m : all)
        out += fmt::format("[{} {},{} {}x{} work {},{} {}x{} scale {} primary {}] ", m.name, m.geometry.x, m.geometry.y,
                           m.geometry.width, m.geometry.height, m.work_area.x, m.work_area.y, m.work_area.width,
                           m.work_area.height, m.scale_factor, m.primary);
    return out;
}

// Holds the page's frames until the test lets them run (window.letFrames()).
const std::string kHoldFrames =
    "const raf = window.requestAnimationFrame.bind(window); const held = []; window.letFrames = () => {"
    " window.requestAnimationFrame = raf; held.splice(0).forEach((f) => raf(f)); };"
    " window.requestAnimationFrame = (f) => { held.push(f); return 1; }; return 0;";

const Rect kLeft{0, 0, 1280, 800};
const Rect kRight{1280, 0, 1024, 768};

TEST(Monitors, ListPointAndPointerFollowTheRandrMonitors) {
    auto all = vexo::fw::monitors(app());
    ASSERT_TRUE(all.ok()) << all.error();
    std::vector<Monitor> expected{monitor("left", kLeft, kLeft, true), monitor("right", kRight, kRight, false)};
    EXPECT_EQ(all.value(), expected) << describe(all.value());
    EXPECT_EQ(vexo::fw::primary_monitor(app()).value().name, "left");

    struct Case {
        Position point;
        std::string monitor;  // "" for none
    } cases[] = {{{0, 0}, "left"}, {{1279, 799}, "left"}, {{1280, 0}, "right"}, {{2303, 767}, "right"}, {{2000, 780}, ""}};
    for (const auto& c : cases) {
        auto at = vexo::fw::monitor_at(app(), c.point);
        ASSERT_TRUE(at.ok());
        EXPECT_EQ(at.value() ? at.value()->name : "", c.monitor) << c.point.x << "," << c.point.y;
    }

    run("xdotool mousemove 1500 300");
    EXPECT_TRUE(wait_until([] { return vexo::fw::pointer_position(app()).value_or(Position{}) == Position{1500, 300}; }));
}

TEST(Monitors, ChangesOfTheListAndTheWorkAreaAreReported) {
    int before = g_monitor_changes;
    run("xrandr --delmonitor right");
    ASSERT_TRUE(wait_until([&] { return g_monitor_changes > before; })) << "no monitors_changed event";
    EXPECT_EQ(vexo::fw::monitors(app()).value().size(), 1u);
    before = g_monitor_changes;
    run("xrandr --setmonitor right 800/211x600/158+1280+0 none");
    ASSERT_TRUE(wait_until([&] { return g_monitor_changes > before; })) << "no monitors_changed event";
    std::vector<Monitor> expected{monitor("left", kLeft, kLeft, true), monitor("right", {1280, 0, 800, 600}, {1280, 0, 800, 600}, false)};
    EXPECT_EQ(vexo::fw::monitors(app()).value(), expected) << describe(vexo::fw::monitors(app()).value());

    // A dock reserving the top 40 pixels shrinks the work area of the primary monitor.
    before = g_monitor_changes;
    TestWindow dock("dock", [](WindowOptions& o) {
        o.type = vexo::fw::WindowType::dock;
        o.x = 0, o.y = 0, o.width = 1280, o.height = 40;
        o.decorations = false;
    });
    unsigned long xid = xid_of("dock");
    EXPECT_TRUE(contains(xprop(xid, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DOCK"));
    run(fmt::format("xprop -id {:#x} -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL 0,0,40,0,0,0,0,0,0,1279,0,0", xid));
    ASSERT_TRUE(wait_until([&] { return g_monitor_changes > before; })) << run("xprop -root _NET_WORKAREA");
    auto all = vexo::fw::monitors(app()).value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].work_area, (Rect{0, 40, 1280, 760})) << describe(all);
    EXPECT_EQ(all[1].work_area, all[1].geometry) << "the desktop's one work area is trusted on the primary monitor only";
    run("xrandr --delmonitor right");
    run("xrandr --setmonitor right 1024/270x768/203+1280+0 none");
}

TEST(Windows, TypeHintsAndTaskbarEntries) {
    struct Case {
        vexo::fw::WindowType type;
        std::string atom;
    } cases[] = {{vexo::fw::WindowType::normal, "_NET_WM_WINDOW_TYPE_NORMAL"},
                 {vexo::fw::WindowType::utility, "_NET_WM_WINDOW_TYPE_UTILITY"},
                 {vexo::fw::WindowType::notification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"}};
    for (const auto& c : cases) {
        TestWindow w("typed", [&](WindowOptions& o) { o.type = c.type; });
        EXPECT_TRUE(contains(xprop(xid_of("typed"), "_NET_WM_WINDOW_TYPE"), c.atom)) << c.atom;
    }

    TestWindow toast("toast", [](WindowOptions& o) { o.skip_taskbar = true; });
    unsigned long xid = xid_of("toast");
    auto state = [&] { return xprop(xid, "_NET_WM_STATE"); };
    EXPECT_TRUE(wait_until([&] { return contains(state(), "_NET_WM_STATE_SKIP_TASKBAR") && contains(state(), "_NET_WM_STATE_SKIP_PAGER"); }))
        << state();
    ASSERT_TRUE(app().window("toast")->set_skip_taskbar(false).ok());
    EXPECT_TRUE(wait_until([&] { return !contains(state(), "SKIP_TASKBAR") && !contains(state(), "SKIP_PAGER"); })) << state();
}

TEST(Windows, FullscreenOnAGivenMonitor) {
    TestWindow overlay("overlay", [](WindowOptions& o) {
        o.decorations = false;
        o.resizable = false;
    });
    auto w = *app().window("overlay");
    unsigned long xid = xid_of("overlay");
    auto fullscreen_on = [&](const std::string& geometry) {
        return wait_until([&] {
            return x_geometry(xid) == geometry && contains(xprop(xid, "_NET_WM_STATE"), "_NET_WM_STATE_FULLSCREEN");
        });
    };

    ASSERT_TRUE(w.set_fullscreen(true, "right").ok());
    EXPECT_TRUE(fullscreen_on("1280,0 1024x768")) << x_geometry(xid);
    EXPECT_TRUE(wait_until([&] { return w.is_fullscreen().value_or(false); }));
    EXPECT_EQ(w.monitor().value().name, "right");

    // From one monitor straight to the other.
    ASSERT_TRUE(w.set_fullscreen(true, "left").ok());
    EXPECT_TRUE(fullscreen_on("0,0 1280x800")) << x_geometry(xid);
    EXPECT_TRUE(wait_until([&] { return w.monitor().value().name == "left"; }));

    auto missing = w.set_fullscreen(true, "middle");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "there is no monitor named \"middle\"");

    ASSERT_TRUE(w.set_fullscreen(false).ok());
    EXPECT_TRUE(wait_until([&] { return !contains(xprop(xid, "_NET_WM_STATE"), "FULLSCREEN"); }));
}

// A window the user cannot resize follows the program's size both ways, as a notice that grew
// for a long text and shrinks for a short one: the server's window and the page's viewport alike.
TEST(Windows, AFixedSizeWindowGrowsAndShrinksToTheProgramsSize) {
    TestWindow notice("notice", [](WindowOptions& o) {
        o.resizable = false;
        o.decorations = false;
        o.transparent = true;
        o.type = vexo::fw::WindowType::notification;
        o.x = 300, o.y = 200, o.width = 360, o.height = 124;
    });
    auto window = *app().window("notice");
    unsigned long xid = xid_of("notice");
    ASSERT_TRUE(wait_until([&] { return viewable(xid); }));
    for (auto [width, height] : {std::pair{360, 224}, {360, 60}, {240, 40}, {360, 124}}) {
        ASSERT_TRUE(window.set_size({double(width), double(height)}).ok());
        const std::string want = fmt::format("300,200 {}x{}", width, height);
        EXPECT_TRUE(wait_until([&] { return x_geometry(xid) == want; })) << "want " << want << ", got " << x_geometry(xid);
        const std::string viewport = fmt::format("\"{}x{}\"", width, height);
        EXPECT_TRUE(wait_until([&] { return eval("notice", "innerWidth + 'x' + innerHeight") == viewport; }))
            << "want " << viewport << ", got " << eval("notice", "innerWidth + 'x' + innerHeight");
        auto size = window.inner_size();
        ASSERT_TRUE(size.ok());
        EXPECT_EQ(size->width, width);
        EXPECT_EQ(size->height, height);
    }
}

TEST(Windows, ShowInactiveLeavesTheFocusWhereItIs) {
    auto main_window = *app().window("main");
    unsigned long main_xid = xid_of("main");
    ASSERT_TRUE(main_window.focus().ok());
    ASSERT_TRUE(wait_until([&] { return active_window() == main_xid; })) << "main never became active";

    TestWindow toast("toast", [](WindowOptions& o) { o.visible = false; });
    unsigned long toast_xid = xid_of("toast");
    // The user is typing in main: a window shown now would take the focus.
    run("xdotool key shift");
    ASSERT_TRUE(app().window("toast")->show_inactive().ok());
    EXPECT_TRUE(wait_until([&] { return contains(run(fmt::format("xwininfo -id {:#x}", toast_xid)), "IsViewable"); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(active_window(), main_xid) << "the toast took the focus";

    // The same window shown plainly does take it: the check above can fail.
    ASSERT_TRUE(app().window("toast")->hide().ok());
    run("xdotool key shift");
    ASSERT_TRUE(app().window("toast")->show().ok());
    EXPECT_TRUE(wait_until([&] { return active_window() == toast_xid; }));
}

// Another client's keyboard grab (a global shortcut's key while it is held) takes GTK's focus for its
// length: the focus loss says so, and a real one does not.
TEST(WindowEvents, AFocusLossForAKeyboardGrabSaysSo) {
    auto main_window = *app().window("main");
    unsigned long main_xid = xid_of("main");
    ASSERT_TRUE(main_window.focus().ok());
    ASSERT_TRUE(wait_until([&] { return active_window() == main_xid && main_window.is_focused().value_or(false); }));
    auto count = [](const std::string& kind) {
        auto all = events_of("main");
        return std::count(all.begin(), all.end(), kind);
    };
    const auto grabbed = count("focused:grabbed"), lost = count("focused:out");

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_EQ(XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(dpy, False);
    EXPECT_TRUE(wait_until([&] { return count("focused:grabbed") == grabbed + 1; })) << "no focus loss for the grab";
    XUngrabKeyboard(dpy, CurrentTime);
    XCloseDisplay(dpy);
    EXPECT_TRUE(wait_until([&] { return main_window.is_focused().value_or(false); })) << "the focus did not come back";
    EXPECT_EQ(count("focused:out"), lost) << "the grab was told as a real focus loss";

    TestWindow other("other");
    ASSERT_TRUE(app().window("other")->focus().ok());
    EXPECT_TRUE(wait_until([&] { return count("focused:out") == lost + 1; })) << "a real focus loss was not told";
    EXPECT_EQ(count("focused:grabbed"), grabbed + 1);
}

TEST(Windows, FocusableCanChangeAtRunTime) {
    TestWindow pin("pin-1", [](WindowOptions& o) { o.focusable = false; });
    auto w = *app().window("pin-1");
    unsigned long xid = xid_of("pin-1");
    EXPECT_TRUE(contains(xprop(xid, "WM_HINTS"), "Client accepts input or input focus: False")) << xprop(xid, "WM_HINTS");
    ASSERT_TRUE(w.set_focusable(true).ok());
    EXPECT_TRUE(wait_until([&] { return contains(xprop(xid, "WM_HINTS"), "Client accepts input or input focus: True"); }));
    ASSERT_TRUE(w.set_focusable(false).ok());
    EXPECT_TRUE(wait_until([&] { return contains(xprop(xid, "WM_HINTS"), "Client accepts input or input focus: False"); }));
}

TEST(Input, ClickThroughFromCreationAndPartialRegions) {
    TestWindow ripple("ripple", [](WindowOptions& o) {
        o.ignore_cursor_events = true;
        o.decorations = false;
        o.width = 300, o.height = 200;
    });
    auto w = *app().window("ripple");
    unsigned long xid = xid_of("ripple");
    EXPECT_TRUE(input_shape(xid).empty()) << "click-through set at creation was lost";

    std::vector<Rect> border{{0, 0, 300, 4}, {0, 196, 300, 4}};
    ASSERT_TRUE(w.set_input_region(border).ok());
    EXPECT_TRUE(wait_until([&] { return input_shape(xid) == border; }));

    ASSERT_TRUE(w.set_ignore_cursor_events(false).ok());
    EXPECT_TRUE(wait_until([&] { return input_shape(xid) == std::vector<Rect>{{0, 0, 300, 200}}; }));
    ASSERT_TRUE(w.set_ignore_cursor_events(true).ok());
    EXPECT_TRUE(wait_until([&] { return input_shape(xid).empty(); }));
}

// Drags a file over the middle of a window as another program would (the XDND protocol) and
// answers whether the window would take the drop.
// Keeps offering the drop until the page takes it or `patience` ends: on a busy machine the page's
// answer to a position can take seconds.
bool accepts_a_dropped_file(unsigned long target, std::chrono::milliseconds patience = 30s) {
    Display* dpy = XOpenDisplay(nullptr);
    ::Window root = DefaultRootWindow(dpy);
    ::Window source = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, target, &attributes);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(source);
        event.xclient.data.l[1] = l1, event.xclient.data.l[2] = l2, event.xclient.data.l[3] = l3, event.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &event);
        XFlush(dpy);
    };
    send("XdndEnter", 5L << 24, long(atom("text/uri-list")), 0, 0);
    bool accepted = false, answered = false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (int round = 0; !accepted && std::chrono::steady_clock::now() < deadline; ++round) {  // the page may answer a later position
        send("XdndPosition", 0, (long(x) << 16) | (y + round % 2), CurrentTime, long(atom("XdndActionCopy")));
        for (int i = 0; i < 10; ++i) {
            while (XPending(dpy)) {
                XEvent reply;
                XNextEvent(dpy, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == atom("XdndStatus")) {
                    answered = true;
                    accepted = reply.xclient.data.l[1] & 1;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    send("XdndLeave", 0, 0, 0, 0);
    XDestroyWindow(dpy, source);
    XCloseDisplay(dpy);
    EXPECT_TRUE(answered) << "the window never answered the drag";
    return accepted;
}

// The Motif hints' functions: what the window manager may offer for the window (window managers
// read the property; openbox keeps its buttons whatever it says, so the property is checked).
long motif_functions(unsigned long xid) {
    std::string out = xprop(xid, "_MOTIF_WM_HINTS");
    long flags = 0, functions = 0;
    auto at = out.find(" = ");
    if (at == std::string::npos || std::sscanf(out.c_str() + at + 3, "%lx, %lx", &flags, &functions) != 2) return -1;
    return flags & 1 ? functions : -1;  // -1: no functions hint, everything allowed
}

TEST(Options, LeaveTheirFunctionsOutOfTheWindowManagersMenu) {
    constexpr long resize = 0x2, move = 0x4, minimize = 0x8, maximize = 0x10, close = 0x20;
    struct Case {
        std::string what;
        void (*adjust)(WindowOptions&);
        long functions;
    } cases[] = {
        {"all", [](WindowOptions&) {}, -1},
        {"not maximizable", [](WindowOptions& o) { o.maximizable = false; }, resize | move | minimize | close},
        {"not minimizable", [](WindowOptions& o) { o.minimizable = false; }, resize | move | maximize | close},
        {"not closable", [](WindowOptions& o) { o.closable = false; }, resize | move | minimize | maximize},
    };
    for (const auto& c : cases) {
        TestWindow w("library", c.adjust);
        EXPECT_EQ(motif_functions(xid_of("library")), c.functions) << c.what;
    }
}

TEST(Options, DragAndDropCanBeTurnedOff) {
    // Both pages would take the drop.
    const std::string wants_drops = "document.addEventListener('dragover', (e) => e.preventDefault()); return 0;";
    {
        TestWindow library("library");
        eval("library", wants_drops);
        EXPECT_TRUE(accepts_a_dropped_file(xid_of("library")));
    }
    TestWindow overlay("overlay", [](WindowOptions& o) { o.drag_drop = false; });
    eval("overlay", wants_drops);
    // A refusal has no moment to wait for: two seconds of offers, after the page has its listener.
    EXPECT_FALSE(accepts_a_dropped_file(xid_of("overlay"), 2s));
}

TEST(Close, AWindowThatIsNotClosableRefusesTheRequest) {
    TestWindow frame("recording-region", [](WindowOptions& o) { o.closable = false; });
    TestWindow viewer("viewer-1");
    send_delete_request(xid_of("recording-region"));
    send_delete_request(xid_of("viewer-1"));
    EXPECT_TRUE(wait_until([] { return saw("viewer-1", "destroyed"); }));
    EXPECT_TRUE(saw("viewer-1", "close_requested"));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(app().window("recording-region").has_value());
    EXPECT_FALSE(saw("recording-region", "close_requested"));
}

// Another client destroying the X window of ours (as `xdotool windowclose` does, past the window
// manager): the program lives on and takes the window as closed. Drawing, moving and resizing it
// meanwhile reach a window that is gone; the first of them in the same turn of the loop as the
// destruction, before the toolkit has heard of it.
TEST(Close, AWindowDestroyedByAnotherClientIsTakenAsClosed) {
    TestWindow viewer("viewer-gone");
    auto w = *app().window("viewer-gone");
    unsigned long xid = xid_of("viewer-gone");
    ASSERT_TRUE(wait_until([&] { return viewable(xid); }));
    ASSERT_TRUE(app().run_on_main([&] {
        Display* other = XOpenDisplay(nullptr);
        XDestroyWindow(other, xid);
        XSync(other, False);
        XCloseDisplay(other);
        (void)w.set_position({200, 150});
        (void)w.set_size({500, 400});
        if (auto gtk = w.gtk_window()) gtk_widget_queue_draw(GTK_WIDGET(gtk.value()));
    }).ok());
    for (int i = 0; i < 20 && app().window("viewer-gone"); ++i) {
        (void)w.set_size({300.0 + 10 * i, 200});
        (void)w.set_position({100.0 + 10 * i, 100});
        (void)eval("viewer-gone", fmt::format("document.body.textContent = 'frame {}'; return 0;", i));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(wait_until([] { return !app().window("viewer-gone"); })) << "the window is still listed";
    auto labels = app().window_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "viewer-gone"), 0);
    std::this_thread::sleep_for(300ms);  // errors of the last requests arrive late
    auto all = events_of("viewer-gone");
    EXPECT_EQ(std::count(all.begin(), all.end(), "destroyed"), 1);
    EXPECT_TRUE(page_ready("main")) << "the program no longer answers";
}

// The toolkit's error traps beside the handler that lets errors about gone resources by.
TEST(XErrors, TheToolkitsTrapsStillGetTheErrorsOfTheirRequests) {
    auto codes = app().run_on_main([] {
        GdkDisplay* display = gdk_display_get_default();
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        ::Window root = DefaultRootWindow(dpy);
        ::Window live = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
        ::Window gone = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(dpy, gone);
        XSync(dpy, False);
        std::vector<int> out;
        gdk_x11_display_error_trap_push(display);
        XMoveWindow(dpy, gone, 1, 1);
        out.push_back(gdk_x11_display_error_trap_pop(display));
        // Nested: the inner trap gets it.
        gdk_x11_display_error_trap_push(display);
        gdk_x11_display_error_trap_push(display);
        XMapWindow(dpy, gone);
        out.push_back(gdk_x11_display_error_trap_pop(display));
        out.push_back(gdk_x11_display_error_trap_pop(display));
        // The error of a request made before the trap, read while the trap is pushed, is not the
        // trap's (and it no longer ends the program).
        XMoveWindow(dpy, gone, 2, 2);
        gdk_x11_display_error_trap_push(display);
        XSync(dpy, False);
        out.push_back(gdk_x11_display_error_trap_pop(display));
        // A trap popped without waiting for its errors still lets them by when they come.
        gdk_x11_display_error_trap_push(display);
        XResizeWindow(dpy, live, 0, 0);                            // BadValue
        XSetInputFocus(dpy, live, RevertToParent, CurrentTime);  // BadMatch: not viewable
        gdk_x11_display_error_trap_pop_ignored(display);
        XSync(dpy, False);
        // And after all these pops, outside any trap.
        XMoveWindow(dpy, gone, 3, 3);
        XDestroyWindow(dpy, live);
        XSync(dpy, False);
        return out;
    });
    ASSERT_TRUE(codes.ok()) << codes.error();
    EXPECT_EQ(codes.value(), (std::vector<int>{BadWindow, BadWindow, 0, 0}));
    EXPECT_TRUE(page_ready("main"));
}

// Which X errors outside the toolkit's traps the program lives through, and what it logs of them
// (once per resource); and a handler another thread sets beside a pushed trap takes only the
// errors of that thread's connection.
TEST(XErrors, OnlyErrorsAboutGoneResourcesAreLetBy) {
    const std::string probe = VEXO_BINARY_DIR "/framework/tools/x-error-probe/vexo-x-error-probe";
    struct Case {
        std::string kind;
        bool lives;
        std::vector<std::string> logged;  // one line each, in order
    } cases[] = {
        {"gone", true, {"error=3 request=12.0", "error=4 request=54.0"}},
        {"picture", true, {".7 resource="}},  // RenderFreePicture
        {"match-gone", true, {"error=8 request=42.0"}},
        {"match-live", false, {}},
        {"value", false, {}},
        {"thread", true, {}},
    };
    for (const auto& c : cases) {
        std::string out = run(fmt::format("VEXO_LOG=warn {} {} 2>&1; echo status=$?", probe, c.kind));
        EXPECT_EQ(contains(out, "alive\nstatus=0"), c.lives) << c.kind << ": " << out;
        if (!c.lives) EXPECT_TRUE(contains(out, "received an X Window System error") && contains(out, "status=1")) << out;
        if (c.kind == "thread") EXPECT_TRUE(contains(out, "thread-errors=1 trap=2\n")) << out;
        std::vector<std::string> lines;
        for (std::size_t at = out.find("ignored an error about a resource"); at != std::string::npos;
             at = out.find("ignored an error about a resource", at + 1))
            lines.push_back(out.substr(at, out.find('\n', at) - at));
        ASSERT_EQ(lines.size(), c.logged.size()) << c.kind << ": " << out;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(contains(lines[i], c.logged[i])) << c.kind << ": " << lines[i];
    }
}

TEST(WindowEvents, ShownHiddenStateAndTheme) {
    TestWindow events("events", [](WindowOptions& o) { o.visible = false; });
    auto w = *app().window("events");
    ASSERT_TRUE(w.show().ok());
    EXPECT_TRUE(wait_until([] { return saw("events", "shown"); }));
    ASSERT_TRUE(w.hide().ok());
    EXPECT_TRUE(wait_until([] { return saw("events", "hidden"); }));
    ASSERT_TRUE(w.show().ok());
    ASSERT_TRUE(w.toggle_maximize().ok());
    EXPECT_TRUE(wait_until([] { return saw("events", "state_changed"); }));
    EXPECT_TRUE(wait_until([&] { return w.state().value_or(vexo::fw::WindowState{}).maximized; }));

    auto set_theme = [](const char* name) {
        ASSERT_TRUE(app().run_on_main([name] { g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr); }).ok());
    };
    set_theme("Adwaita-dark");
    EXPECT_TRUE(wait_until([] { return saw("events", "theme_changed:dark") && saw("main", "theme_changed:dark"); }));
    EXPECT_EQ(w.theme().value_or(vexo::fw::Theme::light), vexo::fw::Theme::dark);
    set_theme("Adwaita");
    EXPECT_TRUE(wait_until([] { return saw("events", "theme_changed:light"); }));
    EXPECT_EQ(w.theme().value_or(vexo::fw::Theme::dark), vexo::fw::Theme::light);
}

TEST(Grabs, HeldUntilReleasedHiddenOrDestroyed) {
    const OtherClient both_free{true, true};
    TestWindow overlay("overlay", [](WindowOptions& o) { o.visible = false; });
    auto w = *app().window("overlay");
    unsigned long xid = xid_of("overlay");
    auto refused = w.grab_input(vexo::fw::InputGrab::keyboard_and_pointer);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the window \"overlay\" is not shown");

    ASSERT_TRUE(w.show().ok());
    ASSERT_TRUE(wait_until([&] { return viewable(xid); }));
    ASSERT_TRUE(w.grab_input(vexo::fw::InputGrab::keyboard_and_pointer).ok());
    EXPECT_EQ(other_client_can_grab(), (OtherClient{false, false}));
    ASSERT_TRUE(w.release_input().ok());
    EXPECT_TRUE(wait_until([] { return other_client_can_grab() == OtherClient{true, true}; }));

    ASSERT_TRUE(w.grab_input(vexo::fw::InputGrab::keyboard).ok());
    EXPECT_EQ(other_client_can_grab(), (OtherClient{false, true}));
    ASSERT_TRUE(w.hide().ok());
    EXPECT_TRUE(wait_until([&] { return other_client_can_grab() == both_free; })) << "hiding kept the grab";

    ASSERT_TRUE(w.show().ok());
    ASSERT_TRUE(wait_until([&] { return viewable(xid); }));
    ASSERT_TRUE(w.grab_input(vexo::fw::InputGrab::pointer).ok());
    EXPECT_EQ(other_client_can_grab(), (OtherClient{true, false}));
    ASSERT_TRUE(w.destroy().ok());
    EXPECT_TRUE(wait_until([&] { return other_client_can_grab() == both_free; })) << "destroying kept the grab";
}

TEST(PageLife, AVisibleWindowAppearsOnceItsPageHasLoaded) {
    ASSERT_TRUE(app().create_window(options_for("countdown")).ok());
    ASSERT_TRUE(wait_until([] { return saw("countdown", "shown"); }));
    auto all = events_of("countdown");
    auto loaded = std::find(all.begin(), all.end(), "page_loaded");
    EXPECT_LT(loaded - all.begin(), std::find(all.begin(), all.end(), "shown") - all.begin()) << "shown before its page";
    EXPECT_TRUE(wait_until([] { return viewable(xid_of("countdown")); }));
    ASSERT_TRUE(app().window("countdown")->destroy().ok());
}

TEST(PageLife, LoadedThenACrashReloadsOnceThenTheWindowGoes) {
    auto before = web_processes();
    auto options = options_for("overlay-crash");
    options.visible = false;
    ASSERT_TRUE(app().create_window(options).ok());
    EXPECT_TRUE(wait_until([] { return saw("overlay-crash", "page_loaded"); }));
    ASSERT_TRUE(wait_until([] { return page_ready("overlay-crash"); }));
    auto w = *app().window("overlay-crash");
    unsigned long xid = xid_of("overlay-crash");
    ASSERT_TRUE(w.show().ok());
    ASSERT_TRUE(wait_until([&] { return viewable(xid); }));
    ASSERT_TRUE(w.grab_input(vexo::fw::InputGrab::keyboard_and_pointer).ok());

    auto first = minus(web_processes(), before);
    ASSERT_FALSE(first.empty()) << "no web process of its own";
    for (int pid : first) kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([] { return saw("overlay-crash", "page_crashed:reload"); }));
    EXPECT_TRUE(wait_until([] { return other_client_can_grab() == OtherClient{true, true}; })) << "the crash kept the grab";
    EXPECT_TRUE(wait_until([] { return page_ready("overlay-crash"); })) << "the page was not reloaded";
    auto loads = events_of("overlay-crash");
    EXPECT_EQ(std::count(loads.begin(), loads.end(), "page_loaded"), 2);

    auto second = minus(minus(web_processes(), before), first);
    ASSERT_FALSE(second.empty()) << "the reload has no web process of its own";
    for (int pid : second) kill(pid, SIGKILL);
    EXPECT_TRUE(wait_until([] { return saw("overlay-crash", "destroyed"); }));
    EXPECT_FALSE(app().window("overlay-crash").has_value());
    auto all = events_of("overlay-crash");
    auto crash = std::find(all.begin(), all.end(), "page_crashed:destroy");
    ASSERT_NE(crash, all.end());
    EXPECT_EQ(all.back(), "destroyed");
}

// A window that joins another's web process starts none of its own, and its page is still its
// own: its label, and the commands it sends answered as from its window. Joining a window that is
// not open is refused. Both pages are drawn without GL, as the program's small windows are, and
// the second is made before the first has loaded.
TEST(PageLife, AWindowJoinsTheWebProcessOfAnother) {
    auto before = web_processes();
    auto first = options_for("first");
    first.width = 300, first.height = 200;
    first.gl_compositing = false;
    auto joined = options_for("joined");
    joined.width = 260, joined.height = 140;
    joined.shares_process_with = "first";
    ASSERT_TRUE(app().create_window(first).ok());
    ASSERT_TRUE(app().create_window(joined).ok());
    ASSERT_TRUE(wait_until([] { return page_ready("first") && page_ready("joined"); }));
    EXPECT_EQ(minus(web_processes(), before).size(), 1u) << "the joined window started a web process";
    const auto size = [](const std::string& label) {
        return eval(label, "await window.call('plugin:window|inner_size', '{}')");
    };
    EXPECT_EQ(eval("joined", "window.__VEXO__.label"), "\"joined\"");
    EXPECT_EQ(size("joined"), R"([200,"{\"width\":260,\"height\":140}"])");
    EXPECT_EQ(size("first"), R"([200,"{\"width\":300,\"height\":200}"])");
    EXPECT_FALSE(saw("first", "page_crashed:reload") || saw("joined", "page_crashed:reload"));

    auto stray = options_for("stray");
    stray.shares_process_with = "absent";
    auto refused = app().create_window(stray);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the window \"absent\" to share a web process with does not exist");
    EXPECT_FALSE(app().window("stray").has_value());
    for (const char* label : {"joined", "first"}) (void)app().window(label)->destroy();
}

// A transparent window over another: with a compositor the window below shows through; without
// one nothing does, until the window is cut to what it draws, so the window below shows and takes
// the clicks elsewhere. A compositor starting and stopping is followed by shape and page alike.
TEST(Transparency, AnRgbaWindowShowsWhatLiesBelowUnderACompositorOrIsCutToWhatItDraws) {
    auto at = [](WindowOptions& o) {
        o.x = 400, o.y = 300, o.width = 300, o.height = 200;
        o.decorations = false;
    };
    TestWindow below("below", at);
    eval("below", "document.documentElement.style.background = 'rgb(0, 200, 0)'; document.body.textContent = ''; return 0;");
    TestWindow above("above", [&](WindowOptions& o) {
        at(o);
        o.transparent = true;
        o.always_on_top = true;
    });
    eval("above", "document.body.innerHTML = '<div style=\"position:fixed;left:0;top:0;width:300px;height:10px;"
                  "background:rgb(200,0,0)\"></div>'; return 0;");
    EXPECT_TRUE(contains(run(fmt::format("xwininfo -id {:#x}", xid_of("above"))), "Depth: 32"));
    EXPECT_TRUE(contains(run(fmt::format("xwininfo -id {:#x}", xid_of("below"))), "Depth: 24"));
    EXPECT_FALSE(vexo::fw::is_compositing(app()).value_or(true));
    // The window is on screen once its strip is; until then the one below shows whatever happens.
    EXPECT_TRUE(wait_until([] { return screen_pixel(550, 304) == "#C80000"; })) << "the window above is drawn";
    EXPECT_NE(screen_pixel(550, 400), "#00C800") << "nothing shows through without a compositor";
    EXPECT_TRUE(wait_until([&] { return eval("above", "document.documentElement.dataset.compositing") == "\"no\""; }));

    auto window = *app().window("above");
    unsigned long xid = xid_of("above");
    ASSERT_TRUE(window.set_drawn_region(std::vector<vexo::fw::RoundedRect>{{{0, 0, 300, 10}, 0}}).ok());
    const std::vector<Rect> strip{{0, 0, 300, 10}}, whole{{0, 0, 300, 200}};
    auto shapes = [&] {
        std::string out;
        for (int kind : {ShapeBounding, ShapeInput})
            for (const Rect& r : input_shape(xid, kind)) out += fmt::format("{}:{},{} {}x{} ", kind, r.x, r.y, r.width, r.height);
        return out;
    };
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == strip && input_shape(xid) == strip; })) << shapes();
    EXPECT_TRUE(wait_until([] { return screen_pixel(550, 400) == "#00C800"; })) << "cut, the window below shows: " << screen_pixel(550, 400);
    EXPECT_EQ(screen_pixel(550, 304), "#C80000") << "the drawn part shows";

    int changes = g_compositing_changes;
    std::string pid = run("xcompmgr >/dev/null 2>&1 & echo $!");
    EXPECT_TRUE(wait_until([&] { return g_compositing_changes > changes && vexo::fw::is_compositing(app()).value_or(false); }));
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole && input_shape(xid) == whole; }));
    EXPECT_TRUE(wait_until([&] { return eval("above", "document.documentElement.dataset.compositing") == "\"yes\""; }));
    EXPECT_TRUE(wait_until([] { return screen_pixel(550, 400) == "#00C800"; })) << screen_pixel(550, 400);
    changes = g_compositing_changes;
    run("kill " + pid);
    EXPECT_TRUE(wait_until([&] { return g_compositing_changes > changes && !vexo::fw::is_compositing(app()).value_or(true); }));
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == strip; })) << "a compositor that stops is followed";
    EXPECT_TRUE(wait_until([&] { return eval("above", "document.documentElement.dataset.compositing") == "\"no\""; }));
    ASSERT_TRUE(window.set_drawn_region(std::nullopt).ok());
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole; }));
}

}  // namespace

TEST(Shape, PixelRegionsOfRoundedRectangles) {
    using vexo::fw::pixel_region;
    using vexo::fw::RoundedRect;
    const std::vector<RoundedRect> square{{{10, 20, 30, 4}, 0}}, empty{{{10, 20, 0, 4}, 3}}, small{{{0, 0, 4, 4}, 2}},
        disc{{{0, 0, 112, 112}, 56}};
    EXPECT_EQ(pixel_region(square), (std::vector<Rect>{{10, 20, 30, 4}}));
    EXPECT_TRUE(pixel_region(empty).empty());
    // A disc of 4 px: corner rows inset by one pixel, the middle whole.
    EXPECT_EQ(pixel_region(small), (std::vector<Rect>{{1, 0, 2, 1}, {1, 3, 2, 1}, {0, 1, 4, 1}, {0, 2, 4, 1}}));
    double area = 0;
    for (const Rect& r : pixel_region(disc)) area += r.width * r.height;
    EXPECT_NEAR(area, 3.14159 * 56 * 56, 112) << "a disc's pixels make its area";
    // Whole pixels only: fractional edges go inwards, and of a 4 px disc the middle four are left.
    EXPECT_EQ(pixel_region({{{10.5, 20.25, 30, 4}, 0}}, true), (std::vector<Rect>{{11, 21, 29, 3}}));
    EXPECT_EQ(pixel_region(small, true), (std::vector<Rect>{{1, 1, 2, 1}, {1, 2, 2, 1}}));
    double inside = 0;
    for (const Rect& r : pixel_region(disc, true)) inside += r.width * r.height;
    EXPECT_LT(inside, 3.14159 * 56 * 56 - 56) << "no pixel crossing the edge";
    EXPECT_GT(inside, 3.14159 * 55 * 55) << "every pixel within a pixel of the edge";
}

// A page drawn by the processor instead of a GL compositor reaches the screen, and its window is
// whole once the page has drawn, as a composited one.
TEST(PageLife, APageDrawnWithoutGlShowsOnTheScreen) {
    TestWindow plain("plain", [](WindowOptions& o) {
        o.x = 100, o.y = 600, o.width = 200, o.height = 100;
        o.decorations = false;
        o.gl_compositing = false;
    });
    eval("plain", "document.documentElement.style.background = 'rgb(0, 0, 200)'; document.body.textContent = ''; return 0;");
    unsigned long xid = xid_of("plain");
    const std::vector<Rect> whole{{0, 0, 200, 100}};
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole; }));
    EXPECT_TRUE(wait_until([] { return screen_pixel(200, 650) == "#0000C8"; })) << screen_pixel(200, 650);
    eval("plain", "document.documentElement.style.background = 'rgb(200, 0, 0)'; return 0;");
    EXPECT_TRUE(wait_until([] { return screen_pixel(200, 650) == "#C80000"; })) << "a change is drawn: " << screen_pixel(200, 650);
}

// A window shown before its page has drawn stays cut to one pixel, letting the pointer through,
// and is whole once the page has drawn.
TEST(PageLife, AShownWindowIsWholeOnlyOnceItsPageHasDrawn) {
    TestWindow busy("busy", [](WindowOptions& o) {
        o.visible = false;
        o.decorations = false;
        o.width = 200, o.height = 100;
    });
    auto window = *app().window("busy");
    unsigned long xid = xid_of("busy");
    const std::vector<Rect> one{{0, 0, 1, 1}}, whole{{0, 0, 200, 100}};
    auto drawn = [] {
        auto all = events_of("busy");
        return std::count(all.begin(), all.end(), "drawn");
    };
    // Shown the first time, and again after a hide: each time it waits for a new frame, and says
    // when it is whole.
    long times = 0;
    for (const char* when : {"first", "again"}) {
        eval("busy", kHoldFrames);
        ASSERT_TRUE(window.show().ok());
        EXPECT_TRUE(wait_until([&] { return viewable(xid); })) << when;
        EXPECT_EQ(input_shape(xid, ShapeBounding), one) << when << ": mapped whole before its page drew";
        EXPECT_TRUE(input_shape(xid).empty()) << when;
        EXPECT_EQ(drawn(), times) << when << ": said drawn before its page drew";
        eval("busy", "window.letFrames(); return 0;");
        EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole && input_shape(xid) == whole; })) << when;
        EXPECT_TRUE(wait_until([&] { return drawn() == times + 1; })) << when;
        ++times;
        ASSERT_TRUE(window.hide().ok());
        EXPECT_TRUE(wait_until([&] { return !viewable(xid); })) << when;
    }
}

// A window framed once drawn is left to the window manager only once its page has drawn: until
// then the window manager knows nothing of it (no frame on the screen), and the activation asked
// for meanwhile is carried out once it manages the window. Each time it is shown.
TEST(PageLife, AWindowFramedOnceDrawnMeetsTheWindowManagerWithItsPage) {
    TestWindow framed("framed", [](WindowOptions& o) {
        o.visible = false;
        o.framed_once_drawn = true;
        o.x = 300, o.y = 200, o.width = 200, o.height = 100;
    });
    auto window = *app().window("framed");
    unsigned long xid = xid_of("framed");
    auto managed = [&] { return contains(run("xprop -root _NET_CLIENT_LIST"), fmt::format("{:#x}", xid)); };
    const std::vector<Rect> whole{{0, 0, 200, 100}};
    for (const char* when : {"first", "again"}) {
        eval("framed", kHoldFrames);
        ASSERT_TRUE(window.show().ok());
        ASSERT_TRUE(window.focus().ok());
        EXPECT_TRUE(wait_until([&] { return viewable(xid); })) << when;
        EXPECT_FALSE(managed()) << when << ": the window manager framed it before its page drew";
        eval("framed", "window.letFrames(); return 0;");
        EXPECT_TRUE(wait_until([&] { return managed() && input_shape(xid, ShapeBounding) == whole; })) << when;
        EXPECT_TRUE(wait_until([&] { return active_window() == xid; })) << when << ": the activation was lost";
        ASSERT_TRUE(window.hide().ok());
        EXPECT_TRUE(wait_until([&] { return !viewable(xid) && !managed(); })) << when;
    }
}

// A page whose first render is not its first state holds its window's first frame: the window is
// whole only once the page lets go and has drawn.
TEST(PageLife, APageHoldsItsWindowUntilItsFirstStateIsDrawn) {
    TestWindow held("first-state", [](WindowOptions& o) {
        o.visible = false;
        o.decorations = false;
        o.x = 500, o.y = 700, o.width = 200, o.height = 100;
    });
    auto window = *app().window("first-state");
    unsigned long xid = xid_of("first-state");
    const std::vector<Rect> one{{0, 0, 1, 1}}, whole{{0, 0, 200, 100}};
    eval("first-state", "window.__VEXO__.holdFirstFrame(new Promise((done) => { window.letFirst = done; })); return 0;");
    ASSERT_TRUE(window.show().ok());
    EXPECT_TRUE(wait_until([&] { return viewable(xid); }));
    EXPECT_EQ(eval("first-state", "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(2))));"), "2");
    EXPECT_EQ(input_shape(xid, ShapeBounding), one) << "whole before its page let go";
    eval("first-state", "document.documentElement.style.background = 'rgb(0, 200, 0)'; window.letFirst(); return 0;");
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole; }));
    EXPECT_TRUE(wait_until([] { return screen_pixel(600, 750) == "#00C800"; })) << "the page shows: " << screen_pixel(600, 750);
}

// A window framed once drawn that comes on screen after the user moved to another window of the
// program leaves that window the keyboard.
TEST(PageLife, AWindowThatComesLateLeavesTheFocusWhereTheUserWent) {
    TestWindow late("late", [](WindowOptions& o) {
        o.visible = false;
        o.framed_once_drawn = true;
        o.x = 300, o.y = 400, o.width = 200, o.height = 100;
    });
    TestWindow other("other", [](WindowOptions& o) {
        o.visible = false;
        o.x = 700, o.y = 400, o.width = 200, o.height = 100;
    });
    auto window = *app().window("late");
    auto moved_to = *app().window("other");
    unsigned long xid = xid_of("late"), other_xid = xid_of("other");
    auto managed = [&] { return contains(run("xprop -root _NET_CLIENT_LIST"), fmt::format("{:#x}", xid)); };
    eval("late", kHoldFrames);
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(window.focus().ok());
    EXPECT_TRUE(wait_until([&] { return viewable(xid); }));
    ASSERT_TRUE(moved_to.show().ok());
    ASSERT_TRUE(moved_to.focus().ok());
    ASSERT_TRUE(wait_until([&] { return active_window() == other_xid && moved_to.is_focused().value_or(false); }));
    eval("late", "window.letFrames(); return 0;");
    EXPECT_TRUE(wait_until([&] { return managed(); }));
    // The window manager decides on the focus as it maps the window; an activation would follow it.
    EXPECT_EQ(eval("late", "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(2))));"), "2");
    EXPECT_EQ(active_window(), other_xid) << "the late window took the focus";
    EXPECT_FALSE(window.is_focused().value_or(true));
}

// A window the program holds is mapped cut to one pixel, letting the pointer through, while its
// page draws, and is whole only once the program lets go and the page drew again.
TEST(PageLife, AHeldWindowIsWholeOnlyOnceLetGo) {
    TestWindow held("held", [](WindowOptions& o) {
        o.visible = false;
        o.decorations = false;
        o.x = 700, o.y = 500, o.width = 200, o.height = 100;
        o.gl_compositing = false;
    });
    eval("held", "document.documentElement.style.background = 'rgb(0, 0, 200)'; document.body.textContent = ''; return 0;");
    auto window = *app().window("held");
    unsigned long xid = xid_of("held");
    const std::vector<Rect> one{{0, 0, 1, 1}}, whole{{0, 0, 200, 100}};
    ASSERT_TRUE(window.hold_veil(true).ok());
    ASSERT_TRUE(window.show().ok());
    EXPECT_TRUE(wait_until([&] { return viewable(xid); }));
    EXPECT_EQ(eval("held", "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(2))));"), "2");
    EXPECT_EQ(input_shape(xid, ShapeBounding), one) << "whole before the program let go";
    EXPECT_TRUE(input_shape(xid).empty());
    ASSERT_TRUE(window.hold_veil(false).ok());
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole && input_shape(xid) == whole; }));
    EXPECT_TRUE(wait_until([] { return screen_pixel(800, 550) == "#0000C8"; })) << "the page shows: " << screen_pixel(800, 550);
    // A hold ends with the window's hiding: shown again, it is whole once its page draws.
    ASSERT_TRUE(window.hold_veil(true).ok());
    ASSERT_TRUE(window.hide().ok());
    EXPECT_TRUE(wait_until([&] { return !viewable(xid); }));
    ASSERT_TRUE(window.show().ok());
    EXPECT_TRUE(wait_until([&] { return input_shape(xid, ShapeBounding) == whole; }));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    vexo::log::init_from_env();
    return run_tests(std::move(vexo::fw::AppBuilder()
                                   .on_window_event([](const App&, const std::string& label, vexo::fw::WindowEvent& event) {
                                       record(label, event);
                                   })
                                   .on_run_event([](const App&, vexo::fw::RunEvent& event) {
                                       using K = vexo::fw::RunEventKind;
                                       if (event.kind == K::exit_requested && !event.code) event.prevent_exit();
                                       if (event.kind == K::monitors_changed) ++g_monitor_changes;
                                       if (event.kind == K::compositing_changed) ++g_compositing_changes;
                                   })));
}
