/*
 * Reports panics through a replaceable hook and stops them at the nearest catch_panic(). panic()
 * reports first and then throws a marker type, which tells catch_panic() not to report again;
 * other exceptions are reported at the boundary itself. spawn_thread() runs its body inside such a
 * boundary and records the outcome in state shared with the handle, where join() reads it after
 * the thread has ended.
 */
#include "framework/base/panic.h"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "framework/base/thread_name.h"

namespace vexo {
namespace {

// Thrown by panic() after the report, caught only at catch_panic boundaries.
struct PanicUnwind {};

void default_hook(const PanicInfo& info) {
    std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n", info.thread,
                                   format_location(info.location), info.payload);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::mutex g_hook_mutex;
PanicHook& hook_slot() {
    static PanicHook hook = default_hook;  // lives for the process; hooks run up to the very end
    return hook;
}

// Copies the hook under the lock but calls it after unlocking, so a hook may itself call
// set_panic_hook() without deadlocking. The PanicInfo holds views, valid only during the call; an
// empty hook makes the report silent.
void report(std::string_view payload, const std::source_location& location) {
    PanicHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = hook_slot();
    }
    std::string thread = current_thread_name();
    if (hook) hook(PanicInfo{thread, location, payload});
}

}  // namespace

PanicHook take_panic_hook() {
    std::lock_guard lock(g_hook_mutex);
    // Returns a copy: the current hook stays installed until set_panic_hook() replaces it.
    return hook_slot();
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(g_hook_mutex);
    hook_slot() = std::move(hook);
}

std::string format_location(const std::source_location& location) {
    return fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column());
}

void panic(std::string message, std::source_location location) {
    report(message, location);
    throw PanicUnwind{};
}

bool catch_panic(const std::function<void()>& body, std::source_location location) {
    try {
        body();
        return true;
    } catch (const PanicUnwind&) {
        // Already reported where it was raised.
    } catch (const std::exception& e) {
        // The throw position is not known here, so the report names the place where catch_panic()
        // was called.
        report(e.what(), location);
    } catch (...) {
        report("non-string panic payload", location);
    }
    return false;
}

// Owned jointly by the handle and the running thread, so it outlives whichever goes first.
struct ThreadHandle::Shared {
    std::string name;
    std::function<void()> body;
    std::atomic<bool> panicked{false};
};

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : thread_(other.thread_), started_(other.started_), shared_(std::move(other.shared_)) {
    // Two started handles for one thread would join or detach it twice.
    other.started_ = false;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
    if (this != &other) {
        // The thread held so far is let go, not waited for.
        if (started_) pthread_detach(thread_);
        thread_ = other.thread_;
        started_ = other.started_;
        shared_ = std::move(other.shared_);
        other.started_ = false;
    }
    return *this;
}

ThreadHandle::~ThreadHandle() {
    if (started_) pthread_detach(thread_);
}

bool ThreadHandle::join() {
    // An empty or already joined handle also answers false, so false alone does not prove a panic.
    if (!started_) return false;
    pthread_join(thread_, nullptr);
    started_ = false;
    return !shared_->panicked.load();
}

Result<ThreadHandle, std::string> spawn_thread(std::string name, std::function<void()> body,
                                               std::size_t stack_size) {
    auto shared = std::make_shared<ThreadHandle::Shared>();
    shared->name = std::move(name);
    shared->body = std::move(body);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size > 0 && pthread_attr_setstacksize(&attr, stack_size) != 0) {
        pthread_attr_destroy(&attr);
        return err(fmt::format("invalid stack size {}", stack_size));
    }
    // The thread owns one reference for its whole run, so the handle may be dropped at once.
    auto* start = new std::shared_ptr<ThreadHandle::Shared>(shared);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        +[](void* arg) -> void* {
            std::unique_ptr<std::shared_ptr<ThreadHandle::Shared>> own(
                static_cast<std::shared_ptr<ThreadHandle::Shared>*>(arg));
            auto& s = **own;
            set_current_thread_name(s.name);
            // An exception leaving a thread's start function would terminate the process.
            if (!catch_panic(s.body)) s.panicked = true;
            // A handle may keep Shared alive long after the body has ended.
            s.body = nullptr;  // release captured state on this thread
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread started, so nothing else will free this reference.
        delete start;
        return err(fmt::format("unable to create thread {}: {}", shared->name, std::strerror(rc)));
    }
    ThreadHandle handle;
    handle.thread_ = thread;
    handle.started_ = true;
    handle.shared_ = std::move(shared);
    return handle;
}

}  // namespace vexo
