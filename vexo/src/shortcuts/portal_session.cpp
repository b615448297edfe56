/*
 * Speaks the desktop portal's D-Bus protocol and turns its answers into published status. A setup
 * closes the old connection, opens and checks a new one, creates a session and binds the
 * shortcuts; the bindings then go to apply_bound_shortcuts, which stores the on/off file before it
 * publishes. Requests that are answered by a later Response signal run through portal_request, and
 * signals outside a request are read by poll_portal_signals. The waits share one Wakeup, so each
 * loop looks at its sources again after waking. The ConnectionSlot holds the current connection
 * and is emptied before a close begins.
 */
#include "vexo/src/shortcuts/portal_session.h"

#include <random>

#include "framework/base/log.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/read_file.h"

namespace vexo::portal {
namespace {

using namespace std::chrono_literals;
using Kind = PortalError::Kind;

constexpr std::string_view kBusName = "org.freedesktop.DBus";
constexpr std::string_view kBusPath = "/org/freedesktop/DBus";
constexpr std::string_view kRequestInterface = "org.freedesktop.portal.Request";
constexpr std::string_view kSessionInterface = "org.freedesktop.portal.Session";
constexpr std::string_view kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr char kStateFile[] = "portal-shortcuts.txt";

std::string str(std::string_view v) { return std::string(v); }

// Where several sources are ready at once, none is preferred: each look starts at a random one.
std::size_t random_first(std::size_t count) {
    // One generator per thread, seeded on first use, so no lock is needed.
    thread_local std::minstd_rand rng{std::random_device{}()};
    // `count` must be at least 1, because count - 1 would wrap at zero; random_first(4) gives 0 to
    // 3.
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}

// The client's wording for a body of the wrong signature.
std::string type_error(const BusSignal& signal, const char* expected) {
    // For a Response body of type (us) this gives: Signal Response has type '(us)' but '(ua{sv})'
    // was expected.
    return "Signal " + signal.member + " has type '" + g_variant_get_type_string(signal.body.get()) +
           "' but '" + expected + "' was expected";
}

// Returns a floating a{sv}, which the container or call it is passed to takes over. The texts are
// copied into the variant, so temporaries are fine as arguments, but they must be valid UTF-8.
GVariant* options_with(std::initializer_list<std::pair<const char*, std::string>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value.c_str()));
    return g_variant_builder_end(&builder);
}

GVariant* token_options(const std::string& token) { return options_with({{"handle_token", token}}); }

// The two tokens name two objects: the first the Request that answers this call, the second the
// session it creates. Both must be the tokens from which the caller computed its expected paths.
GVariant* create_session_body(const std::string& request_token, const std::string& session_token) {
    return g_variant_new("(@a{sv})",
                         options_with({{"handle_token", request_token}, {"session_handle_token", session_token}}));
}

// A string-or-object-path followed by an options dictionary.
GVariant* encode_portal_options(bool object_path, const std::string& first, GVariant* options) {
    // The @ inserts the ready-made dictionary and takes over its floating reference. With
    // object_path set, `first` must already be a valid object path, which a handle checked by
    // portal_proxy is.
    return g_variant_new(object_path ? "(o@a{sv})" : "(s@a{sv})", first.c_str(), options);
}

// The value under `key` of an a{sv} dictionary, with one further variant layer removed.
Variant lookup(GVariant* dict, const char* key, bool unwrap_variant) {
    // A null or differently typed dictionary gives the same null as a missing key, so callers need
    // one check.
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return nullptr;
    // g_variant_lookup_value already strips the variant that wraps each a{sv} value.
    // unwrap_variant therefore matters only for a doubly wrapped value such as <<'x'>>. No type is
    // demanded here, so callers test the type themselves.
    Variant value = adopt_variant(g_variant_lookup_value(dict, key, nullptr));
    if (value && unwrap_variant && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
        value = adopt_variant(g_variant_get_variant(value.get()));
    return value;
}

// Empty text is blank, and so is text made of Unicode spaces such as U+3000.
bool is_blank(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // Malformed UTF-8 counts as content. Stopping here also keeps g_utf8_next_char below from
        // stepping over a broken sequence and past the end.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
        if (!g_unichar_isspace(c)) return false;
        p = g_utf8_next_char(p);
    }
    return true;
}

}  // namespace

// Checks the three names locally and sends nothing. GDBus treats malformed names as a programming
// error instead of returning an ordinary failure, so names received from the bus are tested here
// first. A bad name is reported as kind Call with its own text.
Result<ObjectHandle, PortalError> portal_proxy(std::shared_ptr<PortalBus> bus, std::string_view destination,
                                               std::string_view path, std::string_view interface) {
    std::string d = str(destination), p = str(path), i = str(interface);
    if (!g_dbus_is_name(d.c_str())) return err(PortalError::call("Invalid bus name: " + d));
    if (!g_variant_is_object_path(p.c_str())) return err(PortalError::call("Invalid object path: " + p));
    if (!g_dbus_is_interface_name(i.c_str())) return err(PortalError::call("Invalid interface name: " + i));
    return ObjectHandle{std::move(bus), std::move(d), std::move(p), std::move(i)};
}

// Predicts the path of an object the portal will create for a token, so that its signals can be
// subscribed to before the call that creates it. Unique name ":1.42", kind "request" and token
// "abc" give kPortalPath followed by "/request/1_42/abc". Without a unique name no path can be
// predicted, which is an InvalidResponse.
Result<std::string, PortalError> portal_desktop_path(std::optional<std::string_view> unique_name,
                                                     std::string_view kind, std::string_view token) {
    if (!unique_name || unique_name->empty()) return err(PortalError::of(Kind::InvalidResponse));
    std::string_view name = *unique_name;
    while (!name.empty() && name.front() == ':') name.remove_prefix(1);
    std::string sender(name);
    for (char& c : sender)
        if (c == '.') c = '_';
    return str(kPortalPath) + "/" + str(kind) + "/" + sender + "/" + str(token);
}

// Waits for one call; an empty result means the deadline passed with the call still in flight, and
// without a deadline the wait is unbounded. Pokes meant for other sources may be used up here, so
// a caller must look at its own sources again before it next waits. Both references must stay
// valid until the task finishes.
fw::Task<std::optional<Result<Variant, std::string>>> await_call(Wakeup& wakeup, const PendingCall& call,
                                                                  std::optional<Clock::time_point> deadline) {
    for (;;) {
        // Looked at before the clock, so a reply that is already there is returned even when the
        // deadline has passed.
        if (auto outcome = call.outcome()) co_return outcome;
        if (deadline && Clock::now() >= *deadline) co_return std::nullopt;
        co_await wakeup.wait_until(deadline);
    }
}

namespace {

// One call of the connection sequence: its reply, Call on failure, TimedOut past the deadline.
fw::Task<Result<Variant, PortalError>> sequence_call(Wakeup& wakeup, const ObjectHandle& object,
                                                     const char* member, GVariant* args, const char* reply_type,
                                                     Clock::time_point deadline) {
    // The pending call lives in this coroutine's frame, so returning on a timeout drops it and
    // thereby cancels it.
    auto call = object.bus->call(object.destination, object.path, object.interface, member, args, reply_type);
    auto outcome = co_await await_call(wakeup, *call, deadline);
    if (!outcome) co_return err(PortalError::of(Kind::TimedOut));
    if (!outcome->ok()) co_return err(PortalError::call(outcome->error()));
    co_return std::move(*outcome).value();
}

}  // namespace

// Runs the calls that must succeed before the shortcuts interface is used: start the portal, find
// its owner, register the app id and read the version. All share the one deadline, so a slow first
// call leaves less time for the rest. An early return drops the half-filled record together with
// its subscriptions.
fw::Task<Result<PortalConnection, PortalError>> connect_portal(Wakeup& wakeup, std::shared_ptr<PortalBus> bus,
                                                              Clock::time_point deadline) {
    auto daemon = portal_proxy(bus, kBusName, kBusPath, kBusName);
    if (!daemon.ok()) co_return err(daemon.error());
    PortalConnection record;
    // Subscribed before the owner is asked for, so a portal that is replaced right after
    // GetNameOwner answers still leaves a signal in this queue.
    record.owner_changes = bus->subscribe(str(kBusName), str(kBusPath), str(kBusName), "NameOwnerChanged", str(kPortalService));
    std::string service = str(kPortalService);
    // GetNameOwner fails for a name nobody owns, so the service is started first. The number in
    // the reply is not used; only a failed call ends the sequence.
    auto started = co_await sequence_call(wakeup, daemon.value(), "StartServiceByName",
                                          g_variant_new("(su)", service.c_str(), 0u), "(u)", deadline);
    if (!started.ok()) co_return err(started.error());
    auto owner = co_await sequence_call(wakeup, daemon.value(), "GetNameOwner", g_variant_new("(s)", service.c_str()),
                                        "(s)", deadline);
    if (!owner.ok()) co_return err(owner.error());
    const char* owner_name = nullptr;
    g_variant_get(owner.value().get(), "(&s)", &owner_name);
    // The &s format borrows from the reply, so the text is copied into the record. From here on
    // calls go to this unique name and not to the well-known one: a replacement portal process
    // does not receive them, and the name can be compared directly with a signal's sender.
    record.portal_owner = owner_name;

    auto registry = portal_proxy(bus, record.portal_owner, kPortalPath, kRegistryInterface);
    if (!registry.ok()) co_return err(registry.error());
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
    // The app id is registered on this connection before any other method of the portal is called
    // on it.
    auto registered = co_await sequence_call(
        wakeup, registry.value(), "Register",
        encode_portal_options(false, str(kPortalAppId), g_variant_builder_end(&empty)), "()", deadline);
    if (!registered.ok()) co_return err(registered.error());

    auto shortcuts = portal_proxy(bus, record.portal_owner, kPortalPath, kShortcutsInterface);
    if (!shortcuts.ok()) co_return err(shortcuts.error());
    // Built without portal_proxy because its parts are known to be valid: the owner and path
    // passed the checks above, and the interface is a constant.
    ObjectHandle properties{bus, record.portal_owner, str(kPortalPath), "org.freedesktop.DBus.Properties"};
    std::string interface = str(kShortcutsInterface);
    auto version = co_await sequence_call(wakeup, properties, "Get",
                                          g_variant_new("(ss)", interface.c_str(), "version"), "(v)", deadline);
    if (!version.ok()) co_return err(version.error());
    GVariant* inner = nullptr;
    g_variant_get(version.value().get(), "(v)", &inner);
    // The v format hands out a new reference, which adopt_variant takes over.
    Variant value = adopt_variant(inner);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
        co_return err(PortalError::call(std::string("The property version has type '") +
                                        g_variant_get_type_string(value.get()) + "' but 'u' was expected"));
    // Kept for assign_bound_triggers, which offers configuration from version 2 on.
    record.version = g_variant_get_uint32(value.get());
    if (record.version == 0) co_return err(PortalError::of(Kind::InvalidResponse));

    // The empty member takes in every signal of the interface. It is subscribed before a session
    // exists, so the first session's signals are queued from its start.
    record.signals = bus->subscribe(record.portal_owner, str(kPortalPath), interface, "", "");
    record.shortcuts = std::move(shortcuts).value();
    // Moved last, since the subscribe call above still needs `bus`.
    record.connection = std::move(bus);
    co_return record;
}

// Takes the connection by value, so it stays alive through both waits and goes away when the task
// ends. The session is closed first because that call needs the open connection. Each wait ends
// after five seconds and its result is ignored, so an unresponsive portal delays this by about ten
// seconds at most.
fw::Task<void> close_portal_session(Wakeup& wakeup, PortalConnection connection) {
    auto session = std::exchange(connection.session, std::nullopt);
    if (session) {
        auto object = portal_proxy(connection.connection, connection.portal_owner, session->handle, kSessionInterface);
        if (object.ok()) {
            auto call = connection.connection->call(object.value().destination, object.value().path,
                                                    object.value().interface, "Close", nullptr, nullptr);
            (void)co_await await_call(wakeup, *call, Clock::now() + 5s);
        }
    }
    auto closing = connection.connection->close();
    (void)co_await await_call(wakeup, *closing, Clock::now() + 5s);
}

// Makes a portal call whose real answer is a later Response signal on a Request object. `token`
// must be the handle_token inside `body`, as the object's path is computed from it. Success gives
// the results dictionary; cancellation, a lost portal or session, a refusal and a timeout give an
// error, after an attempt to close the Request. The body is consumed on every path.
fw::Task<Result<Variant, PortalError>> portal_request(Wakeup& wakeup, PortalConnection& portal,
                                                      std::string_view member, GVariant* body,
                                                      const std::string& token, fw::CancellationToken cancel,
                                                      bool interactive) {
    // Adopted at once so that the early returns below release a floating body.
    Variant owned_body = adopt_variant(body);
    auto& bus = portal.connection;
    auto expected_path = portal_desktop_path(bus->unique_name(), "request", token);
    if (!expected_path.ok()) co_return err(expected_path.error());
    const std::string expected = expected_path.value();
    const std::string& owner = portal.portal_owner;
    auto request_object = portal_proxy(bus, owner, expected, kRequestInterface);
    if (!request_object.ok()) co_return err(request_object.error());
    // Subscribed before the call is sent; a portal that answers quickly could otherwise emit
    // Response before anyone listens.
    auto response = bus->subscribe(owner, expected, str(kRequestInterface), "Response", "");
    auto daemon = portal_proxy(bus, kBusName, kBusPath, kBusName);
    if (!daemon.ok()) co_return err(daemon.error());
    // A subscription of its own, so that the request does not take signals from the connection's
    // queue, which poll_portal_signals reads.
    auto owner_changes = bus->subscribe(str(kBusName), str(kBusPath), str(kBusName), "NameOwnerChanged", str(kPortalService));
    std::unique_ptr<Subscription> session_closed;
    // During CreateSession this is the session being created, as create_and_bind stores it
    // beforehand.
    if (portal.session) {
        auto session_object = portal_proxy(bus, owner, portal.session->handle, kSessionInterface);
        if (!session_object.ok()) co_return err(session_object.error());
        session_closed = bus->subscribe(owner, portal.session->handle, str(kSessionInterface), "Closed", "");
    }
    // One deadline covers both the method reply and the Response: two minutes for an interactive
    // request, five seconds for the others.
    const auto deadline = Clock::now() + (interactive ? 120s : 5s);
    // Cancelling only wakes the loop; the loop then reads the token itself in its first case.
    auto woken = cancel.on_cancel([&wakeup] { wakeup.poke(); });
    // The call consumes a reference, so it gets an extra one and owned_body keeps its own.
    auto call = bus->call(owner, portal.shortcuts.path, portal.shortcuts.interface, str(member),
                          g_variant_ref(owned_body.get()), "(o)");

    // outcome() does not use up the reply, so this flag keeps later rounds from checking it again.
    bool handle_checked = false;
    using Outcome = std::optional<Result<Variant, PortalError>>;
    // Only the bus daemon speaks for the bus, and only the portal for its objects.
    auto from = [](Subscription& subscription, std::string_view sender) {
        BusSignal signal;
        // Drops signals from other senders until the queue is empty, ends, or yields one from
        // `sender`. With two strangers queued ahead of a daemon signal, one call discards both and
        // returns item.
        for (;;) {
            Take taken = subscription.take(signal);
            if (taken != Take::item || signal.sender == sender) return taken;
        }
    };
    // Advances the request by one look: first the method reply, then the Response. An empty result
    // means nothing has arrived yet. A Response that overtakes the method reply stays queued until
    // the reply has been checked.
    auto method_step = [&]() -> Outcome {
        if (!handle_checked) {
            auto reply = call->outcome();
            if (!reply) return std::nullopt;
            if (!reply->ok()) return err(PortalError::call(reply->error()));
            const char* path = nullptr;
            g_variant_get(reply->value().get(), "(&o)", &path);
            // The Response subscription listens on the predicted path, so a reply that names
            // another object would leave this request waiting for a signal it cannot see.
            if (expected != path) return err(PortalError::of(Kind::InvalidResponse));
            handle_checked = true;
        }
        BusSignal signal;
        for (;;) {
            Take taken = response->take(signal);
            if (taken == Take::empty) return std::nullopt;
            if (taken == Take::ended) return err(PortalError::of(Kind::Closed));
            if (signal.sender == owner && signal.path == expected) break;
        }
        // g_variant_get needs a format that fits the value, so the type is checked before
        // unpacking.
        if (!g_variant_is_of_type(signal.body.get(), G_VARIANT_TYPE("(ua{sv})")))
            return err(PortalError::call(type_error(signal, "(ua{sv})")));
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(signal.body.get(), "(u@a{sv})", &code, &results);
        Variant dict = adopt_variant(results);
        if (code == 0) return dict;
        // Code 0 was handled above; 1 means the person cancelled, and anything else, such as 2, is
        // a failure.
        return err(PortalError::of(code == 1 ? Kind::Cancelled : Kind::Failed));
    };

    Outcome outcome;
    while (!outcome) {
        std::size_t first = random_first(4);
        // With first = 2 the order is 2, 3, 0, 1, and the first outcome ends the round. If a
        // cancel and a Response are both waiting, either can win, which is why
        // create_portal_session looks at the token once more.
        for (std::size_t i = 0; i < 4 && !outcome; ++i) {
            switch ((first + i) % 4) {
                case 0:
                    if (cancel.is_cancelled()) outcome = err(PortalError::of(Kind::Cancelled));
                    break;
                case 1:
                    // The signal is not decoded: the portal had its owner when the request began,
                    // so any change means that owner is gone. An ended queue counts the same,
                    // because it is not empty either.
                    if (from(*owner_changes, kBusName) != Take::empty) outcome = err(PortalError::of(Kind::Closed));
                    break;
                case 2:
                    if (session_closed && from(*session_closed, owner) != Take::empty)
                        outcome = err(PortalError::of(Kind::Closed));
                    break;
                default: outcome = method_step(); break;
            }
        }
        if (outcome) break;
        // Tested after all four sources, so an answer that has already arrived wins over the
        // timeout.
        if (Clock::now() >= deadline) {
            outcome = err(PortalError::of(Kind::TimedOut));
            break;
        }
        co_await wakeup.wait_until(deadline);
    }
    if (outcome->ok()) co_return std::move(*outcome);
    // Dropping the pending call cancels it if it is still in flight. Then the Request object is
    // asked to close, so that the portal can take down a dialog still on screen. The outcome of
    // the close is ignored and the first error is what the caller gets.
    call.reset();
    auto close = bus->call(owner, expected, str(kRequestInterface), "Close", nullptr, nullptr);
    (void)co_await await_call(wakeup, *close, Clock::now() + 5s);
    co_return std::move(*outcome);
}

// Takes at most one signal per call. An event of kind Other means a signal was used up without
// effect and more may be waiting, while an empty result means there is no connection or no queue
// had anything. An error stands for a closed connection or a malformed body.
std::optional<Result<PortalShortcutEvent, PortalError>> poll_portal_signals(ConnectionSlot& slot) {
    using Event = PortalShortcutEvent;
    if (!slot) return std::nullopt;
    PortalConnection& c = *slot;
    auto is_ours = [&](const BusSignal& signal) {
        const char* handle = nullptr;
        // Reads the first child as an object path, so callers must have checked the body's type
        // before using this.
        g_variant_get_child(signal.body.get(), 0, "&o", &handle);
        return c.session && c.session->handle == handle;
    };
    std::size_t first = random_first(3);
    for (std::size_t i = 0; i < 3; ++i) {
        BusSignal signal;
        switch ((first + i) % 3) {
            case 0: {
                // This break leaves the switch, not the loop, so the next source is looked at.
                if (!c.session) break;
                Take taken = c.session->closed->take(signal);
                if (taken == Take::ended) return Event{Event::Kind::Closed, {}};
                if (taken == Take::item)
                    return Event{signal.sender == c.portal_owner ? Event::Kind::Closed : Event::Kind::Other, {}};
                break;
            }
            case 1: {
                Take taken = c.owner_changes->take(signal);
                if (taken == Take::ended) return err(PortalError::of(PortalError::Kind::Closed));
                if (taken == Take::empty) break;
                if (signal.sender != kBusName) return Event{Event::Kind::Other, {}};
                if (!g_variant_is_of_type(signal.body.get(), G_VARIANT_TYPE("(sss)")))
                    return err(PortalError::call(type_error(signal, "(sss)")));
                const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                g_variant_get(signal.body.get(), "(&s&s&s)", &name, &old_owner, &new_owner);
                // With portal_owner ":1.42", a change from ":1.42" to "" is a loss. A change from
                // "" to ":1.42", which starting the service in connect_portal can leave in this
                // queue, is not.
                bool gone = c.portal_owner == old_owner && c.portal_owner != new_owner;
                return Event{gone ? Event::Kind::Closed : Event::Kind::Other, {}};
            }
            default: {
                Take taken = c.signals->take(signal);
                if (taken == Take::ended) return err(PortalError::of(PortalError::Kind::Closed));
                if (taken == Take::empty) break;
                // Anyone may send us a signal directly: only the portal's own count.
                if (signal.sender != c.portal_owner) return Event{Event::Kind::Other, {}};
                bool activated = signal.member == "Activated";
                // The subscription covers the whole interface, so the member decides how the body
                // is read; unknown members end as Other.
                if (activated || signal.member == "Deactivated") {
                    if (!g_variant_is_of_type(signal.body.get(), G_VARIANT_TYPE("(osta{sv})")))
                        return err(PortalError::call(type_error(signal, "(osta{sv})")));
                    // Compared only after the type check, as is_ours needs the session path in
                    // front.
                    if (!is_ours(signal)) return Event{Event::Kind::Other, {}};
                    const char* id = nullptr;
                    g_variant_get_child(signal.body.get(), 1, "&s", &id);
                    return Event{activated ? Event::Kind::Activated : Event::Kind::Deactivated, id};
                }
                if (signal.member == "ShortcutsChanged") {
                    if (!g_variant_is_of_type(signal.body.get(), G_VARIANT_TYPE("(oa(sa{sv}))")))
                        return err(PortalError::call(type_error(signal, "(oa(sa{sv}))")));
                    return Event{is_ours(signal) ? Event::Kind::ShortcutsChanged : Event::Kind::Other, {}};
                }
                return Event{Event::Kind::Other, {}};
            }
        }
    }
    return std::nullopt;
}

// Publishes the status before the close, which can take seconds, so the window does not show stale
// triggers meanwhile. The exchange empties the slot before the wait, so nothing else can pick up
// the connection being closed. With an empty slot only the status changes.
fw::Task<void> close_portal_with_status(PortalContext& ctx, PortalSessionState status, ConnectionSlot& slot) {
    status_step(ctx.app, *ctx.state, status, false);
    if (auto connection = std::exchange(slot, std::nullopt)) co_await close_portal_session(*ctx.wakeup, std::move(*connection));
}

// Also stores "disabled", whereas close_portal_with_status leaves the file as it was. A failed
// write does not hold up the close.
fw::Task<void> close_disabled(PortalContext& ctx, PortalSessionState status, ConnectionSlot& slot) {
    (void)write_portal_shortcuts_file(portal_config_folder(), false);
    co_await close_portal_with_status(ctx, status, slot);
}

namespace {

// Records a binding or listing; when the switch cannot be stored the shortcuts end "failed".
fw::Task<void> record_bound(PortalContext& ctx, const std::vector<BoundShortcut>& bound, ConnectionSlot& slot) {
    // The slot must hold a connection here, since its version is read without a check.
    auto applied = apply_bound_shortcuts(ctx, bound, slot->version);
    if (applied.ok()) co_return;
    log::warn(kPortalLogTarget, "[portal-shortcuts] preference could not be saved: {}", applied.error());
    // Not close_disabled, since writing that same file is what has just failed.
    co_await close_portal_with_status(ctx, PortalSessionState::Failed, slot);
}

}  // namespace

fw::Task<std::optional<PortalConnection>> check_portal_availability(PortalContext& ctx) {
    status_step(ctx.app, *ctx.state, PortalSessionState::Checking, false);
    // Opening the bus and the whole connection sequence share these five seconds.
    const auto deadline = Clock::now() + 5s;
    auto bus = PortalBus::open(ctx.wakeup);
    // Starts as TimedOut, so leaving the loop through the deadline reports that without a separate
    // case.
    Result<PortalConnection, PortalError> connected = err(PortalError::of(Kind::TimedOut));
    for (;;) {
        if (auto opened = bus->opened()) {
            if (!opened->ok()) connected = err(PortalError::call(opened->error()));
            else connected = co_await connect_portal(*ctx.wakeup, bus, deadline);
            break;
        }
        if (Clock::now() >= deadline) break;
        co_await ctx.wakeup->wait_until(deadline);
    }
    if (!connected.ok()) {
        log::info(kPortalLogTarget, "[portal-shortcuts] unavailable: {}", connected.error().display());
        // Only the status is changed; the stored switch keeps its value when the portal cannot be
        // reached.
        status_step(ctx.app, *ctx.state, PortalSessionState::Unavailable, false);
        co_return std::nullopt;
    }
    status_step(ctx.app, *ctx.state, PortalSessionState::Ready, true);
    co_return std::move(connected).value();
}

// The texts stand in the order of portal_shortcut_specs. Codes must match exactly: "zh-Hans" finds
// its row, while plain "zh" falls back to the English first row.
std::array<std::string_view, 3> portal_descriptions_for(std::string_view language) {
    struct Row {
        std::string_view code;
        std::array<std::string_view, 3> texts;
    };
    static constexpr Row kRows[] = {
        {"en", {"Capture", "Pause/Resume Recording", "Stop Recording"}},
        {"zh-Hans", {"截图 / 录屏", "暂停/继续录制", "停止录制"}},
        {"zh-Hant", {"截圖 / 錄影", "暫停/繼續錄製", "停止錄製"}},
        {"ja", {"キャプチャ", "録画を一時停止／再開", "録画を停止"}},
        {"ko", {"캡처", "녹화 일시 정지/재개", "녹화 중지"}},
        {"de", {"Aufnehmen", "Aufnahme pausieren / fortsetzen", "Aufnahme beenden"}},
        {"fr", {"Capturer", "Suspendre/Reprendre l\u2019enregistrement", "Arrêter l\u2019enregistrement"}},
        {"ru", {"Захват", "Пауза/Продолжить запись", "Остановить запись"}},
    };
    for (const Row& row : kRows)
        if (row.code == language) return row.texts;
    return kRows[0].texts;
}

std::array<std::string_view, 3> localized_portal_descriptions() {
    auto saved = preferences::load_language();
    std::string system = preferences::system_locale();
    return portal_descriptions_for(ui_language::resolve_ui_language(
        saved ? std::optional<std::string_view>(*saved) : std::nullopt, system));
}

// Builds a floating a(sa{sv}) by pairing the two lists by position and stopping at the shorter
// one. In German the third element is ('stop', {'description': <'Aufnahme beenden'>}).
GVariant* portal_shortcut_descriptions(const std::vector<PortalShortcutSpec>& specs,
                                       const std::array<std::string_view, 3>& descriptions) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (std::size_t i = 0; i < specs.size() && i < descriptions.size(); ++i)
        g_variant_builder_add(&list, "(s@a{sv})", specs[i].id.c_str(),
                              options_with({{"description", str(descriptions[i])}}));
    return g_variant_builder_end(&list);
}

// Strict about structure and lenient about triggers: one malformed element rejects the whole
// reply, but a missing or non-string trigger only leaves that shortcut without one. An empty array
// is valid and gives an empty list.
Result<std::vector<BoundShortcut>, PortalError> read_bound_shortcuts(GVariant* results) {
    const auto invalid = PortalError::of(Kind::InvalidResponse);
    Variant shortcuts = lookup(results, "shortcuts", false);
    // Any array type passes here because each element is checked on its own below; this admits
    // arrays whose elements are wrapped in variants.
    if (!shortcuts || !g_variant_is_of_type(shortcuts.get(), G_VARIANT_TYPE_ARRAY)) return err(invalid);
    std::vector<BoundShortcut> bound;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    while (GVariant* raw = g_variant_iter_next_value(&iter)) {
        Variant element = adopt_variant(raw);
        if (g_variant_is_of_type(element.get(), G_VARIANT_TYPE_VARIANT))
            element = adopt_variant(g_variant_get_variant(element.get()));
        if (!g_variant_is_of_type(element.get(), G_VARIANT_TYPE("(sa{sv})"))) return err(invalid);
        const char* id = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(element.get(), "(&s@a{sv})", &id, &properties);
        Variant props = adopt_variant(properties);
        BoundShortcut shortcut{id, std::nullopt};
        // The lookup returns its own reference, and the text is copied out of it before it is
        // released.
        Variant trigger = lookup(props.get(), "trigger_description", true);
        if (trigger && g_variant_is_of_type(trigger.get(), G_VARIANT_TYPE_STRING))
            shortcut.trigger_description = g_variant_get_string(trigger.get(), nullptr);
        bound.push_back(std::move(shortcut));
    }
    return bound;
}

// Takes no lock, so a caller that passes the shared record must hold its mutex. Bindings whose id
// is absent from `bound` lose their trigger, and ids the program does not declare are ignored.
void assign_bound_triggers(PortalShortcutStatus& status, const std::vector<BoundShortcut>& bound,
                           std::uint32_t version) {
    status.status = PortalSessionState::Active;
    status.available = true;
    // A version 1 portal can bind shortcuts, but can_configure stays false for it.
    status.can_configure = version >= 2;
    for (auto& binding : status.bindings) {
        binding.trigger.reset();
        const BoundShortcut* only = nullptr;
        int matches = 0;
        for (const auto& b : bound)
            if (b.id == binding.id) {
                only = &b;
                ++matches;
            }
        // An id must appear exactly once to get a trigger. If "capture" is listed twice, matches
        // is 2 and its trigger stays empty, because neither entry can be preferred.
        if (matches == 1 && only->trigger_description && !is_blank(*only->trigger_description))
            binding.trigger = only->trigger_description;
    }
}

Result<void, std::string> apply_bound_shortcuts(PortalContext& ctx, const std::vector<BoundShortcut>& bound,
                                                std::uint32_t version) {
    // Worked out on a copy first, because the file needs the result before the shared record may
    // change. It also keeps the disk write outside the status lock.
    PortalShortcutStatus draft = copy_status(*ctx.state);
    assign_bound_triggers(draft, bound, version);
    bool enabled = false;
    // One trigger is enough: "capture" bound and the other two unbound stores "enabled". With no
    // trigger at all "disabled" is stored, although the status still becomes Active.
    for (const auto& b : draft.bindings) enabled = enabled || b.trigger.has_value();
    // A failed write returns here, before the shared status or its revision is touched and before
    // any event is sent.
    TRY(write_portal_shortcuts_file(portal_config_folder(), enabled));
    PortalShortcutStatus copy;
    {
        std::lock_guard lock(ctx.state->mutex);
        // Applied again to the live record instead of storing the draft, so fields changed since
        // the copy, such as the revision, are not set back.
        assign_bound_triggers(ctx.state->status, bound, version);
        ++ctx.state->status.revision;
        copy = ctx.state->status;
    }
    emit_portal_shortcuts_changed(ctx.app, copy);
    return {};
}

namespace {

// Steps 5 to 11 of a setup: the session, CreateSession and BindShortcuts.
fw::Task<Result<std::vector<BoundShortcut>, PortalError>> create_and_bind(
    PortalContext& ctx, PortalConnection& portal, std::array<std::string_view, 3> descriptions,
    fw::CancellationToken cancel) {
    std::string session_token = new_handle_token();
    auto handle = portal_desktop_path(portal.connection->unique_name(), "session", session_token);
    if (!handle.ok()) co_return err(handle.error());
    auto object = portal_proxy(portal.connection, portal.portal_owner, handle.value(), kSessionInterface);
    if (!object.ok()) co_return err(object.error());
    // Stored before CreateSession is sent, so Closed is already subscribed to when the session
    // appears, and portal_request can watch for it during the call.
    portal.session = PortalSession{
        handle.value(), portal.connection->subscribe(portal.portal_owner, handle.value(), str(kSessionInterface),
                                                     "Closed", "")};

    std::string request_token = new_handle_token();
    // (Braced lists stay out of co_await statements: g++ 12 cannot keep their arrays in the frame.)
    GVariant* create_body = create_session_body(request_token, session_token);
    auto created = co_await portal_request(*ctx.wakeup, portal, "CreateSession", create_body, request_token, cancel,
                                           false);
    if (!created.ok()) co_return err(created.error());
    // The handle is expected as a string, possibly in an extra variant layer. It must equal the
    // predicted one, since the Closed subscription and later calls use that path.
    Variant session_handle = lookup(created.value().get(), "session_handle", true);
    if (!session_handle || !g_variant_is_of_type(session_handle.get(), G_VARIANT_TYPE_STRING) ||
        handle.value() != g_variant_get_string(session_handle.get(), nullptr))
        co_return err(PortalError::of(Kind::InvalidResponse));

    GVariant* list = portal_shortcut_descriptions(portal_shortcut_specs(), descriptions);
    // A new token for each request, because every Request object needs a path of its own.
    request_token = new_handle_token();
    if (!portal.session) {
        // The list is still floating; sinking it first turns it into an ordinary reference that
        // can be released.
        g_variant_unref(g_variant_ref_sink(list));
        co_return err(PortalError::of(Kind::Closed));
    }
    // Takes over both the list and the options, so neither is released separately.
    GVariant* bind_body = g_variant_new("(o@a(sa{sv})s@a{sv})", portal.session->handle.c_str(), list, "",
                                        token_options(request_token));
    auto bound = co_await portal_request(*ctx.wakeup, portal, "BindShortcuts", bind_body, request_token, cancel, true);
    if (!bound.ok()) co_return err(bound.error());
    co_return read_bound_shortcuts(bound.value().get());
}

}  // namespace

// Replaces whatever connection the slot holds with a newly bound session. If the portal is
// unavailable it stops with that status and leaves the stored switch alone; any later failure
// stores "disabled" and closes the connection.
fw::Task<void> create_portal_session(PortalContext& ctx, ConnectionSlot& slot, fw::CancellationToken cancel) {
    co_await close_portal_with_status(ctx, PortalSessionState::Connecting, slot);
    slot = co_await check_portal_availability(ctx);
    if (!slot) co_return;
    // Published again because the availability check has moved the status through Checking to
    // Ready. Passing no value for `available` keeps the true set there.
    status_step(ctx.app, *ctx.state, PortalSessionState::Connecting, std::nullopt);
    auto descriptions = localized_portal_descriptions();
    // Refers into the slot, so it is valid only until record_bound or close_disabled empties the
    // slot.
    PortalConnection& portal = *slot;

    auto outcome = co_await create_and_bind(ctx, portal, descriptions, cancel);
    // A cancel can arrive together with the final Response and lose to it, so the token overrides
    // even a successful binding before anything is stored.
    if (cancel.is_cancelled()) outcome = err(PortalError::of(Kind::Cancelled));

    if (outcome.ok()) {
        co_await record_bound(ctx, outcome.value(), slot);
        co_return;
    }
    log::info(kPortalLogTarget, "[portal-shortcuts] setup did not complete: {}", outcome.error().display());
    // Cancelled covers both this program's token and the portal's own code 1; both show as
    // Declined, and every other error as Failed.
    co_await close_disabled(
        ctx, outcome.error().kind == Kind::Cancelled ? PortalSessionState::Declined : PortalSessionState::Failed, slot);
}

namespace {

// ListShortcuts for the connection's session.
fw::Task<Result<std::vector<BoundShortcut>, PortalError>> list_bound(PortalContext& ctx, PortalConnection& portal) {
    if (!portal.session) co_return err(PortalError::of(Kind::Closed));
    std::string token = new_handle_token();
    GVariant* body = encode_portal_options(true, portal.session->handle, token_options(token));
    auto results =
        co_await portal_request(*ctx.wakeup, portal, "ListShortcuts", body, token, fw::CancellationToken(), false);
    if (!results.ok()) co_return err(results.error());
    co_return read_bound_shortcuts(results.value().get());
}

}  // namespace

// Only an Active status has bindings to list again. In any other state this at most tries to
// connect when the slot is empty; an existing connection is left as it is.
fw::Task<void> refresh_portal_shortcuts(PortalContext& ctx, ConnectionSlot& slot) {
    PortalSessionState status = copy_status(*ctx.state).status;
    if (status != PortalSessionState::Active) {
        if (!slot) slot = co_await check_portal_availability(ctx);
        co_return;
    }
    if (!slot) {
        // Active without a connection means the session is gone, so the switch is stored as off as
        // well.
        co_await close_disabled(ctx, PortalSessionState::Closed, slot);
        co_return;
    }
    // Clears the triggers while the listing runs; record_bound brings them back along with Active.
    status_step(ctx.app, *ctx.state, PortalSessionState::Checking, std::nullopt);
    PortalConnection& portal = *slot;
    auto bound = co_await list_bound(ctx, portal);
    if (bound.ok()) {
        co_await record_bound(ctx, bound.value(), slot);
        co_return;
    }
    log::warn(kPortalLogTarget, "[portal-shortcuts] refresh failed: {}", bound.error().display());
    co_await close_disabled(ctx, PortalSessionState::Closed, slot);
}

std::optional<std::filesystem::path> portal_config_folder() { return preferences::config_dir(); }

// Creates the folder if needed and replaces the file through an atomic write, so a reader finds
// the old word or the new one, not a part. An unknown folder is an error and not a silent skip,
// which lets apply_bound_shortcuts stop before it publishes.
Result<void, std::string> write_portal_shortcuts_file(const std::optional<std::filesystem::path>& folder, bool enabled) {
    if (!folder) return err(std::string("The configuration folder could not be determined"));
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return err(ec.message());
    // The line break is part of the format: read_portal_shortcuts_file compares the whole content.
    std::string_view text = enabled ? "enabled\n" : "disabled\n";
    core::AtomicWriteOptions options{.prefix = core::kPortalShortcutsTemporary};
    auto written = core::atomic_write(*folder / kStateFile, std::span<const char>(text.data(), text.size()), options);
    if (!written.ok()) return err(written.error().io.message);
    return {};
}

bool read_portal_shortcuts_file(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return false;
    auto text = util::read_whole_file(*folder / kStateFile);
    // Everything but the exact text counts as off: a missing or unreadable file, "disabled\n", and
    // also "enabled" without its line break.
    return text.ok() && text.value() == "enabled\n";
}

}  // namespace vexo::portal
