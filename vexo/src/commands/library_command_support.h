// What the library command files share: the availability guard, an item's checked file, the
// argument readers and the batch change that writes the index once; and the command bodies that
// the one registration table in library_commands.cpp lists, by file. Internal to those files.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexo/src/page/events.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/commands/library_commands.h"
#include "vexo/src/library/item_clipboard.h"
#include "vexo/src/library/library.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/library/library_state.h"

namespace vexo::library_commands::detail {

namespace fs = std::filesystem;
using core::CaptureAsset;
using core::LibraryError;
using core::OpenLibrary;
using core::Uuid;
using LKind = records::LibraryError::Kind;
using Lock = std::unique_lock<std::mutex>;

inline constexpr std::string_view kNotFound = core::kItemNotFound;
inline constexpr std::string_view kLibraryTarget = "vexo_lib::core::library";

Result<OpenLibrary*, std::string> guard(LibraryState& state);
std::string text(const LibraryError& e);

using core::ItemFile;
struct Refusal {
    std::string message;
};

// The guard, the item (either view) and its checked file, under the library lock held by the caller.
Result<ItemFile, Refusal> item_file(LibraryState& state, const Uuid& id);

// The store whose asset_lock the workers that replace or delete item files hold before the
// library lock. Made on first use where the program has not made it yet (in-process callers).
protocol::ProtocolStore& protocol_store(const fw::App& app);

Result<Uuid, std::string> parse_id(std::string_view id);
// The "id" argument parsed as an item id.
Result<Uuid, std::string> id_arg(commands::Call& call);
Result<std::vector<std::string>, std::string> ids_arg(commands::Call& call);
void answer_worker(commands::Call& call, Result<void, std::string> result);

// One write for the whole batch, none when no record changes.
template <class F>
void batch_change(commands::Call& call, std::vector<std::string> texts, F&& change) {
    auto ids = parse_asset_ids(texts);
    if (!ids.ok()) return call.reject(ids.error());
    LibraryState& state = library_state(call.app());
    {
        Lock lock(state.mutex);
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

// --- library_item_edits.cpp: favourites, tags, rename
void set_favorite(commands::Call& call);
void batch_set_favorite(commands::Call& call);
void edit_asset_tag(commands::Call& call);
void edit_asset_tags(commands::Call& call);
void rename_asset(commands::Call& call);

// --- library_trash_commands.cpp: trash, restore, permanent deletion
void move_to_trash(commands::Call& call);
void restore_asset(commands::Call& call);
void batch_move_to_trash(commands::Call& call);
void batch_restore(commands::Call& call);
void remove_missing_asset(commands::Call& call);
void empty_trash(commands::Call& call);
void permanently_delete(commands::Call& call);
void batch_permanently_delete(commands::Call& call);

// --- library_file_commands.cpp: the clipboard, the file manager, a missing file, imports
void copy_asset(commands::Call& call);
void copy_asset_file(commands::Call& call);
void reveal_asset(commands::Call& call);
void reveal_library(commands::Call& call);
void restore_missing_asset(commands::Call& call);
void import_media(commands::Call& call);
void paste_clipboard_image(commands::Call& call);

}  // namespace vexo::library_commands::detail
