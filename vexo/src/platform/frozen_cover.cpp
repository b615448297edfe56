#include "vexo/src/platform/frozen_cover.h"

#include <algorithm>
#include <cmath>

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vexo::platform {
namespace {

// The errors of the cover's own requests, on the thread that shows it (the process's handler would
// end the program): a screen that cannot hold the picture just shows no cover.
thread_local bool cover_failed = false;
int note_error(Display*, XErrorEvent*) {
    cover_failed = true;
    return 0;
}

}  // namespace

std::optional<CoverPicture> cover_picture(const FrozenCapture& frozen, double dimming) {
    const auto& rows = frozen.pixels;
    if (!rows || rows->width == 0 || rows->height == 0 || rows->pixels.size() < size_t{rows->width} * rows->height * 4)
        return std::nullopt;
    // What the page's translucent black over the picture gives, per channel, in one table.
    std::uint8_t dim[256];
    const double keep = 1.0 - std::clamp(dimming, 0.0, 1.0);
    for (int c = 0; c < 256; ++c) dim[c] = static_cast<std::uint8_t>(std::lround(c * keep));
    CoverPicture picture;
    picture.x = static_cast<std::int32_t>(std::lround(frozen.device_x));
    picture.y = static_cast<std::int32_t>(std::lround(frozen.device_y));
    picture.width = rows->width;
    picture.height = rows->height;
    const size_t n = size_t{rows->width} * rows->height;
    picture.bgrx.resize(n * 4);
    const std::uint8_t* src = rows->pixels.data();
    std::uint8_t* dst = picture.bgrx.data();
    for (size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        dst[0] = dim[src[2]];
        dst[1] = dim[src[1]];
        dst[2] = dim[src[0]];
        dst[3] = 0;
    }
    return picture;
}

std::unique_ptr<FrozenCover> FrozenCover::show(const CoverPicture& picture) {
    if (picture.width == 0 || picture.height == 0) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    std::unique_ptr<FrozenCover> cover(new FrozenCover(display));
    cover_failed = false;
    auto* before = XSetErrorHandler(note_error);
    struct Restore {
        int (*handler)(Display*, XErrorEvent*);
        ~Restore() { XSetErrorHandler(handler); }
    } restore{before};
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    if (depth != 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return nullptr;
    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(picture.bgrx.data())), picture.width,
                                 picture.height, 32, int(picture.width * 4));
    if (!image) return nullptr;
    image->byte_order = LSBFirst;
    const ::Window root = RootWindow(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, picture.width, picture.height, unsigned(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    // Xlib splits a picture larger than one request into bands.
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, picture.width, picture.height);
    XFreeGC(display, gc);
    image->data = nullptr;  // the picture's own memory
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    // Clicks stop here: the window manager's desktop menu below must not open over the frozen screen.
    attributes.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // A press is kept for the overlay: a user starts dragging on the frozen picture at once.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    ::Window window =
        XCreateWindow(display, root, picture.x, picture.y, picture.width, picture.height, 0, depth, InputOutput, visual,
                      CWOverrideRedirect | CWBackPixmap | CWDontPropagate | CWEventMask, &attributes);
    XFreePixmap(display, pixmap);  // the window holds it
    XMapRaised(display, window);
    XSync(display, False);  // on the screen when this returns
    if (cover_failed) return nullptr;
    return cover;
}

std::optional<CoverPress> FrozenCover::press() {
    auto* display = static_cast<Display*>(display_);
    XSync(display, False);  // every event the server made so far is queued here
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ButtonPress && event.type != ButtonRelease) continue;
        const XButtonEvent& button = event.xbutton;
        if (button.button < Button1 || button.button > Button3) continue;  // the wheel's steps
        if (event.type == ButtonPress) {
            press_ = CoverPress{button.x, button.y, button.button, std::uint32_t(button.time), true, 0, 0};
        } else if (press_ && press_->held && press_->button == button.button) {
            press_->held = false;
            press_->released_x = button.x;
            press_->released_y = button.y;
        }
    }
    return press_;
}

FrozenCover::~FrozenCover() { XCloseDisplay(static_cast<Display*>(display_)); }

}  // namespace vexo::platform
