// The asynchronous runtime: coroutine tasks on a pool of named Asio worker threads, a growing pool of
// threads for blocking work, steady timers, cancellation tokens, and one-shot and bounded channels
// that connect threads and tasks. Every task body runs behind the panic boundary: a task that fails
// is reported like a panic and ends only itself.
//
// Tasks are asio::awaitable coroutines (Task<T>). Each spawned task runs on a strand of its own, so
// aborting it is safe from any thread. Channels and tokens may be used from plain threads (blocking
// calls) and from tasks (co_await) alike.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/base/panic.h"
#include "framework/base/result.h"

namespace vexo::fw {

template <class T = void>
using Task = asio::awaitable<T>;

using Duration = std::chrono::steady_clock::duration;

// Why a channel operation did not go through.
enum class ChannelError {
    closed,     // every peer is gone (for a receive: and nothing is left to take)
    full,       // try_send on a channel at capacity
    empty,      // try_recv on a channel with nothing queued
    timeout,    // a blocking wait ran out of time
    cancelled,  // the awaiting task was cancelled
};
std::string_view describe(ChannelError e);

// A wait that ended because its cancellation token (or the awaiting task) was cancelled.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};

// Why a task ended without its value. text() is the runtime's description of the failure.
struct TaskError {
    enum class Kind { panicked, cancelled, unavailable };
    Kind kind;
    std::string text() const;
    bool operator==(const TaskError&) const = default;
};

namespace detail {

// Tasks parked on a condition that the owner guards with its mutex; woken from any thread.
class Waiters {
public:
    struct Entry {
        std::atomic<bool> done{false};
        std::function<void(bool)> complete;  // posts the parked task's continuation
    };
    using Taken = std::vector<std::shared_ptr<Entry>>;

    // Under the owner's mutex: removes every parked entry, to be woken once the mutex is released.
    Taken take() { return std::exchange(entries_, {}); }
    static void wake(const Taken& taken) {
        for (auto& e : taken)
            if (!e->done.exchange(true)) e->complete(true);
    }
    void push(std::shared_ptr<Entry> e) { entries_.push_back(std::move(e)); }
    void remove(const std::shared_ptr<Entry>& e) { std::erase(entries_, e); }

private:
    Taken entries_;
};

// Parked entries of one execution context, so that destroying the runtime also destroys the tasks
// parked on channels and tokens (their handles then answer cancelled) instead of leaving them to be
// woken onto a dead executor.
class ParkRegistry : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit ParkRegistry(asio::execution_context& context) : service(context) {}

    void add(const std::shared_ptr<Waiters::Entry>& e) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= prune_at_) {
            std::erase_if(entries_, [](const auto& w) { return w.expired(); });
            prune_at_ = std::max<std::size_t>(64, entries_.size() * 2);
        }
        entries_.push_back(e);
    }

private:
    void shutdown() override {
        std::vector<std::weak_ptr<Waiters::Entry>> entries;
        {
            std::lock_guard lock(mutex_);
            entries.swap(entries_);
        }
        for (auto& w : entries)
            if (auto e = w.lock(); e && !e->done.exchange(true)) e->complete = nullptr;
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<Waiters::Entry>> entries_;
    std::size_t prune_at_ = 64;
};

// Suspends the calling task until `ready()` (evaluated under `mutex`) holds or the owner wakes the
// waiters; answers false when the task was cancelled meanwhile. `keep` keeps mutex and waiters alive
// for a late cancellation. Callers re-check their condition after a true answer.
template <class Ready>
Task<bool> park(std::shared_ptr<void> keep, std::mutex& mutex, Waiters& waiters, Ready ready) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [&](auto handler) {
            using Handler = decltype(handler);
            auto executor = asio::get_associated_executor(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto owned = std::make_shared<Handler>(std::move(handler));
            auto entry = std::make_shared<Waiters::Entry>();
            entry->complete = [owned, executor, slot](bool ok) mutable {
                asio::post(executor, [owned, slot, ok]() mutable {
                    if (slot.is_connected()) slot.clear();
                    std::move (*owned)(ok);
                });
            };
            std::unique_lock lock(mutex);
            if (ready()) {
                lock.unlock();
                entry->done = true;
                entry->complete(true);
                return;
            }
            // The slot is armed before the entry is visible, so no completion can race the assign.
            if (slot.is_connected()) {
                slot.assign([keep, &mutex, &waiters, weak = std::weak_ptr(entry)](asio::cancellation_type) {
                    auto e = weak.lock();
                    if (!e) return;
                    {
                        std::lock_guard guard(mutex);
                        waiters.remove(e);
                    }
                    if (!e->done.exchange(true)) e->complete(false);
                });
            }
            asio::use_service<ParkRegistry>(asio::query(executor, asio::execution::context)).add(entry);
            waiters.push(std::move(entry));
        },
        asio::use_awaitable);
}

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable readable, writable;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0, receivers = 0;
    Waiters recv_waiters, send_waiters;

    bool can_send() const { return receivers == 0 || items.size() < capacity; }
    bool can_recv() const { return senders == 0 || !items.empty(); }
};

// What a sender and a receiver share: counting the ends of their side and, when the last of a side
// goes, waking the other side so that it sees the channel closed.
template <class T, bool Sending>
class ChannelEnd {
public:
    ChannelEnd() = default;
    ChannelEnd(const ChannelEnd& o) : s_(o.s_) { attach(); }
    ChannelEnd(ChannelEnd&& o) noexcept : s_(std::move(o.s_)) {}
    ChannelEnd& operator=(ChannelEnd o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~ChannelEnd() { release(); }

    explicit operator bool() const { return s_ != nullptr; }

    // Drops this end now (the channel closes for the other side when it was the last of its side).
    void close() {
        release();
        s_.reset();
    }

protected:
    explicit ChannelEnd(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { attach(); }

    std::shared_ptr<ChannelState<T>> s_;

private:
    std::size_t& count() { return Sending ? s_->senders : s_->receivers; }
    void attach() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        ++count();
    }
    void release() {
        if (!s_) return;
        Waiters::Taken woken;
        {
            std::lock_guard lock(s_->mutex);
            if (--count() > 0) return;
            woken = (Sending ? s_->recv_waiters : s_->send_waiters).take();
        }
        (Sending ? s_->readable : s_->writable).notify_all();
        Waiters::wake(woken);
    }
};

}  // namespace detail

template <class T>
class Receiver;

// The sending end of a bounded multi-producer multi-consumer channel. Copies are further senders;
// the channel closes for receivers once every sender is gone and the queue is drained.
template <class T>
class Sender : public detail::ChannelEnd<T, true> {
    using detail::ChannelEnd<T, true>::s_;

public:
    Sender() = default;

    // Blocks while the channel is full; fails with closed when every receiver is gone.
    Result<void, ChannelError> send(T value) {
        if (!s_) return err(ChannelError::closed);
        std::unique_lock lock(s_->mutex);
        s_->writable.wait(lock, [&] { return s_->can_send(); });
        return push(lock, std::move(value));
    }

    // Never blocks: full when at capacity (the value is dropped), closed when nobody receives.
    Result<void, ChannelError> try_send(T value) {
        if (!s_) return err(ChannelError::closed);
        std::unique_lock lock(s_->mutex);
        if (s_->receivers > 0 && s_->items.size() >= s_->capacity) return err(ChannelError::full);
        return push(lock, std::move(value));
    }

    // Suspends the task while the channel is full.
    Task<Result<void, ChannelError>> async_send(T value) {
        if (!s_) co_return err(ChannelError::closed);
        auto s = s_;
        for (;;) {
            {
                std::unique_lock lock(s->mutex);
                if (s->can_send()) co_return push(lock, std::move(value));
            }
            if (!co_await detail::park(s, s->mutex, s->send_waiters, [&] { return s->can_send(); }))
                co_return err(ChannelError::cancelled);
        }
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : detail::ChannelEnd<T, true>(std::move(s)) {}

    Result<void, ChannelError> push(std::unique_lock<std::mutex>& lock, T&& value) {
        if (s_->receivers == 0) return err(ChannelError::closed);
        s_->items.push_back(std::move(value));
        auto woken = s_->recv_waiters.take();
        lock.unlock();
        s_->readable.notify_one();
        detail::Waiters::wake(woken);
        return {};
    }
};

// The receiving end of a bounded channel. Copies are further receivers, each value goes to one.
template <class T>
class Receiver : public detail::ChannelEnd<T, false> {
    using detail::ChannelEnd<T, false>::s_;

public:
    Receiver() = default;

    // Blocks until a value comes; closed once every sender is gone and nothing is left.
    Result<T, ChannelError> recv() {
        if (!s_) return err(ChannelError::closed);
        std::unique_lock lock(s_->mutex);
        s_->readable.wait(lock, [&] { return s_->can_recv(); });
        return pop(lock);
    }

    // As recv, giving up with timeout after `limit`.
    Result<T, ChannelError> recv_for(Duration limit) {
        if (!s_) return err(ChannelError::closed);
        std::unique_lock lock(s_->mutex);
        if (!s_->readable.wait_for(lock, limit, [&] { return s_->can_recv(); })) return err(ChannelError::timeout);
        return pop(lock);
    }

    Result<T, ChannelError> try_recv() {
        if (!s_) return err(ChannelError::closed);
        std::unique_lock lock(s_->mutex);
        if (!s_->can_recv()) return err(ChannelError::empty);
        return pop(lock);
    }

    // Suspends the task until a value comes; cancelled when the task is cancelled meanwhile.
    Task<Result<T, ChannelError>> async_recv() {
        if (!s_) co_return err(ChannelError::closed);
        auto s = s_;
        for (;;) {
            {
                std::unique_lock lock(s->mutex);
                if (s->can_recv()) co_return pop(lock);
            }
            if (!co_await detail::park(s, s->mutex, s->recv_waiters, [&] { return s->can_recv(); }))
                co_return err(ChannelError::cancelled);
        }
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : detail::ChannelEnd<T, false>(std::move(s)) {}

    Result<T, ChannelError> pop(std::unique_lock<std::mutex>& lock) {
        if (s_->items.empty()) return err(ChannelError::closed);
        T value = std::move(s_->items.front());
        s_->items.pop_front();
        auto woken = s_->send_waiters.take();
        lock.unlock();
        s_->writable.notify_one();
        detail::Waiters::wake(woken);
        return value;
    }
};

// A bounded channel with room for `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>(std::max<std::size_t>(capacity, 1));
    return {Sender<T>(s), Receiver<T>(s)};
}

// The sending end of a one-shot channel: one value, from any thread. Dropped unsent, it closes the
// channel, and the receiver gets ChannelError::closed.
template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(Sender<T> s) : s_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;

    explicit operator bool() const { return static_cast<bool>(s_); }

    // Never blocks; closed when the receiver is gone or a value was already sent.
    Result<void, ChannelError> send(T value) {
        auto r = s_.try_send(std::move(value));
        s_.close();
        return r;
    }

private:
    Sender<T> s_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(Receiver<T> r) : r_(std::move(r)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;

    Result<T, ChannelError> recv() { return r_.recv(); }
    Result<T, ChannelError> recv_for(Duration limit) { return r_.recv_for(limit); }
    Result<T, ChannelError> try_recv() { return r_.try_recv(); }
    Task<Result<T, ChannelError>> async_recv() { return r_.async_recv(); }

private:
    Receiver<T> r_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto [tx, rx] = channel<T>(1);
    return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

// A cancellation signal shared by copies of a token. Cancelling is idempotent and thread-safe; a
// child token is cancelled with its parent and may also be cancelled alone.
class CancellationToken {
public:
    // Keeps a callback registered; dropping it unregisters (it does not wait for a running call).
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& o) noexcept;
        Registration& operator=(Registration&& o) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class CancellationToken;
        struct State;
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;
    CancellationToken child() const;

    // Runs `fn` once on the cancelling thread, or at once on this thread when already cancelled.
    [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

    // Blocks until cancelled or `limit` passes; answers whether the token is cancelled.
    bool wait_for(Duration limit) const;
    // Completes once the token is cancelled (or when the awaiting task is cancelled).
    Task<void> cancelled() const;

private:
    static CancellationToken from_state(std::shared_ptr<Registration::State> s);
    std::shared_ptr<Registration::State> s_;
};

// Waits for `d` in a task; Cancelled when the task is aborted meanwhile.
Task<Result<void, Cancelled>> sleep_for(Duration d);
// Same, also ending early with Cancelled when `token` is cancelled.
Task<Result<void, Cancelled>> sleep_for(Duration d, CancellationToken token);

// Runs `op` until it completes or `token` is cancelled, whichever comes first; the loser is
// cancelled (the operation must honour task cancellation, as Asio operations and channels do).
template <class T>
Task<Result<T, Cancelled>> with_cancellation(CancellationToken token, Task<T> op) {
    using namespace asio::experimental::awaitable_operators;
    if (token.is_cancelled()) co_return err(Cancelled{});
    auto outcome = co_await (std::move(op) || token.cancelled());
    if (outcome.index() == 1) co_return err(Cancelled{});
    if constexpr (std::is_void_v<T>) {
        co_return Result<void, Cancelled>{};
    } else {
        co_return std::get<0>(std::move(outcome));
    }
}

// The handle of a spawned task or blocking job: its result, awaited or waited for. Dropping the
// handle detaches the task, which runs on.
template <class T>
class JoinHandle {
public:
    using Outcome = Result<T, TaskError>;

    JoinHandle() = default;
    JoinHandle(OneshotReceiver<Outcome> rx, std::function<void()> abort)
        : rx_(std::move(rx)), abort_(std::move(abort)) {}

    // Blocks until the task ends.
    Outcome wait() { return settle(rx_.recv()); }
    // As wait, but none when the task is still running after `limit`.
    std::optional<Outcome> wait_for(Duration limit) {
        auto r = rx_.recv_for(limit);
        if (!r.ok() && r.error() == ChannelError::timeout) return std::nullopt;
        return settle(std::move(r));
    }
    Task<Outcome> join() { co_return settle(co_await rx_.async_recv()); }

    // Asks the task to stop: a coroutine task is cancelled at its current wait, a blocking job that
    // has not started yet never runs. Either then ends with TaskError::Kind::cancelled.
    void abort() {
        if (abort_) abort_();
    }

private:
    static Outcome settle(Result<Outcome, ChannelError> r) {
        if (r.ok()) return std::move(r).value();
        return err(TaskError{TaskError::Kind::cancelled});  // ended without a word: dropped at shutdown
    }

    OneshotReceiver<Outcome> rx_;
    std::function<void()> abort_;
};

struct RuntimeOptions {
    std::size_t workers = 0;        // 0: one per processor, at least 2
    std::size_t max_blocking = 512;  // cap of the blocking pool
    Duration blocking_keep_alive = std::chrono::seconds(10);  // an idle blocking thread retires after this
};

namespace detail {

// A move-only job of the blocking pool.
struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
};

template <class F>
struct JobOf final : Job {
    explicit JobOf(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
};

// Reports a task's escaped exception like a panic (unless the panic was already reported).
void report_task_failure(std::exception_ptr failure, const std::source_location& location);

// What a spawned task owns besides its body: its strand and the signal that aborts it.
struct TaskControl {
    explicit TaskControl(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;
};

template <class T>
Task<void> run_task(Task<T> body, OneshotSender<Result<T, TaskError>> tx, std::shared_ptr<TaskControl> keep,
                    std::source_location location) {
    (void)keep;  // the abort signal lives as long as the task it is bound to
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(body);
            (void)tx.send(Result<void, TaskError>{});
        } else {
            (void)tx.send(Result<T, TaskError>(co_await std::move(body)));
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        (void)tx.send(err(TaskError{TaskError::Kind::cancelled}));
        co_return;
    }
    report_task_failure(failure, location);
    (void)tx.send(err(TaskError{TaskError::Kind::panicked}));
}

}  // namespace detail

// The runtime: owns the worker pool and the blocking pool. Destroying it shuts both down: tasks
// still pending are dropped (their handles answer cancelled), blocking jobs already running are
// waited for up to the shutdown limit. It is destroyed last: a task parked on a channel or token
// must not be woken after its runtime is gone.
class Runtime {
public:
    static Result<std::unique_ptr<Runtime>, std::string> start(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() { return io_.get_executor(); }

    // Runs a coroutine task on the worker pool.
    template <class T>
    JoinHandle<T> spawn(Task<T> task, std::source_location location = std::source_location::current()) {
        auto [tx, rx] = oneshot<Result<T, TaskError>>();
        if (stopping_.load()) return unavailable<T>();
        auto control = std::make_shared<detail::TaskControl>(asio::make_strand(io_.get_executor()));
        auto strand = control->strand;
        auto slot = control->signal.slot();
        asio::co_spawn(strand, detail::run_task(std::move(task), std::move(tx), control, location),
                       asio::bind_cancellation_slot(slot, asio::detached));
        // Only the task owns its strand and signal: a handle kept past the runtime holds nothing of it.
        std::weak_ptr<detail::TaskControl> weak = control;
        return JoinHandle<T>(std::move(rx), [weak] {
            if (auto c = weak.lock())
                asio::post(c->strand, [weak] {
                    if (auto c = weak.lock()) c->signal.emit(asio::cancellation_type::terminal);
                });
        });
    }

    // Runs `fn` on a thread of the blocking pool, adding a thread when none is idle (up to the cap).
    template <class F, class R = std::invoke_result_t<F&>>
    JoinHandle<R> spawn_blocking(F fn, std::source_location location = std::source_location::current()) {
        auto [tx, rx] = oneshot<Result<R, TaskError>>();
        auto aborted = std::make_shared<std::atomic<bool>>(false);
        auto job = [fn = std::move(fn), tx = std::move(tx), aborted, location]() mutable {
            if (aborted->load()) {
                (void)tx.send(err(TaskError{TaskError::Kind::cancelled}));
                return;
            }
            if constexpr (std::is_void_v<R>) {
                bool ok = catch_panic([&] { fn(); }, location);
                (void)tx.send(ok ? Result<void, TaskError>{} : err(TaskError{TaskError::Kind::panicked}));
            } else {
                std::optional<R> out;
                bool ok = catch_panic([&] { out.emplace(fn()); }, location);
                if (ok) (void)tx.send(Result<R, TaskError>(std::move(*out)));
                else (void)tx.send(err(TaskError{TaskError::Kind::panicked}));
            }
        };
        if (!submit_blocking(std::make_unique<detail::JobOf<decltype(job)>>(std::move(job))))
            return unavailable<R>();
        return JoinHandle<R>(std::move(rx), [aborted] { aborted->store(true); });
    }

    // Runs a task to completion for a synchronous caller. Refused (unavailable) on a worker thread
    // of this runtime, where waiting could starve the task it waits for.
    template <class T>
    Result<T, TaskError> block_on(Task<T> task) {
        if (on_worker_thread()) return err(TaskError{TaskError::Kind::unavailable});
        return spawn(std::move(task)).wait();
    }

    // Stops the pools: no new work is taken; pending tasks are dropped; waits up to `limit` for
    // running blocking jobs (threads still busy after that are left to finish on their own).
    void shutdown(Duration limit = std::chrono::seconds(5));

    std::size_t worker_count() const { return workers_.size(); }
    // Threads of the blocking pool right now, busy or idle.
    std::size_t blocking_threads() const;
    bool on_worker_thread() const;

private:
    struct BlockingPool;

    Runtime(RuntimeOptions options);
    bool submit_blocking(std::unique_ptr<detail::Job> job);

    template <class T>
    static JoinHandle<T> unavailable() {
        auto [tx, rx] = oneshot<Result<T, TaskError>>();
        (void)tx.send(err(TaskError{TaskError::Kind::unavailable}));
        return JoinHandle<T>(std::move(rx), {});
    }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<ThreadHandle> workers_;
    std::shared_ptr<BlockingPool> blocking_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vexo::fw
