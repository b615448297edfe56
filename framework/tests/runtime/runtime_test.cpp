/*
 * Exercises the task runtime with real threads: worker tasks, the blocking pool, timers,
 * cancellation, channels and shutdown. Tests that need a runtime start their own, spawn coroutines
 * or blocking jobs on it and read the outcome through join handles on the test thread. The outer
 * result of a handle tells whether the task finished, panicked or was cancelled; where the task
 * itself answers a result, that inner one carries the channel, timer or cancellation outcome.
 * Latches, condition variables and short sleeps bring the threads into the wanted order, and many
 * waits have a limit so that a hang shows up as a failure.
 */
#include "framework/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/base/panic.h"
#include "framework/base/thread_name.h"

namespace {

using namespace std::chrono_literals;
using vexo::fw::Cancelled;
using vexo::fw::CancellationToken;
using vexo::fw::ChannelError;
using vexo::fw::Runtime;
using vexo::fw::RuntimeOptions;
using vexo::fw::Task;
using vexo::fw::TaskError;

std::unique_ptr<Runtime> start(RuntimeOptions options = {.workers = 2}) {
    auto rt = Runtime::start(options);
    // EXPECT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(rt.ok());
    return std::move(rt).value();
}

std::string system_name() {
    // Linux thread names take at most 15 characters and a terminator, so 32 bytes are enough. The
    // zero fill leaves an empty string if the call fails.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Collects panic reports for the duration of a test, then puts the previous hook back.
class PanicLog {
public:
    PanicLog() : previous_(vexo::take_panic_hook()) {
        // The hook runs on whichever thread panics, so the list is guarded by the mutex. It
        // captures `this`, which is why the destructor has to replace it before the members go
        // away.
        vexo::set_panic_hook([this](const vexo::PanicInfo& info) {
            std::lock_guard lock(mutex_);
            payloads_.emplace_back(info.payload);
        });
    }
    ~PanicLog() { vexo::set_panic_hook(previous_); }
    std::vector<std::string> payloads() {
        // Returns a copy made under the lock, so the caller can sort it while other threads may
        // still report.
        std::lock_guard lock(mutex_);
        return payloads_;
    }

private:
    vexo::PanicHook previous_;
    std::mutex mutex_;
    std::vector<std::string> payloads_;
};

TEST(Runtime, WorkerTasksRunInParallelOnNamedThreads) {
    auto rt = start({.workers = 2});
    EXPECT_EQ(rt->worker_count(), 2u);
    // Each task blocks until both have arrived: only possible on two threads at once.
    std::latch both(2);
    // The coroutines reach `both` through this closure, so it is a named local that lives until
    // both handles have been waited for.
    auto body = [&]() -> Task<std::string> {
        // Blocks the worker thread itself instead of suspending the task. With a single worker the
        // second task could never arrive.
        both.arrive_and_wait();
        co_return vexo::current_thread_name() + "|" + system_name();
    };
    auto a = rt->spawn(body());
    auto b = rt->spawn(body());
    auto ra = a.wait(), rb = b.wait();
    ASSERT_TRUE(ra.ok() && rb.ok());
    EXPECT_NE(*ra, *rb);
    for (const auto& r : {*ra, *rb}) {
        EXPECT_TRUE(r.starts_with("vexo-worker-")) << r;
        auto full = r.substr(0, r.find('|'));
        // The system may hold a shortened name, so the expected text is derived from the full name
        // before the '|' instead of being compared with it directly.
        EXPECT_EQ(r.substr(r.find('|') + 1), vexo::system_thread_name(full));
    }
}

TEST(Runtime, BlockOnAnswersAndRefusesOnItsOwnWorkers) {
    auto rt = start();
    auto value = rt->block_on([]() -> Task<int> { co_return 41 + 1; }());
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 42);

    // A task that awaits another task and a blocking job composes without blocking a worker.
    auto composed = rt->block_on([&]() -> Task<int> {
        // Awaiting `join()` suspends this task and frees its worker. Each join gives a result, so
        // the values are dereferenced below: 2 * 3 = 6.
        auto inner = co_await rt->spawn([]() -> Task<int> { co_return 2; }()).join();
        auto blocking = co_await rt->spawn_blocking([] { return 3; }).join();
        co_return *inner * *blocking;
    }());
    ASSERT_TRUE(composed.ok());
    EXPECT_EQ(*composed, 6);

    auto nested = rt->block_on([&]() -> Task<bool> {
        // This runs on a worker, where blocking would hold the very thread the inner task may
        // need. The call is refused with `unavailable` instead of waiting.
        auto inner = rt->block_on([]() -> Task<int> { co_return 1; }());
        co_return !inner.ok() && inner.error().kind == TaskError::Kind::unavailable;
    }());
    ASSERT_TRUE(nested.ok());
    EXPECT_TRUE(*nested);
}

TEST(Runtime, BlockingPoolGrowsToItsCapAndRetiresIdleThreads) {
    // Five jobs meet a cap of three: three start and hold their threads, two stay queued until the
    // gate opens.
    auto rt = start({.workers = 1, .max_blocking = 3, .blocking_keep_alive = 100ms});
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int running = 0, peak = 0;
    std::set<std::string> names;
    std::vector<vexo::fw::JoinHandle<std::string>> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(rt->spawn_blocking([&] {
            std::unique_lock lock(mutex);
            // Counted under the mutex, so `peak` is the highest number of jobs that were inside at
            // the same time.
            peak = std::max(peak, ++running);
            names.insert(vexo::current_thread_name());
            cv.notify_all();
            // Waiting releases the mutex, which lets the other jobs enter and be counted while
            // this one keeps its thread occupied.
            cv.wait(lock, [&] { return open; });
            --running;
            return system_name();
        }));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return running == 3; }));
    }
    std::this_thread::sleep_for(50ms);  // a fourth thread, if any were started wrongly, shows up here
    EXPECT_EQ(rt->blocking_threads(), 3u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(running, 3);
        // Set under the mutex, so a job cannot check the flag, miss the notification and then
        // sleep for good.
        open = true;
    }
    cv.notify_all();
    for (auto& j : jobs) {
        auto r = j.wait();
        ASSERT_TRUE(r.ok());
        // "vexo-blocking-0" has exactly 15 characters, so the system name still holds the whole
        // prefix.
        EXPECT_TRUE(r->starts_with("vexo-blocking-")) << *r;
    }
    EXPECT_EQ(peak, 3);
    // Five jobs but three names: the queued two ran on threads that already existed.
    EXPECT_EQ(names, (std::set<std::string>{"vexo-blocking-0", "vexo-blocking-1", "vexo-blocking-2"}));

    // Polls for up to 100 * 20 ms = 2 s, well beyond the 100 ms keep-alive, and stops as soon as
    // the pool is empty.
    for (int i = 0; i < 100 && rt->blocking_threads() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt->blocking_threads(), 0u);
    // A retired pool starts again with fresh numbers.
    auto again = rt->spawn_blocking([] { return vexo::current_thread_name(); }).wait();
    ASSERT_TRUE(again.ok());
    // Numbering goes on after 2 and does not start over at 0, so a name is not reused for a later
    // thread here.
    EXPECT_EQ(*again, "vexo-blocking-3");
}

TEST(Runtime, FailingTasksEndOnlyThemselves) {
    // Declared before the runtime and so destroyed after it, which keeps the hook in place while
    // the runtime shuts down.
    PanicLog panics;
    auto rt = start({.workers = 1});
    auto thrown = rt->spawn([]() -> Task<int> {
        throw std::runtime_error("task blew up");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown on the test thread while the argument is evaluated.
        co_return 0;
    }());
    auto panicked = rt->spawn([]() -> Task<void> {
        // Suspends first, so the panic happens after a timer has resumed the task and not during
        // its first run.
        co_await vexo::fw::sleep_for(1ms);
        vexo::panic("explicit task panic");
    }());
    // An int carries no message, so the report uses the fixed text "non-string panic payload"
    // expected below.
    auto blocking = rt->spawn_blocking([]() -> int { throw 7; });
    EXPECT_EQ(thrown.wait().error(), TaskError{TaskError::Kind::panicked});
    EXPECT_EQ(panicked.wait().error(), TaskError{TaskError::Kind::panicked});
    EXPECT_EQ(blocking.wait().error(), TaskError{TaskError::Kind::panicked});
    EXPECT_EQ(TaskError{TaskError::Kind::panicked}.text(), "task panicked");

    auto payloads = panics.payloads();
    // The failures happen on different threads and may be reported in any order, so the list is
    // sorted before the comparison.
    std::sort(payloads.begin(), payloads.end());
    EXPECT_EQ(payloads, (std::vector<std::string>{"explicit task panic", "non-string panic payload", "task blew up"}));

    // The single worker survived all of it.
    auto after = rt->block_on([]() -> Task<int> { co_return 5; }());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, 5);
}

TEST(Runtime, TimersElapseAndCancelEarly) {
    auto rt = start();
    auto started = std::chrono::steady_clock::now();
    auto slept = rt->block_on(vexo::fw::sleep_for(30ms));
    ASSERT_TRUE(slept.ok());
    // The outer result says the task finished, the inner one that the sleep ran its full time
    // without being cancelled.
    EXPECT_TRUE(slept->ok());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);

    // A token cancelled from another thread ends a long sleep at once.
    CancellationToken token;
    auto sleeper = rt->spawn(vexo::fw::sleep_for(60s, token));
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    // The limit is far below the 60 s sleep, so having a value at all proves that the sleep ended
    // early.
    auto cancelled = sleeper.wait_for(5s);
    canceller.join();
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_TRUE(cancelled->ok());
    // A token cancels only the sleep: the task finishes normally and its value is the error.
    // Compare the abort below, where the task's own outcome is `cancelled`.
    EXPECT_FALSE(cancelled->value().ok());

    // Aborting the task cancels its current wait; the task ends as cancelled, not as a panic.
    PanicLog panics;
    auto aborted = rt->spawn([]() -> Task<int> {
        co_await vexo::fw::sleep_for(60s);
        co_await vexo::fw::sleep_for(60s);  // the abort also stops later waits
        co_return 1;
    }());
    // Gives the task time to reach its first sleep, so that the abort meets a wait in progress.
    std::this_thread::sleep_for(20ms);
    aborted.abort();
    auto outcome = aborted.wait_for(5s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error(), TaskError{TaskError::Kind::cancelled});
    EXPECT_TRUE(panics.payloads().empty());
}

TEST(Runtime, TokensCancelChildrenCallbacksAndRaces) {
    auto rt = start();
    CancellationToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    int calls = 0;
    auto registration = grandchild.on_cancel([&] { ++calls; });

    // Cancels a new sibling of `grandchild`, so the two checks below cover both the way up and the
    // way across.
    child.child().cancel();  // a child alone does not reach up
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(grandchild.wait_for(10ms));

    auto [tx, rx] = vexo::fw::channel<int>(1);
    // Nothing has been sent and `tx` is still alive, so the receive can neither deliver nor report
    // closed. Only the token can end this race.
    auto waiting = rt->spawn(vexo::fw::with_cancellation(grandchild, rx.async_recv()));
    std::this_thread::sleep_for(20ms);
    parent.cancel();
    // The second call has no further effect: the callback two levels down has run once, so `calls`
    // stays 1.
    parent.cancel();
    EXPECT_TRUE(grandchild.wait_for(1s));
    EXPECT_EQ(calls, 1);
    auto raced = waiting.wait_for(5s);
    ASSERT_TRUE(raced.has_value() && raced->ok());
    EXPECT_EQ(raced->value().error(), Cancelled{});
    // The cancelled receive left the channel usable.
    ASSERT_TRUE(tx.try_send(9).ok());
    EXPECT_EQ(*rx.try_recv(), 9);

    // Registering on a cancelled token runs at once; the race against a winner answers its value.
    bool ran = false;
    auto late = grandchild.on_cancel([&] { ran = true; });
    EXPECT_TRUE(ran);
    CancellationToken idle;
    // `idle` is never cancelled, so the task wins and its 3 arrives inside the inner result.
    auto won = rt->block_on(vexo::fw::with_cancellation(idle, []() -> Task<int> { co_return 3; }()));
    ASSERT_TRUE(won.ok() && won->ok());
    EXPECT_EQ(won->value(), 3);
}

TEST(Channels, OneshotDeliversOnceOrReportsTheDroppedSender) {
    auto rt = start();
    {
        auto [tx, rx] = vexo::fw::oneshot<std::string>();
        std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("hello").ok()); });
        auto got = rx.recv_for(5s);
        sender.join();
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(*got, "hello");
        // Once the single value has been taken, the receiver answers closed, not empty.
        EXPECT_EQ(rx.try_recv().error(), ChannelError::closed);
    }
    {
        auto [tx, rx] = vexo::fw::oneshot<int>();
        // While the sender is alive and silent, a limited wait ends in `timeout` and a poll in
        // `empty`; neither uses up the receiver.
        EXPECT_EQ(rx.recv_for(20ms).error(), ChannelError::timeout);
        EXPECT_EQ(rx.try_recv().error(), ChannelError::empty);
        // The closure owns the sender, which goes away unsent when the thread finishes after about
        // 10 ms and so ends the blocking `recv` below.
        std::thread dropper([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(10ms); });
        EXPECT_EQ(rx.recv().error(), ChannelError::closed);
        dropper.join();
    }
    {
        // Awaited in a task, a sender dropped on another thread wakes the task with closed.
        auto [tx, rx] = vexo::fw::oneshot<int>();
        // The receiver is a parameter, not a capture: parameters are moved into the coroutine
        // frame, while the closure is a temporary that is gone after this statement.
        auto waiting = rt->spawn([](vexo::fw::OneshotReceiver<int> rx) -> Task<ChannelError> {
            auto r = co_await rx.async_recv();
            // `full` stands for "a value arrived" and cannot be mistaken for the expected
            // `closed`.
            co_return r.ok() ? ChannelError::full : r.error();
        }(std::move(rx)));
        std::this_thread::sleep_for(10ms);
        { auto dropped = std::move(tx); }
        auto r = waiting.wait_for(5s);
        ASSERT_TRUE(r.has_value() && r->ok());
        EXPECT_EQ(r->value(), ChannelError::closed);
    }
    {
        auto [tx, rx] = vexo::fw::oneshot<int>();
        { auto gone = std::move(rx); }
        // With the receiver gone, sending fails at once instead of storing a value nobody can
        // read.
        EXPECT_EQ(tx.send(1).error(), ChannelError::closed);
    }
}

TEST(Channels, BoundedChannelAppliesBackpressureAndCloses) {
    auto [tx, rx] = vexo::fw::channel<int>(2);
    ASSERT_TRUE(tx.try_send(1).ok());
    ASSERT_TRUE(tx.send(2).ok());
    EXPECT_EQ(tx.try_send(3).error(), ChannelError::full);

    // A blocking send waits for room.
    std::atomic<bool> sent{false};
    // `tx2` is a second sender on the same channel. It is destroyed with the thread's closure, so
    // after the join only `tx` is left to close.
    std::thread producer([&, tx2 = tx] () mutable {
        EXPECT_TRUE(tx2.send(3).ok());
        sent = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent.load());
    // Taking 1 frees one of the two slots, which lets the waiting send of 3 go through.
    EXPECT_EQ(*rx.recv(), 1);
    producer.join();
    EXPECT_TRUE(sent.load());

    // Closed for the receiver only once every sender is gone and the queue is drained.
    tx.close();
    // Values queued before the close are still delivered in order; `closed` comes only after 3.
    EXPECT_EQ(*rx.recv(), 2);
    EXPECT_EQ(*rx.recv(), 3);
    EXPECT_EQ(rx.recv().error(), ChannelError::closed);

    auto [tx2, rx2] = vexo::fw::channel<int>(1);
    // Closing the receiving side makes both kinds of send fail with `closed`, although the queue
    // has room.
    rx2.close();
    EXPECT_EQ(tx2.send(1).error(), ChannelError::closed);
    EXPECT_EQ(tx2.try_send(1).error(), ChannelError::closed);
}

TEST(Channels, ManyProducersAndConsumersAcrossTasksAndThreads) {
    auto rt = start({.workers = 2});
    auto [tx, rx] = vexo::fw::channel<int>(1);
    constexpr int per_producer = 200;
    std::vector<vexo::fw::JoinHandle<void>> producers;
    for (int p = 0; p < 3; ++p) {
        // Sender and index are parameters so that they live in the coroutine frame; the closure is
        // gone before the task ends.
        producers.push_back(rt->spawn([](vexo::fw::Sender<int> tx, int p) -> Task<void> {
            // Each producer has its own range: p = 2 and i = 5 send 405, and the thread below
            // covers 600 to 799.
            for (int i = 0; i < per_producer; ++i) (void)co_await tx.async_send(p * per_producer + i);
        }(tx, p)));
    }
    std::thread blocking_producer([tx = tx]() mutable {
        for (int i = 0; i < per_producer; ++i) (void)tx.send(3 * per_producer + i);
    });
    // The test's own sender has to go too, otherwise both receive loops would wait forever after
    // the last value.
    tx.close();
    auto async_consumer = rt->spawn([](vexo::fw::Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await rx.async_recv()) got.push_back(*v);
        co_return got;
    }(rx));
    // This thread competes with the task for the same queue, and how the values are split between
    // them is left open.
    std::vector<int> got;
    while (auto v = rx.recv()) got.push_back(*v);
    blocking_producer.join();
    for (auto& p : producers) ASSERT_TRUE(p.wait().ok());
    auto more = async_consumer.wait();
    ASSERT_TRUE(more.ok());
    got.insert(got.end(), more->begin(), more->end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 4u * per_producer);
    // Sorted, the two halves must be exactly 0 to 799, which shows that no value was lost or
    // delivered twice.
    for (int i = 0; i < 4 * per_producer; ++i) ASSERT_EQ(got[i], i);
}

TEST(Runtime, ShutdownEndsPendingWorkAsCancelled) {
    auto rt = start({.workers = 1, .max_blocking = 1});
    std::latch started(1), release(1);
    auto busy = rt->spawn_blocking([&] {
        started.count_down();
        release.wait();
        return 1;
    });
    // Makes sure the first job occupies the only blocking thread, so that the next one is certain
    // to stay queued.
    started.wait();
    auto queued = rt->spawn_blocking([] { return 2; });
    auto sleeping = rt->spawn(vexo::fw::sleep_for(60s));
    auto [tx, rx] = vexo::fw::channel<int>(1);
    auto parked = rt->spawn(rx.async_recv());
    std::this_thread::sleep_for(20ms);

    // Opens the latch from another thread, because `rt.reset()` blocks this one until the running
    // job returns.
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        release.count_down();
    });
    rt.reset();  // waits for the running job, drops the rest
    releaser.join();
    // The handles remain usable after the runtime is gone: the job that was running keeps its
    // value, the others answer `cancelled`.
    EXPECT_EQ(*busy.wait(), 1);
    EXPECT_EQ(queued.wait().error().kind, TaskError::Kind::cancelled);
    EXPECT_EQ(sleeping.wait().error().kind, TaskError::Kind::cancelled);
    EXPECT_EQ(parked.wait().error().kind, TaskError::Kind::cancelled);
    EXPECT_TRUE(tx.try_send(1).ok());  // the channel itself stays safe to use
}

}  // namespace
