// The capture library on disk: the root folder with Assets, Thumbnails, Annotations, VideoProjects
// and the index library.json; the in-memory copy of the index; the handle that says whether library
// work may run; adding, restoring, editing, removing and listing items. Every operation here runs
// with the library lock of LibraryState held by the caller, and every change of the index rewrites
// library.json whole before memory takes it, so memory and disk never diverge.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/library.h"
#include "vexo/records/library_side.h"
#include "vexo/records/uuid.h"
#include "vexo/src/util/files.h"

namespace vexo::core {

namespace fs = std::filesystem;
using records::AssetKind;
using records::CaptureAsset;
using records::LibraryError;
using records::LibraryLocationError;
using records::Uuid;

using records::LibraryAvailability;
using records::TagEditAction;

enum class AssetFileState : std::uint8_t { ready, missing, unreadable };
std::string_view file_state_name(AssetFileState s);  // "ready", "missing", "unreadable"

struct OpenLibrary {
    fs::path assets, thumbnails, annotations, video_projects, index;
    std::vector<CaptureAsset> items;  // index order
    // Files the opening start moved into the set-aside folder, for the user to be told once.
    std::vector<fs::path> set_aside_at_open;
    // The library's lock (library_lock.h), held while any copy of this is open.
    std::shared_ptr<const void> lock;

    fs::path root() const { return index.parent_path(); }
    CaptureAsset* find(const Uuid& id);
    const CaptureAsset* find(const Uuid& id) const;
};

struct LibraryHandle {
    fs::path root;
    fs::path default_root;
    fs::path location_record;
    std::optional<OpenLibrary> library;
    Uuid library_id;
    Uuid generation;  // nil: none known
    LibraryAvailability availability = LibraryAvailability::Unavailable;
    // The library is held by another process (see library_lock.h): unavailable here, and untouched.
    bool in_use_elsewhere = false;
};

// --- store -----------------------------------------------------------------------------------

Result<OpenLibrary, LibraryError> open_library_root(fs::path root, bool create);
Result<void, LibraryError> verify_library_layout(const OpenLibrary& library);
Result<void, LibraryError> write_library_index(const OpenLibrary& library, std::span<const CaptureAsset> items);
// Changes the record of `id` in memory, writes the index, and puts the record back as it was when
// the write fails, so memory and disk never differ. AssetNotFound when no record has the id.
Result<void, LibraryError> change_record(OpenLibrary& library, const Uuid& id,
                                         const std::function<void(CaptureAsset&)>& change);
// The temporary-name prefixes of everything written into a library's folders.
inline constexpr std::string_view kLibraryTemporaryPrefixes[] = {
    ".library-write-", ".library-location-", ".import-", ".restore-", ".rename-", ".video-project-"};
// Removes what a killed write left in the library's root and its four folders: files of exactly
// the temporary form of those prefixes, whoever made them. Run when the program opens a library,
// with its lock held.
void sweep_library_temporaries(const OpenLibrary& library);
// The folder in a library's root that files of an item's name forms the index does not list, and
// that are not whole item files, are moved into (each into its sub-folder named as the one it left).
inline constexpr std::string_view kSetAsideFolderName = "Files Set Aside";
// What a start did with the files of the program's own name forms (they carry an item id) in the
// library's four folders whose id the index does not hold.
struct UnindexedOutcome {
    std::vector<CaptureAsset> taken_back;  // whole item files, items again
    std::vector<fs::path> set_aside;       // where the others now are
};
// Takes every whole item file the index lacks back into the library (its id, kind and date are in
// its name; its size and length in the file) with the annotation and project documents of its id;
// moves the other files of those forms, and documents of no item, into the set-aside folder;
// removes thumbnails of no item. Never removes a file anything but the program makes.
UnindexedOutcome recover_unindexed_files(OpenLibrary& library);
// What the program does to a library it opens, in order: temporaries swept, interrupted editor
// saves settled, files the index does not list taken back or set aside.
UnindexedOutcome settle_library_at_open(OpenLibrary& library);
// The guard: re-checks a ready handle against its marker and folders. A check that finds the
// library gone or replaced (missing, not a folder, no access, another identity) drops the open
// library and makes the handle unavailable; one that fails for a passing reason (EMFILE, ENFILE,
// ENOMEM, EINTR, ...) keeps it and answers that error for this one call.
Result<void, records::IoError> check_library_available(LibraryHandle& handle);
// The guard without its passing errors.
void ensure_library_available(LibraryHandle& handle);
// The guard, then the open library, or "unavailable" / "being moved" / the guard's passing error.
Result<OpenLibrary*, LibraryLocationError> borrow_available_library(LibraryHandle& handle);

Result<AssetFileState, LibraryError> asset_file_state(const OpenLibrary& library, const Uuid& id);
// An item's file that passed the checks, opened for reading: `fd` is that very file, so whoever
// reads it never opens the path again (an entry swapped for a FIFO afterwards cannot block them).
struct AssetFile {
    fs::path path;
    UniqueFd fd;
};
Result<AssetFile, LibraryError> open_asset_file(const OpenLibrary& library, const CaptureAsset& item);
#ifdef VEXO_TEST_HOOKS
// Runs after `open_asset_file` has opened a ready file, before the caller reads it (tests swap
// the entry there).
void set_after_asset_open_hook(std::function<void(const fs::path&)> hook);
#endif
Result<void, LibraryError> set_asset_favorite(OpenLibrary& library, bool favorite, const Uuid& id);
Result<void, LibraryError> move_asset_to_trash(OpenLibrary& library, const Uuid& id);

bool is_plain_file_name(std::string_view name);
Result<void, LibraryError> ensure_library_directory(const fs::path& path);
Result<void, LibraryError> check_optional_directory(const fs::path& path);
Result<void, LibraryError> require_regular_file(const fs::path& path);
AssetFileState probe_asset_file(const fs::path& path);
Result<void, LibraryError> validate_library_index(std::span<const CaptureAsset> items);

// The whole of a file, never through a symbolic link.
Result<std::string, records::IoError> read_regular_file(const fs::path& path);
// The rest of an open file.
Result<std::string, records::IoError> read_open_file(int fd);

// The current UTC time in whole milliseconds.
double now_millis();

// --- adding files ----------------------------------------------------------------------------

struct ReplacementFile {
    std::string extension;  // "png", "gif", "mp4" or "mov"
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> digest{};
    AssetKind kind = AssetKind::Image;
};

Result<std::string, LibraryError> normalize_file_extension(std::string_view text);
std::string asset_file_name(const Uuid& id, std::string_view extension, double created_at);
Result<CaptureAsset, LibraryError> add_asset_from_file(OpenLibrary& library, const fs::path& source, AssetKind kind,
                                                       std::string_view extension, std::optional<double> duration,
                                                       std::uint64_t pixel_width, std::uint64_t pixel_height,
                                                       std::optional<std::string> source_application,
                                                       std::optional<std::string> title);
// `durable_source`: the source is already whole on disk and checked (a recording's recovery copy)
// and is not changed afterwards, so on the library's own file system it is linked in rather than
// written and synced a second time; elsewhere it is copied as any other file.
Result<CaptureAsset, LibraryError> copy_asset_into_library(OpenLibrary& library, const fs::path& source,
                                                           CaptureAsset record, bool durable_source = false);
Result<std::string, LibraryError> check_asset_file_extension(const CaptureAsset& record);
Result<ReplacementFile, LibraryError> inspect_replacement_file(const fs::path& path, const CaptureAsset& record);
// Whether the open file holds the whole of an item file with that extension ("png", "gif", "mp4"
// or "mov"): a picture whose rows all decode, a GIF whose blocks reach its trailer, a movie whose
// boxes tile the file and hold the movie box. Reads from the start.
bool is_whole_item_file(int fd, std::string_view extension);
Result<CaptureAsset, LibraryError> restore_asset_file(OpenLibrary& library, const Uuid& id, const fs::path& source,
                                                      const ReplacementFile& replacement);

// Copies `source` to `destination` through an exclusive temporary ".{purpose}-{pid}-XXXXXX.tmp" beside
// it, proves the copy equal to the source (and to `expected` when given), runs `finish` on the
// proved copy, and moves it into place without replacing anything: a taken destination is
// "asset file still present". With `folder_sync_required` a failed folder sync after the move
// takes the new file away again and fails.
using FinishCopy = std::function<Result<void, LibraryError>(int fd)>;
Result<void, LibraryError> install_verified_copy(const fs::path& source, const fs::path& destination,
                                                 std::string_view purpose, const ReplacementFile* expected,
                                                 const FinishCopy& finish = {}, bool folder_sync_required = false);
Result<bool, LibraryError> files_have_same_content(const fs::path& a, const fs::path& b);
Result<std::array<std::uint8_t, 32>, records::IoError> sha256_of_file(const fs::path& path);

// --- item edits ------------------------------------------------------------------------------

struct AssetTags {
    Uuid id;
    std::vector<std::string> tags;
};

// Unicode White_Space trimmed from both ends.
std::string_view trim_white_space(std::string_view text);
// Trimmed texts equal, ignoring the case of ASCII letters only.
bool same_tag(std::string_view a, std::string_view b);
// Full Unicode lower-casing.
std::string lower_case(std::string_view text);

Result<void, LibraryError> set_indexed_ocr_text(OpenLibrary& library, const Uuid& id, std::optional<std::string> text);
Result<void, LibraryError> update_asset_after_edit(OpenLibrary& library, const Uuid& id,
                                                   std::optional<std::pair<std::int64_t, std::int64_t>> size,
                                                   bool reset_ocr);
Result<CaptureAsset, LibraryError> update_asset_ocr_text(OpenLibrary& library, const Uuid& id,
                                                         std::optional<std::string> ocr_text,
                                                         std::optional<std::string> ocr_original_text);
Result<std::optional<CaptureAsset>, LibraryError> update_asset_from_ocr(OpenLibrary& library, const Uuid& id,
                                                                        std::optional<Uuid> expected_revision,
                                                                        bool allow_replacing_correction,
                                                                        std::string text);
Result<bool, LibraryError> index_screenshot_ocr_text(OpenLibrary& library, const Uuid& id,
                                                     std::optional<Uuid> expected_revision, std::string_view text);
Result<std::set<Uuid>, LibraryError> collect_asset_id_set(std::span<const CaptureAsset> items, std::span<const Uuid> ids);
Result<std::vector<AssetTags>, LibraryError> apply_tag_edit(OpenLibrary& library, std::span<const Uuid> ids,
                                                            std::string_view tag, TagEditAction action,
                                                            bool showing_trash);
Result<void, LibraryError> remove_asset_records(OpenLibrary& library, const Uuid& id);
std::uint64_t remove_asset_files(const OpenLibrary& library, const CaptureAsset& record);
std::array<fs::path, 2> annotation_file_paths(const fs::path& annotations, const CaptureAsset& record);
Result<void, LibraryError> rename_asset_file(const fs::path& old_path, const fs::path& new_path);

// --- listing ---------------------------------------------------------------------------------

std::vector<CaptureAsset> assets_in_view(const OpenLibrary& library, bool trash_view);
std::vector<CaptureAsset> search_assets(const OpenLibrary& library, std::string_view query, bool trash_view);
// Size of the item's file when it is a regular file (links not followed).
std::optional<std::uint64_t> asset_file_size(const OpenLibrary& library, const CaptureAsset& item);

}  // namespace vexo::core
