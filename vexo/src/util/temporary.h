// The one way the program makes a temporary file: a name no one holds yet, created exclusively,
// owner-only and closed on exec, or a file with no name at all.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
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
    // Told each name before it is created (a journal that must know it first); false gives up
    // with the errno it left.
    std::function<bool(const std::filesystem::path&)> before_create = {};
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

// The folder temporaries outside the library go in: $TMPDIR when it is set and not empty, else
// /tmp. Whether it exists is left to the one who creates something in it.
std::filesystem::path temporary_folder();

// A new file in `folder` (an empty folder is the working folder). It never opens an existing
// name nor follows a link; a taken name is retried with new characters until so many are taken
// that only a folder flooded with leftovers fails.
Result<Temporary, TemporaryError> create_temporary(const std::filesystem::path& folder,
                                                   const TemporaryOptions& options);

// The random part of a temporary name: six characters drawn uniformly from A-Z, a-z and 0-9.
inline constexpr std::size_t kRandomNameCharacters = 6;
std::string random_name_characters();

// Temporaries outside the library carry their maker's pid after the prefix: "{prefix}{pid}-",
// then the random part and the suffix. A start removes those whose maker is gone; a pid that was
// reused only keeps a leftover until a later start, it never costs a live file.
std::string prefix_with_pid(std::string_view prefix);

// One such name form: the random part is `random_length` characters of A-Z, a-z, 0-9 and '-'
// (six random characters, or a hyphenated UUID).
struct LeftoverForm {
    std::string_view prefix;
    std::string_view suffix;
    std::size_t random_length = kRandomNameCharacters;
    bool folder = false;         // a folder, removed with what it holds; else a regular file
    bool any_extension = false;  // the suffix is "." and any extension (the file's own type)
};
// The maker's pid when `name` has the form, else 0.
long leftover_maker(std::string_view name, const LeftoverForm& form);
// Removes the entries of `folder` that have one of the forms, belong to this user, are not
// reached through a link and whose maker no longer runs (or is this very process, at start
// before it made any). Returns how many went.
std::size_t sweep_leftovers(const std::filesystem::path& folder, std::span<const LeftoverForm> forms);

// Whether `pid` names a running process other than this one.
bool other_process_runs(long pid);

}  // namespace vexo::core
