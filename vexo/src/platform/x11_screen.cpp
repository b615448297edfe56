/*
 * Talks to the X server in blocking round trips: a request goes out, its answer is awaited, and a
 * Reply frees whatever came back. open() builds the object only on a working connection, and the
 * other methods share that connection, its root window and its screen record. Screenshots go
 * through capture(), which tries shared memory first and turns to GetImage in bands when that
 * fails. Positions are root-window pixels, so a rectangle from monitors() can be passed straight
 * to capture(). A refused request usually becomes text through x11_error_text, while optional
 * facts such as the scale or a window's pid are left empty.
 */
#include "vexo/src/platform/x11_screen.h"

#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vexo::platform {
namespace {

// Owns one xcb answer. xcb allocates replies and errors with malloc, hence free, which accepts the
// null left in whichever was not filled. Pointers into the reply, such as property data, die with
// this object. It must not be copied, or both copies would free the same memory.
template <class T>
struct Reply {
    T* value = nullptr;
    xcb_generic_error_t* error = nullptr;
    ~Reply() {
        std::free(value);
        std::free(error);
    }
};

// Xft.dpi from the RESOURCE_MANAGER text ("Xft.dpi:\t144\n").
std::optional<double> xft_dpi(std::string_view db) {
    size_t pos = 0;
    while (pos < db.size()) {
        size_t end = db.find('\n', pos);
        std::string_view line = db.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Moves on before the line is examined, so the continue below cannot loop on the same
        // line; a last line without a newline ends the scan.
        pos = end == std::string_view::npos ? db.size() : end + 1;
        if (!line.starts_with("Xft.dpi:")) continue;
        // Drops the 8 characters of "Xft.dpi:".
        line.remove_prefix(8);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double dpi = 0;
        // from_chars stops at the given end, which matters as property text has no terminating
        // zero. An unreadable or non-positive number does not end the search; a later Xft.dpi line
        // may still supply one.
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec == std::errc() && dpi > 0) return dpi;
    }
    return std::nullopt;
}

}  // namespace

std::string x11_error_text(const xcb_generic_error_t* error) {
    // xcb gives neither reply nor error when the connection breaks, so null is an expected input
    // here.
    if (!error) return "The X server did not answer.";
    return fmt::format("The X server refused a request (error {}, major {}, minor {}).", error->error_code,
                       error->major_code, error->minor_code);
}

Result<std::unique_ptr<X11Screen>, std::string> X11Screen::open() {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    // xcb_connect reports failure through a connection object in an error state, and that object
    // still has to be disconnected.
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return err(std::string("The X11 display could not be opened."));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // The screens form a list without random access: display ":0.1" gives screen_number 1 and
    // takes one step. If the list runs out first, rem is 0 and the open fails below.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return err(std::string("The X11 screen is unavailable."));
    }
    // it.data points into setup data owned by the connection, so screen_ stays valid exactly as
    // long as conn_ does. The constructor is private, which rules out make_unique.
    return std::unique_ptr<X11Screen>(new X11Screen(conn, it.data->root, it.data));
}

X11Screen::~X11Screen() { xcb_disconnect(conn_); }

// With only_if_exists set, an unknown name is no error: the answer is atom 0 (None). Without it
// the server creates the atom.
Result<xcb_atom_t, std::string> X11Screen::atom(std::string_view name, bool only_if_exists) {
    Reply<xcb_intern_atom_reply_t> r;
    r.value = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, only_if_exists, static_cast<uint16_t>(name.size()), name.data()), &r.error);
    if (!r.value) return err(x11_error_text(r.error));
    return r.value->atom;
}

Result<std::optional<std::uint32_t>, std::string> X11Screen::u32_property(xcb_window_t window, std::string_view name,
                                                                          xcb_atom_t type) {
    xcb_atom_t a = TRY(atom(name));
    Reply<xcb_get_property_reply_t> r;
    // Offset 0 and length 1 count 32-bit units, so at most 4 bytes come back.
    r.value = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, a, type, 0, 1), &r.error);
    if (!r.value) return err(x11_error_text(r.error));
    // A missing property has format 0. One of another type reports its real format but carries no
    // bytes, so the length has to be checked as well as the format.
    if (r.value->format != 32 || xcb_get_property_value_length(r.value) < 4) return std::optional<std::uint32_t>{};
    std::uint32_t v = 0;
    std::memcpy(&v, xcb_get_property_value(r.value), 4);
    return std::optional<std::uint32_t>{v};
}

Result<std::pair<std::int32_t, std::int32_t>, std::string> X11Screen::pointer() {
    Reply<xcb_query_pointer_reply_t> r;
    r.value = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), &r.error);
    if (!r.value) return err(x11_error_text(r.error));
    return std::pair<std::int32_t, std::int32_t>{r.value->root_x, r.value->root_y};
}

// A failed monitor query is not an error, since the whole screen stands in for it; a failed name
// lookup for a listed monitor does fail the call.
Result<std::vector<X11Monitor>, std::string> X11Screen::monitors() {
    std::vector<X11Monitor> list;
    Reply<xcb_randr_get_monitors_reply_t> r;
    // The final 1 asks for active monitors only.
    r.value = xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), &r.error);
    if (r.value) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.value); it.rem; xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            if (m->width == 0 || m->height == 0) continue;
            X11Monitor monitor{m->name, "", m->x, m->y, m->width, m->height};
            Reply<xcb_get_atom_name_reply_t> name;
            name.value = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, m->name), &name.error);
            if (!name.value) return err(x11_error_text(name.error));
            monitor.name.assign(xcb_get_atom_name_name(name.value),
                                static_cast<size_t>(xcb_get_atom_name_name_length(name.value)));
            list.push_back(std::move(monitor));
        }
    }
    // A server without RandR 1.5, or one that lists nothing: the whole screen is the monitor.
    if (list.empty()) list.push_back({root_, "screen", 0, 0, screen_->width_in_pixels, screen_->height_in_pixels});
    return list;
}

// Right and bottom edges are exclusive: with two 1920-wide monitors side by side, x 1919 is on the
// first and x 1920 on the second. The sums are made in 64 bits so that the unsigned width does not
// turn a negative position into a large number.
Result<X11Monitor, std::string> X11Screen::monitor_at(std::int32_t x, std::int32_t y) {
    for (const auto& m : TRY(monitors())) {
        if (x >= m.x && y >= m.y && x < m.x + static_cast<std::int64_t>(m.width) &&
            y < m.y + static_cast<std::int64_t>(m.height))
            return m;
    }
    return err(std::string("No monitor contains the pointer."));
}

std::optional<double> X11Screen::scale_factor() {
    Reply<xcb_get_property_reply_t> r;
    // The length is again in 32-bit units, so up to 4 MiB of resource text is read in one go.
    r.value = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, root_, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20), &r.error);
    if (!r.value || r.value->format != 8) return std::nullopt;
    auto dpi = xft_dpi({static_cast<const char*>(xcb_get_property_value(r.value)),
                        static_cast<size_t>(xcb_get_property_value_length(r.value))});
    if (!dpi) return std::nullopt;
    // 96 dpi is scale 1, so 144 gives 1.5.
    return *dpi / 96.0;
}

Result<RgbaImage, std::string> X11Screen::capture(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    // Also protects capture_plain, which divides by the row size.
    if (w == 0 || h == 0) return err(std::string("The monitor has no size."));
    if (screen_->root_depth != 24 && screen_->root_depth != 32)
        return err(fmt::format("The X11 screen depth {} is not supported.", screen_->root_depth));
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn_, &xcb_shm_id);
    if (shm && shm->present) {
        // Any shared-memory failure, for instance a server on another machine that cannot attach
        // the segment, is dropped here and the plain path decides the result.
        auto image = capture_shm(x, y, w, h);
        if (image.ok()) return image;
    }
    return capture_plain(x, y, w, h);
}

namespace {
// ZPixmap at 32 bits per pixel, least significant byte first: B, G, R, pad.
void bgrx_to_rgba(const std::uint8_t* src, RgbaImage& out) {
    const size_t n = size_t{out.width} * out.height;
    out.pixels.resize(n * 4);
    std::uint8_t* dst = out.pixels.data();
    for (size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
    }
}
}  // namespace

Result<RgbaImage, std::string> X11Screen::capture_shm(std::int32_t x, std::int32_t y, std::uint32_t w,
                                                      std::uint32_t h) {
    const size_t bytes = size_t{w} * h * 4;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return err(std::string(std::strerror(errno)));
    // Attached before the removal below: on Linux our own attachment keeps the segment alive, and
    // the server can still attach to it by id.
    void* memory = shmat(id, nullptr, 0);
    // Marked for removal at once: the segment goes when both sides have detached, even on a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1)) return err(std::string(std::strerror(errno)));
    xcb_shm_seg_t seg = xcb_generate_id(conn_);
    // Stays the answer when a reply arrives but reports fewer bytes than the picture needs.
    Result<RgbaImage, std::string> result = err(std::string("MIT-SHM capture failed."));
    // The checked attach waits for the server's verdict, so no image is requested into a segment
    // it could not map. The last argument 0 means not read-only, as the server has to write the
    // pixels.
    if (auto* e = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, static_cast<uint32_t>(id), 0))) {
        result = err(x11_error_text(e));
        std::free(e);
    } else {
        Reply<xcb_shm_get_image_reply_t> r;
        // The server writes the pixels before it replies, so the memory may be read only once this
        // has returned.
        r.value = xcb_shm_get_image_reply(conn_,
                                          xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                                            static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u,
                                                            XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                          &r.error);
        if (r.value && r.value->size >= bytes) {
            RgbaImage image{w, h, {}};
            bgrx_to_rgba(static_cast<const std::uint8_t*>(memory), image);
            result = std::move(image);
        } else if (!r.value) {
            result = err(x11_error_text(r.error));
        }
        // Reached whether or not the image came, since the attach succeeded. The flush sends the
        // detach now; left in xcb's buffer, it would keep the server holding the segment.
        xcb_shm_detach(conn_, seg);
        xcb_flush(conn_);
    }
    shmdt(memory);
    return result;
}

Result<RgbaImage, std::string> X11Screen::capture_plain(std::int32_t x, std::int32_t y, std::uint32_t w,
                                                        std::uint32_t h) {
    RgbaImage image{w, h, {}};
    image.pixels.resize(size_t{w} * h * 4);
    // A GetImage answer is limited by the maximum request length: fetch bands of rows.
    const uint32_t max_bytes = xcb_get_maximum_request_length(conn_) * 4 - 64;
    // Whole rows per request, at least one. With a maximum length of 65535 units, max_bytes is
    // 262076; a 1920-pixel row takes 7680 bytes, so a band is 34 rows and a height of 1080 takes
    // 32 requests, the last for 26 rows. Bands are fetched one after another, so the screen may
    // change between them.
    const uint32_t band = std::max<uint32_t>(1, max_bytes / (w * 4));
    for (uint32_t top = 0; top < h; top += band) {
        const uint32_t rows = std::min(band, h - top);
        Reply<xcb_get_image_reply_t> r;
        r.value = xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x),
                          static_cast<int16_t>(y + static_cast<int32_t>(top)), static_cast<uint16_t>(w),
                          static_cast<uint16_t>(rows), ~0u),
            &r.error);
        if (!r.value) return err(x11_error_text(r.error));
        // Catches servers that pack pixels more tightly: at 3 bytes per pixel the data would be
        // too short for the conversion to read.
        if (static_cast<size_t>(xcb_get_image_data_length(r.value)) < size_t{w} * rows * 4)
            return err(std::string("The X11 screen format is not supported."));
        RgbaImage part{w, rows, {}};
        bgrx_to_rgba(xcb_get_image_data(r.value), part);
        // Rows are contiguous in both images, so a band goes in with one copy; the band at row 34
        // of that example starts at byte 261120.
        std::memcpy(image.pixels.data() + size_t{top} * w * 4, part.pixels.data(), part.pixels.size());
    }
    return image;
}

// Only failures of the list itself or of the atoms end the call. A window may close while it is
// being queried, so failed queries for one window leave its fields empty and keep it in the list.
Result<std::vector<X11ClientWindow>, std::string> X11Screen::client_windows() {
    xcb_atom_t list_atom = TRY(atom("_NET_CLIENT_LIST_STACKING"));
    Reply<xcb_get_property_reply_t> r;
    r.value = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, root_, list_atom, XCB_ATOM_WINDOW, 0, 4096),
                                     &r.error);
    if (!r.value) return err(x11_error_text(r.error));
    std::vector<X11ClientWindow> out;
    // Without a window manager that publishes the list, the property is missing and the result is
    // empty, not an error.
    if (r.value->format != 32) return out;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.value));
    const int count = xcb_get_property_value_length(r.value) / 4;
    xcb_atom_t state_atom = TRY(atom("_NET_WM_STATE"));
    xcb_atom_t hidden_atom = TRY(atom("_NET_WM_STATE_HIDDEN"));
    for (int i = 0; i < count; ++i) {
        X11ClientWindow w;
        w.window = ids[i];
        if (auto pid = u32_property(w.window, "_NET_WM_PID", XCB_ATOM_CARDINAL); pid.ok()) w.pid = *pid;
        Reply<xcb_get_property_reply_t> state;
        state.value = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w.window, state_atom, XCB_ATOM_ATOM, 0, 64), &state.error);
        if (state.value) {
            // A readable window without the state property counts as not minimized; only a failed
            // request leaves the field empty.
            bool hidden = false;
            if (state.value->format == 32) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.value));
                for (int k = 0; k < xcb_get_property_value_length(state.value) / 4; ++k)
                    hidden = hidden || atoms[k] == hidden_atom;
            }
            w.minimized = hidden;
        }
        Reply<xcb_get_geometry_reply_t> geometry;
        geometry.value = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w.window), &geometry.error);
        if (geometry.value) {
            Reply<xcb_translate_coordinates_reply_t> at;
            // The geometry reply's own x and y are relative to the parent, often a window
            // manager's frame, so the window's corner (0, 0) is translated to the root instead. If
            // that fails, the size is still recorded.
            at.value = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w.window, root_, 0, 0),
                                                       &at.error);
            if (at.value) {
                w.x = at.value->dst_x;
                w.y = at.value->dst_y;
            }
            w.width = geometry.value->width;
            w.height = geometry.value->height;
        }
        out.push_back(w);
    }
    return out;
}

}  // namespace vexo::platform
