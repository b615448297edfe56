/*
 * Shows a path on the desktop by the first route that works. reveal_path_now asks the file manager
 * to select a file, and otherwise launches the default handler on the folder. The public entry
 * point wraps it in a detached thread, so a slow bus never holds up the caller.
 */
#include "vexo/src/platform/reveal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "framework/gobject_ref.h"
#include "vexo/src/platform/clipboard.h"

namespace vexo::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vexo::platform::reveal";
constexpr int kShowItemsTimeoutMs = 3000;

bool is_directory(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
    // read counts as not a folder.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the file manager answered; every failure (no bus, no service, an error reply, no
// answer in time) means the caller falls back to opening the folder.
bool show_items(const std::string& uri) {
    auto bus = fw::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    // The ^as format reads strings up to the null pointer, so the array must end with one.
    const gchar* uris[] = {uri.c_str(), nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

Result<RevealRoute, std::string> reveal_path_now(const std::string& path) {
    auto uri = file_uri_from_path(path);
    if (!uri) return err(std::string("The capture path is not an absolute local path."));
    // Folders skip ShowItems, which would select the folder inside its parent instead of opening
    // it.
    if (!is_directory(path) && show_items(*uri)) return RevealRoute::file_manager;

    fs::path folder = path;
    // /home/u/a.png becomes /home/u, while a folder stays as it is. The last test covers the root,
    // whose parent_path is the root itself.
    if (!is_directory(path) && folder.has_parent_path() && folder.parent_path() != folder) folder = folder.parent_path();
    auto folder_uri = file_uri_from_path(folder);
    if (!folder_uri) return err(std::string("The capture folder could not be opened."));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(folder_uri->c_str(), nullptr, &error)) {
        // The cause stays out of the log line: the sentence is what the log shows.
        if (error) log::debug(kTarget, "default handler: {}", error->message);
        g_clear_error(&error);
        return err(std::string("The capture folder could not be opened."));
    }
    return RevealRoute::default_handler;
}

void reveal_folder_thread(const std::string& path) {
    // An exception leaving a thread's function would terminate the whole program, so everything is
    // caught and logged here.
    try {
        auto done = reveal_path_now(path);
        if (!done.ok()) log::warn(kTarget, "Could not reveal the capture: {}", done.error());
    } catch (const std::exception& e) {
        log::error(kTarget, "the reveal request stopped: {}", e.what());
    } catch (...) {
        log::error(kTarget, "the reveal request stopped");
    }
}

void reveal_path_in_file_manager(std::string path) {
    try {
        // The path is moved into the closure because the detached thread may outlive the caller's
        // string.
        std::thread([path = std::move(path)] {
            set_current_thread_name("vexo-reveal-file");
            // Runs after the thread is named.
            reveal_folder_thread(path);
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws when the system cannot start another thread; the request is then
        // dropped with a warning.
        log::warn(kTarget, "Could not start the file manager request: {}", e.what());
    }
}

}  // namespace vexo::platform
