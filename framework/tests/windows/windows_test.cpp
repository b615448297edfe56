// The window API against the real X server: two RandR monitors ("left" 1280x800 at 0,0, primary,
// and "right" 1024x768 at 1280,0) under openbox. What the window manager and other clients see is
// read back with xprop, xwininfo and Xlib, never from the framework's own answers alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/app.h"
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

// The input shape of a window as the server holds it.
std::vector<Rect> input_shape(unsigned long xid) {
    Display* dpy = XOpenDisplay(nullptr);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(dpy, xid, ShapeInput, &count, &ordering);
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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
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
