/*
 * Creates real tray indicators and checks them from outside, through the D-Bus interfaces a tray
 * host uses. The test thread is also the GTK main thread and the indicator answers from its main
 * loop, so a blocking bus call made here would wait for itself. The fixture therefore makes each
 * call on a helper thread while this one keeps iterating the loop. Changes to the tray reach the
 * bus through the same loop, which has to run for a while before the result is read.
 */
#include "framework/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using vexo::fw::Tray;
using vexo::fw::TrayItem;

class TrayTest : public ::testing::Test {
protected:
    // gtk_init_check answers false without a display, where gtk_init would end the process. A
    // failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    // Runs a blocking bus call on another thread while this (the GTK main) thread keeps serving the
    // indicator, which answers from the main loop.
    static GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                          GVariant* args) {
        // Written by the helper thread and read here only after join(), so only the done flag has
        // to be atomic.
        GVariant* reply = nullptr;
        std::atomic<bool> done{false};
        std::string failure;
        std::thread caller([&] {
            // g_bus_get_sync would return the connection this process shares with the indicator. A
            // connection of its own makes the call come from a separate client, as a tray host's
            // would.
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
            GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
            g_free(address);
            GError* error = nullptr;
            reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            if (error) {
                failure = error->message;
                g_error_free(error);
            }
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            // Set last, so the loop keeps being served until the helper has closed its connection.
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
        caller.join();
        EXPECT_TRUE(failure.empty()) << method << ": " << failure;
        // Null when the call failed, which is already recorded as a test failure. Otherwise the
        // caller owns the reply and must unref it.
        return reply;
    }

    // Empties the main loop's queue twenty times with 5 ms pauses, at least 100 ms in all, so that
    // work which arrives over the bus in between is handled too.
    static void settle() {
        for (int i = 0; i < 20; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(5000);
        }
    }

    // Reads one string property, or gives an empty string when the call failed. The path ends in
    // main_tray for the id "main-tray", since D-Bus object paths allow no hyphen.
    static std::string item_property(const std::string& owner, const char* name) {
        GVariant* reply = call(owner.c_str(), "/org/ayatana/NotificationItem/main_tray",
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) return {};
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        // Copied into a std::string before the unref, because GLib's pointer belongs to the
        // variant.
        std::string value = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return value;
    }
};

// RGBA squares of 8 by 8 pixels. With size 128, pixel 0 is off (black, alpha 64), pixel 8 is on
// (red, alpha 255) and pixel 1032, at column 8 of row 8, is off again. The partial alpha at the
// very first pixel is what the icon test looks at.
std::vector<std::uint8_t> checker(int size) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (int i = 0; i < size * size; ++i) {
        bool on = ((i % size) / 8 + (i / size) / 8) % 2;
        rgba[i * 4 + 0] = on ? 255 : 0, rgba[i * 4 + 3] = on ? 255 : 64;
    }
    return rgba;
}

struct MenuEntry {
    std::int32_t id;
    std::string label;
    bool enabled;
    bool operator==(const MenuEntry&) const = default;
};

TEST_F(TrayTest, ServesIconTooltipAndMenuAndDeliversActivations) {
    // Declared before the tray, whose callback refers to it, so it is destroyed after the tray.
    std::vector<std::string> activated;
    auto pixels = checker(128);
    auto created = Tray::create({.id = "main-tray",
                                 .icon = {128, 128, pixels},
                                 .tooltip = "Vexo",
                                 .items = {{"open-library", "Open Library"}, {"capture", "Capture"}, {"quit", "Quit"}},
                                 .on_item = [&](const std::string& id) { activated.push_back(id); }});
    ASSERT_TRUE(created.ok()) << created.error();
    auto& tray = *created.value();
    EXPECT_EQ(tray.library(), "libayatana-appindicator3.so.1");
    // Positions count from 0 in the list as it stands: this goes in before "quit", and the next
    // insert at 3 lands between the two.
    ASSERT_TRUE(tray.insert_item(2, {"pause-recording", "Pause / Resume Recording"}).ok());
    ASSERT_TRUE(tray.insert_item(3, {"stop-recording", "Stop Recording", false}).ok());
    ASSERT_TRUE(tray.set_item_text("quit", "Quit Vexo").ok());
    // A duplicate id and an unknown id are both refused, and the ids compared next show that the
    // list stayed as it was.
    EXPECT_FALSE(tray.insert_item(0, {"quit", "again"}).ok());
    EXPECT_FALSE(tray.set_item_text("nope", "x").ok());
    EXPECT_EQ(tray.item_ids(),
              (std::vector<std::string>{"open-library", "capture", "pause-recording", "stop-recording", "quit"}));
    settle();

    // The indicator is served on this process's own session-bus connection.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string me = g_dbus_connection_get_unique_name(own);

    EXPECT_EQ(item_property(me, "Id"), "main-tray");
    EXPECT_EQ(item_property(me, "Title"), "Vexo");
    std::string icon = item_property(me, "IconName");
    std::string theme = item_property(me, "IconThemePath");
    // A host gets a folder and a bare icon name, so the file is put together the way a host would
    // find it.
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file((theme + "/" + icon + ".png").c_str(), nullptr);
    ASSERT_NE(loaded, nullptr) << theme << "/" << icon;
    EXPECT_EQ(gdk_pixbuf_get_width(loaded), 128);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(loaded), 4);
    EXPECT_EQ(gdk_pixbuf_get_pixels(loaded)[3], 64);  // straight alpha kept
    g_object_unref(loaded);

    // The menu as the tray host reads it, then a click as the host sends it.
    std::string menu_path = "/org/ayatana/NotificationItem/main_tray/Menu";
    const gchar* wanted[] = {"label", "enabled", nullptr};
    // Parent 0 is the menu's root and depth -1 asks for all levels below it.
    GVariant* layout = call(me.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, wanted));
    ASSERT_NE(layout, nullptr);
    std::vector<MenuEntry> entries;
    // The reply holds a revision and then the root item, which is made of an id, its properties
    // and its children.
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        std::int32_t id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        // The menu protocol leaves out properties that have their default value, and
        // g_variant_lookup then leaves the variable alone, so both start at the defaults.
        const gchar* label = "";
        gboolean enabled = TRUE;
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "enabled", "b", &enabled);
        // The label still points into props, so the entry must copy it before the unrefs below.
        entries.push_back({id, label, static_cast<bool>(enabled)});
        g_variant_unref(props), g_variant_unref(child), g_variant_unref(boxed);
    }
    g_variant_unref(children), g_variant_unref(root), g_variant_unref(layout);
    ASSERT_EQ(entries.size(), 5u);
    std::vector<std::string> labels;
    for (auto& e : entries) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Open Library", "Capture", "Pause / Resume Recording",
                                                "Stop Recording", "Quit Vexo"}));
    EXPECT_TRUE(entries[2].enabled);
    EXPECT_FALSE(entries[3].enabled);

    GVariant* clicked = call(me.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", entries[1].id, "clicked", g_variant_new_int32(0), 0u));
    if (clicked) g_variant_unref(clicked);
    // The callback may come after the reply to the click, so the loop runs on for up to about a
    // second.
    for (int i = 0; i < 200 && activated.empty(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
    EXPECT_EQ(activated, (std::vector<std::string>{"capture"}));

    // A new image gets a new name, so tray hosts that cache by name show it.
    ASSERT_TRUE(tray.set_icon({128, 128, pixels}).ok());
    settle();
    EXPECT_NE(item_property(me, "IconName"), icon);
    // The 65536 bytes of pixels do not match the 65024 that 128 by 127 needs.
    EXPECT_FALSE(tray.set_icon({128, 127, pixels}).ok());
    g_object_unref(own);
}

TEST_F(TrayTest, LoadsTheFirstUsableIndicatorLibrary) {
    struct Case {
        std::vector<std::string> libraries;
        std::string loaded;      // empty: refused
        std::string error_part;  // in the refusal
    };
    // The first row passes over a missing library to the next. libz can be loaded but has no
    // indicator functions, and an empty list is refused as well.
    const Case cases[] = {
        {{"libvexo-no-such-indicator.so.1", "libayatana-appindicator3.so.1"}, "libayatana-appindicator3.so.1", ""},
        {{"libvexo-no-such-indicator.so.1"}, "", "libvexo-no-such-indicator.so.1"},
        {{"libz.so.1"}, "", "libz.so.1: missing indicator functions"},
        {{}, "", "none named"},
    };
    for (const auto& c : cases) {
        auto tray = Tray::create({.id = "fallback-tray", .tooltip = "t", .libraries = c.libraries});
        if (c.loaded.empty()) {
            ASSERT_FALSE(tray.ok());
            EXPECT_NE(tray.error().find("No tray indicator library could be loaded"), std::string::npos);
            EXPECT_NE(tray.error().find(c.error_part), std::string::npos) << tray.error();
        } else {
            ASSERT_TRUE(tray.ok()) << tray.error();
            EXPECT_EQ(tray.value()->library(), c.loaded);
        }
    }
}

}  // namespace
