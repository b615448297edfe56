// The page's QR commands: scanning, cancelling, and the QR favourites list.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/library.h"
#include "vexo/src/page/commands.h"

namespace vexo {
struct LibraryState;
}

namespace vexo::qr_commands {

inline constexpr std::string_view kQrFavoritesLibraryOnly = "QR favorites are only available from the library.";

std::span<const commands::Command> table();

// The library's QR favourites matching a search, newest first.
Result<std::vector<records::AssetDto>, std::string> list_qr_favorites_task(LibraryState& state, std::string_view query);

}  // namespace vexo::qr_commands
