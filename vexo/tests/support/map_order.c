// The order in which a program's windows appear and go, as another X client sees it.
//
//   map_order
//
// Watches every window (and each one created or reparented later) and prints one line per map or
// unmap of a window that names a class (a program's own, not a window manager's frame):
// "map WxH" or "unmap WxH", with the size the window had when it was mapped. Prints "watching"
// once it listens; runs until it is killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>

static int ignore_errors(Display* dpy, XErrorEvent* e) {
    (void)dpy;
    (void)e;
    return 0;  // windows come and go while they are watched
}

static void watch(Display* dpy, Window w) {
    XSelectInput(dpy, w, StructureNotifyMask | SubstructureNotifyMask);
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) watch(dpy, children[i]);
        if (children) XFree(children);
    }
}

static int named(Display* dpy, Window w) {
    XClassHint hint = {NULL, NULL};
    if (!XGetClassHint(dpy, w, &hint)) return 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return 1;
}

// The size each window was mapped with: an unmapped window may be gone before its event is read.
enum { kSlots = 4096 };
static struct { Window w; int width, height; } sizes[kSlots];

static void remember(Window w, int width, int height) {
    unsigned long slot = w % kSlots;
    sizes[slot].w = w, sizes[slot].width = width, sizes[slot].height = height;
}

int main(void) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "map_order: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    watch(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
    printf("watching\n");
    fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == CreateNotify) watch(dpy, e.xcreatewindow.window);
        else if (e.type == ReparentNotify) watch(dpy, e.xreparent.parent);
        // Each window's own copy of its event; its parent's copy is the same event again.
        else if (e.type == MapNotify && e.xmap.event == e.xmap.window && named(dpy, e.xmap.window)) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, e.xmap.window, &a)) continue;
            remember(e.xmap.window, a.width, a.height);
            printf("map %dx%d\n", a.width, a.height);
        } else if (e.type == UnmapNotify && e.xunmap.event == e.xunmap.window) {
            unsigned long slot = e.xunmap.window % kSlots;
            if (sizes[slot].w != e.xunmap.window) continue;
            printf("unmap %dx%d\n", sizes[slot].width, sizes[slot].height);
        }
        fflush(stdout);
    }
}
