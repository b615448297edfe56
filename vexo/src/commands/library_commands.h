// The library window's item commands: trash and restore, tags and favourites, item and library
// queries, listing and tag edits, rename, permanent deletion, restoring a missing file, copying
// items to the clipboard, revealing them in the file manager and pasting a clipboard image. Each
// takes the library lock, runs the availability guard, and answers with JSON or a fixed sentence.
// One table registers them all (library_commands.cpp); the bodies live by concern in
// library_item_edits.cpp, library_trash_commands.cpp and library_file_commands.cpp.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/page/commands.h"
#include "vexo/src/library/library.h"

namespace vexo {
struct LibraryState;
}

namespace vexo::library_commands {

std::span<const commands::Command> table();

// Ids in any accepted text form, in order; the first bad text refuses with its fault message.
Result<std::vector<core::Uuid>, std::string> parse_asset_ids(std::span<const std::string> texts);

// The items of one view matching a query, newest first, with their file sizes.
Result<std::vector<records::AssetDto>, std::string> list_assets_task(vexo::LibraryState& state, std::string_view query,
                                                                     bool showing_trash);

// The blocking workers, callable from any thread but the main one.
Result<void, std::string> empty_trash_worker(const fw::App& app);
Result<void, std::string> permanently_delete_worker(const fw::App& app, std::string_view id);
Result<void, std::string> batch_delete_worker(const fw::App& app, std::span<const std::string> ids);
Result<void, std::string> rename_capture_file(const fw::App& app, std::string_view id, std::string_view title);
// The content check of a file picked to restore a missing item: kind, picture size and length.
Result<void, std::string> validate_restored_file(const core::CaptureAsset& item, const std::filesystem::path& path);

}  // namespace vexo::library_commands
