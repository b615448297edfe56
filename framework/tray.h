// The tray icon: an application indicator loaded at run time (no link-time dependency), with an
// icon made from RGBA pixels, a tooltip and a menu of identified items whose activations arrive
// on the GTK main thread. Every call is made on the GTK main thread, after GTK is initialised.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "framework/context.h"

typedef struct _GtkWidget GtkWidget;

namespace vexo::fw {

// The icon's folder in the temporary folder: this prefix, the pid, "-" and six random characters.
inline constexpr std::string_view kTrayFolderPrefix = "vexo-tray-";

struct TrayItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayOptions {
    std::string id;       // the indicator's id, e.g. "main-tray"
    Icon icon;            // straight RGBA; an empty icon leaves the indicator without an image of its own
    std::string tooltip;  // shown by the tray host (the indicator's title)
    std::vector<TrayItem> items;
    std::function<void(const std::string& item_id)> on_item;  // on the GTK main thread
    // Indicator libraries tried in order; the first that loads and has every function is used.
    std::vector<std::string> libraries = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

class Tray {
public:
    static Result<std::unique_ptr<Tray>, std::string> create(TrayOptions options);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const { return id_; }
    // The indicator library in use.
    const std::string& library() const;

    // Replaces the whole menu.
    Result<void, std::string> set_menu(std::vector<TrayItem> items);
    // Inserts one item at `index` (0 first; past the end appends). Ids are unique within the menu.
    Result<void, std::string> insert_item(std::size_t index, TrayItem item);
    Result<void, std::string> set_item_text(std::string_view item_id, std::string_view text);
    Result<void, std::string> set_item_enabled(std::string_view item_id, bool enabled);
    Result<void, std::string> set_icon(const Icon& icon);
    void set_tooltip(std::string_view text);

    // The ids of the menu's items, top to bottom.
    std::vector<std::string> item_ids() const;

private:
    struct Library;
    struct Menu;
    Tray() = default;
    Result<GtkWidget*, std::string> find(std::string_view item_id) const;

    std::string id_;
    std::unique_ptr<Library> lib_;
    void* indicator_ = nullptr;  // the indicator object (a GObject)
    std::unique_ptr<Menu> menu_;
    std::shared_ptr<std::function<void(const std::string&)>> on_item_;
    std::string icon_dir_;  // private folder of the icon files the indicator loads by name
    unsigned icon_serial_ = 0;
};

}  // namespace vexo::fw
