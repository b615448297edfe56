// The one way files are replaced: a complete new file is written beside the target under an
// exclusive temporary name, forced to disk and renamed over the target, then the folder is synced.
// A reader therefore only ever sees the old file or the whole new one. Every document of the
// program goes through here, each with its own temporary-name prefix.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/errors.h"
#include "vexo/records/ocr.h"

namespace vexo::core {

// How one kind of document is written.
struct AtomicWriteOptions {
    std::string_view prefix;        // temporary name: prefix + 6 random characters + suffix
    std::string_view suffix = ".tmp";
    std::string_view log_target;    // where a failed folder sync is logged as a warning
    std::string_view sync_warning;  // the warning's text before the error: "{label} committed but ..."
    bool folder_sync_required = false;  // a failed folder sync fails the write (the file is in place)
};

// The error of one failed step, before a caller maps it to its own error type.
struct WriteFailure {
    enum class Step { no_parent, create_temp, write, sync, rename, sync_folder } step;
    records::IoError io;
};

// Writes `bytes` to `target` through a temporary file (0600, created exclusively in the target's
// folder). On failure the temporary file is gone and the target untouched.
Result<void, WriteFailure> atomic_write(const std::filesystem::path& target, std::span<const char> bytes,
                                        const AtomicWriteOptions& options);

// The library's documents: prefix ".library-write-", errors as LibraryError ("invalid filename"
// for a target without a folder, "io error: ..." otherwise).
Result<void, records::LibraryError> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

// Opens the folder and fsyncs it; a failure is logged as "{label} committed but its directory
// could not be synced: {error}" and otherwise ignored.
void sync_parent_directory(const std::filesystem::path& folder, std::string_view label);

// Opens a file (or folder) read-only and fsyncs it.
Result<void, records::LibraryError> sync_file(const std::filesystem::path& path);

// The credential journal of remote OCR: checked by `check` first, its folder created, written as
// ".tmp" + 6 characters; every failure, a failed folder sync included, is "settings not saved".
using CredentialJournalCheck = Result<void, records::OcrProviderError> (*)(const records::CredentialJournal&);
Result<void, records::OcrProviderError> write_json_file_atomically(const std::filesystem::path& target,
                                                                   const records::CredentialJournal& journal,
                                                                   CredentialJournalCheck check);

// Six characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_name_characters();

// fsync that retries when interrupted; the errno of a failure, 0 on success.
int fsync_retrying(int fd);

}  // namespace vexo::core
