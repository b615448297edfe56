/*
 * Plays the owner inside the test process and starts a probe program, or gdbus, as the later
 * launch, then checks what the owner's callback was given. The callback runs on the service's own
 * thread and passes each launch through a channel, on which the test thread waits with a time
 * limit. The tests share the session bus and the name owned on it, so each holds its owner in a
 * local variable that gives the name up when it goes. One test also needs an X server, where it
 * writes the window properties itself.
 */
#include "framework/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/thread_name.h"
#include "framework/runtime.h"

// After our own headers: Xlib's macros clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <time.h>

namespace {

using namespace std::chrono_literals;
using vexo::fw::SingleInstance;

// What one callback was given, plus the name of the thread it ran on, taken there because the test
// thread could not find it out later.
struct Launch {
    std::vector<std::string> argv;
    std::string cwd;
    std::string thread;
    vexo::fw::LaunchMoment moment;
};

// The build folder is a string literal joined at compile time, so the probe is found from whatever
// folder it is started in. The tests expect exit status 0 when it handed its launch over and 3
// when it became the owner.
const std::string kProbe = VEXO_BINARY_DIR "/framework/tools/single-instance-probe/vexo-single-instance-probe";

// Runs a program in `dir`, answering its exit status (-1 when it could not run) and its stderr.
int run(const std::vector<std::string>& argv, const std::string& dir, std::string* errors = nullptr) {
    // GLib wants a null-terminated array of non-const pointers. They point into argv, which
    // outlives the call because g_spawn_sync returns only after the child has ended.
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gchar* err_text = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // No shell is involved, so arguments arrive as written. The search flag finds a bare name such
    // as gdbus in PATH, and a path with a slash is used as it is. The child's stdout is not
    // captured and goes where the test's own goes.
    if (!g_spawn_sync(dir.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err_text,
                      &status, &error)) {
        // ASSERT macros return void and cannot be used in this function, so the failure is
        // recorded and -1, which no real exit status equals, is returned.
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    if (errors) *errors = err_text ? err_text : "";
    g_free(err_text);
    // The status is in the form waitpid gives: an exit with 3 arrives as 0x300 and is unpacked to
    // 3, while a child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / name;
    std::filesystem::create_directories(dir);
    // The path must exist before canonical can resolve it. Without links in it, it compares equal
    // to the working folder a child process reports.
    return std::filesystem::canonical(dir);
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsAndFolderToTheOwner) {
    auto [tx, rx] = vexo::fw::channel<Launch>(4);
    auto owner = SingleInstance::acquire({"vexo"}, [tx = tx](std::vector<std::string> argv, std::string cwd, vexo::fw::LaunchMoment moment) mutable {
        (void)tx.try_send(Launch{std::move(argv), std::move(cwd), vexo::current_thread_name(), moment});
    });
    ASSERT_TRUE(owner.ok()) << owner.error();
    ASSERT_EQ(owner.value()->role(), SingleInstance::Role::primary);

    // Arguments travel as data: spaces, quotes, shell characters, non-ASCII and empty ones intact.
    auto dir = fresh_dir("launch dir ü");
    // The whole list is compared below, program path included. Were a shell to read the fourth
    // argument, it would create the file "pwned" in the child's working folder, which is looked
    // for afterwards.
    std::vector<std::string> argv = {kProbe, "--capture", "two words", "$(touch pwned); 'x'", "ünïcødé", ""};
    std::string errors;
    EXPECT_EQ(run(argv, dir.string(), &errors), 0) << errors;

    auto launch = rx.recv_for(10s);
    ASSERT_TRUE(launch.ok());
    EXPECT_EQ(launch->argv, argv);
    EXPECT_EQ(launch->cwd, dir.string());
    EXPECT_EQ(launch->thread, "vexo-single-instance");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

    // A generic bus client may call the method too; a call of the wrong shape is refused unseen.
    std::string bad_errors;
    // gdbus reads its arguments as GVariant text, so the inner quotes make the first one a string
    // where a list of strings belongs.
    EXPECT_NE(run({"gdbus", "call", "--session", "--dest", "io.quorin.vexo.SingleInstance", "--object-path",
                   "/io/quorin/vexo/SingleInstance", "--method", "org.SingleInstance.DBus.ExecuteCallback",
                   "'not a list'", "'/'"},
                  dir.string(), &bad_errors),
              0);
    EXPECT_EQ(run({"gdbus", "call", "--session", "--dest", "io.quorin.vexo.SingleInstance", "--object-path",
                   "/io/quorin/vexo/SingleInstance", "--method", "org.SingleInstance.DBus.ExecuteCallback",
                   "['gdbus-client', '--library']", "''"},
                  dir.string()),
              0);
    // Had the refused call reached the callback, its launch would be received here first.
    auto second = rx.recv_for(10s);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->argv, (std::vector<std::string>{"gdbus-client", "--library"}));
    EXPECT_EQ(second->cwd, "");
    EXPECT_EQ(second->moment, vexo::fw::LaunchMoment{});  // the first method tells no moment
    // The method with a moment: entries of other types than the contract's are left out.
    EXPECT_EQ(run({"gdbus", "call", "--session", "--dest", "io.quorin.vexo.SingleInstance", "--object-path",
                   "/io/quorin/vexo/SingleInstance", "--method", "org.SingleInstance.DBus.ExecuteCallbackAt",
                   "['gdbus-client']", "''",
                   "{'started-ms': <int64 1234>, 'active-window': <'not a window'>, 'active-user-time': <uint32 9>}"},
                  dir.string()),
              0);
    auto third = rx.recv_for(10s);
    ASSERT_TRUE(third.ok());
    // Only started-ms has the expected type and is kept as 1234. The text given for the window
    // becomes no window, and the uint32 time becomes 0.
    EXPECT_EQ(third->moment, (vexo::fw::LaunchMoment{1234, std::nullopt, 0}));
    EXPECT_EQ(rx.try_recv().error(), vexo::fw::ChannelError::empty);
}

// Milliseconds since boot, time in suspend included, to compare with a process's start time. 12 s
// and 345678901 ns give 12345.
std::int64_t boot_ms() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A later launch tells the owner when it started and which window was active with its latest
// input: a toolkit may name a window for the time and still write it on the toplevel, so both are
// read and the later time wins (the server's clock wraps).
TEST(SingleInstance, LaterLaunchTellsWhenItStartedAndWhereTheUserWas) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test runs on an X server";
    auto [tx, rx] = vexo::fw::channel<Launch>(4);
    auto owner = SingleInstance::acquire({"vexo"}, [tx = tx](std::vector<std::string> argv, std::string cwd,
                                                             vexo::fw::LaunchMoment moment) mutable {
        (void)tx.try_send(Launch{std::move(argv), std::move(cwd), vexo::current_thread_name(), moment});
    });
    ASSERT_TRUE(owner.ok()) << owner.error();
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Atom user_time = XInternAtom(display, "_NET_WM_USER_TIME", False);
    const Atom holder_atom = XInternAtom(display, "_NET_WM_USER_TIME_WINDOW", False);
    // For format 32 Xlib reads an array of C longs, even where a long has 64 bits, so the value
    // must be an unsigned long and not a 32-bit type.
    auto set = [&](::Window on, Atom name, Atom type, unsigned long value) {
        XChangeProperty(display, on, name, type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    };
    struct Case {
        const char* what;
        std::optional<unsigned long> toplevel, holder;  // the times written (none: no property)
        bool names_holder;
        unsigned long want;
    };
    // In the wrap case 0x10 minus 0xFFFFFF00 is 0x110 in 32-bit arithmetic, so the holder's time
    // is 272 ms later although its number is smaller.
    const Case cases[] = {
        {"on the toplevel alone", 5000, std::nullopt, false, 5000},
        {"on the holder alone", std::nullopt, 7000, true, 7000},
        {"on the toplevel while a holder is named", 8000, std::nullopt, true, 8000},
        {"the toplevel's later", 8000, 3000, true, 8000},
        {"the holder's later", 3000, 8000, true, 8000},
        {"later across the clock's wrap", 0xFFFFFF00ul, 0x10, true, 0x10},
        {"no input anywhere", std::nullopt, std::nullopt, true, 0},
    };
    auto dir = fresh_dir("moment");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::Window toplevel = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        ::Window holder = XCreateSimpleWindow(display, toplevel, 0, 0, 1, 1, 0, 0, 0);
        if (c.names_holder) set(toplevel, holder_atom, XA_WINDOW, holder);
        if (c.toplevel) set(toplevel, user_time, XA_CARDINAL, *c.toplevel);
        if (c.holder) set(holder, user_time, XA_CARDINAL, *c.holder);
        set(DefaultRootWindow(display), active, XA_WINDOW, toplevel);
        // Xlib buffers requests. This sends them and waits until the server has handled them, so
        // the probe sees the properties over its own connection.
        XSync(display, False);
        // The two readings enclose the probe's whole run, so the start it tells must lie between
        // them.
        const std::int64_t before = boot_ms();
        EXPECT_EQ(run({kProbe, "--library"}, dir.string()), 0);
        const std::int64_t after = boot_ms();
        auto launch = rx.recv_for(10s);
        ASSERT_TRUE(launch.ok());
        EXPECT_EQ(launch->moment.active_window, std::optional<unsigned long>(toplevel));
        EXPECT_EQ(launch->moment.active_user_time, c.want);
        // The kernel counts the start in clock ticks (10 ms).
        EXPECT_GE(launch->moment.started_ms, before - 10);
        EXPECT_LE(launch->moment.started_ms, after);
        // The server destroys the holder too, as it is a child of this window.
        XDestroyWindow(display, toplevel);
    }
    // No active window named: none is told.
    XDeleteProperty(display, DefaultRootWindow(display), active);
    XSync(display, False);
    EXPECT_EQ(run({kProbe}, dir.string()), 0);
    auto launch = rx.recv_for(10s);
    ASSERT_TRUE(launch.ok());
    EXPECT_EQ(launch->moment.active_window, std::nullopt);
    EXPECT_GT(launch->moment.started_ms, 0);
    XCloseDisplay(display);
}

TEST(SingleInstance, TheNameIsFreedWhenTheOwnerGoes) {
    auto dir = fresh_dir("free");
    {
        auto owner = SingleInstance::acquire({"vexo"}, [](std::vector<std::string>, std::string, vexo::fw::LaunchMoment) {});
        ASSERT_TRUE(owner.ok()) << owner.error();
        EXPECT_EQ(owner.value()->role(), SingleInstance::Role::primary);
        // While it is held, this process is itself a later launch.
        auto again = SingleInstance::acquire({"vexo", "--ocr"}, [](std::vector<std::string>, std::string, vexo::fw::LaunchMoment) {
            ADD_FAILURE() << "a forwarded launch never serves";
        });
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(again.value()->role(), SingleInstance::Role::forwarded);
    }
    // The probe now finds nobody to hand over to and becomes the owner itself.
    EXPECT_EQ(run({kProbe}, dir.string()), 3);
    // The probe gave the name up when it exited, so this process can own it a second time.
    auto owner = SingleInstance::acquire({"vexo"}, [](std::vector<std::string>, std::string, vexo::fw::LaunchMoment) {});
    ASSERT_TRUE(owner.ok()) << owner.error();
    EXPECT_EQ(owner.value()->role(), SingleInstance::Role::primary);
}

TEST(SingleInstance, NoSessionBusIsAnError) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string keep = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexo-bus", 1);
    auto owner = SingleInstance::acquire({"vexo"}, [](std::vector<std::string>, std::string, vexo::fw::LaunchMoment) {});
    // Put back before the checks: a failing ASSERT leaves the test at once and would keep the dead
    // address for later tests.
    setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    ASSERT_FALSE(owner.ok());
    EXPECT_NE(owner.error().find("session bus"), std::string::npos) << owner.error();
}

}  // namespace
