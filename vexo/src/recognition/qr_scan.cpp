/*
 * Takes one scan job from its image to stored codes, and writes the result as JSON. The image is
 * either the selected part of the frozen capture or an image asset of the library. Decoding is
 * slow and runs without the library mutex, so the capture and the library can change meanwhile.
 * Both are therefore checked again before the controller receives the codes, and a stale job ends
 * in an error instead of a result.
 */
#include "vexo/src/recognition/qr_scan.h"

#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "vexo/records/json/writer.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/src/recognition/ocr_selection.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::recognition {
namespace {

using Fail = Err<std::string>;

// A job without a capture id is never current, so a selection job must carry one or it is
// cancelled.
bool overlay_current(const OpenCapture* open, const QrScanJob& job) {
    return open && job.capture_id && open->is(*job.capture_id, job.owner);
}

// Holds the library mutex from the generation check to the end of the read, so the asset found
// stays the one that is read. The returned bytes are a copy of their own and can be decoded after
// the lock is gone.
Result<std::vector<std::uint8_t>, std::string> library_image(LibraryState& lib_state, const QrScanJob& job) {
    const auto id = job.asset_id ? records::Uuid::parse(*job.asset_id) : std::nullopt;
    if (!id) return Fail{std::string(kQrInvalidImage)};
    std::lock_guard lock(lib_state.mutex);
    // The id alone does not identify the library state: the same library under a new generation is
    // refused as well.
    if (lib_state.handle.library_id != job.library_id || lib_state.handle.generation != job.library_generation)
        return Fail{std::string(kQrLibraryChanged)};
    auto borrowed = core::borrow_available_library(lib_state.handle);
    if (!borrowed) return Fail{borrowed.error().message()};
    core::OpenLibrary& library = *borrowed.value();
    const core::CaptureAsset* item = library.find(*id);
    if (!item || item->kind != core::AssetKind::Image || item->trashed_at) return Fail{std::string(kQrChooseScreenshot)};
    // With an expected revision the image comes through the editor's loader, which is given that
    // revision; without one the asset's file is read directly.
    if (job.expected_revision) {
        const std::string image = TRY(load_unchanged_editor_image(library, *id, *job.expected_revision));
        return std::vector<std::uint8_t>(image.begin(), image.end());
    }
    auto file = core::open_asset_file(library, *item);
    if (!file) return Fail{file.error().message()};
    // One byte over the limit is enough to be refused.
    auto bytes = core::read_fd_bytes(file->fd.get(), kMaxQrImageBytes);
    if (!bytes) return Fail{std::string(kQrImageUnreadable)};
    return std::move(bytes.value());
}

}  // namespace

Result<QrScanResult, std::string> scan_qr_task(const CaptureLink& captures, LibraryState& lib_state,
                                               QrController& controller, QrScanJob job) {
    std::vector<std::uint8_t> png;
    if (job.selection) {
        const auto frozen = with_open_capture(captures, [&](const OpenCapture* open) {
            // The image bytes are shared, not copied.
            return overlay_current(open, job) ? std::optional(open->frozen) : std::nullopt;
        });
        if (!frozen) return Fail{std::string(kQrCanceled)};
        SelectionImage cut = TRY(prepare_selection_image(*frozen, *job.selection));
        png.assign(cut.png.begin(), cut.png.end());
    } else {
        png = TRY(library_image(lib_state, job));
    }
    QrDecodeResult decoded = TRY(decode_qr_codes(png));
    gchar* base64 = g_base64_encode(png.data(), png.size());
    // The codes are copied here and the image is encoded before both are moved into the controller
    // below; moving this after the store would return empty data. Base64 turns each 3 bytes into 4
    // characters, so an image of 20971520 bytes gives 27962028 characters after the prefix.
    QrScanResult result{job.request_text, std::string("data:image/png;base64,") + base64, decoded.width,
                        decoded.height, decoded.codes};
    g_free(base64);

    return with_open_capture(captures, [&](const OpenCapture* open) -> Result<QrScanResult, std::string> {
        // Jobs without a capture id skip this check and depend on the library check alone.
        if (job.capture_id && !overlay_current(open, job)) {
            controller.finish_qr_request(job.owner);
            return Fail{std::string(kQrCanceled)};
        }
        // The library mutex is taken inside the capture callback; code needing both should keep
        // this order, or two threads could deadlock. It stays held through the store, so the
        // generation just checked still applies when the codes are saved.
        std::lock_guard library_lock(lib_state.mutex);
        if (lib_state.handle.library_id != job.library_id || lib_state.handle.generation != job.library_generation) {
            controller.cancel_qr_request(job.owner, job.request_id);
            return Fail{std::string(kQrLibraryChanged)};
        }
        TRY(controller.store_qr_results(job.owner, job.request_id,
                                        std::make_shared<const std::vector<std::uint8_t>>(std::move(png)),
                                        std::move(decoded.codes)));
        return result;
    });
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
    // JSON has no NaN or infinity, so such a coordinate is written as null and the pair keeps its
    // two places.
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
        // The key is written even when the value is absent, so a code that was located but not
        // decoded has null here rather than a missing field.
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
