/*
 * Reads the active X11 window and its process before a capture and asks the window manager to
 * activate that window again afterwards. note_foreground_window stores a window and pid pair in
 * one process-wide record, and restore_capture_focus consumes it, so the note must come first. The
 * mutex guards only that record and is never held during X11 requests. Wayland sessions leave
 * before a connection is opened.
 */
#include "vexo/src/platform/active_window.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "framework/base/log.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/platform/x11_screen.h"

namespace vexo::platform {
namespace {

// The pair is set and cleared as a whole, so a window is never matched with the pid of another.
struct FocusRecord {
    std::mutex mutex;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_pid;  // {window, pid}
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
FocusRecord& focus_record() {
    static FocusRecord record;
    return record;
}

void log_focus_failure(const std::string& error) {
    log::debug("vexo_lib::capture::linux", "The window manager could not restore capture focus: {}", error);
}

// The active window and its owner's process id: none without one, or when either is 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> active_window_and_pid(X11Screen& x) {
    auto active = x.u32_property(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!active.ok() || !*active || **active == 0) return std::nullopt;
    auto pid = x.u32_property(**active, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    if (!pid.ok() || !*pid || **pid == 0) return std::nullopt;
    return std::pair{**active, **pid};
}

}  // namespace

std::optional<std::uint32_t> active_window_pid() {
    if (is_wayland_session()) return std::nullopt;
    auto screen = X11Screen::open();
    if (!screen.ok()) return std::nullopt;
    auto found = active_window_and_pid(*screen.value());
    if (!found) return std::nullopt;
    return found->second;
}

// For "term\0Term\0" the first NUL is at index 4, the rest is "Term\0", and dropping its last NUL
// gives "Term". A value without any NUL has no class part and yields none, as does "term\0\0",
// whose class is empty.
std::optional<std::string> wm_class_name(std::string_view value) {
    size_t nul = value.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    std::string_view cls = value.substr(nul + 1);
    if (!cls.empty() && cls.back() == '\0') cls.remove_suffix(1);
    if (cls.empty() || !g_utf8_validate(cls.data(), static_cast<gssize>(cls.size()), nullptr)) return std::nullopt;
    return std::string(cls);
}

std::optional<ForegroundWindow> note_foreground_window() {
    {
        // Clearing comes before any step that can fail, so an early return below cannot leave a
        // window from a previous capture to be activated later.
        std::lock_guard lock(focus_record().mutex);
        focus_record().window_pid.reset();
    }
    if (is_wayland_session()) return std::nullopt;
    auto screen = X11Screen::open();
    if (!screen.ok()) return std::nullopt;
    auto& x = *screen.value();
    const auto active = active_window_and_pid(x);
    if (!active) return std::nullopt;
    const std::uint32_t window = active->first;
    ForegroundWindow found{active->second, std::nullopt};
    xcb_generic_error_t* error = nullptr;
    // The length argument counts 32-bit units, so 2048 allows up to 8192 bytes. The reply is null
    // on failure; the name then stays absent while the pid is still returned.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x.connection(), xcb_get_property(x.connection(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 2048), &error);
    if (reply) {
        found.application_name = wm_class_name({static_cast<const char*>(xcb_get_property_value(reply)),
                                                static_cast<size_t>(xcb_get_property_value_length(reply))});
        std::free(reply);
    }
    // xcb allocates the error with malloc and leaves it to the caller; free accepts the null left
    // by a successful request.
    std::free(error);
    // A window of this very process is reported but not remembered, so a later restore has nothing
    // to activate.
    if (found.pid != static_cast<std::uint32_t>(::getpid())) {
        std::lock_guard lock(focus_record().mutex);
        focus_record().window_pid = std::pair{window, found.pid};
    }
    return found;
}

void restore_capture_focus(std::uint32_t pid) {
    std::uint32_t window = 0;
    {
        std::lock_guard lock(focus_record().mutex);
        auto& record = focus_record().window_pid;
        // A call with another pid leaves the record in place for the call that matches it.
        if (!record || record->second != pid) return;
        window = record->first;
        record.reset();
    }
    if (is_wayland_session()) return;
    auto screen = X11Screen::open();
    if (!screen.ok()) return log_focus_failure(screen.error());
    auto& x = *screen.value();
    // Window ids can be reused after a window closes, so the owner is read again before anything
    // is activated.
    auto owner = x.u32_property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    if (!owner.ok()) return log_focus_failure(owner.error());
    if (!*owner || **owner != pid) return;  // gone, or another process's window now
    auto active = x.atom("_NET_ACTIVE_WINDOW");
    if (!active.ok()) return log_focus_failure(active.error());
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = *active;
    event.data.data32[0] = 1;  // from an application
    // EWMH activation is a request: the message goes to the root window with the substructure
    // masks, which is where the window manager listens, and it decides whether to follow it.
    xcb_send_event(x.connection(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    // xcb only queues the event, so it has to be flushed before this call's connection goes away.
    if (xcb_flush(x.connection()) <= 0) log_focus_failure("the X11 connection could not be flushed");
}

}  // namespace vexo::platform
