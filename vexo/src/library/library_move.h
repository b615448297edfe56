// Moving the library: the whole library folder is copied beside the destination, proved equal to
// the source file by file, given a new generation and switched into place; an existing destination
// is accepted only when it is an older copy of the same library, and is kept as a backup until the
// new location is saved. The source folder is never changed. Runs on the blocking pool without the
// library lock while the handle is migrating.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/library/library_location.h"

namespace vexo::core {

// The steps a move passes, told to an optional observer (tests stop the process at each one).
enum class MoveStep { copying, verified, backup_renamed, switched, opened };
using MoveObserver = std::function<void(MoveStep)>;

// Runs `work` on `threads` threads at once, the calling thread among them, and returns when every
// one has ended. The program's runs the others on the blocking pool; without one, plain threads.
using ParallelRunner = std::function<void(std::size_t threads, const std::function<void()>& work)>;

struct LibraryMovePlan {
    Uuid library_id;
    Uuid generation;  // the record's; the result's expected generation
    fs::path source;  // canonical
    fs::path target;
    fs::path parent;  // canonical parent of the target
    fs::path staging;
    fs::path backup;
    Uuid new_generation;
    bool target_existed = false;
    MoveObserver observe;
    ParallelRunner parallel;
};

struct LibraryManifestEntry {
    std::string path;  // "Assets/name"
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const LibraryManifestEntry&) const = default;
};

// The folder of the default library that holds the error log; it may sit in an older copy that a
// move replaces and is carried over into the new copy.
inline constexpr std::string_view kLogsFolderName = "logs";

// `journal` (beside the location record) names the move's folders while it runs, so that a move
// killed half-way is settled by the next start; empty: no journal. The journal stays after a
// successful move until the caller has saved the new location and removes it.
Result<PreparedLibraryLocation, LibraryLocationError> run_library_move(const fs::path& source_root,
                                                                       const Uuid& library_id,
                                                                       const Uuid& generation,
                                                                       const fs::path& destination,
                                                                       bool allow_existing,
                                                                       MoveObserver observe = {},
                                                                       const fs::path& journal = {},
                                                                       ParallelRunner parallel = {});
Result<PreparedLibraryLocation, LibraryLocationError> migrate_library(const LibraryMovePlan& plan);
// Files are copied and hashed several at a time through `parallel`; results and the first error
// are those of directory order, as if one file came after another.
Result<void, LibraryLocationError> copy_library_tree(const fs::path& source_root, const fs::path& copy_root,
                                                     std::string_view folder, const ParallelRunner& parallel = {});
Result<std::vector<LibraryManifestEntry>, LibraryLocationError> build_library_manifest(
    const fs::path& root, const ParallelRunner& parallel = {});
Result<std::pair<std::uint64_t, std::string>, LibraryLocationError> hash_library_file(const fs::path& path);
Result<std::vector<LibraryManifestEntry>, LibraryLocationError> verify_library_copy(
    const fs::path& source, const fs::path& copy, const ParallelRunner& parallel = {});
Result<std::uint64_t, LibraryLocationError> count_library_entries(const fs::path& root);
Result<void, LibraryLocationError> check_existing_destination(const fs::path& source, const fs::path& target,
                                                              const std::vector<LibraryManifestEntry>& manifest,
                                                              const ParallelRunner& parallel = {});
LibraryLocationError moved_library_install_error(const LibraryLocationError& install,
                                                 const LibraryLocationError& restore);

// --- what a killed move leaves behind ------------------------------------------------------------

inline constexpr std::string_view kMoveJournalName = "library-move.json";

// The folders of a running move and the generation its copy carries.
struct LibraryMoveJournal {
    Uuid library_id;
    Uuid generation;  // the new copy's
    fs::path target, staging, backup;
    bool target_existed = false;
};
std::string library_move_journal_bytes(const LibraryMoveJournal& journal);
std::optional<LibraryMoveJournal> read_library_move_journal(const fs::path& file);
void remove_library_move_journal(const fs::path& file);

// With a journal left by a killed move: when `location` names the move's copy the move counts as
// done (the replaced copy goes); otherwise the disk is put back as if it had never begun (its
// staging folder and unsaved copy go, a replaced copy returns). Then the journal goes. Only
// folders with this library's marker (or none and no file at all) are touched.
void settle_interrupted_move(const fs::path& journal_file, const std::optional<StoredLibraryLocation>& location);

// Removes the hidden move folders ".{name}.{32 hex}.staging", ".backup" and ".rollback" directly
// inside `parent` that carry this library's marker with another generation than the current one
// (or no marker and no file at all). Returns how many went.
std::size_t sweep_move_siblings(const fs::path& parent, const Uuid& library_id, const Uuid& current_generation);


}  // namespace vexo::core
