#include "vexo/src/shell/events.h"
#include "vexo/src/commands/library_commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "framework/base/log.h"
#include "framework/dialogs.h"
#include "vexo/records/library_side.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/library/library_location.h"
#include "vexo/src/media/linux_media.h"
#include "vexo/src/library/media_import.h"
#include "vexo/src/platform/clipboard.h"
#include "vexo/src/platform/reveal.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/shell/state.h"

namespace vexo::library_commands {
namespace fs = std::filesystem;
using core::CaptureAsset;
using core::LibraryError;
using core::OpenLibrary;
using core::Uuid;
using LKind = records::LibraryError::Kind;

namespace {

constexpr std::string_view kNotFound = "The capture could not be found.";
constexpr std::string_view kLibraryTarget = "vexo_lib::core::library";

using Lock = std::unique_lock<std::mutex>;

Result<OpenLibrary*, std::string> guard(AppState& state) {
    auto lib = core::borrow_available_library(state.library);
    if (!lib.ok()) return err(lib.error().message());
    return lib.value();
}

std::string text(const LibraryError& e) { return e.message(); }

struct ItemFile {
    core::AssetKind kind;
    fs::path path;
};
struct Refusal {
    std::string message;
};

// The guard, the item (either view) and its checked file, under the library lock held by the caller.
Result<ItemFile, Refusal> item_file(AppState& state, const Uuid& id) {
    auto lib = guard(state);
    if (!lib.ok()) return err(Refusal{lib.error()});
    const CaptureAsset* item = lib.value()->find(id);
    if (!item) return err(Refusal{std::string(kNotFound)});
    auto path = core::open_asset_file(*lib.value(), *item);
    if (!path.ok()) return err(Refusal{path.error().message()});
    return ItemFile{item->kind, std::move(path).value()};
}

// The store whose asset_lock the workers that replace or delete item files hold before the
// library lock. Made on first use where the program has not made it yet (in-process callers).
protocol::ProtocolStore& protocol_store(const fw::App& app) {
    if (auto* store = app.state<protocol::ProtocolStore>()) return *store;
    (void)app.manage<protocol::ProtocolStore>();
    return *app.state<protocol::ProtocolStore>();
}

Result<Uuid, std::string> parse_id(std::string_view id) { return records::parse_uuid_text(id); }

// The "id" argument parsed as an item id.
Result<Uuid, std::string> id_arg(commands::Call& call) {
    std::string text = TRY(call.string_arg("id"));
    return parse_id(text);
}

Result<std::vector<std::string>, std::string> ids_arg(commands::Call& call) {
    return call.arg<std::vector<std::string>>("ids", [](const json::Reader& r, const json::Node& n) { return r.strings(n); });
}

// --- trash, restore, favourites ----------------------------------------------------------------

void single_change(commands::Call& call, bool trash) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        Result<void, LibraryError> changed = trash ? core::move_asset_to_trash(*lib.value(), id.value())
                                                   : Result<void, LibraryError>{};
        if (!trash) {
            OpenLibrary& library = *lib.value();
            CaptureAsset* item = library.find(id.value());
            if (!item) {
                changed = err(LibraryError::of(LKind::AssetNotFound));
            } else {
                CaptureAsset kept = *item;
                item->trashed_at.reset();
                changed = core::write_library_index(library, library.items);
                if (!changed.ok()) *library.find(id.value()) = std::move(kept);
            }
        }
        if (!changed.ok()) return call.reject(text(changed.error()));
    }
    events::emit_library_changed(call.app());
    if (call.label() != "toast") {
        if (trash) events::emit_notice(call.app(), "Moved to Trash", "trash");
        else events::emit_notice(call.app(), "Restored to Library", "arrow.uturn.backward");
    }
    call.resolve_null();
}

void move_to_trash(commands::Call& call) { single_change(call, true); }
void restore_asset(commands::Call& call) { single_change(call, false); }

// One write for the whole batch, none when no record changes.
template <class F>
void batch_change(commands::Call& call, std::vector<std::string> texts, F&& change) {
    auto ids = parse_asset_ids(texts);
    if (!ids.ok()) return call.reject(ids.error());
    AppState& state = app_state(call.app());
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        OpenLibrary& library = *lib.value();
        auto set = core::collect_asset_id_set(library.items, ids.value());
        if (!set.ok()) return call.reject(text(set.error()));
        if (!set.value().empty()) {
            std::vector<CaptureAsset> copy = library.items;
            for (CaptureAsset& a : copy)
                if (set.value().contains(a.id)) change(a);
            if (copy != library.items) {
                auto written = core::write_library_index(library, copy);
                if (!written.ok()) return call.reject(text(written.error()));
                library.items = std::move(copy);
            }
        }
    }
    events::emit_library_changed(call.app());
    call.resolve_null();
}

void batch_move_to_trash(commands::Call& call) {
    auto texts = ids_arg(call);
    if (!texts.ok()) return call.reject(texts.error());
    double now = core::now_millis();
    batch_change(call, std::move(texts).value(), [&](CaptureAsset& a) {
        a.trashed_at = now;
        if (a.kind == core::AssetKind::Image) a.ocr_revision = records::random_uuid();
    });
}

void batch_restore(commands::Call& call) {
    auto texts = ids_arg(call);
    if (!texts.ok()) return call.reject(texts.error());
    batch_change(call, std::move(texts).value(), [](CaptureAsset& a) { a.trashed_at.reset(); });
}

void batch_set_favorite(commands::Call& call) {
    auto texts = ids_arg(call);
    if (!texts.ok()) return call.reject(texts.error());
    auto favorite = call.bool_arg("favorite");
    if (!favorite.ok()) return call.reject(favorite.error());
    bool value = favorite.value();
    batch_change(call, std::move(texts).value(), [&](CaptureAsset& a) { a.is_favorite = value; });
}

void remove_missing_asset(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    Result<void, LibraryError> removed{};
    {
        protocol::ProtocolStore& store = protocol_store(call.app());
        Lock files(store.asset_lock);
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        auto file = core::asset_file_state(*lib.value(), id.value());
        if (!file.ok()) return call.reject(text(file.error()));
        if (file.value() != core::AssetFileState::missing) return call.reject(text(LibraryError::of(LKind::AssetFileStillPresent)));
        removed = core::remove_asset_records(*lib.value(), id.value());
        lock.unlock();
        protocol::forget_thumbnails_held(store, std::span(&id.value(), 1));
    }
    if (removed.ok() || removed.error().kind == LKind::CleanupFailed) events::emit_library_changed(call.app());
    if (!removed.ok()) return call.reject(text(removed.error()));
    call.resolve_null();
}

// --- one item's tags -------------------------------------------------------------------------

std::vector<std::string> normalized_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const std::string& t : tags) {
        std::string_view trimmed = core::trim_white_space(t);
        if (trimmed.empty()) continue;
        if (std::any_of(out.begin(), out.end(), [&](const std::string& k) { return core::same_tag(k, trimmed); })) continue;
        out.emplace_back(trimmed);
    }
    return out;
}

void edit_asset_tag(commands::Call& call) {
    auto id_text = call.string_arg("id");
    if (!id_text.ok()) return call.reject(id_text.error());
    auto edit = call.arg<records::AssetTagEdit>("edit", records::deserialize_asset_tag_edit);
    if (!edit.ok()) return call.reject(edit.error());
    auto id = parse_id(id_text.value());
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    std::vector<std::string> result;
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        OpenLibrary& library = *lib.value();
        CaptureAsset* item = library.find(id.value());
        if (!item) return call.reject(text(LibraryError::of(LKind::AssetNotFound)));
        std::vector<std::string> tags = item->tags;
        if (auto* add = std::get_if<records::TagAdd>(&edit.value())) {
            tags.push_back(add->tag);
        } else if (auto* remove = std::get_if<records::TagRemove>(&edit.value())) {
            std::erase(tags, remove->tag);
        } else {
            const auto& rename = std::get<records::TagRename>(edit.value());
            std::string to(core::trim_white_space(rename.to));
            if (to.empty()) return call.reject("Enter a tag name.");
            auto found = std::find(tags.begin(), tags.end(), rename.from);
            if (found == tags.end()) return call.reject("This tag has changed.");
            for (auto it = tags.begin(); it != tags.end(); ++it)
                if (it != found && core::same_tag(*it, to)) return call.reject("This tag already exists.");
            *found = to;
        }
        result = normalized_tags(tags);
        if (result != item->tags) {
            CaptureAsset kept = *item;
            item->tags = result;
            auto written = core::write_library_index(library, library.items);
            if (!written.ok()) {
                *library.find(id.value()) = std::move(kept);
                return call.reject(text(written.error()));
            }
        }
    }
    events::emit_library_changed(call.app());
    call.resolve_json(records::serialize_string_list(result));
}

// --- queries -------------------------------------------------------------------------------

void get_asset(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    Lock lock(state.library_mutex);
    auto lib = guard(state);
    if (!lib.ok()) return call.reject(lib.error());
    const CaptureAsset* item = lib.value()->find(id.value());
    if (!item) return call.reject(std::string(kNotFound));
    auto dto = records::asset_dto_from_capture_asset(*item);
    lock.unlock();
    call.resolve_json(records::serialize_asset_dto(dto));
}

void get_asset_availability(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    std::string status;
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) {
            status = "libraryUnavailable";
        } else {
            auto file = core::asset_file_state(*lib.value(), id.value());
            if (!file.ok()) return call.reject(text(file.error()));
            status = core::file_state_name(file.value());
        }
    }
    call.resolve_json("{\"status\":\"" + status + "\"}");
}

void get_library_status(commands::Call& call) {
    AppState& state = app_state(call.app());
    records::LibraryStatus status;
    {
        Lock lock(state.library_mutex);
        status = core::describe_library_location(state.library);
    }
    call.resolve_json(records::serialize_library_status(status));
}

// --- listing and tag edits (blocking) ------------------------------------------------------------

void list_assets(commands::Call& call) {
    auto query = call.string_arg("query");
    if (!query.ok()) return call.reject(query.error());
    auto trash = call.bool_arg("showingTrash");
    if (!trash.ok()) return call.reject(trash.error());
    auto list = list_assets_task(app_state(call.app()), query.value(), trash.value());
    if (!list.ok()) return call.reject(list.error());
    call.resolve_json(records::serialize_asset_dto_list(list.value()));
}

void edit_asset_tags(commands::Call& call) {
    auto texts = ids_arg(call);
    if (!texts.ok()) return call.reject(texts.error());
    auto tag = call.string_arg("tag");
    if (!tag.ok()) return call.reject(tag.error());
    auto action = call.arg<records::TagEditAction>("action", records::deserialize_tag_edit_action);
    if (!action.ok()) return call.reject(action.error());
    auto trash = call.bool_arg("showingTrash");
    if (!trash.ok()) return call.reject(trash.error());
    auto ids = parse_asset_ids(texts.value());
    if (!ids.ok()) return call.reject(ids.error());
    AppState& state = app_state(call.app());
    std::vector<core::AssetTags> entries;
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        auto edited = core::apply_tag_edit(*lib.value(), ids.value(), tag.value(), action.value(), trash.value());
        if (!edited.ok()) {
            if (edited.error().kind == LKind::TagNotFound) return call.reject("This tag no longer exists.");
            return call.reject(text(edited.error()));
        }
        entries = std::move(edited).value();
    }
    if (!entries.empty()) events::emit_library_changed(call.app());
    call.resolve_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& e : entries) {
            w.begin_object().key("id").string(e.id.to_string()).key("tags").begin_array();
            for (const auto& t : e.tags) w.string(t);
            w.end_array().end_object();
        }
        w.end_array();
    });
}

void answer_worker(commands::Call& call, Result<void, std::string> result) {
    if (!result.ok()) return call.reject(result.error());
    call.resolve_null();
}

void empty_trash(commands::Call& call) { answer_worker(call, empty_trash_worker(call.app())); }

void permanently_delete(commands::Call& call) {
    auto id = call.string_arg("id");
    if (!id.ok()) return call.reject(id.error());
    answer_worker(call, permanently_delete_worker(call.app(), id.value()));
}

void batch_permanently_delete(commands::Call& call) {
    auto texts = ids_arg(call);
    if (!texts.ok()) return call.reject(texts.error());
    answer_worker(call, batch_delete_worker(call.app(), texts.value()));
}

void rename_asset(commands::Call& call) {
    auto id = call.string_arg("id");
    if (!id.ok()) return call.reject(id.error());
    auto title = call.string_arg("title");
    if (!title.ok()) return call.reject(title.error());
    answer_worker(call, rename_capture_file(call.app(), id.value(), title.value()));
}

// --- restoring a missing file ------------------------------------------------------------------

void restore_missing_asset(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    CaptureAsset item;
    std::string extension;
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        const CaptureAsset* found = lib.value()->find(id.value());
        if (!found) return call.reject(std::string(kNotFound));
        item = records::clone_capture_asset(*found);
        auto file = core::asset_file_state(*lib.value(), id.value());
        if (!file.ok()) return call.reject(text(file.error()));
        if (file.value() != core::AssetFileState::missing) return call.reject("The capture file is not missing.");
        auto ext = core::check_asset_file_extension(item);
        if (!ext.ok()) return call.reject(text(ext.error()));
        extension = ext.value();
    }
    std::string filter = item.kind == core::AssetKind::Image ? "PNG image"
                         : item.kind == core::AssetKind::Gif ? "GIF image"
                         : extension == "mov"                ? "MOV video"
                                                             : "MP4 video";
    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::open_file;
    options.filters.push_back(fw::FileFilter{filter, {"*." + extension}});
    auto picked = fw::pick_paths(call.app(), std::move(options));
    if (!picked.ok()) return call.reject("Could not open the file picker: " + picked.error());
    if (!picked.value() || picked.value()->empty()) return call.resolve_json("false");
    fs::path path = media_import::local_path(picked.value()->front()).value_or(fs::path());
    if (path.empty()) return call.resolve_json("false");

    auto replacement = core::inspect_replacement_file(path, item);
    if (!replacement.ok()) return call.reject(text(replacement.error()));
    if (auto valid = validate_restored_file(item, path); !valid.ok()) return call.reject(valid.error());
    {
        protocol::ProtocolStore& store = protocol_store(call.app());
        Lock files(store.asset_lock);
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        auto restored = core::restore_asset_file(*lib.value(), id.value(), path, replacement.value());
        if (!restored.ok()) return call.reject(text(restored.error()));
        lock.unlock();
        protocol::forget_thumbnails_held(store, std::span(&id.value(), 1));
    }
    events::emit_asset_content_changed(call.app(), id.value());
    events::emit_library_changed(call.app());
    call.resolve_json("true");
}

// --- import --------------------------------------------------------------------------------------

void import_media(commands::Call& call) {
    auto paths = call.optional_arg<std::vector<std::string>>(
        "paths", [](const json::Reader& r, const json::Node& n) { return r.strings(n); });
    if (!paths.ok()) return call.reject(paths.error());
    if (call.label() != "library") return call.reject("This command is unavailable from this window.");
    std::vector<std::string> chosen;
    if (paths.value()) {
        chosen = std::move(*paths.value());
    } else {
        auto picked = media_import::pick_import_files(call.app());
        if (!picked.ok()) return call.reject(picked.error());
        chosen = std::move(picked).value();
    }
    if (chosen.size() > 32) return call.reject("Import at most 32 files at a time");
    media_import::LibraryIdentity identity;
    {
        AppState& state = app_state(call.app());
        Lock lock(state.library_mutex);
        identity = {state.library.library_id, state.library.generation, state.library.root};
    }
    auto result = media_import::import_media_task(call.app(), chosen, identity);
    call.resolve_with([&](json::Writer& w) {
        w.begin_object().key("ids").begin_array();
        for (const auto& id : result.ids) w.string(id);
        w.end_array().key("failed").u64(result.failed).end_object();
    });
}

// --- inline commands -------------------------------------------------------------------------------

void set_favorite(commands::Call& call) {
    auto id_text = call.string_arg("id");
    if (!id_text.ok()) return call.reject(id_text.error());
    auto favorite = call.bool_arg("favorite");
    if (!favorite.ok()) return call.reject(favorite.error());
    auto id = parse_id(id_text.value());
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        // Written even when the flag already has this value.
        auto changed = core::set_asset_favorite(*lib.value(), favorite.value(), id.value());
        if (!changed.ok()) return call.reject(text(changed.error()));
    }
    events::emit_library_changed(call.app());
    call.resolve_null();
}

void retry_library(commands::Call& call) {
    AppState& state = app_state(call.app());
    records::LibraryStatus status;
    {
        Lock lock(state.library_mutex);
        auto reopened = core::reconnect_library(state.library);
        if (!reopened.ok()) return call.reject(reopened.error().message());
        status = core::describe_library_location(state.library);
    }
    // Emptied also when the library had been ready all along: thumbnails may be of another folder.
    protocol::clear_thumbnail_cache(protocol_store(call.app()));
    events::emit_library_changed(call.app());
    call.resolve_json(records::serialize_library_status(status));
}

void copy_asset(commands::Call& call) {
    auto id = call.string_arg("id");
    if (!id.ok()) return call.reject(id.error());
    answer_worker(call, copy_asset_to_clipboard(call.app(), call.label(), id.value()));
}

void copy_asset_file(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    {
        // Held across the clipboard copy so the file cannot go away under it.
        Lock lock(state.library_mutex);
        auto path = item_file(state, id.value());
        if (!path.ok()) return call.reject(path.error().message);
        auto copied = platform::copy_file_to_clipboard(call.app(), path.value().path);
        if (!copied.ok()) return call.reject(copied.error());
    }
    events::emit_notice(call.app(), "Copied to Clipboard", "checkmark.circle.fill");
    call.resolve_null();
}

// --- reveal ----------------------------------------------------------------------------------------

void reveal_asset(commands::Call& call) {
    auto id = id_arg(call);
    if (!id.ok()) return call.reject(id.error());
    AppState& state = app_state(call.app());
    fs::path path;
    {
        Lock lock(state.library_mutex);
        auto file = item_file(state, id.value());
        if (!file.ok()) return call.reject(file.error().message);
        path = std::move(file).value().path;
    }
    platform::reveal_path_in_file_manager(path.string());
    call.resolve_null();
}

void reveal_library(commands::Call& call) {
    AppState& state = app_state(call.app());
    fs::path root;
    {
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return call.reject(lib.error());
        root = lib.value()->root();
    }
    platform::reveal_path_in_file_manager(root.string());
    call.resolve_null();
}

// --- clipboard import ------------------------------------------------------------------------------

void paste_clipboard_image(commands::Call& call) {
    if (call.label() != "library") return call.reject("This command is unavailable from this window.");
    media_import::LibraryIdentity identity;
    AppState& state = app_state(call.app());
    {
        Lock lock(state.library_mutex);
        identity = {state.library.library_id, state.library.generation, state.library.root};
    }
    Result<CaptureAsset, std::string> added = err(std::string("Clipboard image import stopped unexpectedly."));
    try {
        const fw::App& app = call.app();
        added = media_import::paste_clipboard_image_task(app, identity,
                                                         [&] { return platform::read_clipboard_image(app); });
    } catch (...) {
        log::error(kLibraryTarget, "the clipboard image import stopped unexpectedly");
    }
    if (!added.ok()) return call.reject(added.error());
    records::AssetDto dto = records::asset_dto_from_capture_asset(added.value());
    {
        Lock lock(state.library_mutex);
        if (auto lib = guard(state); lib.ok()) dto.file_size = core::asset_file_size(*lib.value(), added.value());
    }
    call.resolve_json(records::serialize_asset_dto(dto));
}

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

// --- delete workers ----------------------------------------------------------------------------

// Removes the items `pick` selects with one index write, then their files.
Result<void, std::string> remove_items(const fw::App& app, const std::function<Result<std::set<Uuid>, std::string>(OpenLibrary&)>& pick,
                                       std::string_view notice_title, std::string_view notice_symbol) {
    AppState& state = app_state(app);
    Result<void, std::string> result{};
    bool changed = false;
    {
        protocol::ProtocolStore& store = protocol_store(app);
        Lock files(store.asset_lock);
        Lock lock(state.library_mutex);
        auto lib = guard(state);
        if (!lib.ok()) return err(lib.error());
        OpenLibrary& library = *lib.value();
        auto set = pick(library);
        if (!set.ok()) return err(set.error());
        if (!set.value().empty()) {
            std::vector<CaptureAsset> kept, removed;
            for (const CaptureAsset& a : library.items) (set.value().contains(a.id) ? removed : kept).push_back(a);
            auto written = core::write_library_index(library, kept);
            if (!written.ok()) return err(text(written.error()));
            library.items = std::move(kept);
            std::uint64_t failed = 0;
            for (const CaptureAsset& a : removed) failed += core::remove_asset_files(library, a);
            if (failed > 0) result = err(text(LibraryError::cleanup_failed(failed)));
            lock.unlock();
            std::vector<Uuid> gone;
            for (const CaptureAsset& a : removed) gone.push_back(a.id);
            protocol::forget_thumbnails_held(store, gone);
        }
        changed = true;
    }
    if (changed) events::emit_library_changed(app);
    if (result.ok() && !notice_title.empty()) events::emit_notice(app, notice_title, notice_symbol);
    return result;
}

// --- rename ----------------------------------------------------------------------------------

bool reserved_device_name(std::string_view stem) {
    std::string head(stem.substr(0, stem.find('.')));
    for (char& c : head) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (std::string_view n : {"CON", "PRN", "AUX", "NUL"})
        if (head == n) return true;
    for (std::string_view p : {"COM", "LPT"}) {
        if (head.size() < 4 || head.compare(0, 3, p) != 0) continue;
        std::string_view rest = std::string_view(head).substr(3);
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
        if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
    }
    return false;
}

bool valid_stem(std::string_view stem) {
    if (stem.empty() || reserved_device_name(stem) || stem.back() == ' ' || stem.back() == '.') return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        auto c = static_cast<unsigned char>(stem[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < stem.size() && static_cast<unsigned char>(stem[i + 1]) <= 0x9F) return false;
        if (std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

Result<std::string, LibraryError> new_file_name(const CaptureAsset& item, std::string_view title) {
    auto dot = item.filename.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == item.filename.size())
        return err(LibraryError::of(LKind::InvalidFilename));
    std::string extension = item.filename.substr(dot + 1);
    if (title.empty()) {
        if (item.title) return core::asset_file_name(item.id, extension, item.created_at);
        return item.filename;
    }
    std::string stem(title);
    std::string ending = "." + extension;
    if (stem.size() >= ending.size() && ascii_lower(stem.substr(stem.size() - ending.size())) == ascii_lower(ending))
        stem.resize(stem.size() - ending.size());
    std::string name = stem + ending;
    if (!valid_stem(stem) || !core::is_plain_file_name(name) || name.size() > 255)
        return err(LibraryError::of(LKind::InvalidFilename));
    return name;
}

Result<void, LibraryError> rename_in_library(OpenLibrary& library, const Uuid& id, std::string_view title) {
    TRY(core::verify_library_layout(library));
    CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(LKind::AssetNotFound));
    std::string name = TRY(new_file_name(*item, title));
    std::vector<CaptureAsset> copy = library.items;
    for (CaptureAsset& a : copy)
        if (a.id == id) {
            a.title = title.empty() ? std::nullopt : std::optional<std::string>(title);
            a.filename = name;
        }
    if (name == item->filename) {
        TRY(core::write_library_index(library, copy));
        library.items = std::move(copy);
        return {};
    }
    fs::path old_path = TRY(core::open_asset_file(library, *item));
    std::string lowered = core::lower_case(name);
    for (const CaptureAsset& a : library.items)
        if (a.id != id && core::lower_case(a.filename) == lowered) return err(LibraryError::of(LKind::FilenameInUse));
    if (DIR* dir = ::opendir(library.assets.c_str())) {
        bool clash = false;
        while (dirent* e = ::readdir(dir)) {
            std::string_view entry = e->d_name;
            if (entry == item->filename || entry == "." || entry == "..") continue;
            if (core::lower_case(entry) == lowered) clash = true;
        }
        ::closedir(dir);
        if (clash) return err(LibraryError::of(LKind::FilenameInUse));
    } else {
        return err(LibraryError::io_error(records::IoError::from_errno(errno)));
    }
    fs::path new_path = library.assets / name;
    bool case_only = core::lower_case(item->filename) == lowered;
    // Link, index write, unlink: a crash never leaves the item naming a file that is gone. Only a
    // file system that ignores case (the link finds the old file under the new name) gets a plain
    // rename, undone if the index cannot be written.
    auto linked = core::rename_asset_file(old_path, new_path);
    if (!linked.ok() && case_only && linked.error().kind == LKind::FilenameInUse) {
        if (::rename(old_path.c_str(), new_path.c_str()) != 0)
            return err(LibraryError::io_error(records::IoError::from_errno(errno)));
        if (auto written = core::write_library_index(library, copy); !written.ok()) {
            if (::rename(new_path.c_str(), old_path.c_str()) != 0)
                log::warn(kLibraryTarget, "Could not restore file-name casing after a failed index write: {}",
                          records::IoError::from_errno(errno).message);
            return written;
        }
        library.items = std::move(copy);
        return {};
    }
    TRY(std::move(linked));
    if (auto written = core::write_library_index(library, copy); !written.ok()) {
        if (::unlink(new_path.c_str()) != 0)
            log::warn(kLibraryTarget, "Could not remove an uncommitted renamed file: {}",
                      records::IoError::from_errno(errno).message);
        return written;
    }
    library.items = std::move(copy);
    if (::unlink(old_path.c_str()) != 0) return err(LibraryError::cleanup_failed(1));
    if (!core::sync_file(library.assets).ok()) return err(LibraryError::of(LKind::CommittedRenameSyncFailed));
    return {};
}

// --- checks of a picked replacement ----------------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const fs::path& path, bool& readable, bool& is_format,
                                                                bool gif) {
    readable = false, is_format = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char head[32] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) return std::nullopt;
    readable = true;
    static constexpr unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    bool png = n >= 8 && std::equal(kPng, kPng + 8, head);
    bool gif_sig = n >= 6 && (std::string_view(reinterpret_cast<char*>(head), 6) == "GIF87a" ||
                              std::string_view(reinterpret_cast<char*>(head), 6) == "GIF89a");
    bool jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    bool known = png || gif_sig || jpeg;
    // Content that matches no known format falls back to the file name's extension.
    std::string ext = ascii_lower(path.extension().string());
    is_format = gif ? (gif_sig || (!known && ext == ".gif")) : (png || (!known && ext == ".png"));
    if (!is_format) return std::nullopt;
    if (!gif && png && n >= 24 && std::string_view(reinterpret_cast<char*>(head + 12), 4) == "IHDR") {
        auto be = [&](int o) { return std::uint32_t(head[o]) << 24 | std::uint32_t(head[o + 1]) << 16 | std::uint32_t(head[o + 2]) << 8 | head[o + 3]; };
        return std::pair{be(16), be(20)};
    }
    if (gif && gif_sig && n >= 10) return std::pair{std::uint32_t(head[6] | head[7] << 8), std::uint32_t(head[8] | head[9] << 8)};
    return std::nullopt;
}

}  // namespace

std::span<const commands::Command> table() { return kTable; }

Result<std::vector<records::AssetDto>, std::string> list_assets_task(AppState& state, std::string_view query,
                                                                     bool showing_trash) {
    std::vector<records::AssetDto> out;
    Lock lock(state.library_mutex);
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

Result<void, std::string> empty_trash_worker(const fw::App& app) {
    return remove_items(
        app,
        [](OpenLibrary& library) -> Result<std::set<Uuid>, std::string> {
            std::set<Uuid> set;
            for (const CaptureAsset& a : library.items)
                if (a.trashed_at) set.insert(a.id);
            return set;
        },
        "Trash Emptied", "trash.slash");
}

Result<void, std::string> permanently_delete_worker(const fw::App& app, std::string_view id_text) {
    Uuid id = TRY(parse_id(id_text));
    std::vector<Uuid> ids{id};
    return remove_items(
        app,
        [&](OpenLibrary& library) -> Result<std::set<Uuid>, std::string> {
            auto set = core::collect_asset_id_set(library.items, ids);
            if (!set.ok()) return err(text(set.error()));
            return std::move(set).value();
        },
        "Deleted Permanently", "trash.fill");
}

Result<void, std::string> batch_delete_worker(const fw::App& app, std::span<const std::string> texts) {
    std::vector<Uuid> ids = TRY(parse_asset_ids(texts));
    return remove_items(
        app,
        [&](OpenLibrary& library) -> Result<std::set<Uuid>, std::string> {
            auto set = core::collect_asset_id_set(library.items, ids);
            if (!set.ok()) return err(text(set.error()));
            return std::move(set).value();
        },
        {}, {});
}

Result<void, std::string> rename_capture_file(const fw::App& app, std::string_view id_text, std::string_view title) {
    Uuid id = TRY(parse_id(id_text));
    std::string trimmed(core::trim_white_space(title));
    AppState& state = app_state(app);
    Result<void, LibraryError> outcome{};
    {
        Lock files(protocol_store(app).asset_lock);
        Lock lock(state.library_mutex);
        {
            Lock gif(state.gif_mutex);
            auto it = state.gif_converting.find(id);
            if (it != state.gif_converting.end() && it->second)
                return err(std::string("Wait for GIF conversion to finish before renaming."));
        }
        auto lib = guard(state);
        if (!lib.ok()) return err(lib.error());
        outcome = rename_in_library(*lib.value(), id, trimmed);
    }
    if (outcome.ok() || outcome.error().kind == LKind::CommittedRenameSyncFailed ||
        outcome.error().kind == LKind::CleanupFailed)
        events::emit_library_changed(app);
    if (outcome.ok()) return {};
    switch (outcome.error().kind) {
        case LKind::InvalidFilename: return err(std::string("Use a valid file name."));
        case LKind::FilenameInUse: return err(std::string("A file with that name already exists."));
        case LKind::CleanupFailed: return err(std::string("Renamed; the old file could not be removed."));
        case LKind::CommittedRenameSyncFailed: return err(std::string("Renamed; disk synchronization failed."));
        default: return err(std::string("Couldn't rename this capture."));
    }
}

Result<void, std::string> copy_asset_to_clipboard(const fw::App& app, std::string_view label, std::string_view id_text) {
    Uuid id = TRY(parse_id(id_text));
    AppState& state = app_state(app);
    {
        // Held across the clipboard copy so the file cannot go away under it.
        Lock lock(state.library_mutex);
        auto file = item_file(state, id);
        if (!file.ok()) return err(std::move(file.error().message));
        if (file.value().kind == core::AssetKind::Image) {
            auto bytes = core::read_regular_file(file.value().path);
            if (!bytes.ok()) return err(bytes.error().message);
            TRY(platform::copy_image_to_clipboard(app, std::move(bytes).value()));
        } else {
            TRY(platform::copy_file_to_clipboard(app, file.value().path));
        }
    }
    if (label != "toast") events::emit_notice(app, "Copied to Clipboard", "checkmark.circle.fill");
    return {};
}

Result<void, std::string> validate_restored_file(const CaptureAsset& item, const fs::path& path) {
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    std::optional<double> duration;
    if (item.kind == core::AssetKind::Video) {
        auto info = media::probe_media_info(path);
        if (!info || info->width == 0 || info->height == 0) return err(std::string("The selected media file is invalid."));
        size = std::pair<std::int64_t, std::int64_t>{std::int64_t(info->width), std::int64_t(info->height)};
        duration = info->duration_seconds;
    } else {
        bool gif = item.kind == core::AssetKind::Gif;
        std::string name = gif ? "GIF" : "PNG";
        bool readable = false, is_format = false;
        auto dims = png_size(path, readable, is_format, gif);
        if (!readable) return err("The selected " + name + " could not be read.");
        if (!is_format) return err("The selected file is not a " + name + " image.");
        if (!dims) return err("The selected " + name + " is invalid.");
        size = std::pair<std::int64_t, std::int64_t>{dims->first, dims->second};
        if (gif) duration = item.duration;
    }
    const std::string mismatch = "The selected file does not match this library item.";
    if (item.pixel_width > 0 && size->first != item.pixel_width) return err(mismatch);
    if (item.pixel_height > 0 && size->second != item.pixel_height) return err(mismatch);
    if (item.duration && (!duration || std::fabs(*duration - *item.duration) > 0.25)) return err(mismatch);
    return {};
}

}  // namespace vexo::library_commands
