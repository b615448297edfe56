#include "framework/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "framework/base/panic.h"

namespace vexo::fw {
namespace {

constexpr const char* kTarget = "vexo_fw::single_instance";
constexpr const char* kInterface = "org.SingleInstance.DBus";
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "<method name='ExecuteCallbackAt'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/><arg type='a{sv}' name='launch' direction='in'/></method>"
    "</interface></node>";
constexpr int kCallTimeoutMs = 25000;

// The bus daemon's RequestName flag and reply codes.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

std::string take_message(GError* raw) {
    ErrorPtr e(raw);
    return e ? e->message : "unknown error";
}

// D-Bus strings must be UTF-8; an argument that is not is passed with its bad bytes replaced.
std::string valid_utf8(const std::string& s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

struct Handler {
    SecondInstanceCallback callback;
    uid_t uid;
};

// The session bus admits any client that authenticates; only a process of our own user may drive us.
bool same_user(GDBusConnection* connection, const gchar* sender, uid_t uid) {
    if (!sender) return false;
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
    if (!reply) {
        log::warn(kTarget, "[single-instance] could not identify the caller: {}", take_message(raw));
        return false;
    }
    guint32 caller = 0;
    g_variant_get(reply, "(u)", &caller);
    g_variant_unref(reply);
    return caller == uid;
}

// The launch's moment as sent; an entry of another type than the contract's is left out.
LaunchMoment read_launch(GVariant* dict) {
    LaunchMoment launch;
    gint64 started = 0;
    guint32 window = 0, time = 0;
    if (g_variant_lookup(dict, "started-ms", "x", &started) && started > 0) launch.started_ms = started;
    if (g_variant_lookup(dict, "active-window", "u", &window) && window) launch.active_window = window;
    if (launch.active_window && g_variant_lookup(dict, "active-user-time", "u", &time)) launch.active_user_time = time;
    return launch;
}

GVariant* launch_variant(const LaunchMoment& launch) {
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
    if (launch.started_ms > 0) g_variant_builder_add(&dict, "{sv}", "started-ms", g_variant_new_int64(launch.started_ms));
    if (launch.active_window) {
        g_variant_builder_add(&dict, "{sv}", "active-window", g_variant_new_uint32(guint32(*launch.active_window)));
        g_variant_builder_add(&dict, "{sv}", "active-user-time", g_variant_new_uint32(guint32(launch.active_user_time)));
    }
    return g_variant_builder_end(&dict);
}

void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* handler = static_cast<Handler*>(data);
    const bool at = g_strcmp0(method, "ExecuteCallbackAt") == 0;
    if (!at && g_strcmp0(method, "ExecuteCallback") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method: %s", method);
        return;
    }
    if (!same_user(connection, sender, handler->uid)) {
        log::warn(kTarget, "[single-instance] refused a launch hand-over from another user");
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                      "Only the same user may hand over a launch.");
        return;
    }
    // The signature was checked against the interface before this call was dispatched.
    std::vector<std::string> argv;
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    LaunchMoment launch;
    if (at) {
        GVariant* dict = nullptr;
        g_variant_get(parameters, "(as&s@a{sv})", &iter, &cwd, &dict);
        launch = read_launch(dict);
        g_variant_unref(dict);
    } else {
        g_variant_get(parameters, "(as&s)", &iter, &cwd);
    }
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
    g_variant_iter_free(iter);
    std::string dir = cwd;
    // Answer first: the launching process only waits to know its arguments arrived.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    (void)catch_panic([&] { handler->callback(std::move(argv), std::move(dir), launch); });
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

enum class Claim { owned, taken };

Result<Claim, std::string> request_name(GDBusConnection* connection, const std::string& name) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &raw);
    if (!reply) return err(fmt::format("could not request the bus name {}: {}", name, take_message(raw)));
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code == kPrimaryOwner || code == kAlreadyOwner ? Claim::owned : Claim::taken;
}

enum class Handover { delivered, owner_gone };

Result<Handover, std::string> hand_over(GDBusConnection* connection, const SingleInstanceOptions& options,
                                        const std::vector<std::string>& argv, const LaunchMoment& launch) {
    gchar* cwd = g_get_current_dir();
    std::string dir = valid_utf8(cwd);
    g_free(cwd);
    auto call = [&](bool at, GError** raw) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
        for (const auto& a : argv) g_variant_builder_add(&args, "s", valid_utf8(a).c_str());
        GVariant* parameters = at ? g_variant_new("(ass@a{sv})", &args, dir.c_str(), launch_variant(launch))
                                  : g_variant_new("(ass)", &args, dir.c_str());
        return g_dbus_connection_call_sync(connection, options.bus_name.c_str(), options.object_path.c_str(),
                                           kInterface, at ? "ExecuteCallbackAt" : "ExecuteCallback", parameters,
                                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, raw);
    };
    GError* raw = nullptr;
    GVariant* reply = call(true, &raw);
    // A running instance of an earlier version knows only the first method.
    if (!reply && g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        g_clear_error(&raw);
        reply = call(false, &raw);
    }
    if (reply) {
        g_variant_unref(reply);
        return Handover::delivered;
    }
    ErrorPtr e(raw);
    // The owner quit between our claim and our call: the name may be ours now.
    if (g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return Handover::owner_gone;
    return err(fmt::format("could not hand the launch to the running instance: {}", e->message));
}

}  // namespace

struct SingleInstance::Served {
    ConnectionPtr connection;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    guint registration = 0;
    ThreadHandle thread;

    ~Served() {
        if (loop) {
            // Quit from inside the loop's own context: a quit sent before the loop runs would be lost.
            g_main_context_invoke_full(
                context, G_PRIORITY_HIGH,
                +[](gpointer l) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(l));
                    return G_SOURCE_REMOVE;
                },
                g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
            (void)thread.join();
            g_main_loop_unref(loop);
        }
        if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
        if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        if (context) g_main_context_unref(context);
    }
};

Result<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(std::vector<std::string> argv,
                                                                             SecondInstanceCallback callback,
                                                                             SingleInstanceOptions options,
                                                                             LaunchMoment launch) {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!address) return err(fmt::format("no session bus: {}", take_message(raw)));
    // A connection of our own: closing it releases the name, whatever else the process does on the bus.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    ConnectionPtr connection(g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &raw));
    g_free(address);
    if (!connection) return err(fmt::format("could not connect to the session bus: {}", take_message(raw)));

    auto served = std::make_unique<Served>();
    served->context = g_main_context_new();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Method calls are dispatched to the context that is the thread default at registration.
    g_main_context_push_thread_default(served->context);
    served->registration = g_dbus_connection_register_object(
        connection.get(), options.object_path.c_str(), node->interfaces[0], &kVTable,
        new Handler{std::move(callback), getuid()}, +[](gpointer h) { delete static_cast<Handler*>(h); }, &raw);
    g_main_context_pop_thread_default(served->context);
    g_dbus_node_info_unref(node);
    served->connection = std::move(connection);
    if (!served->registration)
        return err(fmt::format("could not export {}: {}", options.object_path, take_message(raw)));

    for (int attempt = 0; attempt < 3; ++attempt) {
        auto claim = TRY(request_name(served->connection.get(), options.bus_name));
        if (claim == Claim::owned) {
            served->loop = g_main_loop_new(served->context, FALSE);
            GMainContext* context = served->context;
            GMainLoop* loop = served->loop;
            auto thread = spawn_thread("vexo-single-instance", [context, loop] {
                g_main_context_push_thread_default(context);
                g_main_loop_run(loop);
                g_main_context_pop_thread_default(context);
            });
            if (!thread) {
                g_main_loop_unref(std::exchange(served->loop, nullptr));
                return err(std::move(thread).error());
            }
            served->thread = std::move(thread).value();
            log::debug(kTarget, "[single-instance] owning {}", options.bus_name);
            std::unique_ptr<SingleInstance> self(new SingleInstance(Role::primary));
            self->served_ = std::move(served);
            return self;
        }
        if (TRY(hand_over(served->connection.get(), options, argv, launch)) == Handover::delivered) {
            log::info(kTarget, "[single-instance] launch handed to the running instance");
            return std::unique_ptr<SingleInstance>(new SingleInstance(Role::forwarded));
        }
    }
    return err(fmt::format("the bus name {} kept changing hands", options.bus_name));
}

SingleInstance::SingleInstance(Role role) : role_(role) {}
SingleInstance::~SingleInstance() = default;

}  // namespace vexo::fw
