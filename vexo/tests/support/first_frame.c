// What the screen shows the moment a window of a given size appears, as another X client sees it.
//
//   first_frame [--from-start] [--hold] WxH+X+Y WIDTH HEIGHT PREFIX SECONDS
//
// Watches every window (and each one created or reparented later) for map, expose and shape events.
// Once a program's viewable window of WIDTH x HEIGHT device pixels is whole (its bounding shape covers it, as
// opposed to a window cut to a pixel until its page has drawn, and so does its window manager's frame), the root window's pixels in the
// probe rectangle are read on each of its events and every 2 ms, and each picture that differs from
// the one before is written as PREFIX-N.ppm, until the probe has stood still for 500 ms or SECONDS
// have passed. With --from-start the pixels are read from the start, so that what a window manager
// draws before the program's window is whole is seen too (times count from the start then). With
// --hold a probe standing still ends nothing: the watch goes on until SECONDS have passed or a
// SIGTERM ends it, so that a whole capture is watched from its shortcut to its end. One line per
// picture on standard output: "frame N at T ms black P %". Status 0 once the window was seen
// whole, 1 when it never was, 2 on bad arguments.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <signal.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int ignore_errors(Display* dpy, XErrorEvent* e) {
    (void)dpy;
    (void)e;
    return 0;  // windows come and go while they are watched
}

static volatile sig_atomic_t stopped = 0;
static void stop(int signal) {
    (void)signal;
    stopped = 1;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void watch(Display* dpy, Window w) {
    XSelectInput(dpy, w, StructureNotifyMask | SubstructureNotifyMask | ExposureMask);
    XShapeSelectInput(dpy, w, ShapeNotifyMask);
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) watch(dpy, children[i]);
        if (children) XFree(children);
    }
}

// Whether the window has the size looked for, viewable or not.
static int sized_like(Display* dpy, Window w, int width, int height) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.width == width && a.height == height && a.class == InputOutput;
}

// Whether the window is a program's own (a window manager's frame names no class), viewable at the
// size and drawn whole.
static int whole(Display* dpy, Window w, int width, int height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width != width || a.height != height) return 0;
    XClassHint hint = {NULL, NULL};
    if (!XGetClassHint(dpy, w, &hint)) return 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    int bounding = 0, clip = 0, xb, yb, xc, yc;
    unsigned int wb, hb, wc, hc;
    if (!XShapeQueryExtents(dpy, w, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc)) return 1;
    return !bounding || (xb <= 0 && yb <= 0 && (int)wb >= width && (int)hb >= height);
}

// Whether what holds the window (a window manager's frame) leaves all of it on the screen: a frame
// is shaped after its window, a moment after the window's own change, and until then the window
// is cut by it as before.
static int uncut_by_parents(Display* dpy, Window w, int width, int height) {
    for (;;) {
        Window root, parent, *children = NULL;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (!parent || parent == root) return 1;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, w, parent, 0, 0, &x, &y, &child);
        int bounding = 0, clip = 0, xb, yb, xc, yc;
        unsigned int wb, hb, wc, hc;
        if (XShapeQueryExtents(dpy, parent, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc) && bounding &&
            !(xb <= x && yb <= y && xb + (int)wb >= x + width && yb + (int)hb >= y + height))
            return 0;
        w = parent;
    }
}

int main(int argc, char** argv) {
    unsigned int pw, ph, width, height;
    int px, py;
    const int from_start = argc > 1 && !strcmp(argv[1], "--from-start");
    if (from_start) --argc, ++argv;
    const int hold = argc > 1 && !strcmp(argv[1], "--hold");
    if (hold) --argc, ++argv;
    if (argc != 6 || sscanf(argv[1], "%ux%u+%d+%d", &pw, &ph, &px, &py) != 4 || !pw || !ph) {
        fprintf(stderr, "usage: first_frame [--from-start] [--hold] WxH+X+Y WIDTH HEIGHT PREFIX SECONDS\n");
        return 2;
    }
    width = (unsigned)atoi(argv[2]), height = (unsigned)atoi(argv[3]);
    const char* prefix = argv[4];
    const double limit = atof(argv[5]) * 1e3;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "first_frame: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    signal(SIGTERM, stop);
    Window root = DefaultRootWindow(dpy);
    watch(dpy, root);
    XSync(dpy, False);
    printf("watching\n");
    fflush(stdout);

    const size_t size = (size_t)pw * ph * 3;
    unsigned char* last = calloc(size, 1);
    unsigned char* pixels = malloc(size);
    const double started = now_ms();
    double seen_whole = -1, changed = 0;
    int frames = 0;
    Window shown = 0, candidate = 0, sized = 0;
    while (now_ms() - started < limit && !stopped) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == CreateNotify) watch(dpy, e.xcreatewindow.window);
            else if (e.type == ReparentNotify) watch(dpy, e.xreparent.window);
            Window w = e.xany.window;
            if (e.type == MapNotify) w = e.xmap.window;
            if (!shown && whole(dpy, w, (int)width, (int)height)) candidate = w;
            if (!shown && candidate && uncut_by_parents(dpy, candidate, (int)width, (int)height)) shown = candidate;
            if (!shown && !candidate && sized_like(dpy, w, (int)width, (int)height)) sized = w;
        }
        // A window of the size whose last event came while it was not yet viewable (its window
        // manager's frame mapped after it) sends none once it is: it is looked at again.
        if (!shown && !candidate && sized && whole(dpy, sized, (int)width, (int)height)) candidate = sized;
        if (!shown && candidate && uncut_by_parents(dpy, candidate, (int)width, (int)height)) shown = candidate;
        if (!shown && !from_start) {
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, NULL);
            continue;
        }
        if (seen_whole < 0) {
            seen_whole = changed = now_ms();
            // The wall clock of the frames' time 0, for a test that times something it started.
            struct timespec wall;
            clock_gettime(CLOCK_REALTIME, &wall);
            printf("origin at %.0f ms\n", wall.tv_sec * 1e3 + wall.tv_nsec / 1e6);
        }
        if (!shown) changed = now_ms();  // standing still counts once the window is whole
        const double reading = now_ms();
        XImage* image = XGetImage(dpy, root, px, py, pw, ph, AllPlanes, ZPixmap);
        if (!image) break;
        size_t black = 0;
        for (unsigned int y = 0; y < ph; ++y)
            for (unsigned int x = 0; x < pw; ++x) {
                unsigned long p = XGetPixel(image, (int)x, (int)y);
                unsigned char* out = pixels + ((size_t)y * pw + x) * 3;
                out[0] = (unsigned char)((p & image->red_mask) >> 16);
                out[1] = (unsigned char)((p & image->green_mask) >> 8);
                out[2] = (unsigned char)(p & image->blue_mask);
                black += !out[0] && !out[1] && !out[2];
            }
        XDestroyImage(image);
        const double t = now_ms();
        if (!frames || memcmp(pixels, last, size)) {
            char name[4096];
            snprintf(name, sizeof name, "%s-%d.ppm", prefix, frames);
            FILE* f = fopen(name, "wb");
            if (f) {
                fprintf(f, "P6\n%u %u\n255\n", pw, ph);
                fwrite(pixels, 1, size, f);
                fclose(f);
            }
            printf("frame %d at %.0f ms black %zu %%\n", frames, t - seen_whole, black * 100 / ((size_t)pw * ph));
            fflush(stdout);
            memcpy(last, pixels, size);
            ++frames;
            changed = t;
        } else if (shown && !hold && reading - changed >= 500) {  // a read begun 500 ms after the last change: a slow read is no standstill
            break;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, NULL);
    }
    XCloseDisplay(dpy);
    return shown ? 0 : 1;
}
