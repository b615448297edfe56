// Builds the application (which installs the X error handler), provokes the X errors named by its
// argument on the toolkit's display, outside any trap, and prints "alive" once the server has
// answered them all. The toolkit's handler ends the process on an error it does not let by.
//
//   gone        BadWindow twice, then BadDrawable, on one destroyed window; BadPixmap on a freed pixmap
//   picture     RenderBadPicture: a picture freed after another client destroyed its window
//   match-gone  BadMatch on a window that another client destroyed before the error was read
//   match-live  BadMatch on a window that still exists
//   value       BadValue
//   thread      another thread sets a handler of its own while the toolkit's trap is pushed: each
//               gets the errors of its own connection ("thread-errors=1 trap=2" when so)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <future>
#include <thread>

#include "framework/app.h"
#include "framework/base/log.h"

// After our own headers: Xlib's macros clash with them.
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrender.h>
#include <gdk/gdkx.h>

namespace {

// Destroys a window from a connection of its own, as another program would.
void destroy_elsewhere(::Window window) {
    Display* other = XOpenDisplay(nullptr);
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
}

bool provoke(Display* dpy, const char* kind) {
    ::Window root = DefaultRootWindow(dpy);
    ::Window window = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
    XSync(dpy, False);
    if (!std::strcmp(kind, "gone")) {
        XDestroyWindow(dpy, window);
        Pixmap pixmap = XCreatePixmap(dpy, root, 4, 4, DefaultDepth(dpy, DefaultScreen(dpy)));
        XFreePixmap(dpy, pixmap);
        XSync(dpy, False);
        XMoveWindow(dpy, window, 5, 5);
        XMoveWindow(dpy, window, 6, 6);
        ::Window r;
        int x, y;
        unsigned int w, h, border, depth;
        XGetGeometry(dpy, window, &r, &x, &y, &w, &h, &border, &depth);
        XFreePixmap(dpy, pixmap);
    } else if (!std::strcmp(kind, "picture")) {
        XRenderPictFormat* format = XRenderFindVisualFormat(dpy, DefaultVisual(dpy, DefaultScreen(dpy)));
        Picture picture = XRenderCreatePicture(dpy, window, format, 0, nullptr);
        XSync(dpy, False);
        destroy_elsewhere(window);  // the server frees the window's pictures with it
        XRenderFreePicture(dpy, picture);
    } else if (!std::strcmp(kind, "match-gone") || !std::strcmp(kind, "match-live")) {
        // Not viewable: BadMatch. Sent through the connection's XCB side, and a round trip there
        // shows the server has handled it; XCB queues the error and Xlib handles it at the sync
        // below, after the window is gone (Xlib's own flush could read an early answer and handle
        // the error while the window still exists).
        xcb_connection_t* connection = XGetXCBConnection(dpy);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        if (!std::strcmp(kind, "match-gone")) destroy_elsewhere(window);
    } else if (!std::strcmp(kind, "value")) {
        XResizeWindow(dpy, window, 0, 0);
    } else if (!std::strcmp(kind, "thread")) {
        GdkDisplay* display = gdk_display_get_default();
        std::promise<void> handler_set, main_done, thread_done;
        gdk_x11_display_error_trap_push(display);
        std::thread other([&] {
            Display* own = XOpenDisplay(nullptr);
            ::Window mine = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
            static std::atomic<int> errors{0};
            XErrorHandler before = XSetErrorHandler(+[](Display*, XErrorEvent*) {
                ++errors;
                return 0;
            });
            handler_set.set_value();
            main_done.get_future().wait();
            XResizeWindow(own, mine, 0, 0);  // BadValue, on this thread's connection
            XSync(own, False);
            XSetErrorHandler(before);
            XCloseDisplay(own);
            std::printf("thread-errors=%d ", errors.load());
            thread_done.set_value();
        });
        handler_set.get_future().wait();
        XResizeWindow(dpy, window, 0, 0);  // BadValue, for the toolkit's trap
        XSync(dpy, False);
        main_done.set_value();
        thread_done.get_future().wait();
        other.join();
        std::printf("trap=%d\n", gdk_x11_display_error_trap_pop(display));
    } else {
        return false;
    }
    XSync(dpy, False);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexo-x-error-probe gone|picture|match-gone|match-live|value\n");
        return 2;
    }
    vexo::log::init_from_env();
    auto app = vexo::fw::AppBuilder().build(vexo::fw::Context{});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 2;
    }
    if (!provoke(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), argv[1])) return 2;
    std::printf("alive\n");
    return 0;
}
