// The text history and the QR favourites are no stores of their own: each is the library's search
// result (outside the trash, newest first) narrowed to the items that carry its text.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/library.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"

namespace vexo::recognition {

template <class Keep>
Result<std::vector<records::AssetDto>, std::string> list_library_view(LibraryState& state, std::string_view query,
                                                                     Keep&& keep) {
    std::lock_guard lock(state.mutex);
    auto library = core::borrow_available_library(state.handle);
    if (!library) return err(library.error().message());
    std::vector<records::AssetDto> out;
    for (const auto& item : core::search_assets(*library.value(), query, false))
        if (keep(item)) out.push_back(records::asset_dto_from_capture_asset(item));
    return out;
}

}  // namespace vexo::recognition
