// One library item onto the desktop clipboard: a screenshot as image data, a video or GIF as a
// file reference; and the checked file of an item that the copy and the item commands open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/base/result.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"

namespace vexo::core {

inline constexpr std::string_view kItemNotFound = "The capture could not be found.";

struct ItemFile {
    AssetKind kind;
    std::filesystem::path path;
    UniqueFd fd;  // the checked file itself
};

// The item (either view) of an available library and its checked file, under the library lock
// held by the caller.
Result<ItemFile, std::string> open_item_file(LibraryState& state, const Uuid& id);

// Copies the item `id_text`; a notice follows unless the toast window (`label`) asked.
Result<void, std::string> copy_item_to_clipboard(const fw::App& app, std::string_view label, std::string_view id_text);

}  // namespace vexo::core
