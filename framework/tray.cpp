/*
 * Shows a tray icon with a GTK menu through an indicator library that is loaded at run time.
 * Tray::create picks the library, makes a private icon folder and builds the indicator, then
 * applies icon, tooltip and menu through the same setters that serve later changes, and makes the
 * indicator active last. Images reach the library as PNG files in that folder, while menu changes
 * go straight to the GTK widgets kept by item id. The click handlers share one callback with the
 * Tray. As everything here works on GTK objects, it belongs on the GTK main thread.
 */
#include "framework/tray.h"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "framework/base/log.h"
#include "framework/base/panic.h"

namespace vexo::fw {
namespace {

constexpr const char* kTarget = "vexo_fw::tray";
constexpr int kCategoryApplicationStatus = 0;  // APP_INDICATOR_CATEGORY_APPLICATION_STATUS
constexpr int kStatusActive = 1;               // APP_INDICATOR_STATUS_ACTIVE

// What an item's "activate" handler owns; handed to GLib with its destroy notify.
struct Activation {
    // Shared with the Tray, so the callback lives as long as a menu item that may still call it.
    std::shared_ptr<std::function<void(const std::string&)>> on_item;
    std::string id;
};

// Returns a floating reference; the menu shell that the item is added to takes it over. The caller
// must add the widget at once, since nothing else owns it.
GtkWidget* new_item(const TrayItem& item, const std::shared_ptr<std::function<void(const std::string&)>>& on_item) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(
        widget, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* a = static_cast<Activation*>(data);
            // The callback may be empty, in which case a click does nothing. GLib's C code calls
            // this handler, and a C++ exception must not unwind through that, hence catch_panic.
            if (*a->on_item) (void)catch_panic([a] { (*a->on_item)(a->id); });
        }),
        new Activation{on_item, item.id}, +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show(widget);
    return widget;
}

}  // namespace

// The functions taken from the library. dlsym checks no types, so each pointer's signature must
// match the C function by hand; a mismatch would show only as misbehaviour at the call.
struct Tray::Library {
    std::string name;
    void* (*indicator_new)(const char* id, const char* icon_name, int category) = nullptr;
    void (*set_status)(void* indicator, int status) = nullptr;
    void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
    void (*set_icon_theme_path)(void* indicator, const char* path) = nullptr;
    void (*set_icon_full)(void* indicator, const char* icon_name, const char* description) = nullptr;
    void (*set_title)(void* indicator, const char* title) = nullptr;

    // The library stays loaded for the rest of the process: it registers GObject types, which
    // cannot be unregistered.
    static Result<std::unique_ptr<Library>, std::string> load(const std::vector<std::string>& names) {
        // Names are tried in order and the first library with all six functions wins. The reason
        // for each failure is kept, so that the final error can list them all, joined by "; ".
        std::vector<std::string> failures;
        for (const auto& name : names) {
            // RTLD_NOW makes a library with unresolved symbols fail here, where the next name can
            // be tried, and not at a later call. RTLD_LOCAL keeps its symbols from being used to
            // resolve those of libraries loaded afterwards.
            void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                failures.push_back(why ? why : name + ": not found");
                continue;
            }
            auto lib = std::make_unique<Library>();
            lib->name = name;
            bool complete = resolve(handle, "app_indicator_new", lib->indicator_new) &&
                            resolve(handle, "app_indicator_set_status", lib->set_status) &&
                            resolve(handle, "app_indicator_set_menu", lib->set_menu) &&
                            resolve(handle, "app_indicator_set_icon_theme_path", lib->set_icon_theme_path) &&
                            resolve(handle, "app_indicator_set_icon_full", lib->set_icon_full) &&
                            resolve(handle, "app_indicator_set_title", lib->set_title);
            if (complete) return lib;
            failures.push_back(name + ": missing indicator functions");
            dlclose(handle);  // nothing of it was used
        }
        std::string tried;
        for (const auto& f : failures) tried += (tried.empty() ? "" : "; ") + f;
        return err(fmt::format("No tray indicator library could be loaded ({})", tried.empty() ? "none named" : tried));
    }

    template <class F>
    static bool resolve(void* handle, const char* symbol, F& out) {
        out = reinterpret_cast<F>(dlsym(handle, symbol));
        return out != nullptr;
    }
};

// The menu widget and its items by id, top to bottom.
struct Tray::Menu {
    GtkWidget* widget = nullptr;  // owned (floating reference sunk)
    // Borrowed pointers: the menu shell owns the items. The order must match the shell's, because
    // insert_item uses one index for both.
    std::vector<std::pair<std::string, GtkWidget*>> items;

    // Destroying the widget takes its items with it and makes other holders let go; the unref then
    // drops our own reference.
    ~Menu() {
        if (widget) {
            gtk_widget_destroy(widget);
            g_object_unref(widget);
        }
    }
};

// Each early return destroys the half-built Tray, so the destructor has to cope with a null
// indicator, no menu and an empty folder name.
Result<std::unique_ptr<Tray>, std::string> Tray::create(TrayOptions options) {
    if (options.id.empty()) return err(std::string("A tray icon needs an id"));
    std::unique_ptr<Tray> tray(new Tray());
    tray->lib_ = TRY(Library::load(options.libraries));
    tray->id_ = options.id;
    // Must be set before set_menu runs, as every new item copies this pointer.
    tray->on_item_ = std::make_shared<std::function<void(const std::string&)>>(std::move(options.on_item));

    // The pid tells a later start whether the run that made the folder still runs.
    const std::string pattern = std::string(kTrayFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    gchar* dir = g_dir_make_tmp(pattern.c_str(), nullptr);
    if (!dir) return err(std::string("Could not make a folder for the tray icon"));
    tray->icon_dir_ = dir;
    g_free(dir);

    // The icon name starts empty; set_icon supplies it once a file exists.
    tray->indicator_ = tray->lib_->indicator_new(options.id.c_str(), "", kCategoryApplicationStatus);
    if (!tray->indicator_) return err(fmt::format("The tray indicator {} could not be created", options.id));
    // The indicator library's stand-in icon (shown while no tray host runs) looks for this folder in
    // the default icon theme's search path with a loop that reads past the end of the list when the
    // folder is not in it; listed beforehand, the loop stops at it.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), tray->icon_dir_.c_str());
    tray->lib_->set_icon_theme_path(tray->indicator_, tray->icon_dir_.c_str());
    // An icon without pixels is allowed here and skipped, whereas set_icon would reject it.
    if (!options.icon.rgba.empty()) TRY(tray->set_icon(options.icon));
    tray->set_tooltip(options.tooltip);
    TRY(tray->set_menu(std::move(options.items)));
    // Activated last, so the icon does not appear before its image and menu are in place.
    tray->lib_->set_status(tray->indicator_, kStatusActive);
    log::debug(kTarget, "[tray] {} shown through {}", tray->id_, tray->lib_->name);
    return tray;
}

// The indicator goes first because it uses both the menu and the files in the folder. Errors while
// removing the folder are ignored, as a destructor has nobody to report them to.
Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
    menu_.reset();
    if (!icon_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(icon_dir_, ignored);
    }
}

const std::string& Tray::library() const { return lib_->name; }

// Builds the new menu completely before the indicator sees it. On a duplicate id, such as the
// third of "a", "b", "a", the unfinished menu is destroyed and the current one stays.
Result<void, std::string> Tray::set_menu(std::vector<TrayItem> items) {
    auto menu = std::make_unique<Menu>();
    menu->widget = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (const auto& item : items) {
        auto same = [&](const auto& entry) { return entry.first == item.id; };
        if (std::any_of(menu->items.begin(), menu->items.end(), same))
            return err(fmt::format("The tray menu has two items with the id {}", item.id));
        GtkWidget* widget = new_item(item, on_item_);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu->widget), widget);
        menu->items.emplace_back(item.id, widget);
    }
    gtk_widget_show(menu->widget);
    lib_->set_menu(indicator_, GTK_MENU(menu->widget));
    menu_ = std::move(menu);  // the old menu goes only once the indicator holds the new one
    return {};
}

// Changes the current menu in place. The duplicate check comes before new_item, so a refusal
// leaves no widget behind.
Result<void, std::string> Tray::insert_item(std::size_t index, TrayItem item) {
    for (const auto& entry : menu_->items)
        if (entry.first == item.id) return err(fmt::format("The tray menu has two items with the id {}", item.id));
    // An index past the end appends: with 3 items, 9 becomes 3.
    index = std::min(index, menu_->items.size());
    GtkWidget* widget = new_item(item, on_item_);
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_->widget), widget, static_cast<gint>(index));
    menu_->items.insert(menu_->items.begin() + static_cast<std::ptrdiff_t>(index), {item.id, widget});
    return {};
}

// The widget is borrowed and is valid only until set_menu replaces the menu.
Result<GtkWidget*, std::string> Tray::find(std::string_view item_id) const {
    for (const auto& [id, widget] : menu_->items)
        if (id == item_id) return widget;
    return err(fmt::format("The tray menu has no item {}", item_id));
}

Result<void, std::string> Tray::set_item_text(std::string_view item_id, std::string_view text) {
    GtkWidget* widget = TRY(find(item_id));
    // The std::string copy adds the terminating null that a string_view need not have.
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), std::string(text).c_str());
    return {};
}

Result<void, std::string> Tray::set_item_enabled(std::string_view item_id, bool enabled) {
    GtkWidget* widget = TRY(find(item_id));
    gtk_widget_set_sensitive(widget, enabled);
    return {};
}

std::vector<std::string> Tray::item_ids() const {
    std::vector<std::string> ids;
    for (const auto& entry : menu_->items) ids.push_back(entry.first);
    return ids;
}

Result<void, std::string> Tray::set_icon(const Icon& icon) {
    // The sign test comes first, since a negative size would turn huge in the cast to size_t. A
    // 32x32 icon needs exactly 32 * 32 * 4 = 4096 bytes.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
        return err(fmt::format("The tray icon's pixels do not fill {}x{}", icon.width, icon.height));
    // The pixbuf borrows the pixels without copying them, so it must be released before icon can
    // go away. Rows are packed: 32 pixels make a stride of 128 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        std::string why = error->message;
        g_error_free(error);
        return err(fmt::format("The tray icon could not be encoded: {}", why));
    }
    // A new name for every image: tray hosts cache icons by name.
    std::string name = fmt::format("{}-{}", id_, ++icon_serial_);
    std::string path = fmt::format("{}/{}.png", icon_dir_, name);
    // g_file_set_contents writes a temporary file and renames it over the target.
    gboolean written = g_file_set_contents(path.c_str(), png, static_cast<gssize>(size), &error);
    g_free(png);
    if (!written) {
        std::string why = error->message;
        g_error_free(error);
        return err(fmt::format("The tray icon could not be written: {}", why));
    }
    // The file must exist by now, because the library gets only the name, without folder or
    // extension, and the icon is looked up in the theme path set by create.
    lib_->set_icon_full(indicator_, name.c_str(), id_.c_str());
    // The previous image is deleted only after the indicator has been given the new name. With the
    // id "app", the second call switches to app-2 and removes app-1.png; the first call has
    // nothing to remove.
    if (icon_serial_ > 1) {
        std::error_code ignored;
        std::filesystem::remove(fmt::format("{}/{}-{}.png", icon_dir_, id_, icon_serial_ - 1), ignored);
    }
    return {};
}

// The text is handed over as the indicator's title.
void Tray::set_tooltip(std::string_view text) { lib_->set_title(indicator_, std::string(text).c_str()); }

}  // namespace vexo::fw
