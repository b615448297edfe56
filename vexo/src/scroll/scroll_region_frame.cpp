/*
 * Builds a click-through GTK window over the display, draws the border, hint and dimming on it,
 * and cuts its X11 shape to match. Opening it attaches a heap-allocated record to the window's
 * signals; drawing and shaping both derive their layout from that record through the same geometry
 * functions, so they agree to the pixel. Geometry is in device pixels, while the window's own size
 * is in toolkit units. The session's frame pointer is the shared state: it is set once the window
 * is realized and cleared before a deliberate close, which is how the destroy handler tells a
 * close from a loss.
 */
#include "vexo/src/scroll/scroll_region_frame.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "framework/base/log.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/scroll/scroll_session.h"

namespace vexo::scroll {
namespace {

constexpr std::string_view kTarget = core::kScrollLogTarget;

// The dark theme's label colour: the border shows on dark pages as well as on light ones' dimmed
// surroundings.
constexpr double kBorder = 247.0 / 255.0;
constexpr double kDim = 0.45;
// The hint: light text on a dark rounded pill, as the panel's labels.
constexpr double kHintText = 242.0 / 255.0;
// Opacity of the pill's black. Blended over the dimmed surroundings it comes to 0.6 + 0.4 * 0.45 =
// 0.78.
constexpr double kHintPill = 0.6;
// Page pixels; page_px or the layout's ratio turns them into device pixels.
constexpr int kHintFontSize = 11, kHintPadX = 8, kHintPadY = 3, kHintRadius = 6;

struct HintText {
    std::string_view code, text;
};

// The first entry doubles as the fallback for unknown codes, so English has to stay first.
constexpr HintText kHintTexts[] = {
    {"en", "Scroll up or down"},
    {"ja", "上下にスクロール"},
    {"de", "Nach oben oder unten scrollen"},
    {"ko", "위아래로 스크롤하세요"},
    {"fr", "Faites défiler vers le haut ou le bas"},
    {"ru", "Прокрутите вверх или вниз"},
    {"zh-Hans", "向上或向下滚动"},
    {"zh-Hant", "向上或向下捲動"},
};

// The hint's text laid out for one slot width and ratio, and the pill around it in device pixels.
struct HintLabel {
    // Owned here; created on first use and released with the frame.
    PangoLayout* text = nullptr;
    int slot_width = -1;
    double ratio = 0;
    int text_width = 0, text_height = 0;
};

// What the signal handlers need for one window. The window's "destroy" connection owns it, and the
// session is held weakly so that the window does not keep a finished capture alive.
struct Frame {
    fw::App app;
    std::weak_ptr<ScrollCaptureSession> session;
    capture::SelectionRect selection;
    double zoom = 1;
    int width = 0, height = 0;  // the toolkit's units
    // Read once when the window is made; drawing and shape both go by this value, so they cannot
    // disagree about the dimming.
    bool composited = false;
    std::string hint;
    HintLabel label;

    ~Frame() {
        if (label.text) g_object_unref(label.text);
    }
};

// Rounds to the nearest device pixel, halves away from zero: 3 at a ratio of 1.5 is 4.5 and gives
// 5.
int page_px(int n, double ratio) { return static_cast<int>(std::lround(n * ratio)); }

// Lays the text out once per slot width: one line, cut with an ellipsis, in pixels of the device so
// the shape and the drawing agree.
const HintLabel& hint_label(Frame& frame, const RegionFrameLayout& layout, const FrameRect& slot) {
    HintLabel& label = frame.label;
    // Both drawing and shaping ask for the label, so an unchanged width and ratio reuse the
    // measured text.
    if (label.text && label.slot_width == slot.width && label.ratio == layout.ratio) return label;
    // Text and ellipsis mode never change after this; the font size and width below depend on the
    // ratio and slot and are set again on each new layout.
    if (!label.text) {
        PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        label.text = pango_layout_new(context);
        // The layout keeps its own reference to the context.
        g_object_unref(context);
        pango_layout_set_text(label.text, frame.hint.c_str(), -1);
        pango_layout_set_single_paragraph_mode(label.text, TRUE);
        pango_layout_set_ellipsize(label.text, PANGO_ELLIPSIZE_END);
    }
    PangoFontDescription* font = pango_font_description_from_string("sans-serif");
    // An absolute size is in device units, so Pango applies no font resolution of its own on top
    // of the ratio.
    pango_font_description_set_absolute_size(font, kHintFontSize * layout.ratio * PANGO_SCALE);
    pango_layout_set_font_description(label.text, font);
    pango_font_description_free(font);
    // At least one pixel: a negative width would mean "no limit" to Pango and switch the ellipsis
    // off.
    pango_layout_set_width(label.text, std::max(1, slot.width - 2 * page_px(kHintPadX, layout.ratio)) * PANGO_SCALE);
    pango_layout_get_pixel_size(label.text, &label.text_width, &label.text_height);
    label.slot_width = slot.width;
    label.ratio = layout.ratio;
    return label;
}

// The pill centred in the slot, no wider than it.
FrameRect hint_pill(const HintLabel& label, const RegionFrameLayout& layout, const FrameRect& slot) {
    // Padding goes on both sides: a text 120 wide at ratio 1 gives a pill of 136, which starts 92
    // pixels into a slot of 320.
    const int width = std::min(slot.width, label.text_width + 2 * page_px(kHintPadX, layout.ratio));
    const int height = std::min(slot.height, label.text_height + 2 * page_px(kHintPadY, layout.ratio));
    return {slot.x + (slot.width - width) / 2, slot.y + (slot.height - height) / 2, width, height};
}

// A rounded rectangle as rows of rectangles, for the window's shape.
std::vector<FrameRect> rounded_rows(const FrameRect& r, int radius) {
    // No more than half of either side, or opposite corners would overlap.
    radius = std::min({radius, r.width / 2, r.height / 2});
    std::vector<FrameRect> rows;
    // Each step adds one row at the top and its mirror at the bottom, inset by the circle's
    // distance at the row's middle. With radius 6 the first row has dy = 5.5 and an inset of 6 -
    // 2.4, rounded to 4; the last has dy = 0.5 and an inset of 0.
    for (int i = 0; i < radius; ++i) {
        const double dy = radius - i - 0.5;
        const int inset = static_cast<int>(std::lround(radius - std::sqrt(double(radius) * radius - dy * dy)));
        rows.push_back({r.x + inset, r.y + i, r.width - 2 * inset, 1});
        rows.push_back({r.x + inset, r.y + r.height - 1 - i, r.width - 2 * inset, 1});
    }
    rows.push_back({r.x, r.y + radius, r.width, r.height - 2 * radius});
    return rows;
}

void rounded_path(cairo_t* cr, const FrameRect& r, double radius) {
    radius = std::min({radius, r.width / 2.0, r.height / 2.0});
    const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    // Starts without a current point, so no stray line leads into the first arc. The arcs run
    // clockwise from the top right corner, and cairo joins them with the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

void draw_hint(cairo_t* cr, Frame& frame, const RegionFrameLayout& layout) {
    const auto slot = region_frame_hint_slot(layout);
    if (!slot) return;
    const HintLabel& label = hint_label(frame, layout, *slot);
    const FrameRect pill = hint_pill(label, layout, *slot);
    // The caller leaves the SOURCE operator set, which would replace the dimming under the pill
    // instead of blending with it.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, kHintPill);
    rounded_path(cr, pill, page_px(kHintRadius, layout.ratio));
    cairo_fill(cr);
    cairo_set_source_rgb(cr, kHintText, kHintText, kHintText);
    // Text wider than the pill starts at the pill's left edge rather than at a negative offset.
    cairo_move_to(cr, pill.x + (pill.width - std::min(label.text_width, pill.width)) / 2,
                  pill.y + (pill.height - label.text_height) / 2);
    pango_cairo_show_layout(cr, label.text);
}

// Takes toolkit units to device pixels. The ratio is the page zoom times the window's scale: zoom
// 1.25 on a scale of 2 gives 2.5 device pixels per page pixel.
std::optional<RegionFrameLayout> layout_of(GtkWidget* widget, const Frame& frame) {
    const int scale = gtk_widget_get_scale_factor(widget);
    return region_frame_layout(frame.selection, frame.zoom * scale, frame.width * scale, frame.height * scale);
}

void fill(cairo_t* cr, const std::vector<FrameRect>& rects) {
    for (const auto& r : rects) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto& frame = *static_cast<Frame*>(data);
    cairo_save(cr);
    const int scale = gtk_widget_get_scale_factor(widget);
    // Undoes the toolkit's scaling, so that the layout's device pixels can be used as coordinates
    // directly.
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    // SOURCE makes the transparent paint erase what was there; with OVER it would change nothing.
    // Without a layout the window stays clear.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    if (auto layout = layout_of(widget, frame)) {
        if (frame.composited) {
            cairo_set_source_rgba(cr, 0, 0, 0, kDim);
            fill(cr, region_frame_dim(*layout));
        }
        // After the dimming, whose areas reach right up to the selection and so cover the border's
        // place too.
        cairo_set_source_rgb(cr, kBorder, kBorder, kBorder);
        fill(cr, region_frame_border(*layout));
        draw_hint(cr, frame, *layout);
    }
    cairo_restore(cr);
    // Stops further handling, so the toolkit's own drawing does not follow.
    return TRUE;
}

void set_shape(Display* display, Window window, int kind, const std::vector<FrameRect>& rects) {
    std::vector<XRectangle> xs;
    for (const auto& r : rects)
        xs.push_back({short(r.x), short(r.y), static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
    // ShapeSet replaces the previous shape whole, and an empty list leaves an empty region.
    // Unsorted, because callers join border, pill and dimming in no particular order.
    XShapeCombineRectangles(display, window, kind, 0, 0, xs.data(), int(xs.size()), ShapeSet, Unsorted);
}

// The server's shapes, in device pixels: the pointer reaches nothing of the window, and it covers
// none of the selection. Without a compositor it covers only the border and the hint's pill, since
// clear pixels would show black.
void apply_shapes(GtkWidget* widget, Frame& frame) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Before the widget is realized there is no window to shape, and other backends have no X
    // shapes.
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const Window xid = GDK_WINDOW_XID(gdk);
    // Set before the layout is looked at, so input passes through even when there is nothing to
    // draw.
    set_shape(display, xid, ShapeInput, {});
    auto layout = layout_of(widget, frame);
    if (!layout) {
        set_shape(display, xid, ShapeBounding, {});
        return;
    }
    auto drawn = region_frame_border(*layout);
    if (const auto slot = region_frame_hint_slot(*layout)) {
        const auto pill = rounded_rows(hint_pill(hint_label(frame, *layout, *slot), *layout, *slot),
                                       page_px(kHintRadius, layout->ratio));
        drawn.insert(drawn.end(), pill.begin(), pill.end());
    }
    if (frame.composited) {
        auto dim = region_frame_dim(*layout);
        drawn.insert(drawn.end(), dim.begin(), dim.end());
    }
    set_shape(display, xid, ShapeBounding, drawn);
}

// Ends the capture only when the window goes while the session still points to it. A deliberate
// close has cleared the pointer already, and a window that failed to open was never entered.
void on_destroy(GtkWidget* widget, gpointer data) {
    const auto& frame = *static_cast<Frame*>(data);
    auto session = frame.session.lock();
    if (!session || session->region_frame != widget) return;
    // Cleared before the report, so that a later close does not destroy the widget a second time.
    session->region_frame = nullptr;
    on_scroll_window_destroyed(frame.app, "scroll-capture-region");
}

}  // namespace

std::optional<RegionFrameLayout> region_frame_layout(const capture::SelectionRect& s, double ratio, int window_width,
                                                     int window_height) {
    // Checked first because converting a value that is not finite to an integer is undefined; the
    // negated comparisons refuse zero and negative sizes.
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.width) || !std::isfinite(s.height) ||
        !(s.width > 0) || !(s.height > 0) || window_width <= 0 || window_height <= 0)
        return std::nullopt;
    const double r = std::isfinite(ratio) && ratio > 0 ? ratio : 1;
    const double w = window_width, h = window_height;
    // Snapped outwards, then cut to the window: x 10.3 and width 100 at ratio 1.5 span 15.45 to
    // 165.45, which becomes 15 to 166.
    const double left = std::max(0.0, std::floor(s.x * r)), top = std::max(0.0, std::floor(s.y * r));
    const double right = std::min(w, std::ceil((s.x + s.width) * r)), bottom = std::min(h, std::ceil((s.y + s.height) * r));
    // A selection wholly outside the window ends up empty here.
    if (right <= left || bottom <= top) return std::nullopt;
    // The border is one page pixel, but at least one device pixel: ratio 1.5 gives 2, ratio 0.4
    // gives 1.
    return RegionFrameLayout{int(left), int(top), int(right), int(bottom), std::max(1, int(std::lround(r))),
                             window_width, window_height, r};
}

std::optional<FrameRect> region_frame_hint_slot(const RegionFrameLayout& f) {
    const int width = std::min(page_px(320, f.ratio), std::max(0, f.window_width - page_px(16, f.ratio)));
    // The room is the slot's height plus the gap to the selection, 28 + 8 = 36.
    const int height = page_px(28, f.ratio), inset = page_px(8, f.ratio), room = page_px(36, f.ratio);
    if (width <= 0) return std::nullopt;
    const double centre = (f.left + f.right) / 2.0;
    // Centred, then held inside the edges. In a window 1000 wide at ratio 1, a selection from 0 to
    // 100 asks for 50 - 160 = -110 and gets 8; the rightmost start is 1000 - 8 - 320 = 672.
    const int left = static_cast<int>(
        std::lround(std::min(std::max<double>(inset, centre - width / 2.0), double(std::max(inset, f.window_width - inset - width)))));
    if (f.top >= room) return FrameRect{left, f.top - room, width, height};
    if (f.window_height - f.bottom >= room) return FrameRect{left, f.bottom + inset, width, height};
    return std::nullopt;
}

std::string_view region_hint_text(std::string_view language) {
    // Codes are compared whole, so "de-AT" does not find "de" and gets English.
    for (const auto& hint : kHintTexts)
        if (hint.code == language) return hint.text;
    return kHintTexts[0].text;
}

std::vector<FrameRect> region_frame_border(const RegionFrameLayout& f) {
    const int b = f.border;
    // The side lines leave the corners to the top and bottom ones. A selection from 10,20 to 50,60
    // with border 1 has the top line at 9,19, 42 wide.
    const FrameRect lines[] = {{f.left - b, f.top - b, f.right - f.left + 2 * b, b},
                               {f.left - b, f.bottom, f.right - f.left + 2 * b, b},
                               {f.left - b, f.top, b, f.bottom - f.top},
                               {f.right, f.top, b, f.bottom - f.top}};
    std::vector<FrameRect> out;
    for (FrameRect r : lines) {
        // The far edges are taken before the origin is moved to 0; otherwise a cut line would grow
        // on the other side. A left line at x = -1, one wide, ends at 0 and is dropped.
        const int x1 = std::min(r.x + r.width, f.window_width), y1 = std::min(r.y + r.height, f.window_height);
        r.x = std::max(r.x, 0);
        r.y = std::max(r.y, 0);
        r.width = x1 - r.x;
        r.height = y1 - r.y;
        if (r.width > 0 && r.height > 0) out.push_back(r);
    }
    return out;
}

std::vector<FrameRect> region_frame_dim(const RegionFrameLayout& f) {
    const FrameRect areas[] = {{0, 0, f.window_width, f.top},
                               {0, f.top, f.left, f.bottom - f.top},
                               {f.right, f.top, f.window_width - f.right, f.bottom - f.top},
                               {0, f.bottom, f.window_width, f.window_height - f.bottom}};
    std::vector<FrameRect> out;
    for (const auto& r : areas)
        if (r.width > 0 && r.height > 0) out.push_back(r);
    return out;
}

Result<void, std::string> open_region_frame(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session,
                                            const capture::SelectionRect& selection, double zoom) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    // Rounded up, so a fractional size still covers the display's last pixels.
    const int width = static_cast<int>(std::ceil(session->display_width * zoom));
    const int height = static_cast<int>(std::ceil(session->display_height * zoom));
    auto* frame = new Frame{app, session, selection, zoom, width, height,
                            gdk_screen_is_composited(gtk_widget_get_screen(widget)) != FALSE,
                            std::string(region_hint_text(ui_language::current_ui_language()))};
    gtk_window_set_title(window, "vexo");
    gtk_window_set_role(window, kRegionFrameRole);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    // The visual has to be chosen before the widget is realized; it gives the window the alpha
    // channel that the dimming needs.
    if (frame->composited)
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
            gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    gtk_widget_set_size_request(widget, width, height);
    gtk_window_set_default_size(window, width, height);
    gtk_window_move(window, static_cast<int>(session->display_x * zoom), static_cast<int>(session->display_y * zoom));
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), frame);
    // The closure's release function deletes the record, after on_destroy has used it. The "draw"
    // connection only borrows the same pointer.
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), frame,
                          [](gpointer data, GClosure*) { delete static_cast<Frame*>(data); }, GConnectFlags(0));
    // Creates the X window without showing it, so its shape is in place before it first appears.
    gtk_widget_realize(widget);
    if (!gtk_widget_get_realized(widget)) {
        // The session does not point to this widget yet, so destroying it frees the record without
        // ending the capture.
        gtk_widget_destroy(widget);
        return err(std::string("the region frame could not be made"));
    }
    session->region_frame = widget;
    apply_shapes(widget, *frame);
    return {};
}

void show_region_frame(ScrollCaptureSession& session) {
    if (GtkWidget* widget = session.region_frame) {
        gtk_widget_show(widget);
        // Sends the requests to the X server now instead of when the main loop next gets to it.
        gdk_display_flush(gtk_widget_get_display(widget));
    }
}

void close_region_frame(ScrollCaptureSession& session) {
    // The pointer is emptied first because destroying the widget runs on_destroy at once, which
    // would otherwise end the capture.
    if (GtkWidget* widget = std::exchange(session.region_frame, nullptr)) gtk_widget_destroy(widget);
}

void show_region_frame_from(const fw::App& app, const std::shared_ptr<ScrollCaptureSession>& session) {
    // The lambda holds its own reference to the session; if the frame is closed by the time it
    // runs, nothing is shown.
    auto shown = app.run_on_main([session] { show_region_frame(*session); });
    if (!shown.ok()) log::warn(kTarget, "[scroll] could not show the region frame: {}", shown.error());
}

}  // namespace vexo::scroll
