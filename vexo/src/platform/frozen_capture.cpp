/*
 * Takes one still image of the screen and returns it as a FrozenCapture, with the display's
 * identity, overlay geometry and window rectangles. On Wayland the picture arrives as PNG bytes,
 * from grim or else the Screenshot portal, and is decoded to rows at once; on X11 the rows come
 * straight from the server and the PNG is left for later. frozen_png and frozen_rows hide that
 * difference by producing whichever form is absent. run_frozen_capture_thread wraps the capture
 * for a worker thread and clears the process-wide running flag before it delivers the result.
 */
#include "vexo/src/platform/frozen_capture.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/base/log.h"
#include "vexo/src/platform/child_process.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/platform/x11_screen.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/png.h"

namespace vexo::platform {
namespace {

constexpr std::string_view kTarget = "vexo_lib::capture::linux";
constexpr std::uint64_t kPortalFileLimit = 268435456;

std::string trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Standard error as UTF-8, invalid sequences replaced.
std::string lossy_utf8(const std::string& bytes) {
    // GLib allocates the repaired text, so it is copied into a std::string and then released with
    // g_free.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

// Every error text returned here ends up in capture_wayland's log line and makes it try the
// portal; the user does not see it as the capture's error.
Result<std::vector<std::uint8_t>, std::string> run_grim() {
    // Only the presence of a variable counts. WAYLAND_SOCKET is the second choice because a client
    // may be handed an already open connection instead of a display name.
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display) display = std::getenv("WAYLAND_SOCKET");
    if (!display) return err(std::string("no Wayland display"));
    auto monitor = hyprland_focused_monitor();
    if (monitor) log::info(kTarget, "Linux frozen capture: grim targeting output {}", monitor->name);
    auto run = run_child(grim_command(monitor), kGrimTimeLimit);
    if (!run.ok()) {
        if (run.error() == kChildTimedOut) return err(fmt::format("grim did not finish within {} s", kGrimTimeLimit.count() / 1000));
        return err("grim could not be started: " + run.error());
    }
    if (!run->success) return err("grim exited with " + run->status + ": " + trimmed(lossy_utf8(run->err)));
    // A successful exit without bytes counts as a failure too, so that the portal still gets its
    // turn.
    if (run->out.empty()) return err(std::string("grim returned an empty screenshot"));
    log::info(kTarget, "Linux frozen capture: grim succeeded ({} bytes)", run->out.size());
    return std::vector<std::uint8_t>(run->out.begin(), run->out.end());
}

Result<std::vector<std::uint8_t>, CaptureError> read_portal_file(const std::string& uri) {
    auto path = portal_uri_path(uri);
    if (!path.ok()) return err(CaptureError{path.error(), std::nullopt});
    // O_NONBLOCK keeps the open from hanging if the path names a FIFO without a writer; O_CLOEXEC
    // keeps the descriptor out of child processes.
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return err(CaptureError{fmt::format("The portal screenshot file could not be opened ({}): {}", *path,
                                            std::strerror(errno)),
                                std::nullopt});
    // The descriptor is closed before the result is examined, so both outcomes release it. The
    // error number travels in the result, which means close cannot overwrite it.
    auto read = core::read_fd_bytes(fd, kPortalFileLimit);
    ::close(fd);
    if (!read)
        return err(CaptureError{fmt::format("The portal screenshot could not be read: {}", std::strerror(read.error())),
                                std::nullopt});
    std::vector<std::uint8_t> bytes = std::move(read.value());
    if (bytes.size() > kPortalFileLimit) return err(CaptureError{"The portal screenshot is too large.", std::nullopt});
    return bytes;
}

Result<FrozenCapture, CaptureError> capture_wayland() {
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    auto grim = run_grim();
    if (grim.ok()) {
        bytes = std::move(grim).value();
    } else {
        log::info(kTarget, "Linux frozen capture: grim unavailable ({}); trying Screenshot portal", grim.error());
        log::info(kTarget, "Linux frozen capture: requesting Screenshot portal");
        // From here on the portal decides the outcome: TRY returns its error to the caller, and
        // grim's reason stays in the log only.
        auto uri = TRY(portal_screenshot_with_timeout());
        bytes = TRY(read_portal_file(uri));
    }
    auto size = decoded_image_size(bytes, ImageLimits{});
    if (!size.ok()) return err(CaptureError{"The captured screenshot is not a valid image: " + size.error(), std::nullopt});
    if (size->first == 0 || size->second == 0) return err(CaptureError{"The captured screenshot had an invalid size.", std::nullopt});
    FrozenCapture frozen;
    frozen.pixel_width = size->first;
    frozen.pixel_height = size->second;
    frozen.geometry = choose_overlay_geometry(size->first, size->second, {});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::info(kTarget, "Linux frozen capture: {}x{} px (scale {:.2f}) in {} ms", size->first, size->second,
              frozen.geometry.scale, ms.count());
    // The identity is fixed rather than queried, and is the same for both sources, even when grim
    // was aimed at a named output.
    frozen.display = DisplayIdentity{1, "wayland-portal", 0, 0, size->first, size->second, frozen.geometry.scale};
    // The second pass is limited to the size just found, plus 1 MiB of slack: 1920x1080 gives
    // 8294400 + 1048576 = 9342976 bytes. The 64-bit first factor keeps the product from
    // overflowing 32 bits.
    auto pixels = decode_png_rgba(bytes, ImageLimits{size->first, size->second, std::uint64_t{size->first} * size->second * 4 + 1048576});
    if (!pixels.ok()) return err(CaptureError{"The captured screenshot is not a valid image: " + pixels.error(), std::nullopt});
    frozen.pixels = std::make_shared<const RgbaImage>(std::move(pixels).value());
    // The bytes are moved last because the decoding above still reads them.
    frozen.image = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return frozen;
}

Result<FrozenCapture, std::string> capture_x11() {
    auto screen = TRY(X11Screen::open());
    auto [px, py] = TRY(screen->pointer());
    X11Monitor monitor = TRY(screen->monitor_at(px, py));
    RgbaImage image = TRY(screen->capture(monitor.x, monitor.y, monitor.width, monitor.height));
    double scale = screen->scale_factor().value_or(1.0);
    // Written as a negation so that NaN also becomes 1, as does a scale below 1 such as 0.5.
    if (!(scale >= 1)) scale = 1;
    // The position as the helper reports it: device pixels over its scale, toward zero.
    const auto x = static_cast<std::int32_t>(std::trunc(monitor.x / scale));
    const auto y = static_cast<std::int32_t>(std::trunc(monitor.y / scale));
    // The size is read before the image is moved into the shared pointer on the next line.
    const std::uint32_t width = image.width, height = image.height;
    auto pixels = std::make_shared<const RgbaImage>(std::move(image));

    std::vector<WindowRect> rects;
    // The window list is optional: if it cannot be read, the capture still succeeds with no
    // rectangles.
    if (auto clients = screen->client_windows(); clients.ok()) {
        const auto own = static_cast<std::uint32_t>(::getpid());
        for (const auto& w : *clients) {
            // This program's own windows are not offered. A window that reports no pid is kept,
            // since it cannot be matched.
            if (w.pid && *w.pid == own) continue;
            // An unknown minimized state is treated like a minimized window and skipped.
            if (!w.minimized || *w.minimized) continue;
            if (!w.x || !w.y || !w.width || !w.height) continue;
            WindowRect r{(*w.x - x) / scale, (*w.y - y) / scale, *w.width / scale, *w.height / scale};
            if (r.width > 0 && r.height > 0) rects.push_back(r);
        }
    }
    FrozenCapture frozen;
    frozen.display = DisplayIdentity{monitor.id, monitor.name, x, y, width, height, scale};
    frozen.pixels = std::move(pixels);
    // Created here, before any copy is made, so that all copies share one once_flag and one
    // encoded PNG.
    frozen.lazy_png = std::make_shared<LazyPng>();
    frozen.pixel_width = width;
    frozen.pixel_height = height;
    frozen.geometry = {scale, x / scale, y / scale, width / scale, height / scale};
    frozen.window_rects = std::move(rects);
    // The undivided position is kept so that use_device_scale can work from it instead of from
    // truncated values.
    frozen.device_x = monitor.x;
    frozen.device_y = monitor.y;
    return frozen;
}

}  // namespace

std::shared_ptr<const std::vector<std::uint8_t>> frozen_png(const FrozenCapture& frozen) {
    // Covers a Wayland capture, which already has its PNG, and a capture with nothing to encode,
    // where the returned image is null.
    if (frozen.image || !frozen.lazy_png || !frozen.pixels) return frozen.image;
    LazyPng& lazy = *frozen.lazy_png;
    // Concurrent callers wait here until the first has finished, after which the PNG can be read
    // without a lock. A failed encoding also uses up the once_flag, so later calls return null
    // without trying again.
    std::call_once(lazy.once, [&] {
        const RgbaImage& rows = *frozen.pixels;
        auto png = util::encode_fast_png(rows.pixels.data(), rows.width, rows.height, std::size_t{rows.width} * 4, 4);
        if (png.ok()) lazy.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png).value());
        else log::error(kTarget, "Linux frozen capture: the PNG could not be encoded: {}", png.error().message);
    });
    return lazy.png;
}

std::shared_ptr<const RgbaImage> frozen_rows(const FrozenCapture& frozen) {
    if (frozen.pixels) return frozen.pixels;
    if (!frozen.image) return nullptr;
    // The sides are unbounded here, but the third limit is 512 MiB. The rows are not stored in the
    // capture, so each call without `pixels` decodes again.
    auto decoded = decode_png_rgba(*frozen.image, {std::numeric_limits<std::uint64_t>::max(),
                                                   std::numeric_limits<std::uint64_t>::max(), 536870912});
    if (!decoded.ok()) return nullptr;
    return std::make_shared<const RgbaImage>(std::move(decoded).value());
}

void use_device_scale(FrozenCapture& frozen, double scale) {
    // The negated test rejects NaN along with zero and negative scales, leaving the capture
    // unchanged.
    if (!(scale > 0) || scale == frozen.geometry.scale) return;
    const double old = frozen.geometry.scale > 0 ? frozen.geometry.scale : 1;
    // The rectangles were already divided by the old scale, so that is undone first: a width of
    // 400 at scale 2 becomes 400 * 2 / 1.6 = 500 at scale 1.6. This must run before the geometry,
    // and with it the old scale, is replaced.
    for (auto& r : frozen.window_rects) r = {r.x * old / scale, r.y * old / scale, r.width * old / scale, r.height * old / scale};
    const double width = double(frozen.pixel_width), height = double(frozen.pixel_height);
    frozen.geometry = {scale, frozen.device_x / scale, frozen.device_y / scale, width / scale, height / scale};
    if (frozen.display) {
        // The identity holds whole numbers cut toward zero, so -1921 at scale 2 gives -960, while
        // the geometry keeps -960.5.
        frozen.display->x = static_cast<std::int32_t>(std::trunc(frozen.device_x / scale));
        frozen.display->y = static_cast<std::int32_t>(std::trunc(frozen.device_y / scale));
        frozen.display->scale = scale;
    }
}

std::atomic<bool>& frozen_capture_running() {
    static std::atomic<bool> running{false};
    return running;
}

// For a monitor named DP-1 the result is `grim -t png -o DP-1 -`. The final "-" sends the picture
// to standard output, where run_grim collects it; without a monitor, grim captures all outputs.
std::vector<std::string> grim_command(const std::optional<HyprlandMonitor>& monitor) {
    std::vector<std::string> argv = {"grim", "-t", "png"};
    if (monitor) {
        argv.push_back("-o");
        argv.push_back(monitor->name);
    }
    argv.push_back("-");
    return argv;
}

Result<std::string, std::string> portal_uri_path(std::string_view uri) {
    // The view need not end in a null byte, so a std::string copy supplies the C string. No scheme
    // at all becomes an empty one and is refused below.
    gchar* scheme = g_uri_parse_scheme(std::string(uri).c_str());
    std::string s = scheme ? scheme : "";
    g_free(scheme);
    if (g_ascii_strcasecmp(s.c_str(), "file") != 0)
        return err(fmt::format("The portal returned an unsupported screenshot URI scheme ({}).", s));
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(std::string(uri).c_str(), &host, nullptr);
    // Must be worked out before `path` and `host` are freed. An absent host, an empty one and
    // "localhost" all count as local.
    const bool local = path && (!host || !*host || std::string_view(host) == "localhost");
    std::string out = path ? path : "";
    g_free(path);
    g_free(host);
    if (!local) return err(std::string("The portal screenshot URI is not a local file path."));
    return out;
}

CaptureError screenshot_denied_error(PortalFailure failure) {
    PortalAccessNotGranted denied{std::move(failure)};
    // The text is built before `denied` is moved into the error below. Only a failure of kind
    // `other` carries access_not_granted; the rest are plain text.
    CaptureError error{denied.text(), std::nullopt};
    if (denied.failure.kind == PortalFailure::Kind::other) error.access_not_granted = std::move(denied);
    return error;
}

Result<std::string, CaptureError> portal_screenshot_with_timeout() {
    bool timed_out = false;
    auto uri = request_portal_screenshot(portal_time_limit(), &timed_out);
    // Tested before the result, so that a timeout gets its own message instead of the
    // cancelled-or-denied text.
    if (timed_out) return err(CaptureError{std::string(kPortalTimedOut), std::nullopt});
    if (!uri.ok()) return err(screenshot_denied_error(std::move(uri).error()));
    return std::move(uri).value();
}

Result<FrozenCapture, CaptureError> capture_frozen_screen() {
    if (is_wayland_session()) return capture_wayland();
    auto frozen = capture_x11();
    if (!frozen.ok()) return err(CaptureError{std::move(frozen).error(), std::nullopt});
    return std::move(frozen).value();
}

void run_frozen_capture_thread(std::function<void(Result<FrozenCapture, CaptureError>)> send) {
    struct ClearFlag {
        ~ClearFlag() { frozen_capture_running().store(false); }
    };
    std::optional<Result<FrozenCapture, CaptureError>> result;
    {
        // The inner block ends before `send` runs, so a receiver that starts another capture at
        // once finds the flag already cleared. The optional outside it keeps the result alive past
        // that point.
        ClearFlag clear;
        result.emplace(capture_frozen_screen());
    }
    send(std::move(*result));
}

}  // namespace vexo::platform
