#include "vexo/src/recognition/qr_scan.h"

#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "vexo/records/json/writer.h"
#include "vexo/src/library/annotation_project.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/shell/state.h"

namespace vexo::recognition {
namespace {

using Fail = Err<std::string>;

bool overlay_current(const AppState& state, const QrScanJob& job) {
    const auto& s = state.capture_session;
    return s && job.capture_id && s->capture_id == *job.capture_id && s->lists(job.owner);
}

Result<std::vector<std::uint8_t>, std::string> library_image(AppState& state, const QrScanJob& job) {
    const auto id = job.asset_id ? records::Uuid::parse(*job.asset_id) : std::nullopt;
    if (!id) return Fail{std::string(kQrInvalidImage)};
    std::lock_guard lock(state.library_mutex);
    if (state.library.library_id != job.library_id || state.library.generation != job.library_generation)
        return Fail{std::string(kQrLibraryChanged)};
    auto borrowed = core::borrow_available_library(state.library);
    if (!borrowed) return Fail{borrowed.error().message()};
    core::OpenLibrary& library = *borrowed.value();
    const core::CaptureAsset* item = library.find(*id);
    if (!item || item->kind != core::AssetKind::Image || item->trashed_at) return Fail{std::string(kQrChooseScreenshot)};
    if (job.expected_revision) {
        auto snapshot = core::read_annotation_project(library, *id);
        if (!snapshot) return Fail{snapshot.error().message()};
        if (snapshot->revision != *job.expected_revision) return Fail{std::string(kQrRevisionChanged)};
        return std::vector<std::uint8_t>(snapshot->rendered.begin(), snapshot->rendered.end());
    }
    auto file = core::open_asset_file(library, *item);
    if (!file) return Fail{file.error().message()};
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (bytes.size() <= kMaxQrImageBytes) {
        const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail{std::string(kQrImageUnreadable)};
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (bytes.size() > kMaxQrImageBytes + 1) bytes.resize(kMaxQrImageBytes + 1);  // enough to be refused
    return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> qr_selection_png(const platform::FrozenCapture& frozen,
                                                               const records::RectDto& sel) {
    const double dw = frozen.geometry.width, dh = frozen.geometry.height;
    const bool finite = std::isfinite(sel.x) && std::isfinite(sel.y) && std::isfinite(sel.width) &&
                        std::isfinite(sel.height) && std::isfinite(dw) && std::isfinite(dh) && dw > 0 && dh > 0;
    if (!finite || sel.x < 0 || sel.y < 0 || !(sel.width > 0) || !(sel.height > 0) || sel.x + sel.width > dw + 0.01 ||
        sel.y + sel.height > dh + 0.01)
        return Fail{std::string(kQrSelectionInvalid)};
    if (!frozen.image) return Fail{std::string(kQrFrozenInvalid)};
    platform::ImageLimits limits;
    limits.max_width = limits.max_height = 1u << 20;
    limits.max_alloc = std::uint64_t{1} << 32;
    auto image = platform::decode_png_rgba(*frozen.image, limits);
    if (!image || image->width != frozen.pixel_width || image->height != frozen.pixel_height)
        return Fail{std::string(kQrFrozenInvalid)};
    const double sx = image->width / dw, sy = image->height / dh;
    const auto px = [](double v, std::uint32_t limit) {
        return std::uint32_t(std::clamp(std::round(v), 0.0, double(limit)));
    };
    const std::uint32_t left = px(sel.x * sx, image->width), top = px(sel.y * sy, image->height);
    const std::uint32_t right = px((sel.x + sel.width) * sx, image->width);
    const std::uint32_t bottom = px((sel.y + sel.height) * sy, image->height);
    if (right <= left || bottom <= top) return Fail{std::string(kQrSelectionInvalid)};
    platform::RgbaImage cut{right - left, bottom - top, {}};
    cut.pixels.resize(size_t{cut.width} * cut.height * 4);
    for (std::uint32_t y = 0; y < cut.height; ++y)
        std::memcpy(cut.pixels.data() + size_t{y} * cut.width * 4,
                    image->pixels.data() + (size_t{top + y} * image->width + left) * 4, size_t{cut.width} * 4);
    auto png = platform::encode_png_rgba(std::move(cut));
    if (!png) return Fail{std::string(kQrFrozenInvalid)};
    return std::move(png).value();
}

Result<QrScanResult, std::string> scan_qr_task(AppState& state, QrController& controller, QrScanJob job) {
    std::vector<std::uint8_t> png;
    if (job.selection) {
        platform::FrozenCapture frozen;
        {
            std::lock_guard lock(state.capture_mutex);
            if (!overlay_current(state, job)) return Fail{std::string(kQrCanceled)};
            frozen = state.capture_session->frozen;  // the image bytes are shared, not copied
        }
        png = TRY(qr_selection_png(frozen, *job.selection));
    } else {
        png = TRY(library_image(state, job));
    }
    QrDecodeResult decoded = TRY(decode_qr_codes(png));
    gchar* base64 = g_base64_encode(png.data(), png.size());
    QrScanResult result{job.request_text, std::string("data:image/png;base64,") + base64, decoded.width,
                        decoded.height, decoded.codes};
    g_free(base64);

    std::lock_guard capture_lock(state.capture_mutex);
    if (job.capture_id && !overlay_current(state, job)) {
        controller.finish_qr_request(job.owner);
        return Fail{std::string(kQrCanceled)};
    }
    std::lock_guard library_lock(state.library_mutex);
    if (state.library.library_id != job.library_id || state.library.generation != job.library_generation) {
        controller.cancel_qr_request(job.owner, job.request_id);
        return Fail{std::string(kQrLibraryChanged)};
    }
    TRY(controller.store_qr_results(job.owner, job.request_id,
                                    std::make_shared<const std::vector<std::uint8_t>>(std::move(png)),
                                    std::move(decoded.codes)));
    return result;
}

std::string write_qr_scan_result(const QrScanResult& result) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("requestId").string(result.request_id);
    w.key("imageUrl").string(result.image_url);
    w.key("width").u64(result.width);
    w.key("height").u64(result.height);
    w.key("codes").begin_array();
    const auto number = [&w](double v) {
        if (std::isfinite(v)) w.real(v);
        else w.null();
    };
    const auto optional = [&w](const std::optional<std::string>& v) {
        if (v) w.string(*v);
        else w.null();
    };
    for (const auto& code : result.codes) {
        w.begin_object();
        w.key("index").u64(code.index);
        w.key("corners").begin_array();
        for (const auto& p : code.corners) {
            w.begin_array();
            number(p.x);
            number(p.y);
            w.end_array();
        }
        w.end_array();
        w.key("text");
        optional(code.text);
        w.key("url");
        optional(code.url);
        w.key("host");
        optional(code.host);
        w.key("suspicious").boolean(code.suspicious);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

}  // namespace vexo::recognition
