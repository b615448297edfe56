// The window a start meets when library-location.json cannot be used (unreadable, not a regular
// file, not a valid record): instead of ending the start it offers the ways forward, in the
// interface language: point the record at the library's folder, or go back to the default library.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/src/shell/state.h"

namespace vexo::location_recovery {

struct Texts {
    std::string_view code, title, explanation, locate, use_default, quit, choose_folder, not_library, in_use, try_again;
};
const Texts& texts_for(std::string_view language);

// Whether a location record is there at all (a failed first start has nothing to mend).
bool has_location_record(const AppPaths& paths);

// Writes the record for the library in `chosen` (the library folder or the folder holding it);
// the record is left as it was when the folder holds no Vexo library.
Result<void, std::string> adopt_library_folder(const AppPaths& paths, const std::filesystem::path& chosen);

// Sets the record aside as library-location.json.broken-<seconds> (kept for the user), so the
// next load starts from the default library.
Result<void, std::string> set_record_aside(const AppPaths& paths);

// Asks the user (modal) after `reason` stopped the load; true when a way forward was taken and
// the record is worth reading again, false when the user quits.
bool offer(const AppPaths& paths, const std::string& reason);

// At start, before the application is built: while the location record cannot be used, offers the
// window; false when the user quit from it. A start without a display or a record goes on as before.
// Then takes the library's lock for the process: while Vexo in another session holds the library,
// says so and offers to try again; false when the user quits, or at once without a display.
bool mend_before_start();

}  // namespace vexo::location_recovery
