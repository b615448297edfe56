// X errors about resources that another client destroyed. A window of ours closed behind the
// program's back (another client destroying its X window, past the window manager) takes its
// pictures and child windows with it, and whatever the toolkit draws on it or asks of it before it
// hears of the destruction fails. The toolkit's handler ends the process on any error it did not
// trap; ours logs such an error and ignores it, and hands every other error on to the handler the
// process would have called.
//
// The toolkit traps errors by installing its own handler while a trap is pushed (and putting back
// the one it found after the last pop); that handler ends the process on an error of a request made
// before the trap, which the trap's closing sync often reads. So ours stays the installed handler
// throughout: XSetErrorHandler is defined here, over Xlib's, and only records which handler the
// caller asked for. An error goes to that handler, except an error about a gone resource that no
// toolkit trap covers: one of a request made before the pushed trap began, or arriving while none
// is pushed. A trap still gets every error of its own requests, and the toolkit's handler still
// ignores the late errors of a trap popped without waiting for them.
//
// Xlib's handler is one for the process, but the errors of a connection are handled on the thread
// that reads it. A handler set from another thread than the toolkit's (a thread trapping the errors
// of a connection of its own, a media element checking an extension) is that thread's alone until
// it puts back what it was answered: it neither takes the errors of the toolkit's traps nor sends
// its own to the toolkit's handler.
#include <xcb/xcb.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app_internal.h"
#include "framework/base/log.h"

// After our own headers: Xlib's macros clash with them.
#include <X11/extensions/render.h>
#include <gdk/gdkx.h>

namespace vexo::fw::detail {
namespace {

constexpr std::string_view kTarget = "vexo_fw::x11";

using SetErrorHandler = XErrorHandler (*)(XErrorHandler);

struct Handler {
    std::atomic<bool> installed{false};
    Display* display = nullptr;  // the toolkit's
    std::string display_name;
    int render_errors = -1;                 // the first error of the RENDER extension, -1 without it
    XErrorHandler toolkit = nullptr;        // the toolkit's handler, outside its traps and in them
    XErrorHandler xlib_default = nullptr;   // what XSetErrorHandler(nullptr) stands for
    std::atomic<XErrorHandler> wanted{nullptr};  // what the callers of XSetErrorHandler asked for last
    std::atomic<unsigned long> trap_start{0};    // the first request of the toolkit's pushed traps, 0: none
    std::thread::id toolkit_thread;

    std::mutex mutex;
    // A connection of our own, to ask whether a drawable still exists without touching the
    // toolkit's connection inside its error handler. Opened on first need.
    xcb_connection_t* probe = nullptr;
    // The resources already warned of, so that a window failing a request per frame is told once.
    std::array<unsigned long, 64> warned{};
    std::size_t next_warned = 0;
};

Handler& handler() {
    static Handler h;
    return h;
}

// A thread other than the toolkit's: the handler it set, and what it was answered then (putting
// that back ends its own). nullptr: it follows the process's.
thread_local XErrorHandler t_wanted = nullptr;
thread_local XErrorHandler t_answered = nullptr;

SetErrorHandler xlib_set_error_handler() {
    static auto set = reinterpret_cast<SetErrorHandler>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    return set;
}

// Whether the drawable `id` still exists (true when that cannot be told).
bool drawable_exists(Handler& h, unsigned long id) {
    std::lock_guard lock(h.mutex);
    if (!h.probe) h.probe = xcb_connect(h.display_name.c_str(), nullptr);
    if (xcb_connection_has_error(h.probe)) return true;
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_geometry_reply(h.probe, xcb_get_geometry(h.probe, xcb_drawable_t(id)), &error));
    bool gone = error && (error->error_code == XCB_DRAWABLE || error->error_code == XCB_WINDOW);
    std::free(error);
    return !gone;
}

// A BadMatch names the window of its request: it is about a gone window when that window is gone.
bool concerns_a_gone_resource(Handler& h, const XErrorEvent& e) {
    switch (e.error_code) {
        case BadWindow:
        case BadPixmap:
        case BadDrawable: return true;
        case BadMatch: return e.resourceid != 0 && !drawable_exists(h, e.resourceid);
        default: return h.render_errors >= 0 && e.error_code == h.render_errors + BadPicture;
    }
}

bool in_toolkit_trap(const Handler& h, unsigned long serial) {
    unsigned long start = h.trap_start.load();
    return start != 0 && long(serial - start) >= 0;
}

// Answers whether `resource` is told of for the first time.
bool first_warning(Handler& h, unsigned long resource) {
    std::lock_guard lock(h.mutex);
    for (unsigned long seen : h.warned)
        if (seen == resource) return false;
    h.warned[h.next_warned++ % h.warned.size()] = resource;
    return true;
}

int on_x_error(Display* display, XErrorEvent* event) {
    if (t_wanted) return t_wanted(display, event);
    Handler& h = handler();
    if (display != h.display || in_toolkit_trap(h, event->serial) || !concerns_a_gone_resource(h, *event)) {
        XErrorHandler wanted = h.wanted.load();
        return wanted ? wanted(display, event) : 0;
    }
    log::emit(kTarget, first_warning(h, event->resourceid) ? log::Level::warn : log::Level::debug,
              "[x11] ignored an error about a resource that no longer exists error={} request={}.{} resource={:#x}",
              int(event->error_code), int(event->request_code), int(event->minor_code), event->resourceid);
    return 0;
}

// Stands for the toolkit's handler outside its traps, so that a trap's push and its last pop can be
// told apart: both would install the toolkit's handler otherwise.
int toolkit_outside_traps(Display* display, XErrorEvent* event) { return handler().toolkit(display, event); }

// Records the handler a caller asks for, in place of installing it. The toolkit's handler asked for
// over another one is the push of its outermost trap; any other, the pop of the last.
XErrorHandler record_wanted(Handler& h, XErrorHandler wanted) {
    if (!wanted) wanted = h.xlib_default;
    if (std::this_thread::get_id() != h.toolkit_thread) {
        XErrorHandler before = t_wanted ? t_wanted : h.wanted.load();
        if (!t_wanted) t_answered = before;
        t_wanted = wanted == t_answered ? nullptr : wanted;
        return before;
    }
    XErrorHandler before = h.wanted.exchange(wanted);
    if (wanted != h.toolkit) h.trap_start = 0;
    else if (before != h.toolkit) h.trap_start = NextRequest(h.display);
    return before;
}

}  // namespace

void install_x_error_handler(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return;
    Handler& h = handler();
    SetErrorHandler set = xlib_set_error_handler();
    if (h.installed || !set) return;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int opcode = 0, first_event = 0, first_error = 0;
    if (XQueryExtension(xdisplay, "RENDER", &opcode, &first_event, &first_error)) h.render_errors = first_error;
    h.display_name = DisplayString(xdisplay);
    h.display = xdisplay;
    h.toolkit_thread = std::this_thread::get_id();
    h.toolkit = set(nullptr);
    h.xlib_default = set(on_x_error);
    h.wanted = toolkit_outside_traps;
    h.installed = true;
    // Should the toolkit's calls not come here, its traps still work, but an error read in a trap
    // that is not the trap's ends the program as before.
    bool interposed = dlsym(RTLD_DEFAULT, "XSetErrorHandler") == reinterpret_cast<void*>(&XSetErrorHandler);
    log::emit(kTarget, interposed ? log::Level::debug : log::Level::warn,
              "[x11] error handler installed interposed={} render_errors={}", interposed, h.render_errors);
}

}  // namespace vexo::fw::detail

// Xlib's, once ours is installed: see the top of this file. Exported from the program, so that the
// toolkit's calls come here.
extern "C" __attribute__((visibility("default"))) XErrorHandler XSetErrorHandler(XErrorHandler wanted) {
    auto& h = vexo::fw::detail::handler();
    if (!h.installed) return vexo::fw::detail::xlib_set_error_handler()(wanted);
    return vexo::fw::detail::record_wanted(h, wanted);
}
