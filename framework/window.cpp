#include "framework/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/app_internal.h"
#include "framework/base/log.h"
#include "framework/base/panic.h"
#include "framework/gobject_ref.h"
#include "framework/screen.h"
#include "framework/window_veil.h"

// After our own headers: Xlib's macros clash with them.
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace vexo::fw {

using detail::AppImpl;
using detail::WindowRecord;

std::vector<Rect> pixel_region(const std::vector<RoundedRect>& shapes, bool whole_pixels) {
    std::vector<Rect> out;
    const auto inner = [&](double v) { return whole_pixels ? std::ceil(v - 1e-6) : std::round(v); };
    const auto outer = [&](double v) { return whole_pixels ? std::floor(v + 1e-6) : std::round(v); };
    for (const RoundedRect& s : shapes) {
        const double left = inner(s.rect.x), top = inner(s.rect.y);
        const double right = outer(s.rect.x + s.rect.width), bottom = outer(s.rect.y + s.rect.height);
        if (right <= left || bottom <= top) continue;
        const double r = std::clamp(s.radius, 0.0, std::min(right - left, bottom - top) / 2);
        const int rows = int(std::ceil(r));
        // The corner rows, one pixel high, each as wide as the pixel centres inside the arcs.
        for (int i = 0; i < rows && top + i < bottom - i; ++i) {
            // Whole pixels: a row's narrowest point inside the arcs is its edge further from the middle.
            const double dy = r - (whole_pixels ? i : i + 0.5);
            const double arc = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
            const double inset = whole_pixels ? std::ceil(arc - 1e-6) : std::round(arc);
            if (left + inset >= right - inset) continue;
            out.push_back({left + inset, top + i, right - left - 2 * inset, 1});
            if (bottom - 1 - i > top + i) out.push_back({left + inset, bottom - 1 - i, right - left - 2 * inset, 1});
        }
        if (bottom - top > 2 * rows) out.push_back({left, top + rows, right - left, bottom - top - 2 * rows});
    }
    return out;
}

namespace {

constexpr std::string_view kTarget = "vexo_fw::window";

std::string page_url(std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return fmt::format("{}/{}", kPageOrigin, relative);
}

bool is_page_origin(std::string_view uri) {
    std::string prefix = fmt::format("{}/", kPageOrigin);
    return uri.substr(0, prefix.size()) == prefix;
}

void deliver(WindowRecord& record, WindowEvent& event) {
    AppImpl& app = *record.app;
    if (!app.window_handler) return;
    App handle = app.handle();
    std::string label = record.label;  // the handler may destroy the window
    catch_panic([&] { app.window_handler(handle, label, event); });
}

Position outer_position_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return {double(frame.x), double(frame.y)};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return {double(x), double(y)};
}

Size inner_size_of(GtkWindow* window) {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return {double(w), double(h)};
}

// Keeps a record alive across a handler that may destroy its window.
std::shared_ptr<WindowRecord> hold(WindowRecord& record) {
    auto found = record.app->find_window(record.label);
    return found.get() == &record ? found : nullptr;
}

void deliver_kind(WindowRecord& record, WindowEventKind kind) {
    WindowEvent event(kind);
    deliver(record, event);
}

bool composited(GtkWidget* widget) { return gdk_screen_is_composited(gtk_widget_get_screen(widget)); }

cairo_region_t* region_of(const std::vector<Rect>& rects) {
    cairo_region_t* region = cairo_region_create();
    for (const Rect& r : rects) {
        int x = int(std::floor(r.x)), y = int(std::floor(r.y));
        cairo_rectangle_int_t rect{x, y, int(std::ceil(r.x + r.width)) - x, int(std::ceil(r.y + r.height)) - y};
        if (rect.width > 0 && rect.height > 0) cairo_region_union_rectangle(region, &rect);
    }
    return region;
}

// The bounding shape the framework wants now: none leaves the window whole.
std::optional<std::vector<Rect>> wanted_shape(const WindowRecord& record) {
    if (covers(record.veil)) return std::vector<Rect>{{0, 0, 1, 1}};
    // Only pixels the page draws wholly: without a compositor a pixel its antialiased edge leaves
    // partly clear shows dark (at scale 2 a pixel of the shape is four of the page's).
    if (record.drawn_region && !composited(GTK_WIDGET(record.window))) return pixel_region(*record.drawn_region, true);
    return std::nullopt;
}

// The toolkit keeps a shape across realisation, yet does not always send a change to a window
// already shown: on X11 the server is told as well, in device pixels.
void send_x11_shape(GtkWidget* widget, int kind, const cairo_region_t* region) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    if (!region) {
        XShapeCombineMask(display, GDK_WINDOW_XID(gdk), kind, 0, 0, None, ShapeSet);
        return;
    }
    const int scale = gdk_window_get_scale_factor(gdk);
    std::vector<XRectangle> rects;
    for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        rects.push_back({short(r.x * scale), short(r.y * scale), (unsigned short)(r.width * scale), (unsigned short)(r.height * scale)});
    }
    XShapeCombineRectangles(display, GDK_WINDOW_XID(gdk), kind, 0, 0, rects.data(), int(rects.size()), ShapeSet, YXBanded);
}

// Through the widget, which keeps the shape across realisation (the window's own shape is reset
// when it is realised). The pointer is caught only where the window is drawn: a veiled window
// catches nothing.
void apply_input_region(WindowRecord& record) {
    auto shape = wanted_shape(record);
    if (covers(record.veil)) shape = std::vector<Rect>{};
    if (!record.input_region && !shape) {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(record.window), nullptr);
        send_x11_shape(GTK_WIDGET(record.window), ShapeInput, nullptr);
        return;
    }
    cairo_region_t* region = region_of(record.input_region ? *record.input_region : *shape);
    if (record.input_region && shape) {
        cairo_region_t* drawn = region_of(*shape);
        cairo_region_intersect(region, drawn);
        cairo_region_destroy(drawn);
    }
    gtk_widget_input_shape_combine_region(GTK_WIDGET(record.window), region);
    send_x11_shape(GTK_WIDGET(record.window), ShapeInput, region);
    cairo_region_destroy(region);
}

// A shape set by others (the program through the GTK window) is kept while the framework wants none.
void apply_shape(WindowRecord& record) {
    auto shape = wanted_shape(record);
    GtkWidget* widget = GTK_WIDGET(record.window);
    if (shape) {
        cairo_region_t* region = region_of(*shape);
        gtk_widget_shape_combine_region(widget, region);
        send_x11_shape(widget, ShapeBounding, region);
        cairo_region_destroy(region);
        record.shaped = true;
    } else if (record.shaped) {
        gtk_widget_shape_combine_region(widget, nullptr);
        send_x11_shape(widget, ShapeBounding, nullptr);
        record.shaped = false;
    }
    apply_input_region(record);
}

constexpr std::string_view kPaintedMessage = "vexoPainted";
// Two animation frames: the first is drawn with the page's state, the second starts once the
// first has reached the window. A page whose first render is not yet its first state (its data
// still read) holds them until it is (holdFirstFrame in the page's bridge). The engine may tell
// of the load's end while the document is still interactive, its module not yet run (the hold not
// yet asked for): the page's own load event comes after that.
constexpr std::string_view kAwaitPaint =
    "(document.readyState === 'complete' ? Promise.resolve()"
    " : new Promise((loaded) => window.addEventListener('load', loaded, { once: true })))"
    ".then(() => window.__VEXO__ && window.__VEXO__.firstFrame()).then(() =>"
    " requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.vexoPainted.postMessage(null))));"
    " return null;";
// A page that never answers (a web process that hangs) is shown all the same after this long.
constexpr guint kVeilLimitMs = 3000;

// The server fills what a shape uncovers with the window's background until the toolkit's next
// paint reaches it: black for a transparent window without a compositor, and with one what lies
// below. A picture of the page, as it has drawn, becomes that background: the window's first frame
// is the page's. For a window handed to the window manager it is made the toolkit's own background
// too, as the toolkit sets that again while it follows the window's unmap, reparenting and map; it
// is kept until the window has been exposed whole, its first frame filled.
void drop_background_picture(WindowRecord& record, bool restore = true);

void set_background_picture(WindowRecord& record, cairo_surface_t* picture) {
    GtkWidget* widget = GTK_WIDGET(record.window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    const int scale = gdk_window_get_scale_factor(gdk);
    const int width = gdk_window_get_width(gdk) * scale, height = gdk_window_get_height(gdk) * scale;
    if (width <= 0 || height <= 0) return;
    // The engine's picture holds the window's device pixels but leaves its own scale at 1: drawn
    // so, it would come magnified by the window's scale, a wrong first frame at every scale above 1.
    if (double sx = 1, sy = 1; scale > 1 && cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE) {
        cairo_surface_get_device_scale(picture, &sx, &sy);
        if (sx == 1 && sy == 1 && cairo_image_surface_get_width(picture) >= width) cairo_surface_set_device_scale(picture, scale, scale);
    }
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    GdkVisual* visual = gdk_window_get_visual(gdk);
    Pixmap pixmap = XCreatePixmap(display, GDK_WINDOW_XID(gdk), unsigned(width), unsigned(height),
                                  unsigned(gdk_visual_get_depth(visual)));
    cairo_surface_t* surface = cairo_xlib_surface_create(display, pixmap, GDK_VISUAL_XVISUAL(visual), width, height);
    cairo_surface_set_device_scale(surface, scale, scale);  // as the toolkit's paints are, which clear to it
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (!record.unmanaged) {  // shown whole where it is: the window holds the picture
        cairo_surface_destroy(surface);
        XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(gdk), pixmap);
        XFreePixmap(display, pixmap);
        return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_surface_destroy(surface);  // the pattern holds it
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gdk, pattern);  // sets the pixmap as the X window's background
    G_GNUC_END_IGNORE_DEPRECATIONS
    drop_background_picture(record, false);
    record.background_pattern = pattern;
    record.background_picture = pixmap;
}

// The toolkit's background back to its own; `restore` false when another is set at once.
void drop_background_picture(WindowRecord& record, bool restore) {
    if (!record.background_picture) return;
    GdkWindow* gdk = record.window ? gtk_widget_get_window(GTK_WIDGET(record.window)) : nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (gdk && restore) gdk_window_set_background_pattern(gdk, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_pattern_destroy(record.background_pattern);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) XFreePixmap(GDK_WINDOW_XDISPLAY(gdk), record.background_picture);
    record.background_pattern = nullptr;
    record.background_picture = 0;
}

// While the window manager takes the window in (it reparents it into its frame, then maps both), the
// toolkit may set the window's background as it follows those events: the picture is set again at
// each, and painted again should the frame have been mapped before the event was read. Once the window
// manager's map has been followed, the next exposure is the window's first on screen, filled with
// the picture: the toolkit's own background comes back then.
GdkFilterReturn follow_background(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    const XEvent& event = *static_cast<XEvent*>(xevent);
    if (!record.background_picture) return GDK_FILTER_CONTINUE;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
    if (!gdk) return GDK_FILTER_CONTINUE;
    const ::Window xid = GDK_WINDOW_XID(gdk);
    if (event.type == Expose && event.xexpose.window == xid && record.veil == Veil::shown) {
        drop_background_picture(record);
        return GDK_FILTER_CONTINUE;
    }
    if (record.veil != Veil::handing_over || (event.type != ReparentNotify && event.type != MapNotify)) return GDK_FILTER_CONTINUE;
    if ((event.type == MapNotify ? event.xmap.window : event.xreparent.window) != xid) return GDK_FILTER_CONTINUE;
    log::debug(kTarget, "[window] handed over: {} label={}", event.type == MapNotify ? "mapped" : "reparented", record.label);
    XSetWindowBackgroundPixmap(event.xany.display, xid, record.background_picture);
    if (event.type == MapNotify) XClearWindow(event.xany.display, xid);
    return GDK_FILTER_CONTINUE;
}

// A window manager draws its frame around a decorated window as soon as it is mapped, an empty
// frame while the page has not drawn: a window shown veiled is kept from the window manager.
void keep_from_window_manager(WindowRecord& record) {
    GtkWidget* widget = GTK_WIDGET(record.window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!record.framed_once_drawn || !gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_window_get_decorated(record.window) ||
        gtk_widget_get_mapped(widget))
        return;
    gdk_window_set_override_redirect(gdk, TRUE);
    record.unmanaged = true;
}

// The window drawn, mapped once more as the window manager's: its frame and the page (the window's
// background is the page's picture) appear together.
// A window that comes on screen late (its page was slow to draw) leaves the keyboard where the user
// has gone since it was asked for: to another of the program's windows, by input or by focus, or
// to another program (the desktop's active window changed or had input). It then asks for the
// user's attention instead.
void hand_to_window_manager(WindowRecord& record) {
    record.unmanaged = false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return apply_shape(record);
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    GdkDisplay* gdk_display = gdk_window_get_display(gdk);
    const bool elsewhere = detail::moved_to_another_client(gdk_display, record.asked_active, record.asked_launch_ms, gdk);
    const bool wanted_keys = gtk_window_get_focus_on_map(record.window) || record.present_when_managed;
    if (elsewhere || gdk_x11_display_get_user_time(gdk_display) != record.asked_user_time ||
        record.app->focus_changes != record.asked_focus_changes) {
        log::debug(kTarget, "[window] the user moved on since it was asked for; shown without the focus label={} other_program={}",
                   record.label, elsewhere);
        gdk_x11_window_set_user_time(gdk, 0);
        record.present_when_managed = false;
        if (elsewhere && wanted_keys) {
            record.wants_attention = true;
            gtk_window_set_urgency_hint(record.window, TRUE);
        }
    }
    XUnmapWindow(display, GDK_WINDOW_XID(gdk));
    gdk_window_set_override_redirect(gdk, FALSE);
    apply_shape(record);
    XMapWindow(display, GDK_WINDOW_XID(gdk));
    XFlush(display);
}

// Cut to a pixel and kept from the window manager: the next map waits for a frame drawn after it.
void cover(WindowRecord& record) {
    apply_shape(record);
    keep_from_window_manager(record);
    log::debug(kTarget, "[window] veiled until its page draws label={}", record.label);
}

// Shown whole, or handed to the window manager.
void uncover(WindowRecord& record) {
    if (record.veil == Veil::handing_over) hand_to_window_manager(record);
    else apply_shape(record);
    // Shown whole on the server before anyone hears of it: a window that stood in for this one
    // (the capture's frozen cover, on a connection of its own) may go the moment it is told, and
    // the new shape must not still wait in this connection's buffer then.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window)); gdk && GDK_IS_X11_WINDOW(gdk))
        XSync(GDK_WINDOW_XDISPLAY(gdk), False);
    log::debug(kTarget, "[window] page painted, window shown whole label={}", record.label);
    deliver_kind(record, WindowEventKind::drawn);
}

// Every change of the veil: the move, then what the window does for it. The time limit of a
// page asked for its frame lasts while the window waits veiled.
bool move(WindowRecord& record, VeilEvent event) {
    const Veil before = record.veil;
    if (!move_veil(record.veil, event, record.label)) return false;
    if (record.veil != Veil::veiled && record.veil != Veil::veiled_held && record.veil_timeout)
        g_source_remove(std::exchange(record.veil_timeout, 0));
    if (!covers(before) && covers(record.veil)) cover(record);
    else if (covers(before) && !covers(record.veil)) uncover(record);
    return true;
}

void unveil(WindowRecord& record) { move(record, record.unmanaged ? VeilEvent::drawn_unmanaged : VeilEvent::drawn); }

gboolean on_veil_limit(gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    record.veil_timeout = 0;
    log::warn(kTarget, "[window] the page drew no frame in {} ms; showing it anyway label={}", kVeilLimitMs, record.label);
    unveil(record);
    return G_SOURCE_REMOVE;
}

// Asks the page for two frames once it is loaded and its window mapped (veiled).
void await_paint(WindowRecord& record) {
    if (record.veil != Veil::veiled || !record.page_ready || !gtk_widget_get_mapped(GTK_WIDGET(record.window))) return;
    detail::call_in_page(record.view, std::string(kAwaitPaint), {});
    if (!record.veil_timeout) record.veil_timeout = g_timeout_add(kVeilLimitMs, on_veil_limit, &record);
}

bool shown_veiled(const WindowRecord& record) {
    return record.window && (record.veil == Veil::veiled || record.veil == Veil::veiled_held) &&
           gtk_widget_get_mapped(GTK_WIDGET(record.window));
}

// What the toolkit paints of the view now, in the window's device pixels: the engine's own copy
// of the page, which every paint of the window shows until the page changes. It can lag behind
// the page: empty, or without some rows, when the engine has not yet had the page's whole frame
// since the view was hidden (it lets its copy go a while after).
cairo_surface_t* view_paint(const WindowRecord& record) {
    GtkWidget* view = GTK_WIDGET(record.view);
    const int scale = gtk_widget_get_scale_factor(view);
    const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
    if (width <= 1 || height <= 1) return nullptr;
    cairo_surface_t* paint = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(paint, scale, scale);
    cairo_t* cr = cairo_create(paint);
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(paint);
    return paint;
}

void on_page_picture(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<WindowRecord>> weak(static_cast<std::weak_ptr<WindowRecord>*>(data));
    GError* error = nullptr;
    cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    auto record = weak->lock();
    if (error) {
        log::debug(kTarget, "[window] no picture of the page label={}: {}", record ? record->label : "", error->message);
        g_error_free(error);
    }
    if (record && shown_veiled(*record)) {
        // A window shown where it is is first filled with what its paints will show: the engine's
        // copy, once it draws what the page drew; until then it stays veiled and the page draws
        // again. (A window handed to the window manager keeps the picture as the toolkit's own
        // background until its first exposure; it is the full-screen overlay among them, whose
        // copy would take as long again as its picture.)
        cairo_surface_t* paint = picture && !record->unmanaged ? view_paint(*record) : nullptr;
        auto same = paint ? draws_as_picture(paint, picture) : std::nullopt;
        if (same && !*same) {
            log::debug(kTarget, "[window] the engine's copy of the page is not yet whole; its next frames awaited label={}", record->label);
            cairo_surface_destroy(paint);
            cairo_surface_destroy(picture);
            return await_paint(*record);
        } else if (same) {
            cairo_surface_destroy(std::exchange(picture, paint));
        } else if (paint) {
            cairo_surface_destroy(paint);
        }
        if (picture) set_background_picture(*record, picture);
        unveil(*record);
    }
    if (picture) cairo_surface_destroy(picture);
}

// On X11 the window is shown whole over a picture of its page (see set_background_picture).
void on_painted_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (!shown_veiled(record) || record.veil == Veil::veiled_held) return;  // asked for before the hold: asked again at its end
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
    auto keep = hold(record);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !keep) return unveil(record);
    log::debug(kTarget, "[window] page drew; taking its picture label={}", record.label);
    webkit_web_view_get_snapshot(record.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, on_page_picture, new std::weak_ptr<WindowRecord>(keep));
}

std::string compositing_script(bool compositing) {
    return fmt::format("document.documentElement.dataset.compositing = \"{}\";", compositing ? "yes" : "no");
}

// The page's start-up scripts: the bridge, and whether the screen composites (the pages' styles
// draw opaque backgrounds where it does not: `:root[data-compositing="no"]`).
void install_scripts(WebKitUserContentManager* content, const std::string& label, bool compositing) {
    webkit_user_content_manager_remove_all_scripts(content);
    for (const std::string& source : {detail::page_bootstrap_script(label), compositing_script(compositing)}) {
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
}

Rect frame_of(GtkWindow* window) {
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return {double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    return {double(x), double(y), double(w), double(h)};
}

void release_grab(WindowRecord& record) {
    if (!record.grab_seat) return;
    gdk_seat_ungrab(record.grab_seat);
    record.grab_seat = nullptr;
    log::debug(kTarget, "[window] released the input grab label={}", record.label);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (!record.closable) {
        log::debug(kTarget, "[window] refused a close request label={}", record.label);
        return TRUE;
    }
    WindowEvent event(WindowEventKind::close_requested);
    deliver(record, event);
    return event.close_prevented() ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

// Whether the X input focus is the window or one of its descendants (false off X11). The focus
// window may be gone by the time it is asked about: X errors are trapped, not fatal.
bool holds_input_focus(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
    GdkDisplay* gdk_display = gdk_window_get_display(gdk);
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const ::Window target = GDK_WINDOW_XID(gdk);
    gdk_x11_display_error_trap_push(gdk_display);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    bool within = false;
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
        if (focus == target) {
            within = true;
            break;
        }
        ::Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        focus = parent;
    }
    return gdk_x11_display_error_trap_pop(gdk_display) == 0 && within;
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* focus, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    bool in = focus->in != 0;
    if (record.focused == in) return FALSE;
    record.focused = in;
    if (in) ++record.app->focus_changes;
    if (in && std::exchange(record.wants_attention, false)) gtk_window_set_urgency_hint(record.window, FALSE);
    WindowEvent event(WindowEventKind::focused);
    event.focused = in;
    // A keyboard grab takes GTK's focus for its length, yet the input focus does not move.
    event.keyboard_grab = !in && holds_input_focus(widget);
    deliver(record, event);
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    Position position = outer_position_of(GTK_WINDOW(widget));
    Size size = inner_size_of(GTK_WINDOW(widget));
    bool first = !record.have_geometry;
    record.have_geometry = true;
    if (first || !(position == record.last_position)) {
        record.last_position = position;
        WindowEvent event(WindowEventKind::moved);
        event.position = position;
        if (!first) deliver(record, event);
    }
    if (first || !(size == record.last_size)) {
        record.last_size = size;
        WindowEvent event(WindowEventKind::resized);
        event.size = size;
        if (!first) deliver(record, event);
    }
    return FALSE;
}

WindowState state_of(const WindowRecord& record) {
    return {record.maximized, record.minimized, record.fullscreen, record.always_on_top};
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    WindowState before = state_of(record);
    record.maximized = state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    record.minimized = state->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    record.fullscreen = state->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    record.always_on_top = state->new_window_state & GDK_WINDOW_STATE_ABOVE;
    if (state_of(record) == before) return FALSE;
    WindowEvent event(WindowEventKind::state_changed);
    event.state = state_of(record);
    deliver(record, event);
    return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (record.veil == Veil::handing_over) {  // shown already, now managed
        move(record, VeilEvent::mapped);
        // The window manager ignored an activation asked for while it did not manage the window.
        if (std::exchange(record.present_when_managed, false)) gtk_window_present(record.window);
        return FALSE;
    }
    move(record, VeilEvent::mapped);
    await_paint(record);
    deliver_kind(record, WindowEventKind::shown);
    return FALSE;
}

gboolean on_unmap(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (record.veil == Veil::handing_over && gtk_widget_get_mapped(widget)) return FALSE;  // mapped again at once
    record.present_when_managed = false;
    drop_background_picture(record);
    release_grab(record);
    move(record, VeilEvent::unmapped);  // the next map waits for a frame drawn after it
    deliver_kind(record, WindowEventKind::hidden);
    return FALSE;
}

gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken* broken, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    // The server ended the grab (the window went unviewable): the seat holds nothing to release.
    if (!broken->implicit && record.grab_seat) record.grab_seat = nullptr;
    return FALSE;
}

// A transparent window needs a visual with alpha, chosen again whenever it moves to a screen.
void apply_rgba_visual(GtkWidget* widget) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    gtk_widget_set_visual(widget, visual ? visual : gdk_screen_get_system_visual(screen));
}

void on_screen_changed(GtkWidget* widget, GdkScreen*, gpointer) { apply_rgba_visual(widget); }

// A window created visible appears once its page has loaded, never as an empty white frame.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (load == WEBKIT_LOAD_STARTED) record.page_ready = false;
    if (load != WEBKIT_LOAD_FINISHED) return;
    record.page_ready = true;
    await_paint(record);
    auto keep = hold(record);
    deliver_kind(record, WindowEventKind::page_loaded);
    if (!record.window || !record.show_when_loaded) return;
    record.show_when_loaded = false;
    gtk_widget_show(GTK_WIDGET(record.window));
}

// A page whose web process died is reloaded once; when it dies again the window goes, so that a
// full-screen window never keeps the user behind a dead page. Both happen after the engine's
// signal has returned: it is still working on the view.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto keep = hold(record);
    release_grab(record);
    bool reload = record.crashes++ == 0;
    log::warn(kTarget, "[window] the page's web process ended label={} reason={} then={}", record.label,
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash", reload ? "reload" : "destroy");
    WindowEvent event(WindowEventKind::page_crashed);
    event.reloading = reload;
    deliver(record, event);
    if (!record.window || !keep) return;  // the handler destroyed it
    std::weak_ptr<WindowRecord> weak = keep;
    record.app->handle().post_to_main([weak, reload] {
        auto record = weak.lock();
        if (!record || !record->window) return;
        if (reload) webkit_web_view_reload(record->view);
        else gtk_widget_destroy(GTK_WIDGET(record->window));
    });
}

// Window managers refuse full screen to a window of fixed size, so such a window is resizable
// while full screen (where the user cannot resize it anyway). On a given monitor: leave full
// screen, cover the monitor, enter it again, as window managers make a window full screen on the
// monitor it lies on; the size also holds where no window manager runs.
// Elsewhere than X11 windows cannot be placed, and the monitors are the toolkit's own, in its
// order: `index` is the toolkit's number of the monitor.
void enter_fullscreen(WindowRecord& w, const Monitor* monitor, int index = -1) {
    if (!gtk_window_get_resizable(w.window)) {
        gtk_window_set_resizable(w.window, TRUE);
        w.unfixed_for_fullscreen = true;
    }
    if (monitor && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w.window)))) {
        gtk_window_fullscreen_on_monitor(w.window, gtk_window_get_screen(w.window), index);
        return;
    }
    if (monitor) {
        gtk_window_unfullscreen(w.window);
        int width = std::max(1, int(monitor->geometry.width)), height = std::max(1, int(monitor->geometry.height));
        gtk_window_move(w.window, int(monitor->geometry.x), int(monitor->geometry.y));
        gtk_window_set_default_size(w.window, width, height);
        gtk_window_resize(w.window, width, height);
    }
    gtk_window_fullscreen(w.window);
}

void leave_fullscreen(WindowRecord& w) {
    gtk_window_unfullscreen(w.window);
    if (w.unfixed_for_fullscreen) {
        gtk_window_set_resizable(w.window, FALSE);
        w.unfixed_for_fullscreen = false;
    }
}

// The window manager's functions the options allow, listed one by one: window managers ignore
// the form that names what is left out.
void on_realize(GtkWidget* widget, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (record.closable && record.maximizable && record.minimizable) return;
    int functions = GDK_FUNC_RESIZE | GDK_FUNC_MOVE;
    if (record.closable) functions |= GDK_FUNC_CLOSE;
    if (record.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (record.minimizable) functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
}

GdkWindowTypeHint type_hint(WindowType type) {
    switch (type) {
        case WindowType::utility: return GDK_WINDOW_TYPE_HINT_UTILITY;
        case WindowType::notification: return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
        case WindowType::dock: return GDK_WINDOW_TYPE_HINT_DOCK;
        case WindowType::normal: break;
    }
    return GDK_WINDOW_TYPE_HINT_NORMAL;
}

void apply_skip_taskbar(GtkWindow* window, bool skip) {
    gtk_window_set_skip_taskbar_hint(window, skip);
    gtk_window_set_skip_pager_hint(window, skip);
}

void apply_focusable(WindowRecord& record, bool focusable) {
    gtk_window_set_accept_focus(record.window, focusable && record.focus_on_click);
    gtk_widget_set_can_focus(GTK_WIDGET(record.view), focusable);
}

void on_scale(GObject* object, GParamSpec*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(object));
    if (scale == record.last_scale) return;
    record.last_scale = scale;
    WindowEvent event(WindowEventKind::scale_changed);
    event.scale_factor = scale;
    deliver(record, event);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    AppImpl& app = *record.app;
    release_grab(record);
    drop_background_picture(record);
    if (GdkWindow* gdk = record.window ? gtk_widget_get_window(GTK_WIDGET(record.window)) : nullptr)
        gdk_window_remove_filter(gdk, follow_background, &record);
    std::shared_ptr<WindowRecord> keep;  // the record outlives this handler
    bool last = false;
    {
        std::lock_guard lock(app.windows_mutex);
        auto it = app.windows.find(record.label);
        if (it != app.windows.end() && it->second.get() == &record) {
            keep = it->second;
            app.windows.erase(it);
        }
        last = app.windows.empty();
    }
    app.view_labels.erase(record.view);
    if (record.veil_timeout) g_source_remove(record.veil_timeout), record.veil_timeout = 0;
    if (record.view) g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record.view), &record);
    record.view = nullptr;
    record.window = nullptr;
    log::debug(kTarget, "[window] destroyed label={}", record.label);
    WindowEvent event(WindowEventKind::destroyed);
    deliver(record, event);
    if (last && !app.exiting && app.loop_state.load() == detail::LoopState::running) detail::request_exit(app, std::nullopt);
}

// Another client destroyed the X window (past the window manager): the window is closed as when
// the program closes it. Requests the toolkit made of it meanwhile fail, and those errors are ignored
// (x_errors.cpp).
gboolean on_destroy_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    log::info(kTarget, "[window] its X window was destroyed by another client label={}",
              static_cast<WindowRecord*>(data)->label);
    gtk_widget_destroy(widget);
    return TRUE;
}

// Navigation is limited to the page origin; everything else (links, location changes, frames of
// other origins) is refused, and new windows are never opened for a page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& record = *static_cast<WindowRecord*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !is_page_origin(uri)) {
            log::warn(kTarget, "[window] refused navigation label={} uri={}", record.label, uri ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    log::warn(kTarget, "[window] refused a new window for label={}", static_cast<WindowRecord*>(data)->label);
    return nullptr;
}

void apply_icon(GtkWindow* window, const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), std::size_t(icon.width) * icon.height * 4);
    auto pixbuf = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf.get());
}

// A window that is not resizable takes its content's natural size, and a web view's is at least 200
// pixels high: asking the view for exactly the program's size keeps a small window small.
void fix_view_size(WebKitWebView* view, int width, int height) {
    gtk_widget_set_size_request(GTK_WIDGET(view), std::max(1, width), std::max(1, height));
}

// The engine's view takes the size its page last laid out as its natural size, so a window that is
// not resizable could grow with the program's size but never shrink back. A view given a fixed size
// is exactly that size.
struct ViewSizing {
    void (*width)(GtkWidget*, int*, int*) = nullptr;
    void (*height)(GtkWidget*, int*, int*) = nullptr;
    void (*height_for_width)(GtkWidget*, int, int*, int*) = nullptr;
    void (*width_for_height)(GtkWidget*, int, int*, int*) = nullptr;
};
ViewSizing g_engine_sizing;

// Leaves the toolkit to apply the size request over a minimum and natural size of one pixel.
bool fixed_size(GtkWidget* widget, bool horizontal, int* minimum, int* natural) {
    int width = -1, height = -1;
    gtk_widget_get_size_request(widget, &width, &height);
    if ((horizontal ? width : height) <= 0) return false;
    *minimum = *natural = 1;
    return true;
}

void view_preferred_width(GtkWidget* w, int* minimum, int* natural) {
    if (!fixed_size(w, true, minimum, natural)) g_engine_sizing.width(w, minimum, natural);
}
void view_preferred_height(GtkWidget* w, int* minimum, int* natural) {
    if (!fixed_size(w, false, minimum, natural)) g_engine_sizing.height(w, minimum, natural);
}
void view_height_for_width(GtkWidget* w, int width, int* minimum, int* natural) {
    if (!fixed_size(w, false, minimum, natural)) g_engine_sizing.height_for_width(w, width, minimum, natural);
}
void view_width_for_height(GtkWidget* w, int height, int* minimum, int* natural) {
    if (!fixed_size(w, true, minimum, natural)) g_engine_sizing.width_for_height(w, height, minimum, natural);
}

void init_view_class(gpointer klass, gpointer) {
    auto* widget = GTK_WIDGET_CLASS(klass);
    g_engine_sizing = {widget->get_preferred_width, widget->get_preferred_height,
                       widget->get_preferred_height_for_width, widget->get_preferred_width_for_height};
    widget->get_preferred_width = view_preferred_width;
    widget->get_preferred_height = view_preferred_height;
    widget->get_preferred_height_for_width = view_height_for_width;
    widget->get_preferred_width_for_height = view_width_for_height;
}

GType view_type() {
    static const GType type = [] {
        GTypeQuery query;
        g_type_query(WEBKIT_TYPE_WEB_VIEW, &query);
        return g_type_register_static_simple(WEBKIT_TYPE_WEB_VIEW, "VexoFwWebView", query.class_size, init_view_class,
                                             query.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

void apply_limits(GtkWindow* window, std::optional<Size> min, std::optional<Size> max) {
    GdkGeometry geometry{};
    int hints = 0;
    if (min) {
        geometry.min_width = int(min->width);
        geometry.min_height = int(min->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (max) {
        geometry.max_width = int(max->width);
        geometry.max_height = int(max->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
}

std::optional<Size> limit(std::optional<double> w, std::optional<double> h, double fallback) {
    if (!w && !h) return std::nullopt;
    return Size{w.value_or(fallback), h.value_or(fallback)};
}

// Runs `op` on the window's record on the main thread.
template <class F>
auto with_window(const std::shared_ptr<AppImpl>& app, const std::string& label, F op)
    -> Result<typename std::invoke_result_t<F, WindowRecord&>::value_type, std::string> {
    using R = std::invoke_result_t<F, WindowRecord&>;
    auto outcome = app->handle().run_on_main([app, label, op]() -> R {
        auto record = app->find_window(label);
        if (!record || !record->window) return err(fmt::format("the window \"{}\" does not exist", label));
        return op(*record);
    });
    if (!outcome) return err(std::move(outcome).error());
    return std::move(outcome).value();
}

}  // namespace

namespace detail {

Result<void, std::string> create_window_on_main(AppImpl& app, WindowOptions options) {
    if (options.label.empty()) return err(std::string("a window needs a label"));
    if (app.find_window(options.label))
        return err(fmt::format("a window with the label \"{}\" already exists", options.label));
    WebKitWebView* related = nullptr;
    if (!options.shares_process_with.empty()) {
        auto other = app.find_window(options.shares_process_with);
        if (!other || !other->view)
            return err(fmt::format("the window \"{}\" to share a web process with does not exist", options.shares_process_with));
        related = other->view;
    }

    auto record = std::make_shared<WindowRecord>();
    record->app = &app;
    record->label = options.label;

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    record->window = window;
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, int(options.width), int(options.height));
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_deletable(window, options.closable);
    record->closable = options.closable;
    record->framed_once_drawn = options.framed_once_drawn;
    record->focus_on_click = options.focus_on_click;
    record->maximizable = options.maximizable;
    record->minimizable = options.minimizable;
    gtk_window_set_keep_above(window, options.always_on_top);
    record->always_on_top = options.always_on_top;
    gtk_window_set_keep_below(window, options.always_on_bottom);
    apply_skip_taskbar(window, options.skip_taskbar);
    gtk_window_set_type_hint(window, type_hint(options.type));
    gtk_window_set_focus_on_map(window, options.focused && options.focusable);
    if (options.ignore_cursor_events) {
        record->input_region.emplace();
        apply_input_region(*record);
    }
    if (options.all_workspaces) gtk_window_stick(window);
    apply_limits(window, limit(options.min_width, options.min_height, 0),
                 limit(options.max_width, options.max_height, G_MAXSHORT));
    if (options.x && options.y) gtk_window_move(window, int(*options.x), int(*options.y));
    else if (options.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    apply_icon(window, app.context.default_icon);
    if (options.transparent) {
        apply_rgba_visual(GTK_WIDGET(window));
        g_signal_connect(window, "screen-changed", G_CALLBACK(on_screen_changed), nullptr);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    // One user content manager per view: its start-up script carries this window's label.
    auto* content = webkit_user_content_manager_new();
    install_scripts(content, options.label, composited(GTK_WIDGET(window)));
    webkit_user_content_manager_register_script_message_handler(content, kPaintedMessage.data());
    g_signal_connect(content, fmt::format("script-message-received::{}", kPaintedMessage).c_str(),
                     G_CALLBACK(on_painted_message), record.get());
    // A related view runs in its related view's process; its own content manager keeps its label.
    // It takes the related view's settings too: with settings of its own the shared process
    // crashes once both pages draw without GL.
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(view_type(), "related-view", related, "user-content-manager",
                                                        content, "settings", webkit_web_view_get_settings(related), nullptr)
                                         : g_object_new(view_type(), "web-context", app.web_context,
                                                        "user-content-manager", content, nullptr));
    g_object_unref(content);
    record->view = view;
    if (!related) {
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (!options.gl_compositing)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef VEXO_TEST_HOOKS
        webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    }
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (!options.resizable && options.width > 0 && options.height > 0)
        fix_view_size(view, int(options.width), int(options.height));
    apply_focusable(*record, options.focusable);
    if (!options.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
    record->theme = current_theme();

    WindowRecord* raw = record.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), raw);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), raw);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap), raw);
    g_signal_connect(window, "grab-broken-event", G_CALLBACK(on_grab_broken), raw);
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), raw);
    g_signal_connect(window, "destroy-event", G_CALLBACK(on_destroy_event), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create), raw);

    {
        std::lock_guard lock(app.windows_mutex);
        app.windows.emplace(options.label, record);
    }
    app.view_labels.emplace(view, options.label);
    record->last_scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window)); GDK_IS_X11_DISPLAY(display))
        record->asked_user_time = gdk_x11_display_get_user_time(display);
    record->asked_focus_changes = app.focus_changes;
    detail::record_request(app, *record, gtk_widget_get_display(GTK_WIDGET(window)));

    webkit_web_view_load_uri(view, page_url(options.url).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(window));
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk && GDK_IS_X11_WINDOW(gdk)) {
        gdk_window_add_filter(gdk, follow_background, record.get());
        // A notice is placed by the program and takes no focus: it is kept from the window manager,
        // whose frame (black where the window does not cover it) follows the window's shape a moment
        // late as it shows, and outlives the window for a moment as it hides.
        if (options.type == WindowType::notification) gdk_window_set_override_redirect(gdk, TRUE);
    }
    cover(*record);  // created hidden and veiled
    if (options.maximized) gtk_window_maximize(window);
    if (options.fullscreen) enter_fullscreen(*record, nullptr);
    record->show_when_loaded = options.visible;
    log::debug(kTarget, "[window] created label={} url={}", options.label, options.url);
    return {};
}

void follow_compositing(AppImpl& app, bool compositing) {
    std::vector<std::shared_ptr<WindowRecord>> all;
    {
        std::lock_guard lock(app.windows_mutex);
        for (auto& [label, record] : app.windows) all.push_back(record);
    }
    for (auto& record : all) {
        if (!record->window) continue;
        apply_shape(*record);
        install_scripts(webkit_web_view_get_user_content_manager(record->view), record->label, compositing);
        call_in_page(record->view, compositing_script(compositing) + " return null;", {});
    }
}

void deliver_theme_change(AppImpl& app, Theme theme) {
    std::vector<std::shared_ptr<WindowRecord>> all;
    {
        std::lock_guard lock(app.windows_mutex);
        for (auto& [label, record] : app.windows) all.push_back(record);
    }
    for (auto& record : all) {
        if (!record->window || record->theme == theme) continue;
        record->theme = theme;
        WindowEvent event(WindowEventKind::theme_changed);
        event.theme = theme;
        deliver(*record, event);
    }
}

void destroy_all_windows(AppImpl& app) {
    std::vector<std::shared_ptr<WindowRecord>> all;
    {
        std::lock_guard lock(app.windows_mutex);
        for (auto& [label, record] : app.windows) all.push_back(record);
    }
    for (auto& record : all)
        if (record->window) gtk_widget_destroy(GTK_WIDGET(record->window));
}

std::string page_label_of_view(AppImpl& app, WebKitWebView* view) {
    auto it = app.view_labels.find(view);
    if (it == app.view_labels.end()) return {};
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_page_origin(uri)) return {};
    return it->second;
}

}  // namespace detail

Result<Window, std::string> App::create_window(WindowOptions options) const {
    auto impl = impl_;
    std::string label = options.label;
    auto created = run_on_main([impl, options = std::move(options)]() mutable {
        return detail::create_window_on_main(*impl, std::move(options));
    });
    if (!created) return err(std::move(created).error());
    if (!created.value()) return err(std::move(created.value()).error());
    return Window(impl_, std::move(label));
}

std::optional<Window> App::window(std::string_view label) const {
    if (!impl_->find_window(label)) return std::nullopt;
    return Window(impl_, std::string(label));
}

std::vector<std::string> App::window_labels() const {
    std::lock_guard lock(impl_->windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, record] : impl_->windows) labels.push_back(label);
    return labels;
}

namespace {
Outcome to_status(Result<Unit, std::string> r) {
    if (!r) return err(std::move(r).error());
    return {};
}
template <class F>
Outcome window_op(const std::shared_ptr<AppImpl>& app, const std::string& label, F body) {
    return to_status(with_window(app, label, [body](WindowRecord& w) -> Result<Unit, std::string> {
        body(w);
        return Unit{};
    }));
}
template <class T, class F>
Result<T, std::string> window_query(const std::shared_ptr<AppImpl>& app, const std::string& label, F body) {
    return with_window(app, label, [body](WindowRecord& w) -> Result<T, std::string> { return body(w); });
}
}  // namespace

namespace {
// A page released while hidden is loaded again before its window maps; the veil keeps the window
// off screen until the new page has drawn.
void reload_released(WindowRecord& w) {
    if (!std::exchange(w.page_released, false)) return;
    log::debug(kTarget, "[window] loading the released page again label={}", w.label);
    webkit_web_view_reload(w.view);
}
}  // namespace

Outcome Window::release_page() const {
    return to_status(with_window(app_, label_, [](WindowRecord& w) -> Result<Unit, std::string> {
        if (gtk_widget_get_visible(GTK_WIDGET(w.window))) return err(std::string("the window is visible"));
        if (w.page_released) return Unit{};
        w.page_released = true;
        w.page_ready = false;
        webkit_web_view_terminate_web_process(w.view);
        return Unit{};
    }));
}

Outcome Window::show() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        w.show_when_loaded = false;
        reload_released(w);
        // The toolkit never renews the user time of a window once shown with none (by
        // show_inactive): give it the latest, so the window manager lets it take the focus.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        if (gdk && GDK_IS_X11_DISPLAY(display)) {
            w.asked_user_time = gdk_x11_display_get_user_time(display);
            w.asked_focus_changes = w.app->focus_changes;
            detail::record_request(*w.app, w, display);
            if (gtk_window_get_focus_on_map(w.window)) gdk_x11_window_set_user_time(gdk, w.asked_user_time);
        }
        gtk_widget_show(GTK_WIDGET(w.window));
    });
}
Outcome Window::show_inactive() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        w.show_when_loaded = false;
        if (gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
        reload_released(w);
        gboolean focus_on_map = gtk_window_get_focus_on_map(w.window);
        gtk_window_set_focus_on_map(w.window, FALSE);  // read when the window maps, below
        gtk_widget_show(GTK_WIDGET(w.window));
        gtk_window_set_focus_on_map(w.window, focus_on_map);
    });
}
Outcome Window::hide() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        w.show_when_loaded = false;
        gtk_widget_hide(GTK_WIDGET(w.window));
    });
}
Outcome Window::focus() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        w.present_when_managed = w.unmanaged;
        gtk_window_present(w.window);
    });
}
Outcome Window::close() const {
    return window_op(app_, label_, [](WindowRecord& w) { gtk_window_close(w.window); });
}
Outcome Window::destroy() const {
    return window_op(app_, label_, [](WindowRecord& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}
Outcome Window::set_title(std::string title) const {
    return window_op(app_, label_, [title](WindowRecord& w) { gtk_window_set_title(w.window, title.c_str()); });
}
Result<std::string, std::string> Window::title() const {
    return window_query<std::string>(app_, label_, [](WindowRecord& w) {
        const char* t = gtk_window_get_title(w.window);
        return std::string(t ? t : "");
    });
}
Result<Size, std::string> Window::inner_size() const {
    return window_query<Size>(app_, label_, [](WindowRecord& w) { return inner_size_of(w.window); });
}
Result<Size, std::string> Window::outer_size() const {
    return window_query<Size>(app_, label_, [](WindowRecord& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (!gdk) return inner_size_of(w.window);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return Size{double(frame.width), double(frame.height)};
    });
}
Result<Position, std::string> Window::inner_position() const {
    return window_query<Position>(app_, label_, [](WindowRecord& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        int x = 0, y = 0;
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        return Position{double(x), double(y)};
    });
}
Result<Position, std::string> Window::outer_position() const {
    return window_query<Position>(app_, label_, [](WindowRecord& w) { return outer_position_of(w.window); });
}
Outcome Window::set_size(Size inner) const {
    return window_op(app_, label_, [inner](WindowRecord& w) {
        int width = std::max(1, int(inner.width)), height = std::max(1, int(inner.height));
        // A window that is not resizable by the user still follows the program's size.
        if (!gtk_window_get_resizable(w.window) || w.unfixed_for_fullscreen) fix_view_size(w.view, width, height);
        gtk_window_set_default_size(w.window, width, height);
        gtk_window_resize(w.window, width, height);
    });
}
Outcome Window::set_position(Position outer) const {
    return window_op(app_, label_, [outer](WindowRecord& w) { gtk_window_move(w.window, int(outer.x), int(outer.y)); });
}
Result<double, std::string> Window::scale_factor() const {
    return window_query<double>(app_, label_, [](WindowRecord& w) { return double(gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); });
}
Outcome Window::set_always_on_top(bool on_top) const {
    return window_op(app_, label_, [on_top](WindowRecord& w) {
        gtk_window_set_keep_above(w.window, on_top);
        w.always_on_top = on_top;
    });
}
Result<bool, std::string> Window::is_always_on_top() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return w.always_on_top; });
}
Outcome Window::set_ignore_cursor_events(bool ignore) const {
    return window_op(app_, label_, [ignore](WindowRecord& w) {
        if (ignore) w.input_region.emplace();
        else w.input_region.reset();
        apply_input_region(w);
    });
}
Outcome Window::set_input_region(std::vector<Rect> region) const {
    return window_op(app_, label_, [region](WindowRecord& w) {
        w.input_region = region;
        apply_input_region(w);
    });
}
Outcome Window::set_drawn_region(std::optional<std::vector<RoundedRect>> region) const {
    return window_op(app_, label_, [region](WindowRecord& w) {
        if (w.drawn_region == region) return;
        w.drawn_region = region;
        apply_shape(w);
    });
}
Outcome Window::set_focusable(bool focusable) const {
    return window_op(app_, label_, [focusable](WindowRecord& w) { apply_focusable(w, focusable); });
}
Outcome Window::set_skip_taskbar(bool skip) const {
    return window_op(app_, label_, [skip](WindowRecord& w) { apply_skip_taskbar(w.window, skip); });
}
Outcome Window::set_fullscreen(bool fullscreen, std::optional<std::string> monitor) const {
    return to_status(with_window(app_, label_, [fullscreen, monitor](WindowRecord& w) -> Result<Unit, std::string> {
        if (!fullscreen) {
            leave_fullscreen(w);
            return Unit{};
        }
        if (!monitor) {
            enter_fullscreen(w, nullptr);
            return Unit{};
        }
        auto all = detail::monitors_on_main(gtk_widget_get_display(GTK_WIDGET(w.window)));
        auto it = std::find_if(all.begin(), all.end(), [&](const Monitor& m) { return m.name == *monitor; });
        if (it == all.end()) return err(fmt::format("there is no monitor named \"{}\"", *monitor));
        enter_fullscreen(w, &*it, int(it - all.begin()));
        return Unit{};
    }));
}
Result<Monitor, std::string> Window::monitor() const {
    return with_window(app_, label_, [](WindowRecord& w) -> Result<Monitor, std::string> {
        auto found = detail::monitor_of_window(w.window, frame_of(w.window));
        if (!found) return err(std::string("the desktop has no monitor"));
        return *found;
    });
}
Outcome Window::set_size_limits(std::optional<Size> min, std::optional<Size> max) const {
    return window_op(app_, label_, [min, max](WindowRecord& w) { apply_limits(w.window, min, max); });
}
Result<bool, std::string> Window::is_visible() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}
Result<bool, std::string> Window::is_focused() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return bool(gtk_window_is_active(w.window)); });
}
Result<bool, std::string> Window::is_maximized() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return bool(gtk_window_is_maximized(w.window)); });
}
Result<bool, std::string> Window::is_minimized() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return w.minimized; });
}
Result<bool, std::string> Window::is_fullscreen() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return w.fullscreen; });
}
Result<bool, std::string> Window::is_decorated() const {
    return window_query<bool>(app_, label_, [](WindowRecord& w) { return bool(gtk_window_get_decorated(w.window)); });
}
Result<bool, std::string> Window::is_resizable() const {
    return window_query<bool>(app_, label_,
                              [](WindowRecord& w) { return gtk_window_get_resizable(w.window) && !w.unfixed_for_fullscreen; });
}
Outcome Window::unminimize() const {
    return window_op(app_, label_, [](WindowRecord& w) { gtk_window_deiconify(w.window); });
}
Outcome Window::toggle_maximize() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
        else gtk_window_maximize(w.window);
    });
}
Outcome Window::start_dragging() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    });
}
Result<WindowState, std::string> Window::state() const {
    return window_query<WindowState>(app_, label_, [](WindowRecord& w) { return state_of(w); });
}
namespace {
// Under the grab, what the pointer does over another program's window (one that stays above this
// window, or a piece of the capture's cover over it) is reported to the grabbing window itself,
// which the toolkit hands to the top-level widget, not to the page beneath the pointer: handed on
// to the web view, where the same point lies.
gboolean forward_grabbed_pointer(GtkWidget* window, GdkEvent* event, gpointer data) {
    GtkWidget* view = GTK_WIDGET(data);
    GdkWindow* own = gtk_widget_get_window(window);
    GdkWindow* target = gtk_widget_get_window(view);
    if (!own || !target || target == own || event->any.window != own || !gtk_widget_get_realized(view)) return FALSE;
    int dx = 0, dy = 0;
    if (!gtk_widget_translate_coordinates(window, view, 0, 0, &dx, &dy)) return FALSE;
    GdkEvent* copy = gdk_event_copy(event);
    g_object_unref(copy->any.window);
    copy->any.window = GDK_WINDOW(g_object_ref(target));
    switch (copy->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE: copy->button.x += dx, copy->button.y += dy; break;
        case GDK_MOTION_NOTIFY: copy->motion.x += dx, copy->motion.y += dy; break;
        default: break;
    }
    gtk_widget_event(view, copy);
    gdk_event_free(copy);
    return TRUE;
}
}  // namespace

Outcome Window::grab_input(InputGrab grab) const {
    return to_status(with_window(app_, label_, [grab](WindowRecord& w) -> Result<Unit, std::string> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(w.window)))
            return err(fmt::format("the window \"{}\" is not shown", w.label));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.window)));
        if (!seat) return err(std::string("the desktop has no input seat"));
        GdkSeatCapabilities caps = grab == InputGrab::keyboard  ? GDK_SEAT_CAPABILITY_KEYBOARD
                                   : grab == InputGrab::pointer ? GDK_SEAT_CAPABILITY_ALL_POINTING
                                                                : GDK_SEAT_CAPABILITY_ALL;
        // One grab per seat: a new one replaces whichever window held it.
        {
            std::lock_guard lock(w.app->windows_mutex);
            for (auto& [label, record] : w.app->windows) record->grab_seat = nullptr;
        }
        GdkGrabStatus status = gdk_seat_grab(seat, gdk, caps, TRUE, nullptr, nullptr, nullptr, nullptr);
        switch (status) {
            case GDK_GRAB_SUCCESS:
                w.grab_seat = seat;
                if (w.view && !g_object_get_data(G_OBJECT(w.window), "vexo-grab-forward")) {
                    g_object_set_data(G_OBJECT(w.window), "vexo-grab-forward", GINT_TO_POINTER(1));
                    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event"})
                        g_signal_connect_object(w.window, signal, G_CALLBACK(forward_grabbed_pointer), w.view, GConnectFlags(0));
                }
                return Unit{};
            case GDK_GRAB_ALREADY_GRABBED: return err(std::string("another program holds the input grab"));
            case GDK_GRAB_NOT_VIEWABLE: return err(fmt::format("the window \"{}\" is not shown", w.label));
            case GDK_GRAB_FROZEN: return err(std::string("the input is frozen by another grab"));
            default: return err(std::string("the desktop refused the input grab"));
        }
    }));
}
namespace {
constexpr const char* kDevicePointerQueue =
    "const q = (window.__vexoDevicePointers = window.__vexoDevicePointers || []);";

// Runs before the web view takes the event, so the page's script call goes out ahead of it.
gboolean set_device_pointer(GtkWidget* widget, GdkEvent* event, gpointer) {
    int kind = 0;
    switch (gdk_event_get_event_type(event)) {
        case GDK_MOTION_NOTIFY: {
            GdkModifierType state{};
            constexpr auto held = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
            if (!gdk_event_get_state(event, &state) || !(state & held)) return FALSE;
            break;
        }
        // Not the double-click extras: the page sees one pointerdown per press.
        case GDK_BUTTON_PRESS: kind = 1; break;
        case GDK_BUTTON_RELEASE: kind = 2; break;
        default: return FALSE;
    }
    if (guint button = 0; kind != 0 && (!gdk_event_get_button(event, &button) || button != 1)) return FALSE;
    double root_x = 0, root_y = 0;
    GdkWindow* own = gtk_widget_get_window(widget);
    if (!own || !gdk_event_get_root_coords(event, &root_x, &root_y)) return FALSE;
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(own, &origin_x, &origin_y);
    const double scale = gtk_widget_get_scale_factor(widget);
    // Bounded: a page that takes none (a reload under way) must not pile them up.
    detail::call_in_page(WEBKIT_WEB_VIEW(widget),
                         std::string(kDevicePointerQueue) +
                             " q.push([Number(kind), Number(x), Number(y)]); if (q.length > 512) q.splice(0, q.length - 512); return null;",
                         {{"kind", fmt::format("{}", kind)},
                          {"x", fmt::format("{}", (root_x - origin_x) * scale)},
                          {"y", fmt::format("{}", (root_y - origin_y) * scale)}});
    return FALSE;
}

void declare_device_pointer(WebKitWebView* view) {
    detail::call_in_page(view, std::string(kDevicePointerQueue) + " return null;", {});
}

void on_device_pointer_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) declare_device_pointer(view);
}
}  // namespace

Outcome Window::hand_device_pointer() const {
    return window_op(app_, label_, [](WindowRecord& w) {
        if (!w.view || g_object_get_data(G_OBJECT(w.view), "vexo-device-pointer")) return;
        g_object_set_data(G_OBJECT(w.view), "vexo-device-pointer", GINT_TO_POINTER(1));
        for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event"})
            g_signal_connect(w.view, signal, G_CALLBACK(set_device_pointer), nullptr);
        g_signal_connect(w.view, "load-changed", G_CALLBACK(on_device_pointer_load), nullptr);
        if (!webkit_web_view_is_loading(w.view)) declare_device_pointer(w.view);
    });
}
Outcome Window::release_input() const {
    return window_op(app_, label_, [](WindowRecord& w) { release_grab(w); });
}
Result<Theme, std::string> Window::theme() const {
    return window_query<Theme>(app_, label_, [](WindowRecord& w) { return w.theme; });
}
Result<GtkWindow*, std::string> Window::gtk_window() const {
    if (!app_->handle().on_main_thread())
        return err(fmt::format("the GTK window of \"{}\" is for the main thread only", label_));
    return window_query<GtkWindow*>(app_, label_, [](WindowRecord& w) { return w.window; });
}
Outcome Window::hold_veil(bool hold) const {
    return window_op(app_, label_, [hold](WindowRecord& w) {
        if (move(w, hold ? VeilEvent::held : VeilEvent::let_go) && !hold) await_paint(w);
    });
}
Result<std::string, std::string> Window::url() const {
    return window_query<std::string>(app_, label_, [](WindowRecord& w) {
        const char* uri = webkit_web_view_get_uri(w.view);
        return std::string(uri ? uri : "");
    });
}
Outcome Window::navigate(std::string relative_url) const {
    return window_op(app_, label_, [relative_url](WindowRecord& w) {
        webkit_web_view_load_uri(w.view, page_url(relative_url).c_str());
    });
}

}  // namespace vexo::fw
