#include "vexo/src/commands/library_commands.h"

#include "vexo/src/page/events.h"

#include "vexo/records/library_side.h"
#include "vexo/src/commands/library_command_support.h"
#include "vexo/src/library/library_location.h"

namespace vexo::library_commands {

namespace detail {

Result<OpenLibrary*, std::string> guard(LibraryState& state) {
    auto lib = core::borrow_available_library(state.handle);
    if (!lib.ok()) return err(lib.error().message());
    return lib.value();
}

std::string text(const LibraryError& e) { return e.message(); }

Result<ItemFile, Refusal> item_file(LibraryState& state, const Uuid& id) {
    auto file = core::open_item_file(state, id);
    if (!file.ok()) return err(Refusal{std::move(file).error()});
    return std::move(file).value();
}

protocol::ProtocolStore& protocol_store(const fw::App& app) { return *app.state<protocol::ProtocolStore>(); }

Result<Uuid, std::string> parse_id(std::string_view id) { return records::parse_uuid_text(id); }

Result<Uuid, std::string> id_arg(commands::Call& call) {
    std::string text = TRY(call.string_arg("id"));
    return parse_id(text);
}

Result<std::vector<std::string>, std::string> ids_arg(commands::Call& call) {
    return call.arg<std::vector<std::string>>("ids", [](const json::Reader& r, const json::Node& n) { return r.strings(n); });
}

Result<void, std::string> answer_worker(commands::Call& call, Result<void, std::string> result) {
    TRY(std::move(result));
    call.resolve_null();
    return {};
}

}  // namespace detail

namespace {

using namespace detail;

// --- queries and listing ---------------------------------------------------------------------

Result<void, std::string> get_asset(commands::Call& call) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    Lock lock(state.mutex);
    const CaptureAsset* item = TRY(guard(state))->find(id);
    if (!item) return err(std::string(kNotFound));
    auto dto = records::asset_dto_from_capture_asset(*item);
    lock.unlock();
    call.resolve_json(records::serialize_asset_dto(dto));
    return {};
}

Result<void, std::string> get_asset_availability(commands::Call& call) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    std::string status;
    {
        Lock lock(state.mutex);
        auto lib = guard(state);
        if (!lib.ok()) status = "libraryUnavailable";
        else status = core::file_state_name(TRY(core::asset_file_state(*lib.value(), id).map_error(text)));
    }
    call.resolve_json("{\"status\":\"" + status + "\"}");
    return {};
}

void get_library_status(commands::Call& call) {
    LibraryState& state = library_state(call.app());
    records::LibraryStatus status;
    {
        Lock lock(state.mutex);
        status = core::describe_library_location(state.handle);
    }
    call.resolve_json(records::serialize_library_status(status));
}

Result<void, std::string> list_assets(commands::Call& call) {
    const std::string query = TRY(call.string_arg("query"));
    const bool trash = TRY(call.bool_arg("showingTrash"));
    const auto list = TRY(list_assets_task(library_state(call.app()), query, trash));
    call.resolve_json(records::serialize_asset_dto_list(list));
    return {};
}

Result<void, std::string> retry_library(commands::Call& call) {
    LibraryState& state = library_state(call.app());
    records::LibraryStatus status;
    {
        Lock lock(state.mutex);
        TRY(core::reconnect_library(state.handle).map_error([](const auto& e) { return e.message(); }));
        status = core::describe_library_location(state.handle);
    }
    // Emptied also when the library had been ready all along: thumbnails may be of another folder.
    protocol::clear_thumbnail_cache(protocol_store(call.app()));
    events::emit_library_changed(call.app());
    call.resolve_json(records::serialize_library_status(status));
    return {};
}

// The one table of the library window's item commands; the bodies live in the files of their
// concern (see library_command_support.h).
constexpr commands::Command kTable[] = {
    {"set_favorite", commands::CommandKind::inline_, set_favorite},
    {"retry_library", commands::CommandKind::inline_, retry_library},
    {"copy_asset", commands::CommandKind::inline_, copy_asset},
    {"copy_asset_file", commands::CommandKind::inline_, copy_asset_file},
    {"reveal_asset", commands::CommandKind::async, reveal_asset},
    {"reveal_library", commands::CommandKind::async, reveal_library},
    {"paste_clipboard_image", commands::CommandKind::async, paste_clipboard_image},
    {"move_to_trash", commands::CommandKind::sync, move_to_trash},
    {"batch_move_to_trash", commands::CommandKind::sync, batch_move_to_trash},
    {"restore_asset", commands::CommandKind::sync, restore_asset},
    {"batch_restore", commands::CommandKind::sync, batch_restore},
    {"remove_missing_asset", commands::CommandKind::sync, remove_missing_asset},
    {"edit_asset_tag", commands::CommandKind::sync, edit_asset_tag},
    {"batch_set_favorite", commands::CommandKind::sync, batch_set_favorite},
    {"get_asset", commands::CommandKind::sync, get_asset},
    {"get_asset_availability", commands::CommandKind::sync, get_asset_availability},
    {"get_library_status", commands::CommandKind::sync, get_library_status},
    {"list_assets", commands::CommandKind::async, list_assets},
    {"edit_asset_tags", commands::CommandKind::async, edit_asset_tags},
    {"rename_asset", commands::CommandKind::async, rename_asset},
    {"empty_trash", commands::CommandKind::async, empty_trash},
    {"permanently_delete", commands::CommandKind::async, permanently_delete},
    {"batch_permanently_delete", commands::CommandKind::async, batch_permanently_delete},
    {"restore_missing_asset", commands::CommandKind::async, restore_missing_asset},
    {"import_media", commands::CommandKind::async, import_media},
};

}  // namespace

std::span<const commands::Command> table() { return kTable; }

Result<std::vector<records::AssetDto>, std::string> list_assets_task(LibraryState& state, std::string_view query,
                                                                     bool showing_trash) {
    std::vector<records::AssetDto> out;
    Lock lock(state.mutex);
    OpenLibrary* library = TRY(guard(state));
    for (const CaptureAsset& a : core::search_assets(*library, query, showing_trash)) {
        // OCR history and QR favourites have lists of their own.
        if (!showing_trash && (a.ocr_text || a.qr_text)) continue;
        records::AssetDto dto = records::asset_dto_from_capture_asset(a);
        dto.file_size = core::asset_file_size(*library, a);
        out.push_back(std::move(dto));
    }
    return out;
}

Result<std::vector<Uuid>, std::string> parse_asset_ids(std::span<const std::string> texts) {
    std::vector<Uuid> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) out.push_back(TRY(parse_id(t)));
    return out;
}

}  // namespace vexo::library_commands
