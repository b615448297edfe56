// A real application handle without windows for in-process command tests: managed state, events
// (read back from the framework's event log), a GLib loop standing in for the main thread so that
// dialogs answer their preset answers, and a fresh library in a temporary folder. With a desktop
// (an X server in the test session) GTK is initialised on that loop's thread, which is then the
// program's GUI main thread as well.
#pragma once

#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_internal.h"
#include "framework/dialogs.h"
#include <gdk-pixbuf/gdk-pixbuf.h>
#include "vexo/src/capture/capture_state.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/library/library.h"
#include "vexo/src/util/png.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/commands/library_commands.h"
#include "vexo/src/recognition/recognition_state.h"
#include "vexo/src/scroll/scroll_session.h"
#include "vexo/src/shell/state.h"
#include "vexo/tests/support/page_call.h"

namespace vexo::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A real PNG of w x h, every row of it there.
inline std::string png_bytes(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0x80);
    auto encoded = util::encode_fast_png(pixels.data(), w, h, std::size_t(w) * 4, 4);
    if (!encoded.ok()) return {};
    return {encoded.value().begin(), encoded.value().end()};
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "vexo-library-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};


class LibraryApp {
public:
    explicit LibraryApp(const fs::path& base, bool with_gtk = false)
        : impl_(std::make_shared<fw::detail::AppImpl>()), app_(impl_) {
        impl_->self = impl_;
        std::promise<void> started;
        auto ready = started.get_future();
        loop_ = std::thread([this, &started, with_gtk] {
            impl_->main_thread = std::this_thread::get_id();
            if (with_gtk) EXPECT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display in this test session";
            context_loop_ = g_main_loop_new(nullptr, FALSE);
            impl_->loop_state = fw::detail::LoopState::running;
            // Ready once the loop runs: a quit before g_main_loop_run would be lost, and the
            // destructor would wait for this thread for ever.
            g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) { static_cast<std::promise<void>*>(p)->set_value(); return G_SOURCE_REMOVE; },
                            &started, nullptr);
            g_main_loop_run(context_loop_);
        });
        ready.wait();
        paths_ = AppPaths{base / "config" / "io.quorin.vexo", base / "data"};
        auto loaded = load_app_state(app_, paths_);
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        static bool registered = [] {
            commands::register_commands(library_commands::table());
            return true;
        }();
        (void)registered;
    }
    ~LibraryApp() {
        g_main_loop_quit(context_loop_);
        loop_.join();
        g_main_loop_unref(context_loop_);
    }

    const fw::App& app() const { return app_; }
    PreferencesState& state() { return preferences_state(app_); }
    LibraryState& library() { return library_state(app_); }
    CaptureState& capture() { return capture_state(app_); }
    RecognitionState& recognition() { return recognition_state(app_); }
    ScrollState& scroll() { return scroll_state(app_); }
    const AppPaths& paths() const { return paths_; }
    fs::path root() { return library().handle.root; }
    fs::path assets() { return root() / "Assets"; }

    // Calls a command as the page of window `label` would and waits for its answer.
    std::shared_ptr<Answer> call(std::string command, std::string body, std::string label = "library") {
        auto answer = std::make_shared<Answer>();
        bool known = commands::invoke_handler(
            app_, page_call(std::move(label), std::move(command), std::move(body), "application/json", {}, answer));
        EXPECT_TRUE(known);
        answer->wait();
        return answer;
    }
    // The answer's body; a failing call fails the test.
    std::string ok(std::string command, std::string body, std::string label = "library") {
        auto a = call(command, body, std::move(label));
        EXPECT_TRUE(a->ok()) << command << " " << body << " -> " << a->body;
        return a->body;
    }
    std::string refused(std::string command, std::string body, std::string label = "library") {
        auto a = call(command, body, std::move(label));
        EXPECT_FALSE(a->ok()) << command << " " << body << " answered " << a->body;
        return a->body;
    }

    // Event names emitted since the last call.
    std::vector<std::string> events() {
        std::lock_guard lock(impl_->events_mutex);
        std::vector<std::string> out;
        for (std::size_t i = seen_; i < impl_->event_log.size(); ++i) {
            const std::string& line = impl_->event_log[i];
            auto start = line.find("\"event\":\"") + 9;
            out.push_back(line.substr(start, line.find('"', start) - start));
        }
        seen_ = impl_->event_log.size();
        return out;
    }

    // Every event line logged so far ({"event":…,"target":…,"payload":…}), whatever events() has read.
    std::vector<std::string> event_lines() {
        std::lock_guard lock(impl_->events_mutex);
        return impl_->event_log;
    }

    // Adds an item whose file holds `bytes`, through the library's own add path.
    core::CaptureAsset add(std::string_view bytes, core::AssetKind kind = core::AssetKind::Image,
                           std::string_view ext = "png", std::optional<std::string> title = std::nullopt) {
        TempDir src;
        fs::path file = src.path / ("source." + std::string(ext));
        write_file(file, bytes);
        std::lock_guard lock(library().mutex);
        auto lib = core::borrow_available_library(library().handle);
        EXPECT_TRUE(lib.ok());
        auto added = core::add_asset_from_file(*lib.value(), file, kind, ext, std::nullopt, 4, 3, std::nullopt, title);
        EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().message());
        return added.value();
    }
    // The items in memory (under the lock).
    std::vector<core::CaptureAsset> items() {
        std::lock_guard lock(library().mutex);
        return library().handle.library ? library().handle.library->items : std::vector<core::CaptureAsset>{};
    }
    // Memory equals disk: the index file read back is the list in memory.
    void expect_index_matches_memory() {
        auto disk = records::deserialize_capture_asset_list(read_file(root() / "library.json"));
        ASSERT_TRUE(disk.ok());
        EXPECT_EQ(disk.value(), items());
    }

private:
    std::shared_ptr<fw::detail::AppImpl> impl_;
    fw::App app_;
    std::thread loop_;
    GMainLoop* context_loop_ = nullptr;
    AppPaths paths_;
    std::size_t seen_ = 0;
};

inline std::string quoted(const core::Uuid& id) { return "\"" + id.to_string() + "\""; }

}  // namespace vexo::test
