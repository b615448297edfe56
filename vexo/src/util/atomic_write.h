// The one way files are written: a complete new file is made beside the target under an
// exclusive temporary name ".{purpose}-{pid}-XXXXXX.tmp", forced to disk, checked, and renamed onto the
// target (over it, or only where nothing exists yet), then the folder is synced. A reader only
// ever sees the old file or the whole new one; a crash leaves at most a temporary of that one
// form, which `sweep_temporaries` removes when its folder is next opened. Every document, index,
// manifest and copy of the program goes through here, each with its own purpose word.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/ocr.h"

namespace vexo::core {

// How one kind of file is written.
struct AtomicWriteOptions {
    std::string_view prefix;            // temporary name: prefix + pid + "-" + 6 random characters + suffix
    std::string_view suffix = ".tmp";
    bool replace = true;                // false: the rename never replaces an existing target
    bool folder_sync_required = false;  // a failed folder sync fails the write (the file is in place)
    // Told about a failed folder sync when it is not required (the caller logs it its own way).
    std::function<void(const records::IoError&)> folder_sync_failed;
    // Told the temporary's name before it is made (see TemporaryOptions::before_create).
    std::function<bool(const std::filesystem::path&)> before_create = {};
};

// The error of one failed step, before a caller maps it to its own error type. `fill` and `check`
// are the caller's own refusals (their reason is the caller's to keep); `rename` with EEXIST is a
// taken name under `replace = false`.
struct WriteFailure {
    enum class Step { no_parent, create_temp, fill, write, sync, check, rename, sync_folder } step;
    records::IoError io;
};

// Writes the temporary file's content through its descriptor; false aborts the write.
using FillTemporary = std::function<bool(int fd)>;
// Runs after the temporary file is complete and on disk, just before the rename; false aborts it.
using CheckBeforeRename = std::function<bool(int fd, const std::filesystem::path& temporary)>;

// Writes `bytes` to `target`. On failure the temporary file is gone and the target untouched.
Result<void, WriteFailure> atomic_write(const std::filesystem::path& target, std::span<const char> bytes,
                                        const AtomicWriteOptions& options, const CheckBeforeRename& check = {});
// The same with content that `fill` writes (a copy of another file).
Result<void, WriteFailure> atomic_write_with(const std::filesystem::path& target, const AtomicWriteOptions& options,
                                             const FillTemporary& fill, const CheckBeforeRename& check = {});

// The library's documents: prefix ".library-write-", errors as LibraryError ("invalid filename"
// for a target without a folder, "io error: ..." otherwise).
Result<void, records::LibraryError> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

// Opens the folder and fsyncs it; a failure is logged as "{label} committed but its directory
// could not be synced: {error}" and otherwise ignored.
void sync_parent_directory(const std::filesystem::path& folder, std::string_view label);

// Opens a file (or folder) read-only and fsyncs it.
Result<void, records::LibraryError> sync_file(const std::filesystem::path& path);

// The credential journal of remote OCR: checked by `check` first, its folder created, written as
// ".credential-journal-{pid}-XXXXXX.tmp"; every failure, a failed folder sync included, is "settings not saved".
using CredentialJournalCheck = Result<void, records::OcrProviderError> (*)(const records::CredentialJournal&);
Result<void, records::OcrProviderError> write_json_file_atomically(const std::filesystem::path& target,
                                                                   const records::CredentialJournal& journal,
                                                                   CredentialJournalCheck check);

// The temporary-name prefixes of the program's own files outside the library, one per writer
// (with the ".tmp" suffix), swept at start from the folder each writes in.
inline constexpr std::string_view kPreferenceTemporary = ".preference-";
inline constexpr std::string_view kShortcutsTemporary = ".shortcuts-";
inline constexpr std::string_view kPortalShortcutsTemporary = ".portal-shortcuts-";
inline constexpr std::string_view kOcrProvidersTemporary = ".ocr-providers-";
inline constexpr std::string_view kCredentialJournalTemporary = ".credential-journal-";
inline constexpr std::string_view kLibraryLocationTemporary = ".library-location-";
inline constexpr std::string_view kAutostartTemporary = ".autostart-";  // in the autostart folder
inline constexpr std::string_view kConfigTemporaryPrefixes[] = {
    kPreferenceTemporary,        kShortcutsTemporary,       kPortalShortcutsTemporary, kOcrProvidersTemporary,
    kCredentialJournalTemporary, kLibraryLocationTemporary,
};

// The maker of a file name of exactly the temporary form of one of `prefixes`: the prefix, the
// writer's pid and "-", 6 of A-Z, a-z, 0-9, then ".tmp" (the pid), or the same without the pid, as
// older versions wrote them (0, maker unknown). None for any other name.
std::optional<long> temporary_maker(std::string_view name, std::span<const std::string_view> prefixes);
bool is_temporary_name(std::string_view name, std::span<const std::string_view> prefixes);
// Removes the regular files of `folder` (not its sub-folders, never through a link) whose names
// have that form and whose maker no longer runs (or is unknown, or is this process); a file that
// cannot be removed is logged. Returns how many went. `any_maker`: whoever made them, for a folder
// only the caller may write in (a library whose lock it holds), where a pid used again by another
// process must not keep a leftover.
std::size_t sweep_temporaries(const std::filesystem::path& folder, std::span<const std::string_view> prefixes,
                              bool any_maker = false);

// fsync that retries when interrupted; the errno of a failure, 0 on success.
int fsync_retrying(int fd);

// write() of everything, retried when interrupted and continued after a short write; 0, the
// errno, or -1 when a write makes no progress.
int write_all(int fd, std::span<const char> bytes);

// Copies `from`, from its offset, into `to` to the end of the file: reads retried when
// interrupted, every chunk written with write_all. `each`, when given, sees every chunk once it is
// written and ends the copy early by answering false. The bytes copied, or the errno of the
// failure (EIO for a write that makes no progress).
Result<std::uint64_t, int> copy_fd(int from, int to, const std::function<bool(std::span<const char>)>& each = {});

// Every read of a descriptor here follows one rule: a read interrupted by a signal is tried again,
// a short read is continued, any other failure ends it with its errno.

// Reads `fd` from its offset to the end of the file, at most `limit` + 1 bytes, so that a caller
// tells a file over its limit by the size (`size() > limit`) without reading it whole. The bytes,
// or the errno.
inline constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max() - 1;
Result<std::string, int> read_fd(int fd, std::size_t limit = kNoReadLimit);
// The same into bytes of another kind, for callers that hand them on as such.
Result<std::vector<std::uint8_t>, int> read_fd_bytes(int fd, std::size_t limit = kNoReadLimit);

// The SHA-256 of `fd` from its offset to the end of the file, and how many bytes that was.
struct FileDigest {
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
};
Result<FileDigest, int> hash_fd(int fd);

}  // namespace vexo::core
