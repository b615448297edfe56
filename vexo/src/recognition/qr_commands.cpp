/*
 * Turns the page's QR commands into calls on the recognition code: each body reads its arguments,
 * and a missing or malformed one ends the command with an error text. A scan checks that the
 * window may scan the given source, notes the current library, registers a request under the
 * window's label and then decodes while holding the job guard. Later actions refer back to that
 * request by its id and a code's index. Cancelling drops the request, and the favourites list is
 * answered straight from the library.
 */
#include "vexo/src/recognition/qr_commands.h"

#include <thread>

#include "vexo/records/recording.h"
#include "vexo/src/recognition/library_views.h"
#include "vexo/src/recognition/qr_actions.h"
#include "vexo/src/recognition/qr_scan.h"
#include "vexo/src/library/library_state.h"
#include "vexo/src/recognition/recognition_state.h"

namespace vexo::qr_commands {
namespace {

using recognition::QrScanJob;

Result<std::string, json::Error> read_text(const json::Reader& r, const json::Node& n) { return r.string(n); }

constexpr std::string_view kInvalidRequest = "Invalid QR request.";
constexpr std::string_view kOverlayOnly = "This command is only available from the active capture overlay.";
constexpr std::string_view kScanFailed = "QR recognition failed.";

// Accepts one source per scan, either a whole library image by assetId or a selection on a capture
// overlay. Giving both or neither is refused as the wrong window.
Result<std::string, std::string> scan_qr_body(commands::Call& call) {
    const std::string request_text = TRY(call.string_arg("requestId"));
    const auto selection = TRY(call.optional_arg<records::RectDto>("selection", records::read_rect_dto));
    const auto asset_text = TRY(call.optional_arg<std::string>("assetId", read_text));
    const auto revision = TRY(call.optional_arg<std::string>("expectedRevisionSha256", read_text));
    const auto request_id = records::Uuid::parse(request_text);
    if (!request_id) return err(std::string(kInvalidRequest));
    const std::string& label = call.label();
    std::optional<records::Uuid> asset_id;
    if (asset_text) {
        asset_id = records::Uuid::parse(*asset_text);
        if (!asset_id) return err(std::string(recognition::kQrInvalidImage));
    }
    // Applies only when a revision was sent; the branches below still check the window for scans
    // without one.
    TRY(recognition::check_qr_scan_window(label, asset_id, selection.has_value(), revision));

    RecognitionState& state = recognition_state(call.app());
    LibraryState& lib_state = library_state(call.app());
    // The initialisers are positional and must follow the order of the job's fields. The capture
    // and library ids are filled in further down.
    QrScanJob job{label, selection, std::nullopt, asset_text, revision, {}, {}, *request_id, request_text};
    // A whole image may be scanned from the library window or from the editor opened on that same
    // asset.
    if (asset_id && !selection) {
        if (label != "library" && label != "editor-" + asset_id->to_string())
            return err(std::string(recognition::kQrWrongWindow));
    } else if (!asset_id && selection) {
        // The capture id is read while the open capture is held, and only if this window is one of
        // its overlays, so the request is tied to the capture the user sees.
        job.capture_id = recognition::with_open_capture(state.captures, [&](const recognition::OpenCapture* open) -> std::optional<records::Uuid> {
            if (!open || open->overlay_labels.empty() || !open->lists(label)) return std::nullopt;
            return open->capture_id;
        });
        if (!job.capture_id) return err(std::string(kOverlayOnly));
    } else {
        return err(std::string(recognition::kQrWrongWindow));
    }
    {
        // Noted before decoding starts, so that a library switched during the scan is noticed when
        // the codes are used.
        std::lock_guard lock(lib_state.mutex);
        job.library_id = lib_state.handle.library_id;
        job.library_generation = lib_state.handle.generation;
    }
    recognition::QrRequest request;
    request.request_id = *request_id;
    request.library_id = job.library_id;
    request.library_generation = job.library_generation;
    request.capture_id = job.capture_id;
    // A request carries a capture id or an asset id, not both; resolve_qr_selection chooses its
    // checks by which one is set.
    if (!job.capture_id) request.asset_id = asset_id;
    const std::shared_ptr<recognition::QrController> controller = state.qr;
    // Must stay a named variable: it holds the process's single decode slot until this function
    // returns, on success, error or exception. If the slot is taken, the scan ends here and the
    // window's earlier request stays as it was.
    auto guard = TRY(controller->begin_qr_request(label, std::move(request)));
    try {
        auto result = recognition::scan_qr_task(state.captures, lib_state, *controller, std::move(job));
        if (!result) return err(std::move(result).error());
        return recognition::write_qr_scan_result(*result);
    } catch (...) {
        return err(std::string(kScanFailed));
    }
}

void scan_qr(commands::Call& call) { commands::run_body(call, scan_qr_body); }

// An id that does not parse matches no request, so it is ignored and the command still succeeds.
Result<void, std::string> cancel_qr(commands::Call& call) {
    const std::string text = TRY(call.string_arg("requestId"));
    if (const auto id = records::Uuid::parse(text)) recognition_state(call.app()).qr->cancel_qr_request(call.label(), *id);
    call.resolve_null();
    return {};
}

Result<void, std::string> list_qr_favorites(commands::Call& call) {
    const std::string query = TRY(call.string_arg("query"));
    if (call.label() != "library") return err(std::string(kQrFavoritesLibraryOnly));
    const auto list = TRY(list_qr_favorites_task(library_state(call.app()), query));
    call.resolve_json(records::serialize_asset_dto_list(list));
    return {};
}

Result<std::string, std::string> qr_action_body(commands::Call& call) {
    const std::string request = TRY(call.string_arg("requestId"));
    // The index is not checked against the codes here; resolve_qr_selection does that under the
    // lock.
    const auto index = TRY(call.arg<std::uint64_t>(
        "index", [](const json::Reader& r, const json::Node& n) { return r.integer<std::uint64_t>(n); }));
    const std::string action = TRY(call.string_arg("action"));
    return recognition::qr_action(recognition::recognition_context(call.app()), call.app(), call.label(), request, index, action);
}

Result<std::string, std::string> qr_favorite_action_body(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    const std::string action = TRY(call.string_arg("action"));
    return recognition::qr_favorite_action(recognition::recognition_context(call.app()), call.app(), call.label(), id, action);
}

void qr_action(commands::Call& call) { commands::run_body(call, qr_action_body); }
void qr_favorite_action(commands::Call& call) { commands::run_body(call, qr_favorite_action_body); }

// The open flow waits for the main thread and a scan decodes images, so those commands are async.
// The two sync ones do short work and resolve the call themselves.
constexpr commands::Command kTable[] = {
    {"qr_action", commands::CommandKind::async, qr_action},
    {"qr_favorite_action", commands::CommandKind::async, qr_favorite_action},
    {"scan_qr", commands::CommandKind::async, scan_qr},
    {"cancel_qr", commands::CommandKind::sync, cancel_qr},
    {"list_qr_favorites", commands::CommandKind::sync, list_qr_favorites},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const commands::Command> table() { return kTable; }

// Asks for both a text and the favourite mark, the same pair qr_favorite_action requires before it
// acts on an item.
Result<std::vector<records::AssetDto>, std::string> list_qr_favorites_task(LibraryState& state, std::string_view query) {
    return recognition::list_library_view(state, query,
                                          [](const core::CaptureAsset& item) { return item.qr_text && item.is_favorite; });
}

}  // namespace vexo::qr_commands
