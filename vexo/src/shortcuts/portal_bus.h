// The desktop-portal shortcuts' own session-bus connection: a private GDBus connection whose
// GLib main context runs on a thread of its own ("vexo-portal-bus"). Method replies and signals
// are handed to the portal task through small mailboxes, and every arrival pokes the task's one
// Wakeup, so the task waits for the first of several sources without consuming any of them.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/result.h"
#include "framework/gobject_ref.h"
#include "framework/runtime.h"

namespace vexo::portal {

using Clock = std::chrono::steady_clock;

// A GVariant reference (sunk, so never floating); null for none.
using Variant = std::shared_ptr<GVariant>;
// Takes over one owned reference: a floating value or a full reference.
Variant adopt_variant(GVariant* value);

// Wakes the one task that waits on the portal's sources. A poke that finds the task busy is kept,
// so the task's next wait returns at once and it looks at its sources again; extra wake-ups are
// harmless because every source is only read with a non-blocking take.
class Wakeup {
public:
    Wakeup();
    void poke() const;
    // Returns when poked (also before this call), or when `deadline` passes.
    fw::Task<void> wait_until(std::optional<Clock::time_point> deadline);

private:
    mutable fw::Sender<char> tx_;
    fw::Receiver<char> rx_;
};

// One signal as the client delivered it.
struct BusSignal {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    Variant body;  // a tuple, never null
};

// What a mailbox answers to a non-blocking take.
enum class Take { item, empty, ended };

// The signals of one match rule, buffered until taken. It ends when its connection closes.
class Subscription {
public:
    struct State {
        std::mutex mutex;
        std::deque<BusSignal> queue;  // guarded by mutex
        bool ended = false;           // guarded by mutex
        guint id = 0;                 // bus thread only
        std::shared_ptr<Wakeup> wakeup;
    };
    Subscription(std::shared_ptr<State> state, std::function<void()> unsubscribe)
        : state_(std::move(state)), unsubscribe_(std::move(unsubscribe)) {}
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    Take take(BusSignal& out);

private:
    std::shared_ptr<State> state_;
    std::function<void()> unsubscribe_;
};

// One method call in flight; dropping it cancels the call.
class PendingCall {
public:
    struct State {
        std::mutex mutex;
        std::optional<Result<Variant, std::string>> outcome;  // guarded by mutex
        std::shared_ptr<Wakeup> wakeup;
        fw::GRef<GCancellable> cancellable;
        void finish(Result<Variant, std::string> value);
    };
    explicit PendingCall(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~PendingCall();
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // The reply body (a tuple) or the client's error text, once there is one.
    std::optional<Result<Variant, std::string>> outcome() const;

private:
    std::shared_ptr<State> state_;
};

// A private connection to the user's session bus.
class PortalBus {
public:
    // Starts the bus thread and begins opening the connection; opened() tells when it is done.
    static std::shared_ptr<PortalBus> open(std::shared_ptr<Wakeup> wakeup);
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // None while the connection is still being opened; then success or the client's error text.
    std::optional<Result<void, std::string>> opened() const;
    // The connection's unique name; none before it is open (or when the bus gave it none).
    std::optional<std::string> unique_name() const;

    // Sends a method call; `reply_type` (e.g. "(o)") makes the client refuse another reply
    // signature with its own error. `args` may be floating; it is consumed.
    std::unique_ptr<PendingCall> call(const std::string& destination, const std::string& path,
                                      const std::string& interface, const std::string& member, GVariant* args,
                                      const char* reply_type);
    // Subscribes to signals; empty texts are wildcards. Registered with the bus before any
    // later call() goes out.
    std::unique_ptr<Subscription> subscribe(const std::string& sender, const std::string& path,
                                            const std::string& interface, const std::string& member,
                                            const std::string& arg0);
    // Closes the connection; the outcome is the close's.
    std::unique_ptr<PendingCall> close();

private:
    struct Shared;
    PortalBus() = default;

    std::shared_ptr<Shared> shared_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace vexo::portal
