#include "vexo/src/platform/frozen_cover.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "framework/base/log.h"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace vexo::platform {
namespace {

constexpr std::string_view kTarget = "vexo_lib::capture::linux";

// The errors of the cover's own requests (the process's handler would end the program): a screen
// that cannot hold the picture just shows no cover. The connection is the cover's alone and used
// under its lock, so the one handler notes them for whichever request was made last.
thread_local bool cover_failed = false;
int note_error(Display*, XErrorEvent*) {
    cover_failed = true;
    return 0;
}

struct TrapErrors {
    int (*before)(Display*, XErrorEvent*) = XSetErrorHandler(note_error);
    TrapErrors() { cover_failed = false; }
    ~TrapErrors() { XSetErrorHandler(before); }
};

// How often a grab another client holds (a shortcut's key while it is down) is asked for again.
constexpr int kRegrabMs = 5;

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

FrozenCover::FrozenCover(void* display, std::function<void()> on_cancel)
    : display_(display), on_cancel_(std::move(on_cancel)) {}

std::unique_ptr<FrozenCover> FrozenCover::take_input(std::function<void()> on_cancel) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) != 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<FrozenCover> cover(new FrozenCover(display, std::move(on_cancel)));
    cover->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(cover->mutex_);
        cover->grab();
    }
    if (cover->wake_ >= 0) {
        auto watcher = spawn_thread("vexo-frozen-cover", [raw = cover.get()] { raw->watch(); });
        if (watcher.ok()) cover->watcher_ = std::move(watcher).value();
    }
    return cover;
}

// Both grabs are on the root window, so that a press is ours before the picture is mapped too.
void FrozenCover::grab() {
    if (released_ || input_.cancelled) return;
    auto* display = static_cast<Display*>(display_);
    const ::Window root = DefaultRootWindow(display);
    if (!pointer_held_)
        pointer_held_ = XGrabPointer(display, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    if (!keyboard_held_)
        keyboard_held_ = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
}

void FrozenCover::read_events() {
    auto* display = static_cast<Display*>(display_);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (released_ || input_.cancelled) continue;
        if (event.type == KeyPress) {
            if (XLookupKeysym(&event.xkey, 0) == XK_Escape) input_.cancelled = true;
            continue;
        }
        if (event.type != ButtonPress && event.type != ButtonRelease) continue;
        const XButtonEvent& button = event.xbutton;
        if (event.type == ButtonPress && button.button == Button3) {
            input_.cancelled = true;
        } else if (button.button != Button1) {
            continue;  // the middle button, the wheel's steps
        } else if (event.type == ButtonPress) {
            root_press_ = CoverPress{button.x_root, button.y_root, std::uint32_t(button.time), true, 0, 0};
        } else if (root_press_ && root_press_->held) {
            root_press_->held = false;
            root_press_->released_x = button.x_root;
            root_press_->released_y = button.y_root;
        }
    }
}

void FrozenCover::watch() {
    auto* display = static_cast<Display*>(display_);
    for (;;) {
        bool cancelled = false;
        bool waiting_for_grabs = false;
        {
            std::lock_guard lock(mutex_);
            grab();
            XFlush(display);
            read_events();
            if (input_.cancelled && !cancel_done_) {
                // Let go at once: the capture ends, and the screen is the user's again.
                XUngrabPointer(display, CurrentTime);
                XUngrabKeyboard(display, CurrentTime);
                pointer_held_ = keyboard_held_ = false;
                if (window_) XUnmapWindow(display, window_);
                XSync(display, False);
                cancelled = cancel_done_ = true;
            }
            waiting_for_grabs = !released_ && !input_.cancelled && (!pointer_held_ || !keyboard_held_);
        }
        if (cancelled) {
            log::info(kTarget, "frozen cover: the user cancelled the capture");
            if (on_cancel_) on_cancel_();
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, waiting_for_grabs ? kRegrabMs : 50) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

bool FrozenCover::show(const CoverPicture& picture) {
    if (picture.width == 0 || picture.height == 0) return false;
    std::lock_guard lock(mutex_);
    if (input_.cancelled || window_) return false;
    auto* display = static_cast<Display*>(display_);
    TrapErrors trap;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint8_t*>(picture.bgrx.data())), picture.width,
                                 picture.height, 32, int(picture.width * 4));
    if (!image) return false;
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
    // The grabs take the input; a press that reaches the picture all the same (a grab not yet
    // taken) stops here, so the window manager's desktop menu below never opens.
    attributes.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    ::Window window =
        XCreateWindow(display, root, picture.x, picture.y, picture.width, picture.height, 0, depth, InputOutput, visual,
                      CWOverrideRedirect | CWBackPixmap | CWDontPropagate, &attributes);
    pixmap_ = pixmap;  // the pieces over windows above the overlay show it too (cover_windows_above)
    XMapRaised(display, window);
    XSync(display, False);  // on the screen when this returns
    if (cover_failed) {
        XDestroyWindow(display, window);
        XSync(display, False);
        return false;
    }
    window_ = window;
    origin_x_ = picture.x;
    origin_y_ = picture.y;
    width_ = picture.width;
    height_ = picture.height;
    return true;
}

bool FrozenCover::shown() const {
    std::lock_guard lock(mutex_);
    return window_ != 0;
}

CoverInput FrozenCover::input() {
    std::lock_guard lock(mutex_);
    auto* display = static_cast<Display*>(display_);
    XSync(display, False);  // every event the server made so far is queued here
    read_events();
    CoverInput input = input_;
    if (root_press_) {
        CoverPress press = *root_press_;
        press.x -= origin_x_, press.y -= origin_y_;
        press.released_x -= origin_x_, press.released_y -= origin_y_;
        input.press = press;
    }
    return input;
}

namespace {
// The window of `window`'s ancestors that is the root's child (a window manager's frame, or the
// window itself): 0 when it is gone.
::Window top_level_of(Display* display, ::Window window) {
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}
}  // namespace

CoverInput FrozenCover::release_input(unsigned long successor) {
    {
        std::lock_guard lock(mutex_);
        auto* display = static_cast<Display*>(display_);
        XSync(display, False);
        read_events();
        // The picture leaves the top while the grabs still hold (the overlay is shown whole beneath
        // it): a press after they end then lands on the overlay, not on a cover that would swallow
        // it. It stays just beneath the overlay when there is one: a compositor may not have the
        // overlay's first frame yet, and shows what lies beneath it until it has.
        bool kept = false;
        if (window_ && successor) {
            TrapErrors trap;
            if (::Window top = top_level_of(display, successor); top && top != window_) {
                XWindowChanges changes{};
                changes.sibling = top;
                changes.stack_mode = Below;
                XConfigureWindow(display, window_, CWSibling | CWStackMode, &changes);
                XSync(display, False);
                kept = !cover_failed;
            }
        }
        if (window_ && !kept) XUnmapWindow(display, window_);
        if (kept) cover_windows_above(successor);
        XSync(display, False);
        read_events();
        XUngrabPointer(display, CurrentTime);
        XUngrabKeyboard(display, CurrentTime);
        pointer_held_ = keyboard_held_ = false;
        XSync(display, False);  // what came before the grabs ended is read below
        read_events();
        released_ = true;
    }
    return input();
}

// Windows that stay above the overlay (override-redirect: notification bubbles, on-screen
// clocks) would go on live over the frozen screen: a piece of the picture goes over each, above
// them. A press on a piece is the overlay's (its grab takes what reaches other programs' windows).
void FrozenCover::cover_windows_above(unsigned long successor) {
    auto* display = static_cast<Display*>(display_);
    TrapErrors trap;
    const ::Window top = top_level_of(display, successor);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!top || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return;
    std::vector<XRectangle> pieces;
    bool above = false;  // bottom to top
    for (unsigned i = 0; i < n; ++i) {
        const ::Window w = children[i];
        if (w == top) above = true;
        if (!above || w == top || w == window_ || w == above_) continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable || !a.override_redirect || a.c_class != InputOutput)
            continue;
        // In the picture's pixels, within it.
        const int x0 = std::max(a.x - origin_x_, 0), y0 = std::max(a.y - origin_y_, 0);
        const int x1 = std::min(a.x + a.width + 2 * a.border_width - origin_x_, int(width_));
        const int y1 = std::min(a.y + a.height + 2 * a.border_width - origin_y_, int(height_));
        if (x1 > x0 && y1 > y0) pieces.push_back({short(x0), short(y0), (unsigned short)(x1 - x0), (unsigned short)(y1 - y0)});
    }
    if (children) XFree(children);
    if (pieces.empty() || !pixmap_) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap_;
    attributes.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    const int screen = DefaultScreen(display);
    above_ = XCreateWindow(display, DefaultRootWindow(display), origin_x_, origin_y_, width_, height_, 0,
                           DefaultDepth(display, screen), InputOutput, DefaultVisual(display, screen),
                           CWOverrideRedirect | CWBackPixmap | CWDontPropagate, &attributes);
    XShapeCombineRectangles(display, above_, ShapeBounding, 0, 0, pieces.data(), int(pieces.size()), ShapeSet, Unsorted);
    XMapRaised(display, above_);
    XSync(display, False);
    if (cover_failed) {
        above_ = 0;
        return;
    }
    log::debug(kTarget, "frozen cover: {} window(s) above the overlay covered by the frozen picture", pieces.size());
}

bool FrozenCover::leave_pieces_only() {
    std::lock_guard lock(mutex_);
    auto* display = static_cast<Display*>(display_);
    if (window_) XUnmapWindow(display, window_);
    XSync(display, False);
    return above_ != 0;
}

FrozenCover::~FrozenCover() {
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    if (wake_ >= 0) ::close(wake_);
    XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace vexo::platform
