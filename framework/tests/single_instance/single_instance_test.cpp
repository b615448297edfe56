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

namespace {

using namespace std::chrono_literals;
using vexo::fw::SingleInstance;

struct Launch {
    std::vector<std::string> argv;
    std::string cwd;
    std::string thread;
};

const std::string kProbe = VEXO_BINARY_DIR "/framework/tools/single-instance-probe/vexo-single-instance-probe";

// Runs a program in `dir`, answering its exit status (-1 when it could not run) and its stderr.
int run(const std::vector<std::string>& argv, const std::string& dir, std::string* errors = nullptr) {
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gchar* err_text = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(dir.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err_text,
                      &status, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return -1;
    }
    if (errors) *errors = err_text ? err_text : "";
    g_free(err_text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / name;
    std::filesystem::create_directories(dir);
    return std::filesystem::canonical(dir);
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsAndFolderToTheOwner) {
    auto [tx, rx] = vexo::fw::channel<Launch>(4);
    auto owner = SingleInstance::acquire({"vexo"}, [tx = tx](std::vector<std::string> argv, std::string cwd) mutable {
        (void)tx.try_send(Launch{std::move(argv), std::move(cwd), vexo::current_thread_name()});
    });
    ASSERT_TRUE(owner.ok()) << owner.error();
    ASSERT_EQ(owner.value()->role(), SingleInstance::Role::primary);

    // Arguments travel as data: spaces, quotes, shell characters, non-ASCII and empty ones intact.
    auto dir = fresh_dir("launch dir ü");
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
    auto second = rx.recv_for(10s);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->argv, (std::vector<std::string>{"gdbus-client", "--library"}));
    EXPECT_EQ(second->cwd, "");
    EXPECT_EQ(rx.try_recv().error(), vexo::fw::ChannelError::empty);
}

TEST(SingleInstance, TheNameIsFreedWhenTheOwnerGoes) {
    auto dir = fresh_dir("free");
    {
        auto owner = SingleInstance::acquire({"vexo"}, [](std::vector<std::string>, std::string) {});
        ASSERT_TRUE(owner.ok()) << owner.error();
        EXPECT_EQ(owner.value()->role(), SingleInstance::Role::primary);
        // While it is held, this process is itself a later launch.
        auto again = SingleInstance::acquire({"vexo", "--ocr"}, [](std::vector<std::string>, std::string) {
            ADD_FAILURE() << "a forwarded launch never serves";
        });
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(again.value()->role(), SingleInstance::Role::forwarded);
    }
    // The probe now finds nobody to hand over to and becomes the owner itself.
    EXPECT_EQ(run({kProbe}, dir.string()), 3);
    auto owner = SingleInstance::acquire({"vexo"}, [](std::vector<std::string>, std::string) {});
    ASSERT_TRUE(owner.ok()) << owner.error();
    EXPECT_EQ(owner.value()->role(), SingleInstance::Role::primary);
}

TEST(SingleInstance, NoSessionBusIsAnError) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexo-bus", 1);
    auto owner = SingleInstance::acquire({"vexo"}, [](std::vector<std::string>, std::string) {});
    setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    ASSERT_FALSE(owner.ok());
    EXPECT_NE(owner.error().find("session bus"), std::string::npos) << owner.error();
}

}  // namespace
