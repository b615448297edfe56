/*
 * Runs the application's life on one main thread: AppBuilder gathers hooks and state, build()
 * turns them into the shared AppImpl, and run() drives the GTK loop until an exit is accepted.
 * Work from other threads crosses over through a mutex-guarded queue that an idle source empties,
 * and even start-up travels through that queue. An exit request first passes the run handler,
 * which may refuse it. Once the loop ends, the exit event goes out while windows still exist, then
 * they are destroyed and leftover closures dropped.
 */
#include "framework/app.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "framework/app_internal.h"
#include "framework/base/log.h"
#include "framework/base/panic.h"

namespace vexo::fw {

using detail::AppImpl;
using detail::LoopState;

namespace {

constexpr std::string_view kTarget = "vexo_fw::app";

// Runs every closure queued so far, in order. One idle source drains the whole queue, so the
// order across posts is the order of posting.
gboolean drain_queue(gpointer data) {
    auto& app = **static_cast<std::shared_ptr<AppImpl>*>(data);
    std::deque<std::function<void()>> batch;
    {
        // The flag is cleared under the same lock as the swap, so a closure posted while this
        // batch runs schedules a new drain. Cleared after the batch, it could leave such a closure
        // queued with no source to run it.
        std::lock_guard lock(app.queue_mutex);
        batch.swap(app.queue);
        app.drain_scheduled = false;
    }
    for (auto& closure : batch) {
        // A panic ends only the closure it came from; the rest of the batch still runs.
        catch_panic([&] { closure(); });
        closure = nullptr;  // its captures go now, on the main thread
    }
    return G_SOURCE_REMOVE;
}

// The source owns a heap-held shared_ptr, deleted by its destroy notify, so the state outlives a
// pending drain even if every App handle is gone. The priority is raised from the usual idle
// level, at which posts would wait behind GTK's redraws.
void schedule_drain(AppImpl& app) {
    auto holder = new std::shared_ptr<AppImpl>(app.self.lock());
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, holder,
                    +[](gpointer data) { delete static_cast<std::shared_ptr<AppImpl>*>(data); });
}

}  // namespace

namespace detail {

// The event is passed by reference because request_exit reads the handler's prevent_exit() back
// from it.
void deliver_run_event(AppImpl& app, RunEvent& event) {
    if (!app.run_handler) return;
    App handle = app.handle();
    catch_panic([&] { app.run_handler(handle, event); });
}

// catch_panic brings control back after the report, so the process can end here with 101. _Exit
// runs no destructors or atexit handlers and need not flush streams, hence the explicit flush.
void fatal(std::string message) {
    catch_panic([&] { panic(std::move(message)); });
    std::fflush(stderr);
    std::_Exit(101);
}

// Called on the main thread; answers whether the loop is now ending.
bool request_exit(AppImpl& app, std::optional<int> code) {
    // Once an exit is accepted, later requests raise no second event and cannot change the code:
    // exit(3) followed by exit(0) ends with 3.
    if (app.exiting) return true;
    RunEvent event(RunEventKind::exit_requested, code);
    deliver_run_event(app, event);
    if (event.exit_prevented()) return false;
    app.exiting = true;
    app.exit_code = code.value_or(0);
    if (app.loop) g_main_loop_quit(app.loop);
    return true;
}

}  // namespace detail

const Context& App::context() const { return impl_->context; }

// The first value of a type wins: emplace leaves an existing entry alone, so pointers already
// handed out by state_erased stay valid.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(impl_->state_mutex);
    return impl_->states.emplace(type, std::move(value)).second;
}

void* App::state_erased(std::type_index type) const {
    std::lock_guard lock(impl_->state_mutex);
    auto it = impl_->states.find(type);
    return it == impl_->states.end() ? nullptr : it->second.get();
}

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void App::post_to_main(std::function<void()> closure) const {
    if (impl_->loop_state.load() == LoopState::stopped) return;  // dropped here, unrun
    bool schedule = false;
    {
        std::lock_guard lock(impl_->queue_mutex);
        impl_->queue.push_back(std::move(closure));
        // Only the post that finds no drain pending adds a source: three posts before the loop
        // turns share one source and one batch.
        if (!impl_->drain_scheduled) impl_->drain_scheduled = schedule = true;
    }
    if (schedule) schedule_drain(*impl_);
}

void App::exit(int code) const {
    auto impl = impl_;
    auto quit = [impl, code] { detail::request_exit(*impl, code); };
    // Before the loop runs, even the main thread queues the request, since there is no loop to
    // quit yet.
    if (on_main_thread() && impl_->loop_state.load() == LoopState::running) quit();
    else post_to_main(quit);
}

void App::set_record_error_hook(std::function<void(const std::string&)> hook) const {
    std::lock_guard lock(impl_->hooks_mutex);
    impl_->record_error_hook = std::move(hook);
}

void App::set_panic_hook(std::function<void(const std::string&)> hook) const {
    std::lock_guard lock(impl_->hooks_mutex);
    impl_->panic_hook = std::move(hook);
}

int App::run() const {
    AppImpl& app = *impl_;
    app.main_thread = std::this_thread::get_id();
    app.loop = g_main_loop_new(nullptr, FALSE);
    app.loop_state = LoopState::running;

    // Everything that starts the application runs from inside the loop, so closures posted by the
    // hooks keep their order behind it.
    post_to_main([impl = impl_] {
        AppImpl& app = *impl;
        // With exit(3) called before run(), its closure is ahead of this one in the queue: exiting
        // is already set, no hook or window starts, and run() answers 3.
        if (app.exiting) {  // exit() came before the loop started
            g_main_loop_quit(app.loop);
            return;
        }
        App handle = app.handle();
        // A panicking start hook is skipped and the next one runs, whereas a failed window or
        // setup below ends the process.
        for (auto& hook : app.start_hooks) catch_panic([&] { hook(handle); });
        detail::start_test_entry(app);
        detail::start_screen_watch(app);
        for (const auto& options : app.context.windows) {
            if (!options.create_at_startup) continue;
            auto created = detail::create_window_on_main(app, options);
            if (!created) detail::fatal(fmt::format("Failed to setup app: {}", created.error()));
        }
        if (app.setup) {
            Result<void, std::string> result;
            bool finished = catch_panic([&] { result = app.setup(handle); });
            // After a panic, result still holds its default success, so it must be turned into an
            // error here.
            if (!finished) result = err(std::string("the setup hook panicked"));
            if (!result)
                detail::fatal(fmt::format("Failed to setup app: error encountered during setup hook: {}", result.error()));
        }
    });

    g_main_loop_run(app.loop);

    RunEvent exit_event(RunEventKind::exit, app.exit_code);
    detail::deliver_run_event(app, exit_event);
    detail::stop_screen_watch(app);
    detail::stop_test_entry(app);
    detail::destroy_all_windows(app);

    // Closures posted from now on are dropped; those still queued are dropped here, on the main
    // thread, so waiting callers get their "loop stopped" answer.
    app.loop_state = LoopState::stopped;
    std::deque<std::function<void()>> rest;
    {
        std::lock_guard lock(app.queue_mutex);
        rest.swap(app.queue);
    }
    // Destroyed outside the lock, since captures may run code of their own; a dropped run_on_main
    // closure breaks its promise and wakes the waiting thread.
    rest.clear();
    // Let GTK and WebKit finish the destruction of the windows (bounded: other sources of the
    // default context may keep it busy).
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    g_main_loop_unref(app.loop);
    app.loop = nullptr;
    log::debug(kTarget, "[app] main loop ended code={}", app.exit_code);
    return app.exit_code;
}

AppBuilder::AppBuilder() : impl_(std::make_unique<AppImpl>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

// A second value of the same type is silently ignored. No lock is needed, as no App handle exists
// before build().
void AppBuilder::add_state(std::type_index type, std::shared_ptr<void> value) {
    impl_->states.emplace(type, std::move(value));
}
AppBuilder& AppBuilder::on_start(StartHook hook) {
    impl_->start_hooks.push_back(std::move(hook));
    return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
    impl_->setup = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
    impl_->window_handler = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventHandler handler) {
    impl_->run_handler = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::on_command(CommandHandler handler) {
    impl_->command_handler = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
    impl_->schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

Result<App, std::string> AppBuilder::build(Context context) {
    // A successful build, or a move, leaves impl_ null. The error returns below come before the
    // release, so the builder keeps its settings after them.
    if (!impl_) return err(std::string("the application builder was already used"));
    for (const auto& [scheme, handler] : impl_->schemes) {
        if (scheme == kPageScheme || scheme == kIpcScheme)
            return err(fmt::format("the URI scheme \"{}\" is the framework's own", scheme));
    }
    if (!gtk_init_check(nullptr, nullptr)) return err(std::string("GTK could not be initialised (no display?)"));
    detail::install_x_error_handler(gdk_display_get_default());
    std::shared_ptr<AppImpl> impl(impl_.release());
    // handle() and schedule_drain get their shared_ptr from this weak reference, so it is set
    // before anything can post; a strong one would keep the state alive forever.
    impl->self = impl;
    impl->context = std::move(context);
    impl->main_thread = std::this_thread::get_id();
    detail::register_schemes(*impl);
    return App(std::move(impl));
}

}  // namespace vexo::fw
