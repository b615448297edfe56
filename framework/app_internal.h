// The application's shared state behind the App handle, for the framework's own modules only.
// Lock order: no two of these mutexes are ever held together, and none is held while a hook,
// handler or GTK call runs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <typeindex>
#include <unordered_map>

#include "framework/active_client.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "framework/window_veil.h"

namespace vexo::fw::detail {

struct AppImpl;

// One window. The GTK pointers and the cached flags are touched on the main thread only.
struct WindowRecord {
    AppImpl* app = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool always_on_top = false;
    bool focused = false;
    bool maximized = false, minimized = false, fullscreen = false;
    bool closable = true, maximizable = true, minimizable = true;
    bool unfixed_for_fullscreen = false;  // a fixed-size window made resizable while full screen
    bool show_when_loaded = false;        // created visible, its page still loading
    // The pointer-input shape: none means the whole window catches the pointer.
    std::optional<std::vector<Rect>> input_region;
    // What the page draws (set_drawn_region); the window is shaped to it without a compositor.
    std::optional<std::vector<RoundedRect>> drawn_region;
    bool shaped = false;  // the framework has set the window's bounding shape
    // Until its page has drawn a frame since it was last mapped, the window is mapped with one
    // pixel left and lets the pointer through (window_veil.h); moved only by window.cpp's move().
    Veil veil = Veil::hidden;
    guint veil_timeout = 0;  // the time limit of a page asked for its frame, while veiled
    // With framed_once_drawn, a decorated window is veiled outside the window manager
    // (override-redirect), so that no frame is drawn around a page not yet drawn; once it has
    // drawn, the window is mapped again, managed.
    bool framed_once_drawn = false;  // the option
    bool unmanaged = false;
    // The page's picture as the window's background, an X pixmap and the toolkit's pattern over it,
    // from the page's first frame until the window's first exposure shown whole.
    unsigned long background_picture = 0;
    cairo_pattern_t* background_pattern = nullptr;
    bool present_when_managed = false;  // activated while unmanaged
    // Where the user was when the window was last asked for (show): the toolkit's latest user
    // time, the count of focus changes to the program's windows, and the desktop's active window
    // with its latest input. A window that appears later takes the keyboard only if none has moved
    // since; otherwise it asks for attention until it gets the focus.
    guint32 asked_user_time = 0;
    unsigned asked_focus_changes = 0;
    std::optional<ActiveClient> asked_active;
    std::int64_t asked_launch_ms = 0;  // the start of the launch it was asked for by (boot clock; 0: none)
    bool wants_attention = false;
    bool page_ready = false;  // the current document has finished loading
    bool page_released = false;  // its web process ended by release_page, loaded again on show
    bool focus_on_click = true;
    GdkSeat* grab_seat = nullptr;  // set while this window holds a grab
    int crashes = 0;               // of the page's web process
    Theme theme = Theme::light;
    bool have_geometry = false;
    Position last_position;
    Size last_size;
    int last_scale = 1;
};

enum class LoopState { not_started, running, stopped };

struct AppImpl {
    Context context;
    std::vector<StartHook> start_hooks;
    SetupHook setup;
    WindowEventHandler window_handler;
    RunEventHandler run_handler;
    CommandHandler command_handler;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    std::thread::id main_thread;
    std::atomic<LoopState> loop_state{LoopState::not_started};
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;
    GMainLoop* loop = nullptr;
    int exit_code = 0;
    bool exiting = false;  // main thread only

    WebKitWebContext* web_context = nullptr;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;
    std::unordered_map<WebKitWebView*, std::string> view_labels;  // main thread only
    unsigned focus_changes = 0;  // windows of the program that gained the focus (main thread only)
    std::optional<LaunchAsk> launch_ask;  // ask_as_of_launch (main thread only)

    std::mutex hooks_mutex;
    std::function<void(const std::string&)> record_error_hook, panic_hook;

    std::mutex events_mutex;
    std::vector<std::string> event_log;  // JSON lines, kept only with the test entry

    std::mutex dialog_mutex;
    std::deque<DialogAnswer> dialog_presets;

    void* test_entry = nullptr;  // owned by test_entry.cpp
    void* screen_watch = nullptr;  // owned by screen.cpp
    std::weak_ptr<AppImpl> self;

    App handle() { return App(self.lock()); }
    std::shared_ptr<WindowRecord> find_window(std::string_view label) {
        std::lock_guard lock(windows_mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
};

// app.cpp: on the main thread; answers whether the loop is now ending.
bool request_exit(AppImpl& app, std::optional<int> code);
void deliver_run_event(AppImpl& app, RunEvent& event);

// window.cpp
Result<void, std::string> create_window_on_main(AppImpl& app, WindowOptions options);
void destroy_all_windows(AppImpl& app);
// The label of a view of ours that shows the page origin; "" for any other view.
std::string page_label_of_view(AppImpl& app, WebKitWebView* view);

// screen.cpp, on the main thread
std::vector<Monitor> monitors_on_main(GdkDisplay* display);
// The monitor sharing the most area with `area`, else the nearest; none when there is no monitor.
std::optional<Monitor> monitor_for_area(const std::vector<Monitor>& monitors, Rect area);
// The monitor of a window whose outer frame is `frame`.
std::optional<Monitor> monitor_of_window(GtkWindow* window, Rect frame);
Theme current_theme();
// Watches monitors, compositing and the theme for the run and window events.
void start_screen_watch(AppImpl& app);
void stop_screen_watch(AppImpl& app);
// window.cpp: tells every window of a theme change.
void deliver_theme_change(AppImpl& app, Theme theme);
// window.cpp: a compositor started or stopped: every window's shape and page follow.
void follow_compositing(AppImpl& app, bool compositing);

// x_errors.cpp: once the display is open, X errors about resources that another client destroyed
// are logged and ignored instead of ending the process.
void install_x_error_handler(GdkDisplay* display);

// schemes.cpp
void register_schemes(AppImpl& app);
// Runs one call: the framework's own "plugin:" operations, else the program's handler.
void dispatch_invocation(AppImpl& app, Invocation invocation);

// builtin_commands.cpp: answers true when `invocation` was a "plugin:" operation.
bool run_builtin(AppImpl& app, Invocation& invocation);

// events.cpp
std::string page_bootstrap_script(std::string_view label);
// Calls `body` as an async function in the page of `view` with string arguments.
void call_in_page(WebKitWebView* view, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& args);
void record_event(AppImpl& app, std::string_view event, std::string_view target, std::string_view payload);

// test_entry.cpp (no-ops without VEXO_TEST_HOOKS)
void start_test_entry(AppImpl& app);
void stop_test_entry(AppImpl& app);

// Escalates an unrecoverable start-up error: reported through the panic hook, then the process
// ends with status 101.
[[noreturn]] void fatal(std::string message);

}  // namespace vexo::fw::detail
