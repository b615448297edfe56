#include "vexo/src/platform/portal_screenshot.h"

#include <gio/gio.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>

namespace vexo::platform {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";

struct Wait {
    GMainContext* context = nullptr;
    bool answered = false;
    guint32 code = 2;
    GVariant* results = nullptr;
    bool expired = false;
};

std::string fresh_token() {
    std::random_device rd;
    return fmt::format("vexo_{:08x}{:08x}", rd(), rd());
}

PortalFailure client_failure(GError* error) {
    PortalFailure f{PortalFailure::Kind::client, error ? error->message : "The session bus is unavailable."};
    if (error) g_error_free(error);
    return f;
}

// The unique name owning the portal, starting the portal service when the bus can activate it.
Result<std::string, PortalFailure> portal_owner(GDBusConnection* bus) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        GError* error = nullptr;
        GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetNameOwner",
                                                      g_variant_new("(s)", kService), G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (owner) {
            const char* name = nullptr;
            g_variant_get(owner, "(&s)", &name);
            std::string text = name;
            g_variant_unref(owner);
            return text;
        }
        if (attempt == 1) return err(client_failure(error));
        g_error_free(error);
        error = nullptr;
        GVariant* started = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "StartServiceByName",
                                                        g_variant_new("(su)", kService, 0u), G_VARIANT_TYPE("(u)"),
                                                        G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &error);
        if (!started) return err(client_failure(error));
        g_variant_unref(started);
    }
    return err(PortalFailure{});
}

}  // namespace

std::chrono::milliseconds portal_time_limit() {
#ifdef VEXO_TEST_HOOKS
    if (const char* ms = std::getenv("VEXO_TEST_PORTAL_TIMEOUT_MS")) {
        long v = std::strtol(ms, nullptr, 10);
        if (v > 0) return std::chrono::milliseconds(v);
    }
#endif
    return std::chrono::seconds(120);
}

Result<std::string, PortalFailure> request_portal_screenshot(std::chrono::milliseconds limit, bool* timed_out) {
    *timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Cleanup {
        GMainContext* c;
        ~Cleanup() {
            g_main_context_pop_thread_default(c);
            g_main_context_unref(c);
        }
    } cleanup{context};

    GError* error = nullptr;
    // A private connection: its signals are dispatched in this thread's context only.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return err(client_failure(error));
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return err(client_failure(error));
    struct BusRef {
        GDBusConnection* b;
        ~BusRef() {
            g_dbus_connection_close_sync(b, nullptr, nullptr);
            g_object_unref(b);
        }
    } bus_ref{bus};

    auto owner = portal_owner(bus);
    if (!owner.ok()) return err(std::move(owner).error());

    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the leading ':'
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string token = fresh_token();
    const std::string request_path = fmt::format("{}/request/{}/{}", kObject, sender, token);

    Wait wait;
    wait.context = context;
    // Subscribed before the call, so an answer that comes at once is not lost.
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, owner->c_str(), "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            if (w->answered || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
            w->answered = true;
            g_variant_get(params, "(u@a{sv})", &w->code, &w->results);
        },
        &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    auto left_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    };
    GVariant* handle = g_dbus_connection_call_sync(bus, kService, kObject, "org.freedesktop.portal.Screenshot",
                                                   "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                                   G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                   static_cast<int>(std::max<long long>(1, left_ms())), nullptr, &error);
    Result<std::string, PortalFailure> result = err(PortalFailure{PortalFailure::Kind::no_response, "Portal error: no response"});
    if (!handle) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) && left_ms() <= 0) {
            *timed_out = true;
            g_error_free(error);
        } else {
            gchar* remote = g_dbus_error_get_remote_error(error);
            if (remote) {
                g_dbus_error_strip_remote_error(error);
                result = err(PortalFailure{PortalFailure::Kind::method_error,
                                           std::string("Portal request failed: ") + error->message});
                g_free(remote);
                g_error_free(error);
            } else {
                result = err(client_failure(error));
            }
        }
    } else {
        g_variant_unref(handle);
        // The answer is looked at before the deadline: one that arrives in the last poll counts.
        while (true) {
            while (g_main_context_iteration(context, FALSE)) {}
            if (wait.answered) break;
            if (left_ms() <= 0) {
                *timed_out = true;
                break;
            }
            GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<long long>(left_ms(), 100)));
            g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, context);
            g_main_context_iteration(context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (wait.answered) {
        if (wait.code == 0) {
            const char* uri = nullptr;
            if (wait.results && g_variant_lookup(wait.results, "uri", "&s", &uri) && uri && g_uri_is_valid(uri, G_URI_FLAGS_NONE, nullptr))
                result = std::string(uri);
            else
                result = err(PortalFailure{PortalFailure::Kind::client, "The portal answer has no screenshot URI."});
        } else if (wait.code == 1) {
            result = err(PortalFailure{PortalFailure::Kind::cancelled, "Portal request didn't succeed: Cancelled"});
        } else {
            result = err(PortalFailure{PortalFailure::Kind::other, "Portal request didn't succeed: Other"});
        }
    }
    if (wait.results) g_variant_unref(wait.results);
    return result;
}

}  // namespace vexo::platform
