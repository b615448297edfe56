// The library window's trash: moving items to it and back, removing an item whose file is gone,
// and deleting items for good with every file they own.
#include <functional>

#include "vexo/src/page/events.h"
#include "vexo/src/commands/library_command_support.h"

namespace vexo::library_commands {
namespace detail {

// Shared body of move_to_trash and restore_asset, with trash choosing the direction. Every failure
// leaves through TRY before an event is sent, so listeners hear only of a change that went
// through. The events and the answer come after the block has released state.mutex.
Result<void, std::string> single_change(commands::Call& call, bool trash) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    {
        Lock lock(state.mutex);
        OpenLibrary& library = *TRY(guard(state));
        if (trash) TRY(core::move_asset_to_trash(library, id).map_error(text));
        else TRY(core::change_record(library, id, [](CaptureAsset& a) { a.trashed_at.reset(); }).map_error(text));
    }
    events::emit_library_changed(call.app());
    // A call from the window labelled "toast" changes the library in the same way but raises no
    // notice.
    if (call.label() != "toast") {
        if (trash) events::emit_notice(call.app(), "Moved to Trash", "trash");
        else events::emit_notice(call.app(), "Restored to Library", "arrow.uturn.backward");
    }
    call.resolve_null();
    return {};
}

Result<void, std::string> move_to_trash(commands::Call& call) { return single_change(call, true); }
Result<void, std::string> restore_asset(commands::Call& call) { return single_change(call, false); }

Result<void, std::string> batch_move_to_trash(commands::Call& call) {
    std::vector<std::string> texts = TRY(ids_arg(call));
    // Read once before the batch, so items trashed together carry the same trashed_at.
    double now = core::now_millis();
    return batch_change(call, std::move(texts), [&](CaptureAsset& a) {
        a.trashed_at = now;
        // An image also gets a fresh random ocr_revision, so a value read before the batch no
        // longer matches the record. batch_restore clears only trashed_at and leaves the new
        // revision in place.
        if (a.kind == core::AssetKind::Image) a.ocr_revision = records::random_uuid();
    });
}

Result<void, std::string> batch_restore(commands::Call& call) {
    std::vector<std::string> texts = TRY(ids_arg(call));
    return batch_change(call, std::move(texts), [](CaptureAsset& a) { a.trashed_at.reset(); });
}

Result<void, std::string> remove_missing_asset(commands::Call& call) {
    const Uuid id = TRY(id_arg(call));
    LibraryState& state = library_state(call.app());
    // Declared outside the block so the outcome outlives it, and the event and the answer run with
    // both locks released.
    Result<void, LibraryError> removed{};
    {
        protocol::ProtocolStore& store = protocol_store(call.app());
        // asset_lock is taken before state.mutex, the same order as in remove_items. Reversing it
        // in one of the two could deadlock them against each other.
        Lock files(store.asset_lock);
        Lock lock(state.mutex);
        OpenLibrary* lib = TRY(guard(state));
        // The state is checked under the same locks as the removal. Any state but missing refuses
        // the call, so a record whose file is still there is kept.
        if (TRY(core::asset_file_state(*lib, id).map_error(text)) != core::AssetFileState::missing)
            return err(text(LibraryError::of(LKind::AssetFileStillPresent)));
        removed = core::remove_asset_records(*lib, id);
        // The library mutex is given up before the thumbnails are forgotten, while asset_lock
        // stays held until the block ends.
        lock.unlock();
        protocol::forget_thumbnails_held(store, std::span(&id, 1));
    }
    // CleanupFailed counts as a change: the event goes out, and the next line still hands the
    // error to the caller.
    if (removed.ok() || removed.error().kind == LKind::CleanupFailed) events::emit_library_changed(call.app());
    TRY(std::move(removed).map_error(text));
    call.resolve_null();
    return {};
}

Result<void, std::string> empty_trash(commands::Call& call) { return answer_worker(call, empty_trash_worker(call.app())); }

Result<void, std::string> permanently_delete(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    return answer_worker(call, permanently_delete_worker(call.app(), id));
}

Result<void, std::string> batch_permanently_delete(commands::Call& call) {
    const std::vector<std::string> texts = TRY(ids_arg(call));
    return answer_worker(call, batch_delete_worker(call.app(), texts));
}

}  // namespace detail

namespace {

using namespace detail;

// --- delete workers ----------------------------------------------------------------------------

// Removes the items `pick` selects with one index write, then their files.
Result<void, std::string> remove_items(const fw::App& app, const std::function<Result<std::set<Uuid>, std::string>(OpenLibrary&)>& pick,
                                       std::string_view notice_title, std::string_view notice_symbol) {
    LibraryState& state = library_state(app);
    Result<void, std::string> result{};
    bool changed = false;
    {
        protocol::ProtocolStore& store = protocol_store(app);
        Lock files(store.asset_lock);
        Lock lock(state.mutex);
        auto lib = guard(state);
        // The early returns in this block leave the whole function, so a failed guard, selection
        // or index write sends no event.
        if (!lib.ok()) return err(lib.error());
        OpenLibrary& library = *lib.value();
        auto set = pick(library);
        if (!set.ok()) return err(set.error());
        // An empty selection skips the index write but still reaches the event and, given a title,
        // the notice. Emptying an empty trash therefore succeeds.
        if (!set.value().empty()) {
            std::vector<CaptureAsset> kept, removed;
            for (const CaptureAsset& a : library.items) (set.value().contains(a.id) ? removed : kept).push_back(a);
            // The index is written before memory or files are touched. If the write fails,
            // library.items and the files are as they were; deleting first could leave an index
            // that lists items without files.
            auto written = core::write_library_index(library, kept);
            if (!written.ok()) return err(text(written.error()));
            library.items = std::move(kept);
            std::uint64_t failed = 0;
            // Failures are added up and do not stop the loop. Two items returning 1 and 2 end as
            // cleanup_failed(3), though both have already left the index.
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

}  // namespace

// The trash is read inside remove_items, under its locks, so the selection matches the list that
// is then split and written.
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

namespace {

// The given items, every one of which must be in the library.
auto listed_items(const std::vector<Uuid>& ids) {
    // The lambda holds ids by reference, so the vector must outlive it. Both callers keep it in a
    // local while remove_items runs.
    return [&ids](OpenLibrary& library) -> Result<std::set<Uuid>, std::string> {
        auto set = core::collect_asset_id_set(library.items, ids);
        if (!set.ok()) return err(text(set.error()));
        return std::move(set).value();
    };
}

}  // namespace

Result<void, std::string> permanently_delete_worker(const fw::App& app, std::string_view id_text) {
    const std::vector<Uuid> ids{TRY(parse_id(id_text))};
    return remove_items(app, listed_items(ids), "Deleted Permanently", "trash.fill");
}

Result<void, std::string> batch_delete_worker(const fw::App& app, std::span<const std::string> texts) {
    const std::vector<Uuid> ids = TRY(parse_asset_ids(texts));
    // The empty title suppresses the notice, so a batch sends only the library event.
    return remove_items(app, listed_items(ids), {}, {});
}

}  // namespace vexo::library_commands
