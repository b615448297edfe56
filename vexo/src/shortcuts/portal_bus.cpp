/*
 * Runs a private session bus connection on a thread of its own and lets other threads use it
 * without blocking on replies. Callers post work through Shared::invoke; the bus thread does the
 * D-Bus work and puts results into small mutex-guarded states, then pokes the one Wakeup they all
 * share. Whoever waits on that Wakeup must then look at opened(), the pending calls and the
 * subscriptions, since a poke does not say what changed. Calls and subscriptions need the
 * connection in place, so opened() has to report success before they are made.
 */
#include "vexo/src/shortcuts/portal_bus.h"

#include <climits>

#include "framework/base/panic.h"
#include "framework/base/thread_name.h"

namespace vexo::portal {

// Gives the value one owner that unreferences it at the end. Null stays a null Variant, which
// call() uses for a message without arguments.
Variant adopt_variant(GVariant* value) {
    if (!value) return nullptr;
    // Sinks a floating value and takes over a full reference as it is (ref_sink would add one).
    return Variant(g_variant_take_ref(value), g_variant_unref);
}

Wakeup::Wakeup() { std::tie(tx_, rx_) = fw::channel<char>(1); }

// The result is ignored on purpose: a poke carries no data, so one waiting in the channel serves
// for several events.
void Wakeup::poke() const { (void)tx_.try_send('!'); }

// Returns on a poke or at the deadline, whichever is first, without telling which; the caller
// checks its states and the clock again.
fw::Task<void> Wakeup::wait_until(std::optional<Clock::time_point> deadline) {
    using namespace asio::experimental::awaitable_operators;
    if (!deadline) {
        (void)co_await rx_.async_recv();
        co_return;
    }
    auto now = Clock::now();
    // A deadline already reached returns without reading the channel, so a waiting poke is kept
    // for the next wait.
    if (*deadline <= now) co_return;
    (void)co_await (rx_.async_recv() || fw::sleep_for(*deadline - now));
}

// What the bus thread and its callers share. The connection is touched on the bus thread only.
struct PortalBus::Shared {
    GMainContext* context = nullptr;
    std::shared_ptr<Wakeup> wakeup;
    fw::GRef<GDBusConnection> connection;  // bus thread only

    std::mutex mutex;
    // Empty while the connection is still being made, then the success or the error text.
    std::optional<Result<void, std::string>> opened;                // guarded by mutex
    std::optional<std::string> unique_name;                         // guarded by mutex
    // Weak, so the list does not keep the state of a dropped subscription alive; subscribe()
    // clears out expired entries.
    std::vector<std::weak_ptr<Subscription::State>> subscriptions;  // guarded by mutex
    bool stopped = false;                                           // guarded by mutex

    ~Shared() {
        if (context) g_main_context_unref(context);
    }

    // Runs `fn` on the bus thread, later; nothing once the bus is stopped.
    void invoke(std::function<void()> fn) {
        {
            // The lock is released before the hand-over because GLib runs the function inside the
            // call when the bus thread itself is the caller, and that function may lock this mutex
            // again.
            std::lock_guard lock(mutex);
            if (stopped) return;
        }
        auto* boxed = new std::function<void()>(std::move(fn));
        // The destroy callback frees the boxed function whether it has run or its source is
        // dropped with the context unrun.
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                catch_panic([&] { (*static_cast<std::function<void()>*>(data))(); });
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Every subscription ends with the connection.
    void end_subscriptions() {
        // Strong references are collected first, so the bus mutex is released before any
        // subscription's mutex is taken and the two are not held together.
        std::vector<std::shared_ptr<Subscription::State>> live;
        {
            std::lock_guard lock(mutex);
            for (auto& weak : subscriptions)
                if (auto s = weak.lock()) live.push_back(std::move(s));
            subscriptions.clear();
        }
        for (auto& s : live) {
            std::lock_guard lock(s->mutex);
            s->ended = true;
        }
        wakeup->poke();
    }

    // Runs on the bus thread, as it reads `connection`, which must be set beforehand for the name
    // to be found. Outcome and name are stored under one lock, so a caller that sees a successful
    // opened() can also read unique_name().
    void finish_open(Result<void, std::string> outcome) {
        {
            std::lock_guard lock(mutex);
            opened = std::move(outcome);
            if (connection) {
                const char* name = g_dbus_connection_get_unique_name(connection.get());
                if (name) unique_name = name;
            }
        }
        wakeup->poke();
    }
};

namespace {

// Consumes the error: the text is copied before the GError is freed.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

Subscription::~Subscription() {
    if (unsubscribe_) unsubscribe_();
}

// Hands signals out in order of arrival and reports the end only when the queue is empty. With two
// signals queued when the connection closes, the calls give item, item, ended.
Take Subscription::take(BusSignal& out) {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
        out = std::move(state_->queue.front());
        state_->queue.pop_front();
        return Take::item;
    }
    return state_->ended ? Take::ended : Take::empty;
}

// The first outcome stands; a later one is dropped without a poke.
void PendingCall::State::finish(Result<Variant, std::string> value) {
    {
        std::lock_guard lock(mutex);
        if (outcome) return;
        outcome = std::move(value);
    }
    wakeup->poke();
}

PendingCall::~PendingCall() {
    // Abandoned: the reply, if one still comes, is dropped by the client.
    if (state_->cancellable) g_cancellable_cancel(state_->cancellable.get());
}

// Returns a copy and leaves the outcome in place, so it can be asked for repeatedly; empty while
// the call is outstanding.
std::optional<Result<Variant, std::string>> PendingCall::outcome() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome;
}

// Returns at once, before the connection exists; the outcome shows in opened() after a poke.
std::shared_ptr<PortalBus> PortalBus::open(std::shared_ptr<Wakeup> wakeup) {
    std::shared_ptr<PortalBus> bus(new PortalBus());
    auto shared = std::make_shared<Shared>();
    shared->context = g_main_context_new();
    shared->wakeup = std::move(wakeup);
    bus->shared_ = shared;
    bus->loop_ = g_main_loop_new(shared->context, FALSE);
    GMainLoop* loop = bus->loop_;
    GMainContext* context = shared->context;
    bus->thread_ = std::thread([loop, context] {
        set_current_thread_name("vexo-portal-bus");
        // GDBus delivers asynchronous replies and signals to the context that is the thread's
        // default when the operation starts. Making this one the default brings those callbacks to
        // the bus thread.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    // The posted function holds the bus weakly. A strong reference in a function still queued
    // would form a ring, as the context owns the function and Shared owns the context, and neither
    // would be freed.
    std::weak_ptr<Shared> weak = shared;
    shared->invoke([weak] {
        auto s = weak.lock();
        if (!s) return;
        GError* error = nullptr;
        // This lookup blocks, but only the bus thread.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) return s->finish_open(err(take_error(error)));
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        // Makes a separate connection instead of taking the process-wide one from g_bus_get, so
        // closing it leaves other users of the session bus alone. The message bus flag makes GDBus
        // register with the bus, which yields the unique name.
        g_dbus_connection_new_for_address(
            address, flags, nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::weak_ptr<Shared>> owner(static_cast<std::weak_ptr<Shared>*>(data));
                GError* error = nullptr;
                auto connection =
                    fw::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, &error));
                auto s = owner->lock();
                if (!s) {
                    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
                    if (error) g_error_free(error);
                    return;
                }
                if (!connection) return s->finish_open(err(take_error(error)));
                s->connection = std::move(connection);
                // Connected before finish_open announces success, so the handler is in place when
                // callers start to subscribe.
                g_signal_connect_data(
                    s->connection.get(), "closed",
                    G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                        if (auto s = static_cast<std::weak_ptr<Shared>*>(data)->lock()) s->end_subscriptions();
                    }),
                    new std::weak_ptr<Shared>(s),
                    [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shared>*>(data); },
                    GConnectFlags(0));
                s->finish_open({});
            },
            new std::weak_ptr<Shared>(s));
        g_free(address);
    });
    return bus;
}

// Must not run on the bus thread, which cannot join itself.
PortalBus::~PortalBus() {
    auto shared = shared_;
    GMainLoop* loop = loop_;
    // The loop is quit from inside its own context. A direct quit could come before the new thread
    // enters g_main_loop_run and be lost, leaving the join waiting forever. Moving the connection
    // out makes functions that run afterwards find none.
    shared->invoke([shared, loop] {
        if (auto connection = std::move(shared->connection))
            g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        g_main_loop_quit(loop);
    });
    if (thread_.joinable()) thread_.join();
    {
        // Set only now, because invoke would otherwise have refused the closing function above.
        std::lock_guard lock(shared->mutex);
        shared->stopped = true;
    }
    // The loop may have quit before the "closed" handler was dispatched, so the subscriptions are
    // ended here as well.
    shared->end_subscriptions();
    g_main_loop_unref(loop_);
}

std::optional<Result<void, std::string>> PortalBus::opened() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->opened;
}

std::optional<std::string> PortalBus::unique_name() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->unique_name;
}

// Takes over `args`, floating or not. A null `reply_type` accepts a reply of any type; otherwise
// GDBus turns a reply of another type into an error. Failures, too, arrive through the
// PendingCall's outcome.
std::unique_ptr<PendingCall> PortalBus::call(const std::string& destination, const std::string& path,
                                             const std::string& interface, const std::string& member, GVariant* args,
                                             const char* reply_type) {
    auto state = std::make_shared<PendingCall::State>();
    state->wakeup = shared_->wakeup;
    state->cancellable = fw::GRef<GCancellable>::adopt(g_cancellable_new());
    // Sunk here, so g_dbus_connection_call later adds its own reference instead of consuming a
    // floating one.
    Variant body = adopt_variant(args);
    std::string type = reply_type ? reply_type : "";
    std::weak_ptr<Shared> weak = shared_;
    shared_->invoke([weak, state, destination, path, interface, member, body, type] {
        auto s = weak.lock();
        if (!s || !s->connection) return state->finish(err(std::string("The connection is closed")));
        // G_MAXINT means no timeout in GDBus: the call ends with a reply, an error or the
        // cancellation made by dropping the PendingCall. The callback's box shares the state,
        // which therefore outlives the PendingCall.
        g_dbus_connection_call(
            s->connection.get(), destination.c_str(), path.c_str(), interface.c_str(), member.c_str(), body.get(),
            type.empty() ? nullptr : G_VARIANT_TYPE(type.c_str()), G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
            state->cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<PendingCall::State>> owner(
                    static_cast<std::shared_ptr<PendingCall::State>*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (!reply) return (*owner)->finish(err(take_error(error)));
                (*owner)->finish(adopt_variant(reply));
            },
            new std::shared_ptr<PendingCall::State>(state));
    });
    return std::make_unique<PendingCall>(state);
}

std::unique_ptr<Subscription> PortalBus::subscribe(const std::string& sender, const std::string& path,
                                                   const std::string& interface, const std::string& member,
                                                   const std::string& arg0) {
    auto state = std::make_shared<Subscription::State>();
    state->wakeup = shared_->wakeup;
    {
        // Listed before the bus thread is asked to subscribe, so an ending bus also reaches a
        // subscription whose request has not run yet.
        std::lock_guard lock(shared_->mutex);
        std::erase_if(shared_->subscriptions, [](const auto& w) { return w.expired(); });
        shared_->subscriptions.push_back(state);
    }
    std::weak_ptr<Shared> weak = shared_;
    shared_->invoke([weak, state, sender, path, interface, member, arg0] {
        auto s = weak.lock();
        if (!s || !s->connection) {
            // Marked as ended so that the reader gets Take::ended instead of waiting for signals
            // that cannot come.
            std::lock_guard lock(state->mutex);
            state->ended = true;
            state->wakeup->poke();
            return;
        }
        // An empty filter becomes null, which GDBus takes as matching anything: an empty `sender`
        // with a given `member` receives that signal from every sender.
        auto text = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
        // GDBus expects interface and member before the path, unlike this method's own parameters.
        // The id is written and read on the bus thread only.
        state->id = g_dbus_connection_signal_subscribe(
            s->connection.get(), text(sender), text(interface), text(member), text(path), text(arg0),
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* member,
               GVariant* body, gpointer data) {
                auto& state = *static_cast<std::shared_ptr<Subscription::State>*>(data);
                // The body is only borrowed during the callback, so a reference is added for the
                // queued signal to own.
                BusSignal signal{sender ? sender : "", path ? path : "", interface ? interface : "",
                                 member ? member : "", adopt_variant(g_variant_ref(body))};
                {
                    std::lock_guard lock(state->mutex);
                    if (state->ended) return;
                    state->queue.push_back(std::move(signal));
                }
                state->wakeup->poke();
            },
            new std::shared_ptr<Subscription::State>(state),
            [](gpointer data) { delete static_cast<std::shared_ptr<Subscription::State>*>(data); });
    });
    // Runs when the Subscription is destroyed. Posting the removal keeps it behind the subscribing
    // request and on the thread that owns the id; removal also frees the handler's share of the
    // state. With the bus already gone there is nothing to undo.
    return std::make_unique<Subscription>(state, [weak, state] {
        auto s = weak.lock();
        if (!s) return;
        s->invoke([weak, state] {
            auto s = weak.lock();
            if (s && s->connection && state->id) g_dbus_connection_signal_unsubscribe(s->connection.get(), state->id);
            state->id = 0;
        });
    });
}

// Success is a null Variant, given at once when there is no connection. The thread and loop keep
// running until the destructor, and dropping the returned PendingCall cancels the wait for the
// close.
std::unique_ptr<PendingCall> PortalBus::close() {
    auto state = std::make_shared<PendingCall::State>();
    state->wakeup = shared_->wakeup;
    state->cancellable = fw::GRef<GCancellable>::adopt(g_cancellable_new());
    std::weak_ptr<Shared> weak = shared_;
    shared_->invoke([weak, state] {
        auto s = weak.lock();
        if (!s || !s->connection) return state->finish(Variant{});
        g_dbus_connection_close(
            s->connection.get(), state->cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<PendingCall::State>> owner(
                    static_cast<std::shared_ptr<PendingCall::State>*>(data));
                GError* error = nullptr;
                if (!g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, &error))
                    return (*owner)->finish(err(take_error(error)));
                (*owner)->finish(Variant{});
            },
            new std::shared_ptr<PendingCall::State>(state));
    });
    return std::make_unique<PendingCall>(state);
}

}  // namespace vexo::portal
