/*
 * Runs asynchronous GDBus calls as blocking steps that a deadline or a stop flag can end. connect
 * opens the bus, derives the sender part of the object paths and stores the portal's unique name,
 * which call and request then use as their destination. Both go through send, which starts the
 * call and lets wait iterate the client's own context until the callback has filled a shared
 * state. request adds a second wait, for the Response signal. Callbacks run only inside those
 * iterations, on the calling thread, so the states need no lock.
 */
#include "vexo/src/platform/portal_client.h"

#include <algorithm>
#include <climits>
#include <random>

#include <fmt/format.h>

namespace vexo::platform {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
// The longest sleep of wait when a stop flag is given, and so about how long a raised flag can go
// unnoticed on a quiet bus.
constexpr auto kStopPoll = std::chrono::milliseconds(25);

using Clock = std::chrono::steady_clock;

// Takes ownership of the error: the message is copied into the failure before the error is freed.
// A null error gives the fixed sentence.
PortalFailure client_failure(GError* error) {
    PortalFailure f{PortalFailure::Kind::client, error ? error->message : "The session bus is unavailable."};
    if (error) g_error_free(error);
    return f;
}

PortalStepError failed(PortalFailure f) { return PortalStepError{PortalStepError::Kind::failed, std::move(f)}; }

// Signals and replies of the client are dispatched in its own context while a step runs there.
struct ContextScope {
    // GDBus delivers callbacks to the context that is thread-default when a call or subscription
    // is made, so the scope must be open before either. Scopes nest (request opens one, and send
    // another inside it) and must close in reverse order.
    explicit ContextScope(GMainContext* c) : context(c) { g_main_context_push_thread_default(context); }
    ~ContextScope() { g_main_context_pop_thread_default(context); }
    GMainContext* context;
};

// What one method call leaves behind. It owns the reply and the error until send takes them out,
// so whatever is not taken is released here.
struct CallState {
    bool done = false;
    GVariant* reply = nullptr;
    fw::GRef<GUnixFDList> fds;
    GError* error = nullptr;
    ~CallState() {
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
    }
};

struct ResponseState {
    bool answered = false;
    // A refusal code until a Response overwrites it; it is read only once answered is true.
    guint32 code = 2;
    GVariant* results = nullptr;
    ~ResponseState() {
        if (results) g_variant_unref(results);
    }
};

template <class T>
void delete_box(gpointer box) {
    // Drops one shared_ptr, not the state itself: the state lives on while the waiting function
    // still holds its own pointer.
    delete static_cast<std::shared_ptr<T>*>(box);
}

}  // namespace

PortalFailure portal_refusal(std::uint32_t code) {
    // Only 1 counts as cancelled by the user; 2 and any other non-zero code become the general
    // refusal.
    if (code == 1) return PortalFailure{PortalFailure::Kind::cancelled, "Portal request didn't succeed: Cancelled"};
    return PortalFailure{PortalFailure::Kind::other, "Portal request didn't succeed: Other"};
}

std::string PortalClient::fresh_token() {
    std::random_device rd;
    // Each number is padded to eight hex digits (42 gives 0000002a), so a token always has 21
    // characters, all of them letters, digits or underscores.
    return fmt::format("vexo_{:08x}{:08x}", rd(), rd());
}

std::string PortalClient::request_path(std::string_view token) const {
    return fmt::format("{}/request/{}/{}", kObject, sender_part_, token);
}

std::string PortalClient::session_path(std::string_view token) const {
    return fmt::format("{}/session/{}/{}", kObject, sender_part_, token);
}

Result<std::shared_ptr<PortalClient>, PortalStepError> PortalClient::connect(const PortalLimits& limits) {
    auto client = std::shared_ptr<PortalClient>(new PortalClient());
    client->context_ = g_main_context_new();
    // Declared after client, so on an early return the context is popped before the client's
    // destructor releases it.
    ContextScope scope(client->context_);
    GError* error = nullptr;
    // A private connection: its signals and replies reach this client's context only.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return err(failed(client_failure(error)));
    // The message-bus flag makes GDBus say Hello to the bus, which assigns the unique name read
    // below.
    client->bus_ = fw::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    if (!client->bus_) return err(failed(client_failure(error)));
    client->sender_part_ = g_dbus_connection_get_unique_name(client->bus_.get()) + 1;  // without the leading ':'
    // A dot is not allowed in an object path element. The unique name :1.42 becomes 1_42, and
    // requests live under /org/freedesktop/portal/desktop/request/1_42/.
    std::replace(client->sender_part_.begin(), client->sender_part_.end(), '.', '_');

    // The unique name owning the portal, starting the portal service when the bus can activate it.
    for (int attempt = 0;; ++attempt) {
        // At most two lookups. If the first fails, the service is started and the name looked up
        // again; a second failure is returned.
        auto owner = client->send("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(s)"), limits,
                                  nullptr);
        if (owner) {
            const char* name = nullptr;
            g_variant_get(owner->get(), "(&s)", &name);
            // The name read with &s points into the reply, so it is copied before the reply is
            // released.
            client->owner_ = name;
            return client;
        }
        // A timeout or a stop ends connect at once; only a failed lookup is worth starting the
        // service for.
        if (attempt == 1 || owner.error().kind != PortalStepError::Kind::failed) return err(std::move(owner).error());
        auto started = client->send("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "StartServiceByName", g_variant_new("(su)", kService, 0u), G_VARIANT_TYPE("(u)"),
                                    limits, nullptr);
        if (!started) return err(std::move(started).error());
    }
}

PortalClient::~PortalClient() {
    // A connect that failed halfway leaves bus_ empty, hence the check. The connection belongs to
    // this client alone, so closing it cuts off nobody else, and it goes before the context that
    // its callbacks use.
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    bus_.reset();
    if (context_) g_main_context_unref(context_);
}

Result<void, PortalStepError> PortalClient::wait(const PortalLimits& limits, const std::function<bool()>& done) {
    std::minstd_rand coin(std::random_device{}());
    for (;;) {
        // Dispatches everything already pending without blocking, so done() sees the newest state.
        while (g_main_context_iteration(context_, FALSE)) {}
        // The answer and the stop flag take turns at random, so neither wins every tie; the answer
        // is looked at before the deadline, so one that came in the last poll still counts.
        const bool stop_first = limits.stop && (coin() & 1);
        if (stop_first && limits.stop->load()) return err(PortalStepError{PortalStepError::Kind::stopped, {}});
        if (done()) return {};
        const auto now = Clock::now();
        if (now >= limits.deadline) return err(PortalStepError{PortalStepError::Kind::timed_out, {}});
        if (limits.stop && limits.stop->load()) return err(PortalStepError{PortalStepError::Kind::stopped, {}});
        // The cast rounds down, so one millisecond is added: with 0.4 ms left the nap is 1 ms
        // instead of 0, which would spin until the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - now) +
                    std::chrono::milliseconds(1);
        const auto nap = std::min<std::chrono::milliseconds>(left, limits.stop ? kStopPoll : std::chrono::milliseconds(100));
        // The timer only bounds the blocking iteration below; a reply or signal that arrives
        // sooner wakes it earlier.
        GSource* timer = g_timeout_source_new(static_cast<guint>(nap.count()));
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context_);
        g_main_context_iteration(context_, TRUE);
        // When something other than the timer ended the iteration, the timer is still attached;
        // without this, each round could leave one more in the context.
        g_source_destroy(timer);
        g_source_unref(timer);
    }
}

Result<VariantRef, PortalStepError> PortalClient::send(const char* destination, const char* object,
                                                       const char* interface, const char* method, GVariant* params,
                                                       const GVariantType* reply_type, const PortalLimits& limits,
                                                       GUnixFDList** fds) {
    ContextScope scope(context_);
    // Shared with the callback through a heap-allocated shared_ptr, so the state stays valid for
    // whichever side finishes last.
    auto state = std::make_shared<CallState>();
    auto cancellable = fw::GRef<GCancellable>::adopt(g_cancellable_new());
    // No time limit of the bus's own: the wait below holds the deadline and the stop flag.
    g_dbus_connection_call_with_unix_fd_list(
        bus_.get(), destination, object, interface, method, params, reply_type, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
        cancellable.get(),
        +[](GObject* source, GAsyncResult* res, gpointer box) {
            auto& s = **static_cast<std::shared_ptr<CallState>*>(box);
            GUnixFDList* list = nullptr;
            s.reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &list, res, &s.error);
            s.fds = fw::GRef<GUnixFDList>::adopt(list);
            // Set once reply, descriptors and error are stored, because wait takes it as the sign
            // that all three can be read.
            s.done = true;
            delete_box<CallState>(box);
        },
        new std::shared_ptr<CallState>(state));
    auto waited = wait(limits, [&] { return state->done; });
    if (!waited) {
        // The abandoned call is cancelled; its callback runs now and frees what it holds.
        g_cancellable_cancel(cancellable.get());
        while (g_main_context_iteration(context_, FALSE)) {}
    }
    if (!waited) return err(std::move(waited).error());
    if (!state->reply) {
        // Taken out of the state so that its destructor does not free the error a second time.
        GError* error = std::exchange(state->error, nullptr);
        // Compares text, not pointers. While connect runs, owner_ is not set yet, so an error
        // reply from the bus itself is reported as a client failure; only the portal's own error
        // replies become method_error.
        if (destination == owner_ && error && g_dbus_error_is_remote_error(error)) {
            // Removes the GDBus.Error prefix with the D-Bus error name, leaving the portal's own
            // message.
            g_dbus_error_strip_remote_error(error);
            PortalFailure f{PortalFailure::Kind::method_error, std::string("Portal request failed: ") + error->message};
            g_error_free(error);
            return err(failed(std::move(f)));
        }
        return err(failed(client_failure(error)));
    }
    // The caller receives the reference and must release it. On failure fds is left untouched, and
    // when fds is null the state releases the list.
    if (fds) *fds = state->fds.release();
    return VariantRef(std::exchange(state->reply, nullptr));
}

Result<VariantRef, PortalStepError> PortalClient::call(const char* object, const char* interface, const char* method,
                                                       GVariant* params, const GVariantType* reply_type,
                                                       const PortalLimits& limits, GUnixFDList** fds) {
    return send(owner_.c_str(), object, interface, method, params, reply_type, limits, fds);
}

Result<VariantRef, PortalStepError> PortalClient::request(const char* interface, const char* method, GVariant* params,
                                                          std::string_view token, const PortalLimits& limits) {
    // Needed here as well as in send: the subscription below is bound to the context that is
    // thread-default at this moment.
    ContextScope scope(context_);
    const std::string path = request_path(token);
    auto state = std::make_shared<ResponseState>();
    // Subscribed before the call, so an answer that comes at once is not lost; only the portal's
    // owner may answer.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), owner_.c_str(), "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer box) {
            auto& s = **static_cast<std::shared_ptr<ResponseState>*>(box);
            // A signal of another shape is ignored and the wait goes on, since g_variant_get
            // requires a matching type. A second Response is ignored too, as it would overwrite
            // results that are still owned.
            if (s.answered || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
            s.answered = true;
            g_variant_get(params, "(u@a{sv})", &s.code, &s.results);
        },
        new std::shared_ptr<ResponseState>(state), &delete_box<ResponseState>);
    // Ends the subscription on every return path, the early ones included; its copy of the state
    // pointer is then freed by delete_box.
    struct Unsubscribe {
        GDBusConnection* bus;
        guint id;
        ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(bus, id); }
    } unsubscribe{bus_.get(), subscription};

    auto handle = call(kObject, interface, method, params, G_VARIANT_TYPE("(o)"), limits);
    if (!handle) return err(std::move(handle).error());
    // The Response may already have been dispatched while call was waiting, since both use the
    // same context; then the first look at answered finds it.
    TRY(wait(limits, [&] { return state->answered; }));
    if (state->code != 0) return err(failed(portal_refusal(state->code)));
    // Takes a reference of its own for the caller, because the state releases its reference when
    // it goes.
    return VariantRef(g_variant_ref(state->results));
}

}  // namespace vexo::platform
