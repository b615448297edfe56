// The application: the GTK main loop on the main thread, managed state (one value per type),
// main-thread posting, labelled windows with one web view each, events to pages, the program's
// command handler and extra URI schemes. App is a cheap handle: copies refer to one application
// and may be used from any thread.
//
// Threads: run() runs the GTK loop on the calling (main) thread. Every GTK and WebKit call is
// made there; the methods below that touch windows hop to it (inline when already on it).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/base/result.h"
#include "framework/context.h"
#include "framework/ipc.h"
#include "framework/uri_scheme.h"
#include "framework/window.h"

namespace vexo::fw {

namespace detail {
struct AppImpl;
}

// The page origin: every window's URL is served from here out of Context::assets.
inline constexpr std::string_view kPageScheme = "vexo-page";
inline constexpr std::string_view kPageOrigin = "vexo-page://localhost";
// The command transport.
inline constexpr std::string_view kIpcScheme = "ipc";

inline constexpr std::string_view kMainLoopStopped = "The GUI main loop stopped before the work could run.";

enum class RunEventKind {
    exit_requested,  // exit() was called, or the last window was destroyed; may be prevented
    exit,            // the loop is ending; windows still exist
    monitors_changed,     // a monitor came, went or changed (geometry, work area, scale)
    compositing_changed,  // a compositing manager started or stopped
};

struct RunEvent {
    explicit RunEvent(RunEventKind k, std::optional<int> c = std::nullopt) : kind(k), code(c) {}
    RunEventKind kind;
    std::optional<int> code;  // exit_requested from exit(code); none when the last window went
    void prevent_exit() { prevented_ = true; }
    bool exit_prevented() const { return prevented_; }

private:
    bool prevented_ = false;
};

class App;

using SetupHook = std::function<Result<void, std::string>(const App&)>;
using StartHook = std::function<void(const App&)>;
using WindowEventHandler = std::function<void(const App&, const std::string& label, WindowEvent&)>;
using RunEventHandler = std::function<void(const App&, RunEvent&)>;

class App {
public:
    const Context& context() const;

    // Managed state: at most one value per type, for the application's lifetime. manage<T>(args)
    // builds the value in place and answers false (building nothing) when T is already managed.
    template <class T, class... A>
    bool manage(A&&... args) const {
        auto value = std::make_shared<T>(std::forward<A>(args)...);
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    // The managed value of type T, or null.
    template <class T>
    T* state() const {
        return static_cast<T*>(state_erased(typeid(T)));
    }

    // True on the thread that runs (or will run) the main loop.
    bool on_main_thread() const;
    // Queues a closure to run on the main thread in FIFO order; never blocks and never runs it
    // inline. Once the loop has stopped the closure is dropped without running.
    void post_to_main(std::function<void()> closure) const;
    // Runs a closure on the main thread and waits for its value: inline when already on the main
    // thread (waiting would deadlock), otherwise posted. A loop that stopped (or a closure that
    // panicked) answers kMainLoopStopped.
    template <class F>
    auto run_on_main(F&& f) const -> Result<std::invoke_result_t<std::decay_t<F>&>, std::string>;

    // Ends the loop with `code` after the exit_requested event (which may prevent it).
    void exit(int code) const;

    // Creates a window from its options, from any thread. Labels are unique.
    Result<Window, std::string> create_window(WindowOptions options) const;
    std::optional<Window> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;

    // Events to pages: every window, or the windows with one label. Never blocks; each window
    // receives its events in emission order. `payload_json` is JSON text ("" means null). Fails
    // only for an event name outside letters, digits and "-", "/", ":", "_".
    Result<void, std::string> emit(std::string_view event, std::string payload_json) const;
    Result<void, std::string> emit_to(std::string_view label, std::string_view event, std::string payload_json) const;
    // Sends one message to the page-created channel `channel_id` of window `label`, in order.
    void send_to_channel(std::string_view label, std::uint64_t channel_id, std::string message_json) const;

    // Hooks of the test entry (used only when built with VEXO_TEST_HOOKS).
    void set_record_error_hook(std::function<void(const std::string&)> hook) const;
    void set_panic_hook(std::function<void(const std::string&)> hook) const;

    // Runs the main loop on this thread: creates the declared windows marked create_at_startup,
    // calls the start hooks and then the setup hook, and answers the exit code once the loop has
    // ended. A failing window or setup is fatal: reported through the panic hook, then the
    // process ends with status 101.
    int run() const;

    std::shared_ptr<detail::AppImpl> impl() const { return impl_; }
    explicit App(std::shared_ptr<detail::AppImpl> impl) : impl_(std::move(impl)) {}

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    void* state_erased(std::type_index type) const;

    std::shared_ptr<detail::AppImpl> impl_;
};

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    template <class T, class... A>
    AppBuilder& manage(A&&... args) {
        auto value = std::make_shared<T>(std::forward<A>(args)...);
        add_state(typeid(T), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
    // Runs on the main thread when the loop starts, before the declared windows and setup (for
    // facilities such as single instance and global shortcuts). In registration order.
    AppBuilder& on_start(StartHook hook);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_window_event(WindowEventHandler handler);
    AppBuilder& on_run_event(RunEventHandler handler);
    AppBuilder& on_command(CommandHandler handler);
    // An extra scheme (for example "vexo"), answered asynchronously by `handler`. Pages may
    // fetch() it (it is registered as secure and CORS-enabled).
    AppBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);

    // Assembles the application (GTK is initialised here, on the calling thread, which becomes
    // the main thread).
    Result<App, std::string> build(Context context);

private:
    void add_state(std::type_index type, std::shared_ptr<void> value);
    std::unique_ptr<detail::AppImpl> impl_;
};

template <class F>
auto App::run_on_main(F&& f) const -> Result<std::invoke_result_t<std::decay_t<F>&>, std::string> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    if (on_main_thread()) {
        if constexpr (std::is_void_v<R>) {
            f();
            return {};
        } else {
            return f();
        }
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // The closure holds the only reference to the promise: dropping it unrun breaks the promise.
    post_to_main([promise = std::move(promise), fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    try {
        if constexpr (std::is_void_v<R>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (const std::future_error&) {
        // The closure was dropped unrun (loop stopped) or panicked: its promise broke.
        return err(std::string(kMainLoopStopped));
    }
}

}  // namespace vexo::fw
