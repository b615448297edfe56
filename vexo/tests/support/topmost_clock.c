// An on-screen clock as such programs make it: an override-redirect window, mapped above every
// other window, that draws anew every 50 ms (a bar that grows and a colour that changes).
//
//   topmost_clock WxH+X+Y
//
// Prints "clock shown" once it is on the screen; runs until killed.
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    unsigned width = 0, height = 0;
    int x = 0, y = 0;
    if (argc != 2 || sscanf(argv[1], "%ux%u+%d+%d", &width, &height, &x, &y) != 4 || !width || !height) {
        fprintf(stderr, "usage: topmost_clock WxH+X+Y\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) return 1;
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attributes = {0};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(dpy, screen);
    Window window = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, width, height, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, window);
    GC gc = XCreateGC(dpy, window, 0, NULL);
    XSync(dpy, False);
    printf("clock shown\n");
    fflush(stdout);
    for (unsigned tick = 0;; ++tick) {
        XSetForeground(dpy, gc, ((tick * 0x3f1d7u) & 0xffffffu) | 0x404040u);
        XFillRectangle(dpy, window, gc, 0, 0, width, height);
        XSetForeground(dpy, gc, WhitePixel(dpy, screen));
        XFillRectangle(dpy, window, gc, 0, 0, (tick % 20 + 1) * width / 20, height / 2);
        XFlush(dpy);
        const struct timespec step = {0, 50 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
}
