// Revealing files and folders, against the test session's private bus: a small service of the
// test owns the file manager's name and records what it is asked to show, and a desktop entry of
// the test is the default handler for folders and records what it is asked to open.
#include "vexo/src/platform/reveal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "vexo/src/platform/clipboard.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using namespace std::chrono_literals;

// The two "in" arguments fix what on_call unpacks, an array of strings and one string. No "out"
// argument is declared, so its reply is empty. The constructor registers interfaces[0], so this
// interface must stay first in the node.
constexpr char kFileManagerXml[] = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// Owns org.freedesktop.FileManager1 on the session bus from a thread and context of its own.
class FakeFileManager {
public:
    // Returns once the thread has registered the object, asked for the name and entered its loop,
    // so a test can reveal a path on its next line. The wait also makes context_ and loop_,
    // written by the thread, readable in the destructor.
    FakeFileManager() {
        std::promise<void> ready;
        auto up = ready.get_future();
        thread_ = std::thread([this, &ready] {
            context_ = g_main_context_new();
            // GDBus delivers the calls of a registered object on the context that was the thread's
            // default at registration. Without this push they would go to the global default
            // context, which nothing here runs.
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
            // Registered before the name is requested, so a caller that finds the name owned finds
            // the object as well. `this` comes back as self_ptr in on_call.
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            EXPECT_NE(owned, nullptr);
            if (owned) g_variant_unref(owned);
            // Ready once the loop runs: a quit before g_main_loop_run would be lost.
            GSource* running = g_idle_source_new();
            // G_SOURCE_REMOVE lets the callback run once; a second set_value on the same promise
            // would throw.
            g_source_set_callback(running, [](gpointer p) { static_cast<std::promise<void>*>(p)->set_value(); return G_SOURCE_REMOVE; },
                                  &ready, nullptr);
            g_source_attach(running, context_);
            g_source_unref(running);
            g_main_loop_run(loop_);
            g_dbus_node_info_unref(node);
            g_object_unref(bus);
            g_main_context_pop_thread_default(context_);
        });
        up.wait();
    }
    // The quit is queued on the loop's own context, so it runs inside the loop's thread. The join
    // comes before the unrefs because the thread still uses the context after its loop has ended.
    ~FakeFileManager() {
        g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    // The (uris, startup id) of every ShowItems call so far, waiting up to `wait` for the first.
    std::vector<std::pair<std::vector<std::string>, std::string>> calls(std::chrono::milliseconds wait = 0ms) {
        // With the default wait of 0 ms the predicate is checked once and the list returned as it
        // stands. A longer wait ends at the first call, not at a later one. The result is a copy,
        // made under the lock, as on_call may append from the other thread.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, wait, [&] { return !calls_.empty(); });
        return calls_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                        GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        const gchar** uris = nullptr;
        const gchar* startup = nullptr;
        // "^a&s" allocates the array but borrows its strings from `args`, and "&s" borrows too. So
        // g_free releases the array alone, and the texts are copied into std::string before the
        // reply gives up the invocation.
        g_variant_get(args, "(^a&s&s)", &uris, &startup);
        std::vector<std::string> list;
        for (const gchar** u = uris; u && *u; ++u) list.emplace_back(*u);
        g_free(uris);
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.emplace_back(std::move(list), startup);
        }
        self->cv_.notify_all();
        // The call is recorded before this reply, so a caller that waits for the reply finds it in
        // calls() with no further wait.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

// Makes a desktop entry of the test the default handler for folders; it appends each folder it
// is given (as a local path: the entry takes "%f") to a file.
class FolderOpener {
public:
    // Needs XDG_DATA_HOME and XDG_CONFIG_HOME to be set, since both go into fs::path as they are.
    // Three files work together: the script that logs, the desktop entry that runs it, and the
    // mimeapps.list that makes the entry the default for inode/directory.
    FolderOpener() {
        fs::path data = std::getenv("XDG_DATA_HOME"), config = std::getenv("XDG_CONFIG_HOME");
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        script_ = data / "open-folder.sh";
        log_ = data / "opened.txt";
        write_file(script_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
        fs::permissions(script_, fs::perms::owner_all);
        write_file(data / "applications" / "vexo-test-folders.desktop",
                   "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + script_.string() +
                       " %f\nMimeType=inode/directory;\n");
        write_file(config / "mimeapps.list", "[Default Applications]\ninode/directory=vexo-test-folders.desktop\n");
    }
    // The folders opened so far, waiting up to `wait` for at least `count`.
    std::vector<std::string> opened(std::size_t count = 0, std::chrono::milliseconds wait = 0ms) {
        // The log is read before the clock is checked, so even a wait of 0 ms gets one reading.
        // With opened(2, 5s) and one line logged, it sleeps 20 ms and reads again; after 5 s it
        // returns the single line and the caller's comparison fails.
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            std::vector<std::string> lines;
            std::istringstream in(read_file(log_));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() >= until) return lines;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    fs::path script_, log_;
};

// The result is dereferenced unchecked, so `p` must be a path that has a file URI.
std::string uri(const fs::path& p) { return *platform::file_uri_from_path(p); }

TEST(Reveal, AFileIsShownSelectedAndAFolderOpensWithoutTheFileManager) {
    FolderOpener opener;
    FakeFileManager manager;
    TempDir dir;
    write_file(dir.path / "shot one.png", "x");

    auto file = platform::reveal_path_now((dir.path / "shot one.png").string());
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file.value(), platform::RevealRoute::file_manager);
    auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{uri(dir.path / "shot one.png")});
    EXPECT_EQ(calls[0].second, "");

    auto folder = platform::reveal_path_now(dir.path.string());
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), platform::RevealRoute::default_handler);
    // The handler is a separate process that may write its line after reveal_path_now has
    // returned, hence the wait.
    EXPECT_EQ(opener.opened(1, 5s), std::vector<std::string>{dir.path.string()});
    EXPECT_EQ(manager.calls().size(), 1u) << "a folder never goes to the file manager";
}

TEST(Reveal, WithoutTheFileManagerTheParentFolderOpens) {
    FolderOpener opener;
    TempDir dir;
    write_file(dir.path / "a.png", "x");
    // No FakeFileManager is made here, so the default handler must answer. The existing and the
    // missing file share a parent, which is why the log must hold the same folder twice.
    for (fs::path path : {dir.path / "a.png", dir.path / "missing.png"}) {
        auto done = platform::reveal_path_now(path.string());
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_EQ(done.value(), platform::RevealRoute::default_handler) << path;
    }
    EXPECT_EQ(opener.opened(2, 5s), (std::vector<std::string>{dir.path.string(), dir.path.string()}));
    EXPECT_EQ(platform::reveal_path_now("relative/a.png").error(), "The capture path is not an absolute local path.");
}

TEST(Reveal, AMissingFileIsStillOfferedToTheFileManager) {
    FolderOpener opener;
    FakeFileManager manager;
    TempDir dir;
    auto done = platform::reveal_path_now((dir.path / "missing.png").string());
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(manager.calls().size(), 1u) << "the file manager is asked even for a path that is gone";
    EXPECT_EQ(done.value(), platform::RevealRoute::file_manager);
}

TEST(Reveal, TheCommandsRevealTheItemFileAndTheLibraryFolder) {
    FolderOpener opener;
    FakeFileManager manager;
    TempDir dir;
    LibraryApp app(dir.path);
    auto item = app.add(std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(app.ok("reveal_asset", "{\"id\":" + quoted(item.id) + "}", "toast"), "null");
    // Waits for the call, so the test does not depend on the command having finished the reveal
    // when it answers.
    auto calls = manager.calls(5s);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{uri(app.assets() / item.filename)});

    EXPECT_EQ(app.ok("reveal_library", "null"), "null");
    EXPECT_EQ(opener.opened(1, 5s), std::vector<std::string>{app.root().string()});
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace vexo::test
