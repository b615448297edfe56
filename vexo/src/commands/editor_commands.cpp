#include "vexo/src/commands/editor_commands.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "framework/base/log.h"
#include "framework/base/thread_name.h"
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
    std::lock_guard lock(state.mutex);
    auto library = core::borrow_available_library(state.handle);
    if (!library.ok()) return err(library.error().message());
    const core::CaptureAsset* found = library.value()->find(id);
    if (!found) return err(std::string(missing));
    if (found->kind != records::AssetKind::Image) return err(std::string(kOnlyImages));
    return *found;
}

void open_editor(commands::Call& call) {
    auto id_text = call.string_arg("id");
    if (!id_text.ok()) return call.reject(id_text.error());
    auto recognize_qr = call.optional_arg<bool>("recognizeQr", read_bool);
    if (!recognize_qr.ok()) return call.reject(recognize_qr.error());
    auto id = records::Uuid::parse(*id_text);
    if (!id) return call.reject("The capture id is invalid.");
    auto item = image_item(library_state(call.app()), *id, "The capture could not be found.");
    if (!item.ok()) return call.reject(item.error());
    capture::EditorOpenRequest request{call.app(), caller_window::editor_label(*id), *id, recognize_qr->value_or(false),
                                       item->ocr_text.has_value()};
    if (auto existing = call.app().window(request.label)) {
        if (auto restored = capture::restore_screenshot_window(*existing); !restored.ok())
            return call.reject(restored.error());
        if (request.recognize_qr)
            if (auto asked = capture::emit_editor_recognize_qr(*existing, call.app()); !asked.ok())
                return call.reject(asked.error());
        return call.resolve_null();
    }
    try {
        std::thread([request = std::move(request)] {
            set_current_thread_name("vexo-open-editor");
            try {
                capture::open_editor_window_thread(request);
            } catch (const std::exception& e) {
                log::error(kTarget, "[editor] window thread stopped: {}", e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        return call.reject(ce::editor_not_opened(e.what()));
    }
    call.resolve_null();
}

void get_asset_annotation_project(commands::Call& call) {
    auto id_text = call.string_arg("id");
    if (!id_text.ok()) return call.reject(id_text.error());
    auto id = records::Uuid::parse(*id_text);
    if (!id) return call.reject("The edited asset id is invalid.");
    if (auto matching = capture::require_matching_editor(call.label(), *id); !matching.ok())
        return call.reject(matching.error());
    LibraryState& state = library_state(call.app());
    core::CaptureAsset item;
    core::LoadedAnnotationProject project;
    {
        std::lock_guard lock(state.mutex);
        auto library = core::borrow_available_library(state.handle);
        if (!library.ok()) return call.reject(library.error().message());
        const core::CaptureAsset* found = library.value()->find(*id);
        if (!found) return call.reject(std::string(ce::kEditedAssetNotFound));
        if (found->kind != records::AssetKind::Image) return call.reject(std::string(kOnlyImages));
        item = *found;
        auto loaded = core::load_annotation_project(*library.value(), *id);
        if (!loaded.ok()) return call.reject(loaded.error().message());
        project = std::move(loaded).value();
    }
    std::optional<std::string> document;
    if (project.document) {
        auto size = [](std::int64_t v) { return std::uint32_t(std::clamp<std::int64_t>(v, 0, UINT32_MAX)); };
        auto decoded = ce::decode_annotation_project(size(item.pixel_width), size(item.pixel_height), *project.document);
        if (!decoded.ok()) return call.reject(decoded.error());
        document = std::move(decoded).value();
    }
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("revisionSha256").string(project.revision);
        w.key("state").string(core::project_state_name(project.state));
        w.key("documentJson");
        if (document) w.string(*document);
        else w.null();
        w.key("readOnly").boolean(item.ocr_text.has_value()).end_object();
    });
}

void take_editor_qr_request(commands::Call& call) {
    auto editor = capture::require_editor_window(call.label());
    if (!editor.ok()) return call.reject(editor.error());
    call.resolve_json(capture::take_editor_qr_request(call.app(), call.label()) ? "true" : "false");
}

void prepare_asset_annotation(commands::Call& call) {
    capture::PrepareAssetAnnotation request;
    auto id = call.string_arg("id");
    if (!id.ok()) return call.reject(id.error());
    auto document = call.string_arg("documentJson");
    if (!document.ok()) return call.reject(document.error());
    auto revision = call.string_arg("revisionSha256");
    if (!revision.ok()) return call.reject(revision.error());
    auto crop = call.optional_arg<EditorCropPixels>("cropPixels", read_crop);
    if (!crop.ok()) return call.reject(crop.error());
    request = {std::move(id).value(), std::move(document).value(), std::move(revision).value(), *crop};
    auto token = capture::prepare_asset_annotation(call.app(), call.label(), request);
    if (!token.ok()) return call.reject(token.error());
    call.resolve_with([&](json::Writer& w) { w.string(*token); });
}

void update_asset(commands::Call& call) {
    capture::UpdateAssetRequest request{call.label(),
                                        call.header("x-vexo-asset-id"),
                                        call.header("x-vexo-annotation-token"),
                                        call.header("x-vexo-editor-action"),
                                        call.raw_header("x-vexo-save-token"),
                                        call.has_raw_body(),
                                        call.raw_body()};
    call.answer(capture::update_asset(call.app(), request));
}

void save_file_dialog(commands::Call& call) {
    auto name = call.string_arg("defaultName");
    if (!name.ok()) return call.reject(name.error());
    auto token = capture::save_file_dialog(call.app(), call.label(), *name);
    if (!token.ok()) return call.reject(token.error());
    if (!*token) return call.resolve_null();
    call.resolve_with([&](json::Writer& w) { w.string(**token); });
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
