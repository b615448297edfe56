// Panics: unrecoverable errors raised on some thread. A panic is reported once through the
// process-wide hook and then ends only the thread (or task) it was raised on: every thread body
// runs under catch_panic, so an escaped exception is reported the same way and never ends the
// process.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vexo {

struct PanicInfo {
    std::string_view thread;       // full thread name ("main" / "unnamed" when it has none)
    std::source_location location; // where the panic was raised
    std::string_view payload;      // the message, or "non-string panic payload"
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process's panic hook and answers the one it replaces (the default hook writes the
// usual report to standard error), so a new hook can chain to it.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// "file:line:column" of a location, as panic reports print it.
std::string format_location(const std::source_location& location);

// Reports a panic through the hook and unwinds the current thread to its catch_panic boundary.
[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

// Runs body; a panic or an escaped exception is reported (an exception's what() is its payload, any
// other thrown value is "non-string panic payload") and false is answered.
bool catch_panic(const std::function<void()>& body,
                 std::source_location location = std::source_location::current());

// A running named thread; join() waits for it. Dropping an unjoined handle detaches the thread.
class ThreadHandle {
public:
    ThreadHandle() = default;
    ThreadHandle(ThreadHandle&&) noexcept;
    ThreadHandle& operator=(ThreadHandle&&) noexcept;
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;
    ~ThreadHandle();

    bool joinable() const { return started_; }
    // Waits for the thread; answers false when its body panicked.
    bool join();

private:
    friend Result<ThreadHandle, std::string> spawn_thread(std::string, std::function<void()>, std::size_t);
    struct Shared;
    unsigned long thread_ = 0;
    bool started_ = false;
    std::shared_ptr<Shared> shared_;
};

// Starts body on a new thread named `name` (full name in reports, cut for the system), with the
// given stack size (0: the system default). Its panics end only that thread.
Result<ThreadHandle, std::string> spawn_thread(std::string name, std::function<void()> body,
                                               std::size_t stack_size = 0);

}  // namespace vexo
