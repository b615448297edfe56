/*
 * Moves, relocates and reconnects the library folder, and exports selected items to a folder the
 * user picks. A location command builds a LocationContext, asks for a folder if it needs one, and
 * answers with the library's status as JSON. The two long operations, move_library and
 * check_selected_library, share one shape: claim the handle by marking it Migrating under the
 * locks, do the slow work with no lock held, then lock again to save the new location or undo the
 * claim. The other entry points look at the current availability and pass the work to one of
 * these. Where both locks are needed, the location lock comes before the state mutex.
 */
#include "vexo/src/page/events.h"
#include "vexo/src/commands/location_commands.h"

#include <sys/stat.h>

#include <set>

#include "framework/dialogs.h"
#include "vexo/records/library_side.h"
#include "vexo/src/capture/capture_flow.h"
#include "vexo/src/library/batch_export.h"
#include "vexo/src/serving/protocol_store.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/util/app_handles.h"

namespace vexo::location_commands {
namespace {

namespace fs = std::filesystem;
using Lock = std::unique_lock<std::mutex>;
using core::LibraryAvailability;

// Reads the shared handle, so the caller must hold the state mutex.
std::string status_json(core::LibraryHandle& handle) {
    return records::serialize_library_status(core::describe_library_location(handle));
}

// Availability after a failed move: ready while an open library remains.
void reset_after_move(core::LibraryHandle& handle) {
    // Only the Migrating claim is undone; any other value found here is left alone.
    if (handle.availability == LibraryAvailability::Migrating)
        handle.availability = handle.library ? LibraryAvailability::Ready : LibraryAvailability::Unavailable;
}

// Rethrows the stored exception to reach its message. Anything not derived from std::exception
// gets a fixed text.
std::string task_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the task panicked";
    }
}

// Used when the chosen folder is already the library's root, so nothing has to be moved. The
// caller holds the state mutex.
Result<std::string, std::string> reconnect_in_place(core::LibraryHandle& handle) {
    auto reconnected = core::reconnect_library(handle);
    if (!reconnected.ok()) return err(reconnected.error().message());
    return status_json(handle);
}

LocationContext program_context(const fw::App& app) {
    // The callbacks capture app by value, so they do not depend on the reference passed in here.
    return LocationContext{
        library_state(app),
        app.state<LibraryLocationLock>()->mutex,
        [app] { events::emit_library_changed(app); },
        // A capture, a scrolling capture or a recording in progress refuses the move.
        [app] { return capture::ensure_capture_idle(capture_context(app)); },
        {},
        [app] {
            // Without a registered store there is no cache to clear, and the callback does
            // nothing.
            if (auto* store = app.state<protocol::ProtocolStore>()) protocol::clear_thumbnail_cache(*store);
        },
        blocking_pool_runner(app::runtime(app)),
    };
}

// The folder picker on a worker: the answer as a local path, or none.
Result<std::optional<fs::path>, std::string> pick_folder(const fw::App& app) {
    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::open_folder;
    options.title = ui_language::library_location_title(ui_language::current_ui_language());
    auto answer = fw::pick_paths(app, options);
    if (!answer.ok()) return err("Could not open the folder picker: " + answer.error());
    // A closed dialog and an empty list both become an empty optional, which callers treat as a
    // cancel. An answer that local_path_of cannot turn into a local path ends up the same way.
    if (!answer.value() || answer.value()->empty()) return std::optional<fs::path>{};
    return local_path_of(answer.value()->front());
}

// Takes the state mutex itself, so it must not be called with that mutex held.
std::string current_status(LibraryState& state) {
    Lock lock(state.mutex);
    return status_json(state.handle);
}

template <class F>
void run_location(commands::Call& call, F&& body) {
    LocationContext ctx = program_context(call.app());
    // Success and error both go out through this one answer, so the bodies simply return a Result.
    call.answer(body(ctx));
}

void locate_command(commands::Call& call) {
    run_location(call, [&](LocationContext& ctx) -> Result<std::string, std::string> {
        auto picked = TRY(pick_folder(call.app()));
        // A cancelled picker answers with the unchanged status instead of an error.
        if (!picked) return current_status(ctx.state);
        return check_selected_library(ctx, *picked);
    });
}

void choose_command(commands::Call& call) {
    run_location(call, [&](LocationContext& ctx) -> Result<std::string, std::string> {
        auto picked = TRY(pick_folder(call.app()));
        if (!picked) return current_status(ctx.state);
        return choose_library_location(ctx, *picked);
    });
}

void restore_command(commands::Call& call) {
    run_location(call, [&](LocationContext& ctx) { return restore_default_library(ctx); });
}

Result<void, std::string> export_command(commands::Call& call) {
    const auto texts = TRY(call.arg<std::vector<std::string>>(
        "ids", [](const json::Reader& r, const json::Node& n) { return r.strings(n); }));
    // The selection is checked before the picker opens, so a bad one fails without asking for a
    // folder.
    const auto ids = TRY(check_export_selection(call.label(), texts));
    const auto picked = TRY(pick_folder(call.app()));
    if (!picked) {
        call.resolve_null();
        return {};
    }
    try {
        const auto result = TRY(batch_export::batch_export_task(library_state(call.app()), *picked, ids)
                                    .map_error([](const batch_export::ExportError& e) { return e.message(); }));
        call.resolve_json(batch_export::serialize_batch_export_result(result));
    } catch (...) {
        // An exception from the export becomes an ordinary error here. An ExportError does not
        // come this way: TRY returns it with its own message.
        return err(std::string("Export stopped unexpectedly."));
    }
    return {};
}

constexpr commands::Command kCommands[] = {
    {"locate_library", commands::CommandKind::async, locate_command},
    {"choose_library_location", commands::CommandKind::async, choose_command},
    {"restore_default_library", commands::CommandKind::async, restore_command},
    {"export_selected_assets", commands::CommandKind::async, export_command},
};

}  // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const commands::Command> table() { return kCommands; }

std::optional<fs::path> local_path_of(std::string_view answer) {
    constexpr std::string_view kScheme = "file://";
    if (answer.starts_with(kScheme)) {
        std::string_view rest = answer.substr(kScheme.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        std::string path;
        for (std::size_t i = slash; i < rest.size(); ++i) {
            // Both digits are checked before std::stoi, which throws on text that is no number. An
            // incomplete escape such as a trailing "%4" is copied literally.
            if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
                path.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
        return fs::path(path);
    }
    // Any other scheme is refused, as is an empty answer.
    if (answer.find("://") != std::string_view::npos || answer.empty()) return std::nullopt;
    return fs::path(answer);
}

core::ParallelRunner blocking_pool_runner(fw::Runtime& runtime) {
    return [&runtime](std::size_t threads, const std::function<void()>& work) {
        std::vector<fw::JoinHandle<void>> others;
        // Counting from 1 leaves one share for the calling thread: threads = 4 spawns three tasks,
        // while 0 or 1 spawns none. The tasks refer to work by reference, so they must be waited
        // for before this returns.
        for (std::size_t i = 1; i < threads; ++i) others.push_back(runtime.spawn_blocking([&work] { work(); }));
        work();
        for (auto& other : others) (void)other.wait();
    };
}

// Claims the library, runs the move unlocked, then records the outcome. allow_existing is handed
// to the move; callers pass false only when stat could not find the destination.
Result<std::string, std::string> move_library(LocationContext& ctx, const fs::path& destination, bool allow_existing) {
    fs::path root, journal;
    core::Uuid library_id, generation;
    {
        // The location lock is held for the claim only. Once it is released, the Migrating mark is
        // what turns other moves away.
        Lock location(ctx.location_lock);
        TRY(ctx.capture_idle());
        Lock library(ctx.state.mutex);
        core::LibraryHandle& h = ctx.state.handle;
        // Comes before the availability checks, so choosing the current folder can reconnect a
        // library that is unavailable.
        if (core::is_same_folder(destination, h.root)) return reconnect_in_place(h);
        // Must precede the checks below, which read the availability this call leaves behind.
        core::ensure_library_available(h);
        if (h.availability == LibraryAvailability::Migrating)
            return err(records::LibraryLocationError::of(records::LibraryLocationError::Kind::Migrating).message());
        if (h.availability == LibraryAvailability::Unavailable || !h.library)
            return err(records::LibraryLocationError::of(records::LibraryLocationError::Kind::Unavailable).message());
        if (h.generation.is_nil())
            return err(records::LibraryLocationError::of(records::LibraryLocationError::Kind::LibraryGenerationMismatch)
                           .message());
        // Copied out because the move runs without the mutex and must not read the handle then.
        root = h.root;
        library_id = h.library_id;
        generation = h.generation;
        journal = h.location_record.parent_path() / core::kMoveJournalName;
        h.availability = LibraryAvailability::Migrating;
    }
    // Called after both locks are released, so a listener that asks for the status can take the
    // mutex.
    ctx.library_changed();

    // Holds three outcomes: empty when the move threw, an error it returned, or a prepared
    // location ready to be saved.
    std::optional<Result<core::PreparedLibraryLocation, records::LibraryLocationError>> moved;
    std::exception_ptr failure;
    try {
        moved.emplace(
            core::run_library_move(root, library_id, generation, destination, allow_existing, ctx.observe, journal,
                                   ctx.parallel));
    } catch (...) {
        failure = std::current_exception();
    }

    // A placeholder; each branch below replaces it.
    Result<std::string, std::string> answer = err(std::string());
    {
        Lock library(ctx.state.mutex);
        core::LibraryHandle& h = ctx.state.handle;
        if (!moved) {
            // Put the disk back as a restart would, while the library is still claimed.
            core::settle_interrupted_move(journal, core::StoredLibraryLocation{2, library_id, generation, root.native()});
            // Follows the settling of the disk, so the library is not offered as Ready while its
            // folders are still being put back.
            reset_after_move(h);
            answer = err("The library move did not finish: " + task_failure(failure));
        } else if (!moved->ok()) {
            reset_after_move(h);
            answer = err(moved->error().message());
        } else if (auto saved = core::save_library_location(h, std::move(*moved).value()); !saved.ok()) {
            answer = err(saved.error().message());
        } else {
            answer = status_json(h);
        }
        // Saved or put back by the save: nothing is left to settle.
        if (moved && moved->ok()) core::remove_library_move_journal(journal);
    }
    // Thumbnails of the old folder must not be served for the new one.
    if (answer.ok() && ctx.clear_thumbnails) ctx.clear_thumbnails();
    // Sent on failure too, because listeners were already told of the Migrating state and must
    // learn that it ended.
    ctx.library_changed();
    return answer;
}

// Points an unavailable library at a folder the user says holds it. The folder is checked against
// the known library id and generation, then saved as the location.
Result<std::string, std::string> check_selected_library(LocationContext& ctx, const fs::path& selected) {
    fs::path root;
    core::Uuid library_id, generation;
    {
        Lock location(ctx.location_lock);
        TRY(ctx.capture_idle());
        Lock library(ctx.state.mutex);
        core::LibraryHandle& h = ctx.state.handle;
        if (core::describe_library_location(h).availability != LibraryAvailability::Unavailable)
            return err(std::string("Locate is available only while the library is unavailable."));
        if (core::is_same_folder(selected, h.root)) return reconnect_in_place(h);
        root = h.root;
        library_id = h.library_id;
        generation = h.generation;
        // The same claim as in move_library: it keeps other location changes out while the folder
        // is checked without the mutex.
        h.availability = LibraryAvailability::Migrating;
    }
    ctx.library_changed();

    std::optional<Result<core::PreparedLibraryLocation, records::LibraryLocationError>> found;
    std::exception_ptr failure;
    try {
        found.emplace(core::check_library_folder(selected, library_id, generation, root));
    } catch (...) {
        failure = std::current_exception();
    }
    Result<std::string, std::string> answer = err(std::string());
    {
        Lock library(ctx.state.mutex);
        core::LibraryHandle& h = ctx.state.handle;
        // Goes straight back to Unavailable, the only state this function starts from. The test
        // leaves a value set by someone else in the meantime untouched.
        auto unavailable = [&] {
            if (h.availability == LibraryAvailability::Migrating) h.availability = LibraryAvailability::Unavailable;
        };
        if (!found) {
            unavailable();
            answer = err("The selected library could not be checked: " + task_failure(failure));
        } else if (!found->ok()) {
            unavailable();
            answer = err(found->error().message());
        } else if (auto saved = core::save_library_location(h, std::move(*found).value()); !saved.ok()) {
            answer = err(saved.error().message());
        } else {
            answer = status_json(h);
        }
    }
    if (answer.ok() && ctx.clear_thumbnails) ctx.clear_thumbnails();
    ctx.library_changed();
    return answer;
}

Result<std::string, std::string> restore_default_library(LocationContext& ctx) {
    fs::path default_root;
    LibraryAvailability availability;
    {
        Lock library(ctx.state.mutex);
        core::LibraryHandle& h = ctx.state.handle;
        if (core::is_same_folder(h.root, h.default_root)) return reconnect_in_place(h);
        default_root = h.default_root;
        // Only a snapshot: the mutex is released before move_library, which locks it again and
        // repeats the checks. Keeping it would deadlock, since std::mutex is not recursive.
        availability = core::describe_library_location(h).availability;
    }
    switch (availability) {
        case LibraryAvailability::Unavailable:
            return err(std::string("Reconnect the library before restoring the default location."));
        case LibraryAvailability::Migrating:
            return err(records::LibraryLocationError::of(records::LibraryLocationError::Kind::Migrating).message());
        case LibraryAvailability::Ready: break;
    }
    return move_library(ctx, default_root, true);
}

Result<std::string, std::string> choose_library_location(LocationContext& ctx, const fs::path& picked) {
    auto resolved = core::resolve_chosen_library_folder(picked);
    if (!resolved.ok()) return err(resolved.error().message());
    const fs::path target = resolved.value();
    struct stat st;
    // A failed stat is taken as a folder that does not exist yet, so the move may not use an
    // existing one. move_library then does its own availability checks.
    if (::stat(target.c_str(), &st) != 0) return move_library(ctx, target, false);
    LibraryAvailability availability;
    {
        Lock library(ctx.state.mutex);
        availability = core::describe_library_location(ctx.state.handle).availability;
    }
    switch (availability) {
        // With the library unavailable there is nothing to move from, so an existing folder is
        // checked as the library itself.
        case LibraryAvailability::Unavailable: return check_selected_library(ctx, target);
        case LibraryAvailability::Migrating:
            return err(records::LibraryLocationError::of(records::LibraryLocationError::Kind::Migrating).message());
        case LibraryAvailability::Ready: break;
    }
    return move_library(ctx, target, true);
}

Result<std::vector<core::Uuid>, std::string> parse_selected_asset_ids(std::span<const std::string> texts) {
    std::vector<core::Uuid> ids;
    ids.reserve(texts.size());
    for (const auto& t : texts) {
        auto id = core::Uuid::parse(t);
        // One bad id rejects the whole list, so no caller works on part of a selection.
        if (!id) return err(std::string("Invalid selection."));
        ids.push_back(*id);
    }
    return ids;
}

Result<std::vector<core::Uuid>, std::string> check_export_selection(std::string_view label,
                                                                    std::span<const std::string> texts) {
    if (label != "library") return err(std::string("Only the library can export selected files."));
    // Both ends are allowed: 1 and 500 pass, 0 and 501 are refused before any id is parsed.
    if (texts.empty() || texts.size() > 500) return err(std::string("Select between 1 and 500 files."));
    auto ids = TRY(parse_selected_asset_ids(texts));
    // A set drops repeats, so three ids with one repeated give size 2 against 3 and are refused.
    // The parsed ids are compared, not their texts.
    if (std::set<core::Uuid>(ids.begin(), ids.end()).size() != ids.size())
        return err(std::string("The selection contains duplicate files."));
    return ids;
}

}  // namespace vexo::location_commands
