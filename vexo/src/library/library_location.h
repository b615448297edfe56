// Where the library lives and which library it is: the marker .vexo-library.json inside every
// library folder (identity and copy generation), the location record library-location.json in the
// configuration folder, the checks that compare a folder with the identity the program expects,
// reconnecting and locating an unavailable library, and installing a new location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/src/library/library.h"

namespace vexo::core {

inline constexpr std::string_view kMarkerName = ".vexo-library.json";
inline constexpr std::string_view kLibraryFolderName = "Vexo Library";

struct LibraryMarker {
    std::uint32_t schema_version = 0;
    Uuid library_id;
    Uuid generation;  // nil when the marker has none
};

struct StoredLibraryLocation {
    std::uint32_t schema_version = 0;
    Uuid library_id;
    Uuid generation;
    std::string root;
};

using records::LibraryStatus;

struct PreparedLibraryLocation {
    fs::path root;
    OpenLibrary library;
    Uuid library_id;
    Uuid generation;
    Uuid expected_generation;
    std::optional<fs::path> backup;
};

// schemaVersion 2 with a generation, or 1 without; a non-nil libraryId.
bool marker_is_valid(const LibraryMarker& m);

Result<LibraryMarker, LibraryLocationError> read_library_marker(const fs::path& root);
Result<LibraryMarker, json::Error> parse_library_marker(std::string_view text);
std::string library_marker_bytes(const Uuid& library_id, const Uuid& generation);
Result<void, LibraryLocationError> write_library_marker(const fs::path& root, const Uuid& library_id,
                                                        const Uuid& generation);
Result<void, LibraryLocationError> atomic_write_location_file(const fs::path& target, std::string_view bytes);

Result<StoredLibraryLocation, json::Error> parse_library_location(std::string_view text);
Result<void, LibraryLocationError> write_library_location(const fs::path& file, const fs::path& root,
                                                          const Uuid& library_id, const Uuid& generation);
Result<void, LibraryLocationError> sync_path(const fs::path& path);

Result<Uuid, LibraryLocationError> read_marker_generation(const fs::path& root, const Uuid& library_id);
Result<void, LibraryLocationError> check_marker_identity(const fs::path& root, const Uuid& library_id,
                                                         const Uuid& generation);
Result<OpenLibrary, LibraryLocationError> open_library_with_identity(const fs::path& root, const Uuid& library_id,
                                                                     const Uuid& generation);
Result<std::pair<OpenLibrary, Uuid>, LibraryLocationError> open_library_upgrading_marker(const fs::path& root,
                                                                                         const Uuid& library_id);

Result<fs::path, LibraryLocationError> resolve_chosen_library_folder(const fs::path& path);
bool is_same_folder(const fs::path& first, const fs::path& second);
LibraryStatus describe_library_location(LibraryHandle& handle);
Result<void, LibraryLocationError> reconnect_library(LibraryHandle& handle);
Result<PreparedLibraryLocation, LibraryLocationError> check_library_folder(const fs::path& selected,
                                                                          const Uuid& library_id,
                                                                          const Uuid& generation,
                                                                          const fs::path& recorded_root);
Result<void, LibraryLocationError> save_library_location(LibraryHandle& handle, PreparedLibraryLocation prepared);
Result<void, LibraryLocationError> restore_replaced_destination(const fs::path& target, const fs::path& backup);

// library-location.json as start-up can use it: a regular file holding a valid record of a known
// schema; any other state is the error that stops a start.
Result<StoredLibraryLocation, LibraryLocationError> read_location_record(const fs::path& file);

// Start-up: the library part of the application state, from library-location.json or, on the
// first start, the default library (created with a new identity). Errors make start-up fail.
Result<LibraryHandle, LibraryLocationError> load_library_handle(const fs::path& config_folder,
                                                                const fs::path& default_root);

}  // namespace vexo::core
