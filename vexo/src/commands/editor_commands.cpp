/*
 * Serves the screenshot editor from opening its window to storing the edited image. Opening looks
 * the item up in the library, then either restores the window labelled for that id or starts a
 * thread that builds one. For the page inside, one command delivers the stored annotation document
 * with its revision, another takes a document and revision and answers a token, and update_asset
 * takes the image bytes with its tokens in headers. Library data is copied out under the library
 * lock, so nothing here points into the library after the lock is released.
 */
#include "vexo/src/commands/editor_commands.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
#include "vexo/src/capture/capture_context.h"
#include "vexo/src/capture/editor_save.h"
#include "vexo/src/capture/editor_window.h"
#include "vexo/src/capture/pin_window.h"
#include "vexo/src/page/caller_window.h"
#include "vexo/src/commands/command_errors.h"
#include "vexo/src/library/annotation_project.h"
#include "vexo/src/library/library_state.h"

namespace vexo::editor_commands {
namespace {

namespace ce = command_errors;
using capture::EditorCropPixels;

constexpr std::string_view kTarget = "vexo_lib::commands";
constexpr std::string_view kOnlyImages = "Only image captures can be edited.";

Result<bool, json::Error> read_bool(const json::Reader& r, const json::Node& n) { return r.boolean(n); }

// The order must match the pointer array in read_crop, which stores each value by its index here.
// Swapping two entries in only one of the places would, for instance, put a width into y.
constexpr json::Field kCropFields[] = {{"x"}, {"y"}, {"width"}, {"height"}};
constexpr json::Shape kCropShape{"struct EditorCropPixels", kCropFields, true};

Result<EditorCropPixels, json::Error> read_crop(const json::Reader& r, const json::Node& n) {
    EditorCropPixels crop;
    std::uint32_t* fields[] = {&crop.x, &crop.y, &crop.width, &crop.height};
    TRY(r.record(n, kCropShape, [&](std::size_t field, const json::Node& v) -> json::Status {
        *fields[field] = TRY(r.integer<std::uint32_t>(v));
        return {};
    }));
    return crop;
}

// An image item of the loaded library, copied out under the library lock.
Result<core::CaptureAsset, std::string> image_item(LibraryState& state, const records::Uuid& id, std::string_view missing) {
    // The pointer from `find` is used only while this lock is held, which is why the item is
    // returned as a copy.
    std::lock_guard lock(state.mutex);
    auto library = core::borrow_available_library(state.handle);
    if (!library.ok()) return err(library.error().message());
    const core::CaptureAsset* found = library.value()->find(id);
    if (!found) return err(std::string(missing));
    if (found->kind != records::AssetKind::Image) return err(std::string(kOnlyImages));
    return *found;
}

Result<void, std::string> open_editor(commands::Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    const std::optional<bool> recognize_qr = TRY(call.optional_arg<bool>("recognizeQr", read_bool));
    auto id = records::Uuid::parse(id_text);
    if (!id) return err(std::string("The capture id is invalid."));
    // An unknown id or an item that is not an image ends the command here, before any window is
    // touched.
    const core::CaptureAsset item = TRY(image_item(library_state(call.app()), *id, "The capture could not be found."));
    capture::EditorOpenRequest request{call.app(), caller_window::editor_label(*id), *id, recognize_qr.value_or(false),
                                       item.ocr_text.has_value()};
    // An editor already open for this item is brought back instead of built twice. Its page is
    // told about the QR request by an event; for a new window the wish travels inside the request.
    if (auto existing = call.app().window(request.label)) {
        TRY(capture::restore_screenshot_window(*existing));
        if (request.recognize_qr) TRY(capture::emit_editor_recognize_qr(*existing, call.app()));
        call.resolve_null();
        return {};
    }
    try {
        // The request is moved into the lambda because the detached thread can outlive this
        // function and must not refer to its locals.
        std::thread([request = std::move(request)] {
            set_current_thread_name("vexo-open-editor");
            // The command has been or will be answered without waiting for this thread, so the log
            // is where a failure shows. An exception that left the thread would end the process.
            try {
                capture::open_editor_window_thread(request);
            } catch (const std::exception& e) {
                log::error(kTarget, "[editor] window thread stopped: {}", e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws system_error when no thread can be started. This is the last failure
        // of opening a new window that the page hears about.
        return err(ce::editor_not_opened(e.what()));
    }
    // For a new window, null means only that the thread was started; building the window can still
    // fail later.
    call.resolve_null();
    return {};
}

Result<void, std::string> get_asset_annotation_project(commands::Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    auto id = records::Uuid::parse(id_text);
    if (!id) return err(std::string("The edited asset id is invalid."));
    // The caller's label is held against the id before the library is read, so an editor gets the
    // project of its own item only.
    TRY(capture::require_matching_editor(call.label(), *id));
    LibraryState& state = library_state(call.app());
    core::CaptureAsset item;
    core::LoadedAnnotationProject project;
    {
        // Item and project are read under one lock, so the pixel size and the document belong to
        // the same state of the library. Checking the document waits until the lock is released.
        std::lock_guard lock(state.mutex);
        auto library = core::borrow_available_library(state.handle);
        if (!library.ok()) return err(library.error().message());
        const core::CaptureAsset* found = library.value()->find(*id);
        if (!found) return err(std::string(ce::kEditedAssetNotFound));
        if (found->kind != records::AssetKind::Image) return err(std::string(kOnlyImages));
        item = *found;
        auto loaded = core::load_annotation_project(*library.value(), *id);
        if (!loaded.ok()) return err(loaded.error().message());
        project = std::move(loaded).value();
    }
    std::optional<std::string> document;
    // An item without a stored document is no error: the page gets null as documentJson, still
    // with the revision and state.
    if (project.document) {
        // Sizes are signed 64-bit in the item and unsigned 32-bit in the check. Clamping turns -5
        // into 0 and 5000000000 into 4294967295, where a plain cast would wrap the latter to
        // 705032704.
        auto size = [](std::int64_t v) { return std::uint32_t(std::clamp<std::int64_t>(v, 0, UINT32_MAX)); };
        document = TRY(ce::decode_annotation_project(size(item.pixel_width), size(item.pixel_height), *project.document));
    }
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("revisionSha256").string(project.revision);
        w.key("state").string(core::project_state_name(project.state));
        w.key("documentJson");
        if (document) w.string(*document);
        else w.null();
        // An item that has OCR text is reported as read-only; open_editor puts the same condition
        // into its request.
        w.key("readOnly").boolean(item.ocr_text.has_value()).end_object();
    });
    return {};
}

Result<void, std::string> take_editor_qr_request(commands::Call& call) {
    TRY(capture::require_editor_window(call.label()));
    call.resolve_json(capture::take_editor_qr_request(capture_context(call.app()).state, call.label()) ? "true" : "false");
    return {};
}

Result<void, std::string> prepare_asset_annotation(commands::Call& call) {
    std::string id = TRY(call.string_arg("id"));
    std::string document = TRY(call.string_arg("documentJson"));
    std::string revision = TRY(call.string_arg("revisionSha256"));
    const std::optional<EditorCropPixels> crop = TRY(call.optional_arg<EditorCropPixels>("cropPixels", read_crop));
    // The id goes on as plain text, not parsed here as in open_editor. The crop stays empty when
    // the page sends none.
    const capture::PrepareAssetAnnotation request{std::move(id), std::move(document), std::move(revision), crop};
    const auto token = TRY(capture::prepare_asset_annotation(capture_context(call.app()), call.label(), request));
    call.resolve_with([&](json::Writer& w) { w.string(token); });
    return {};
}

void update_asset(commands::Call& call) {
    // Nothing is judged here: missing headers and a missing body reach capture::update_asset as
    // they are. The save token is the one value read through raw_header instead of header.
    capture::UpdateAssetRequest request{call.label(),
                                        call.header("x-vexo-asset-id"),
                                        call.header("x-vexo-annotation-token"),
                                        call.header("x-vexo-editor-action"),
                                        call.raw_header("x-vexo-save-token"),
                                        call.has_raw_body(),
                                        call.raw_body()};
    call.answer(capture::update_asset(capture_context(call.app()), request));
}

Result<void, std::string> save_file_dialog(commands::Call& call) {
    const std::string name = TRY(call.string_arg("defaultName"));
    const auto token = TRY(capture::save_file_dialog(capture_context(call.app()), call.label(), name));
    // Having no token is a result of its own and not an error, so the page must be ready for null
    // as well as a string.
    if (!token) call.resolve_null();
    else call.resolve_with([&](json::Writer& w) { w.string(*token); });
    return {};
}

constexpr commands::Command kTable[] = {
    {"open_editor", commands::CommandKind::sync, open_editor},
    {"get_asset_annotation_project", commands::CommandKind::sync, get_asset_annotation_project},
    {"take_editor_qr_request", commands::CommandKind::sync, take_editor_qr_request},
    {"prepare_asset_annotation", commands::CommandKind::async, prepare_asset_annotation},
    // Decoding the PNG and writing the files take long enough to stall every window.
    {"update_asset", commands::CommandKind::async, update_asset},
    {"save_file_dialog", commands::CommandKind::async, save_file_dialog},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

}  // namespace vexo::editor_commands
