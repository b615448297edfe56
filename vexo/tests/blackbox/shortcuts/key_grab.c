/* Test helper: another X client holding a key chord. Grabs KEYSYM with the modifiers given
 * (shift, control, alt, super) under every lock-key state, prints "grabbed" and keeps the grab
 * until its standard input closes. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: key-grab KEYSYM [shift|control|alt|super]...\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) return 1;
    unsigned int mods = 0;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "shift")) mods |= ShiftMask;
        else if (!strcmp(argv[i], "control")) mods |= ControlMask;
        else if (!strcmp(argv[i], "alt")) mods |= Mod1Mask;
        else if (!strcmp(argv[i], "super")) mods |= Mod4Mask;
    }
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[1]));
    if (!code) return 1;
    Window root = DefaultRootWindow(display);
    unsigned int locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (unsigned i = 0; i < 4; ++i) XGrabKey(display, code, mods | locks[i], root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    puts("grabbed");
    fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
