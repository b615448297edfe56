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
// Resolves with null once a worker succeeded; its error otherwise.
Result<void, std::string> answer_worker(commands::Call& call, Result<void, std::string> result);

// One write for the whole batch, none when no record changes.
template <class F>
Result<void, std::string> batch_change(commands::Call& call, std::vector<std::string> texts, F&& change) {
    const auto ids = TRY(parse_asset_ids(texts));
    LibraryState& state = library_state(call.app());
    {
        Lock lock(state.mutex);
        OpenLibrary& library = *TRY(guard(state));
        const auto set = TRY(core::collect_asset_id_set(library.items, ids).map_error(text));
        if (!set.empty()) {
            std::vector<CaptureAsset> copy = library.items;
            for (CaptureAsset& a : copy)
                if (set.contains(a.id)) change(a);
            if (copy != library.items) {
                TRY(core::write_library_index(library, copy).map_error(text));
                library.items = std::move(copy);
            }
        }
    }
    events::emit_library_changed(call.app());
    call.resolve_null();
    return {};
}

// --- library_item_edits.cpp: favourites, tags, rename
Result<void, std::string> set_favorite(commands::Call& call);
Result<void, std::string> batch_set_favorite(commands::Call& call);
Result<void, std::string> edit_asset_tag(commands::Call& call);
Result<void, std::string> edit_asset_tags(commands::Call& call);
Result<void, std::string> rename_asset(commands::Call& call);

// --- library_trash_commands.cpp: trash, restore, permanent deletion
Result<void, std::string> move_to_trash(commands::Call& call);
Result<void, std::string> restore_asset(commands::Call& call);
Result<void, std::string> batch_move_to_trash(commands::Call& call);
Result<void, std::string> batch_restore(commands::Call& call);
Result<void, std::string> remove_missing_asset(commands::Call& call);
Result<void, std::string> empty_trash(commands::Call& call);
Result<void, std::string> permanently_delete(commands::Call& call);
Result<void, std::string> batch_permanently_delete(commands::Call& call);

// --- library_file_commands.cpp: the clipboard, the file manager, a missing file, imports
Result<void, std::string> copy_asset(commands::Call& call);
Result<void, std::string> copy_asset_file(commands::Call& call);
Result<void, std::string> reveal_asset(commands::Call& call);
Result<void, std::string> reveal_library(commands::Call& call);
Result<void, std::string> restore_missing_asset(commands::Call& call);
Result<void, std::string> import_media(commands::Call& call);
Result<void, std::string> paste_clipboard_image(commands::Call& call);

}  // namespace vexo::library_commands::detail
