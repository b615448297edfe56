// The one way the program makes a temporary file: a name no one holds yet, created exclusively,
// owner-only and closed on exec, or a file with no name at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/src/util/files.h"

namespace vexo::core {

// How a temporary file is made in its folder.
struct TemporaryOptions {
    std::string_view prefix;  // name: prefix + 6 random letters or digits + suffix
    std::string_view suffix;
    // No name: O_TMPFILE where the file system has it, else a named file removed at once.
    bool unnamed = false;
};

struct Temporary {
    UniqueFd fd;                 // open for reading and writing
    std::filesystem::path path;  // empty when unnamed; the caller removes a named one
};

struct TemporaryError {
    int code = 0;                // errno; EEXIST when `exhausted`
    std::filesystem::path path;  // the name whose creation failed (empty for an unnamed open)
    bool exhausted = false;      // every name tried was taken
};

// A new file in `folder` (an empty folder is the working folder). It never opens an existing
// name nor follows a link; a taken name is retried with new characters until so many are taken
// that only a folder flooded with leftovers fails.
Result<Temporary, TemporaryError> create_temporary(const std::filesystem::path& folder,
                                                   const TemporaryOptions& options);

// The random part of a temporary name: six characters drawn uniformly from A-Z, a-z and 0-9.
inline constexpr std::size_t kRandomNameCharacters = 6;
std::string random_name_characters();

}  // namespace vexo::core
