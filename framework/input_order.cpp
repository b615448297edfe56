#include "framework/input_order.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <utility>

#include <fmt/format.h>

#include "framework/app_internal.h"

namespace vexo::fw {
namespace {

constexpr const char* kCountKey = "vexo-press-count";

struct PressCount {
    unsigned long long presses = 0;
    // The keys seen lately (time and key code): a key the page left alone comes by again when the
    // web view hands it on to the window, and is no key of its own.
    std::deque<std::pair<guint32, guint16>> keys;
};

// The buttons the page sees in a pointer event's `buttons` (the wheel's are scroll events here).
bool counted(GdkEvent* event) {
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return false;  // not the double-click extras
    guint button = 0;
    if (!gdk_event_get_button(event, &button)) return false;
    return button == 1 || button == 2 || button == 3 || button == 8 || button == 9;
}

gboolean on_button(GtkWidget*, GdkEvent* event, gpointer data) {
    if (counted(event)) ++static_cast<PressCount*>(data)->presses;
    return FALSE;
}

// Before the web view takes the key, so the script goes to the page ahead of it. Queued, one per
// key: the engine may hold a key back behind the one before while the next comes by here.
gboolean on_key(GtkWidget* widget, GdkEvent* event, gpointer data) {
    auto& count = *static_cast<PressCount*>(data);
    guint16 code = 0;
    gdk_event_get_keycode(event, &code);
    const std::pair<guint32, guint16> key{gdk_event_get_time(event), code};
    if (std::find(count.keys.begin(), count.keys.end(), key) != count.keys.end()) return FALSE;
    count.keys.push_back(key);
    if (count.keys.size() > 64) count.keys.pop_front();
    detail::call_in_page(WEBKIT_WEB_VIEW(widget),
                         "(window.__vexoPressCounts = window.__vexoPressCounts || []).push(Number(n)); return null;",
                         {{"n", fmt::format("{}", count.presses)}});
    return FALSE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) *static_cast<PressCount*>(data) = {};
}

}  // namespace

Result<void, std::string> count_presses_for_keys(const App& app, std::string_view label) {
    if (!app.on_main_thread()) return err(std::string("keys are ordered among presses on the main thread only"));
    auto record = app.impl()->find_window(label);
    if (!record || !record->view) return err(fmt::format("no page in the window \"{}\"", label));
    GObject* view = G_OBJECT(record->view);
    if (g_object_get_data(view, kCountKey)) return {};
    auto* count = new PressCount;
    g_object_set_data_full(view, kCountKey, count, +[](gpointer data) { delete static_cast<PressCount*>(data); });
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), count);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), count);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), count);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), count);
    return {};
}

}  // namespace vexo::fw
