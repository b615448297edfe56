#include "vexo/src/shell/application.h"

#include <time.h>

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <vector>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "framework/global_shortcuts.h"
#include "framework/runtime.h"
#include "framework/single_instance.h"
#include "framework/updater.h"
#include "vexo/config/app_config.h"
#include "vexo/src/capture/overlay_standby.h"
#include "vexo/src/serving/annotation_source.h"
#include "vexo/src/commands/command_list.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/shell/launch.h"
#include "vexo/src/shell/library_window.h"
#include "vexo/src/shell/location_recovery.h"
#include "vexo/src/serving/media_playback.h"
#include "vexo/src/serving/protocol.h"
#include "vexo/src/shell/setup.h"
#include "vexo/src/util/memory.h"
#include "vexo/ui/assets.h"

namespace vexo::app {
namespace {

// A start from the desktop's menu has no terminal: the reason the program cannot start is shown in a
// window before the process ends.
void show_setup_failure(const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Vexo");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

constexpr std::size_t kContextStack = 8u << 20;
constexpr std::string_view kTarget = "vexo_lib";

// Hands the built application to the single-instance callback, whose thread may be told of a
// second launch before the application exists (it then waits) or after it ended (nothing runs).
class AppSlot {
public:
    void set(const fw::App& app) {
        std::lock_guard lock(m_);
        app_ = app;
        cv_.notify_all();
    }
    void close() {
        std::lock_guard lock(m_);
        app_.reset();
        closed_ = true;
        cv_.notify_all();
    }
    std::optional<fw::App> wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return app_.has_value() || closed_; });
        return app_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<fw::App> app_;
    bool closed_ = false;
};

fw::LaunchMoment& launch_slot() {
    static fw::LaunchMoment moment;  // written once in run(), before any thread reads it
    return moment;
}

std::vector<std::string>& arguments_slot() {
    static std::vector<std::string> args;  // written once in run(), before any thread reads it
    return args;
}

std::string backtrace_text() {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string text;
    for (int i = 0; i < count; ++i) text += fmt::format("  {}: {}\n", i, symbols ? symbols[i] : "?");
    std::free(symbols);
    return text;
}

// Standard streams closed at start would let the first opened file take their place; a later
// write to "stderr" would then land in that file.
void reopen_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) std::abort();
    }
}

}  // namespace

const std::vector<std::string>& launch_arguments() { return arguments_slot(); }
const fw::LaunchMoment& launch_moment() { return launch_slot(); }

void install_panic_hook() {
    auto previous = take_panic_hook();
    set_panic_hook([previous](const PanicInfo& info) {
        if (!log::disabled_entirely()) {
            log::error("vexo_lib::diagnostics", "[panic] thread={} location={} payload={}\n{}", info.thread,
                       format_location(info.location), info.payload, backtrace_text());
        }
        if (previous) previous(info);
    });
}

void on_exit(const fw::App& app, fw::RunEvent& event) {
    // The program is resident in the tray: the last window going (the window system destroyed the
    // library window) is no reason to end; only an explicit quit is.
    if (event.kind == fw::RunEventKind::exit_requested && !event.code) {
        event.prevent_exit();
        return;
    }
    if (event.kind == fw::RunEventKind::monitors_changed) capture::on_monitors_changed(app);
    if (event.kind != fw::RunEventKind::exit) return;
    capture::stop_overlay_standby(app);
    setup::stop_services(app);
    log::info(kTarget, "[app] process exiting");
}

int run(int argc, char** argv) {
    // Where the user is, before anything else: a move to another program while this one starts
    // keeps the keyboard there.
    launch_slot() = fw::read_launch_moment();
    timespec read_at{};
    clock_gettime(CLOCK_BOOTTIME, &read_at);
    util::bound_heap_retention();  // before any thread has an arena
    reopen_closed_standard_streams();
    signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < argc; ++i) arguments_slot().emplace_back(argv[i]);

    log::init_from_env();
    install_panic_hook();
    log::info(kTarget, "[app] process starting version=1.6.44 pid={} platform=linux", getpid());
    if (launch_slot().started_ms > 0)
        log::debug(kTarget, "[app] where the user was read {} ms after the process started",
                   std::int64_t(read_at.tv_sec) * 1000 + read_at.tv_nsec / 1000000 - launch_slot().started_ms);

    // The runtime outlives the application: it is stopped only after the loop has ended.
    auto runtime = fw::Runtime::start();
    if (!runtime.ok()) panic(fmt::format("the asynchronous runtime could not start: {}", runtime.error()));
    fw::Runtime& rt = *runtime.value();
    commands::set_task_spawner([&rt](std::function<void()> task) { rt.spawn_blocking(std::move(task)); });

    // A second launch hands its arguments to the running instance and ends before any setup. The
    // callback can arrive before the application is built; it then waits for the handle.
    auto handle = std::make_shared<AppSlot>();
    auto instance = fw::SingleInstance::acquire(
        arguments_slot(),
        [handle](std::vector<std::string> argv, std::string cwd, fw::LaunchMoment launch) {
            if (auto app = handle->wait()) launch::on_second_instance(*app, argv, cwd, launch);
        },
        {}, launch_slot());
    if (!instance.ok()) {
        log::warn(kTarget, "[single-instance] guard unavailable: {}", instance.error());
    } else if (instance.value()->role() == fw::SingleInstance::Role::forwarded) {
        return 0;
    }

    // Before any window or page exists: a location record the start cannot use is mended with the
    // user (nothing else runs meanwhile), or the start ends at the user's word.
    if (!location_recovery::mend_before_start()) return 1;

    fw::AppBuilder builder;
    setup::add_facilities(builder);
    builder.manage<RuntimeHandle>(RuntimeHandle{&rt});
    builder.manage<protocol::ProtocolStore>();
    builder.manage<protocol::AnnotationSourceLoader>(annotation_source::loader());
    builder.register_uri_scheme(std::string(protocol::kSchemeName), protocol::handle_protocol_request);
    builder.setup([](const fw::App& app) -> Result<void, std::string> {
        auto done = setup::run_setup(app);
        if (!done) show_setup_failure(fmt::format("Failed to setup app: error encountered during setup hook: {}", done.error()));
        return done;
    });
    builder.on_window_event(library_window::on_window_event);
    builder.on_run_event(on_exit);
    commands::register_all_commands();
    builder.on_command(commands::invoke_handler);

    // The context is a long straight run of constructions; it gets a generous stack of its own.
    std::optional<fw::Context> context;
    auto thread = spawn_thread("vexo-context", [&] { context = config::build_app_context(ui::embedded_assets()); },
                               kContextStack);
    if (!thread.ok()) panic("unable to create thread with 8MiB stack");
    if (!thread->join() || !context) {
        std::fputs("error: the generated application context failed during creation\n", stderr);
        return 101;
    }

    auto app = builder.build(std::move(*context));
    if (!app.ok()) panic(fmt::format("error while building the application: {}", app.error()));
    handle->set(*app);
    int status = app->run();
    handle->close();
    if (instance.ok()) instance.value().reset();  // release the bus name before the runtime stops
    rt.shutdown();
    return status;
}

}  // namespace vexo::app
