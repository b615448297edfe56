/*
 * Implements the non-template half of the runtime: cancellation tokens, timers, the worker threads
 * that drive one io_context, and the blocking pool. Copies of a token share one mutex-guarded
 * state; cancelling empties it under the lock and then wakes threads, parked tasks and callbacks
 * with the lock released. The blocking pool likewise keeps its queue and thread counts under one
 * mutex and grows as jobs arrive. Shutdown stops the blocking pool first, then the io_context,
 * then joins the workers.
 */
#include "framework/runtime.h"

#include <fmt/format.h>

#include <map>
#include <thread>

#include "framework/base/log.h"

namespace vexo::fw {

std::string_view describe(ChannelError e) {
    switch (e) {
        case ChannelError::closed: return "the channel is closed";
        case ChannelError::full: return "the channel is full";
        case ChannelError::empty: return "the channel is empty";
        case ChannelError::timeout: return "timed out waiting on the channel";
        case ChannelError::cancelled: return "the wait was cancelled";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a new one is not handled.
    return "unknown channel error";
}

std::string TaskError::text() const {
    switch (kind) {
        case Kind::panicked: return "task panicked";
        case Kind::cancelled: return "task was cancelled";
        case Kind::unavailable: return "the asynchronous runtime cannot run this task";
    }
    return "task failed";
}

namespace detail {

void report_task_failure(std::exception_ptr failure, const std::source_location& location) {
    // catch_panic reports the exception exactly as a thread body's would be reported.
    (void)catch_panic([&] { std::rethrow_exception(failure); }, location);
}

}  // namespace detail

// ---- cancellation tokens

struct CancellationToken::Registration::State {
    // Guards the fields below. Threads blocked in wait_for sleep on `changed`, while tasks
    // suspended in cancelled() sit in `waiters`, so a cancel has to wake both.
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    // Starts at 1 because id 0 marks an empty registration.
    std::uint64_t next_id = 1;
    // Ordered by id, so callbacks run in the order they were registered.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    detail::Waiters waiters;
    Registration parent;  // a child's link to its parent, dropped with the child
};

CancellationToken::Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& o) noexcept {
    if (this != &o) {
        // The old registration moves into a local, so its callback is unregistered when this block
        // ends.
        Registration dropped(std::move(*this));
        state_ = std::move(o.state_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    if (auto s = state_.lock()) {
        // Declared before the lock so that it is destroyed after the unlock. Destroying the
        // callback under the lock could run another registration's destructor and take a second
        // mutex, or this one again.
        std::function<void()> dropped;  // destroyed outside the lock: it may own another token
        std::lock_guard lock(s->mutex);
        if (auto it = s->callbacks.find(id_); it != s->callbacks.end()) {
            dropped = std::move(it->second);
            s->callbacks.erase(it);
        }
    }
}

CancellationToken::CancellationToken() : s_(std::make_shared<Registration::State>()) {}

// The first call does the work; later calls return at once, even while the callbacks are still
// running. Child tokens are cancelled from here too, since each is linked through a callback.
void CancellationToken::cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    detail::Waiters::Taken woken;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->cancelled) return;
        s_->cancelled = true;
        // Taking the callbacks out lets them use this token without deadlock. A registration
        // dropped from now on finds nothing to erase, so its callback may still run.
        callbacks = std::move(s_->callbacks);
        s_->callbacks.clear();
        woken = s_->waiters.take();
    }
    s_->changed.notify_all();
    detail::Waiters::wake(woken);
    for (auto& [id, fn] : callbacks) (void)catch_panic(fn);
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(s_->mutex);
    return s_->cancelled;
}

// The links are weak both ways: the parent's callback does not keep the child alive, and the
// child's registration does not keep the parent alive.
CancellationToken CancellationToken::child() const {
    CancellationToken c;
    std::weak_ptr<Registration::State> weak = c.s_;
    // Must come before the child's mutex is taken: with a cancelled parent the callback runs right
    // here and locks that mutex in cancel(). The child is then returned already cancelled.
    auto link = on_cancel([weak] {
        if (auto s = weak.lock()) CancellationToken::from_state(std::move(s)).cancel();
    });
    std::lock_guard lock(c.s_->mutex);
    c.s_->parent = std::move(link);
    return c;
}

// The state made by the default constructor is simply replaced.
CancellationToken CancellationToken::from_state(std::shared_ptr<Registration::State> s) {
    CancellationToken t;
    t.s_ = std::move(s);
    return t;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
    Registration r;
    {
        // Checking the flag and adding the callback under one lock means a concurrent cancel()
        // either takes the callback along or is seen here; it cannot slip between the two.
        std::lock_guard lock(s_->mutex);
        if (!s_->cancelled) {
            r.state_ = s_;
            r.id_ = s_->next_id++;
            s_->callbacks.emplace(r.id_, std::move(fn));
            return r;
        }
    }
    (void)catch_panic(fn);
    return r;
}

bool CancellationToken::wait_for(Duration limit) const {
    std::unique_lock lock(s_->mutex);
    return s_->changed.wait_for(lock, limit, [&] { return s_->cancelled; });
}

Task<void> CancellationToken::cancelled() const {
    // The coroutine holds the state itself, so mutex and waiters outlive the token while it is
    // suspended.
    auto s = s_;
    while (true) {
        {
            std::lock_guard lock(s->mutex);
            if (s->cancelled) co_return;
        }
        // A true answer is only a hint to look again; false means the awaiting task itself was
        // cancelled.
        if (!co_await detail::park(s, s->mutex, s->waiters, [&] { return s->cancelled; })) co_return;
    }
}

// ---- timers

Task<Result<void, Cancelled>> sleep_for(Duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    // as_tuple delivers a cancelled wait as an error code instead of an exception.
    auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return err(Cancelled{});
    co_return Result<void, Cancelled>{};
}

Task<Result<void, Cancelled>> sleep_for(Duration d, CancellationToken token) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, d);
    // The timer is only touched on the task's own executor; the token may fire on any thread.
    auto registration = token.on_cancel([timer, executor] { asio::post(executor, [timer] { timer->cancel(); }); });
    auto [ec] = co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The timer may expire just before the posted cancel reaches it, leaving ec clear, so the
    // token is asked as well.
    if (ec || token.is_cancelled()) co_return err(Cancelled{});
    co_return Result<void, Cancelled>{};
}

// ---- the blocking pool

// Threads are added when a job finds no idle thread, up to the cap; an idle thread retires after the
// keep-alive. Threads are detached and share this state, so a job still running at shutdown keeps
// what it needs.
struct Runtime::BlockingPool {
    std::mutex mutex;
    std::condition_variable work, quiet;
    std::deque<std::unique_ptr<detail::Job>> queue;
    // `threads` counts started threads, busy or idle; `idle` counts those waiting for work;
    // `next_index` only numbers thread names and is not reused.
    std::size_t threads = 0, idle = 0, next_index = 0, cap = 0;
    Duration keep_alive{};
    bool stopping = false;

    static void serve(const std::shared_ptr<BlockingPool>& pool) {
        std::unique_lock lock(pool->mutex);
        for (;;) {
            while (pool->queue.empty() && !pool->stopping) {
                ++pool->idle;
                auto status = pool->work.wait_for(lock, pool->keep_alive);
                --pool->idle;
                // A job may arrive just as the wait times out, so the thread retires only if the
                // queue is still empty.
                if (status == std::cv_status::timeout && pool->queue.empty()) {
                    retire(*pool);
                    return;
                }
            }
            if (pool->stopping) {
                retire(*pool);
                return;
            }
            auto job = std::move(pool->queue.front());
            pool->queue.pop_front();
            lock.unlock();
            job->run();  // a job catches its own panics
            // The job and all it captured are destroyed before the mutex is taken again, so their
            // destructors cannot stall or deadlock the pool.
            job.reset();
            lock.lock();
        }
    }

    // Call with the pool's mutex held. Each departure wakes shutdown(), which waits for the count
    // to reach 0.
    static void retire(BlockingPool& pool) {
        --pool.threads;
        pool.quiet.notify_all();
    }
};

namespace {
// Stays null on blocking-pool threads, so block_on is allowed there. Holding the runtime's address
// keeps workers of different runtimes apart.
thread_local const Runtime* t_worker_of = nullptr;
}

Runtime::Runtime(RuntimeOptions options) : blocking_(std::make_shared<BlockingPool>()) {
    blocking_->cap = std::max<std::size_t>(options.max_blocking, 1);
    blocking_->keep_alive = options.blocking_keep_alive;
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::start(RuntimeOptions options) {
    std::size_t workers = options.workers;
    // hardware_concurrency() may answer 0 when the count is unknown; the minimum of 2 covers that.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> rt(new Runtime(options));
    // Without the guard, run() would return as soon as no task was pending and the workers would
    // end.
    rt->guard_.emplace(rt->io_.get_executor());
    for (std::size_t i = 0; i < workers; ++i) {
        Runtime* self = rt.get();
        auto thread = spawn_thread(fmt::format("vexo-worker-{}", i), [self] {
            t_worker_of = self;
            // Task bodies catch everything; a stray handler exception is reported and the loop resumed.
            while (!catch_panic([self] { self->io_.run(); })) {
            }
        });
        // Returning here destroys rt, whose shutdown joins the workers already started.
        if (!thread) return err(std::move(thread).error());
        rt->workers_.push_back(std::move(thread).value());
    }
    return rt;
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::on_worker_thread() const { return t_worker_of == this; }

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(blocking_->mutex);
    return blocking_->threads;
}

bool Runtime::submit_blocking(std::unique_ptr<detail::Job> job) {
    std::unique_lock lock(blocking_->mutex);
    if (blocking_->stopping) return false;
    blocking_->queue.push_back(std::move(job));
    // Every idle thread takes one queued job; start another only for a job none of them will take.
    if (blocking_->queue.size() <= blocking_->idle || blocking_->threads >= blocking_->cap) {
        lock.unlock();
        blocking_->work.notify_one();
        return true;
    }
    std::size_t index = blocking_->next_index++;
    // Counted before unlocking, so concurrent submitters cannot push the pool past its cap.
    ++blocking_->threads;
    lock.unlock();
    auto pool = blocking_;
    auto thread = spawn_thread(fmt::format("vexo-blocking-{}", index), [pool] { BlockingPool::serve(pool); });
    if (!thread) {
        log::error("vexo_fw::runtime", "[runtime] could not add a blocking thread: {}", thread.error());
        std::lock_guard relock(blocking_->mutex);
        BlockingPool::retire(*blocking_);
        // The job stays queued for the threads already there; with none, it is refused.
        if (blocking_->threads == 0) {
            blocking_->queue.pop_back();
            return false;
        }
    }
    return true;
}

void Runtime::shutdown(Duration limit) {
    // Only the first call does anything, so the destructor is harmless after an explicit shutdown.
    if (stopping_.exchange(true)) return;
    std::deque<std::unique_ptr<detail::Job>> dropped;
    {
        std::unique_lock lock(blocking_->mutex);
        blocking_->stopping = true;
        // Queued jobs never run. They are destroyed below, outside the lock, which closes their
        // result channels.
        dropped = std::move(blocking_->queue);
        blocking_->queue.clear();
        blocking_->work.notify_all();
        blocking_->quiet.wait_for(lock, limit, [&] { return blocking_->threads == 0; });
    }
    dropped.clear();  // their handles answer cancelled

    guard_.reset();
    // Handlers still queued are abandoned; each worker finishes the one it is in, run() returns
    // normally and its loop ends, so the joins wait for at most that handler.
    io_.stop();
    for (auto& w : workers_) (void)w.join();
    workers_.clear();
    // Tasks that never finished are destroyed with the io_context, which closes their channels.
}

}  // namespace vexo::fw
