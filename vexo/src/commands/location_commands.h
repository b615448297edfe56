// The library location commands: locate_library (point an unavailable library at its folder),
// choose_library_location (move the library to a chosen folder) and restore_default_library, with
// the folder picker and the move, and export_selected_assets, which copies selected items out. Each
// claims the library (migrating) before its blocking work and puts the availability back after.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "framework/app.h"
#include "framework/base/result.h"
#include "framework/runtime.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/library/library_move.h"
#include "vexo/src/library/library_state.h"

namespace vexo::location_commands {

std::span<const commands::Command> table();

// Held while a location command checks whether it may claim the library and while it claims it.
struct LibraryLocationLock {
    std::mutex mutex;
};

// What a location command needs of the program around it; the program's own is made from the app.
struct LocationContext {
    LibraryState& state;
    std::mutex& location_lock;
    std::function<void()> library_changed;
    std::function<Result<void, std::string>()> capture_idle;  // refusal text while a capture runs
    core::MoveObserver observe;                               // tests
    // Empties the thumbnail cache once another library folder is installed; called with no lock
    // held, since the cache's asset lock comes before the library lock.
    std::function<void()> clear_thumbnails = {};
    // Where a move copies and hashes several files at once (the blocking pool); none: plain threads.
    core::ParallelRunner parallel = {};
};

// A move's runner over a runtime's blocking pool: the other threads as blocking jobs, the caller
// among the threads.
core::ParallelRunner blocking_pool_runner(fw::Runtime& runtime);

Result<std::string, std::string> move_library(LocationContext& ctx, const std::filesystem::path& destination,
                                              bool allow_existing);
Result<std::string, std::string> check_selected_library(LocationContext& ctx, const std::filesystem::path& selected);
Result<std::string, std::string> restore_default_library(LocationContext& ctx);
// After a folder pick: the chosen folder resolved, then a locate or a move by the availability.
Result<std::string, std::string> choose_library_location(LocationContext& ctx, const std::filesystem::path& picked);

// A dialog answer as a local path: plain paths and file URLs with an empty or "localhost" host.
std::optional<std::filesystem::path> local_path_of(std::string_view answer);

Result<std::vector<core::Uuid>, std::string> parse_selected_asset_ids(std::span<const std::string> texts);
// The checks of export_selected_assets before the folder dialog: window, count, ids, duplicates.
Result<std::vector<core::Uuid>, std::string> check_export_selection(std::string_view label,
                                                                    std::span<const std::string> texts);

}  // namespace vexo::location_commands
