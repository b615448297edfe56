// Batch export: copies the files of selected library items into a folder the user chose, under
// their library file names or a free numbered variant, never overwriting anything. The library lock
// is held only while the sources are looked up and opened; the copying runs after it is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"

namespace vexo::batch_export {

// Why an export (or one file of it) failed: one enumerator per failure with its fixed text; the
// two that wrap another error show its text.
enum class ExportFailure : std::uint8_t {
    invalid_filename, invalid_extension, no_free_name, not_a_folder, not_in_library, in_trash, no_file, file_missing,
    io,       // the system's error
    library,  // the library's error
};

// The fixed text of `failure`; empty for those that wrap another error.
std::string_view fixed_message(ExportFailure failure);

struct ExportError {
    ExportFailure failure = ExportFailure::io;
    records::IoError io;                    // io
    records::LibraryLocationError library;  // library

    ExportError(ExportFailure f) : failure(f) {}
    ExportError(records::IoError e) : failure(ExportFailure::io), io(std::move(e)) {}
    ExportError(records::LibraryLocationError e) : failure(ExportFailure::library), library(std::move(e)) {}

    std::string message() const;
};

struct BatchExportResult {
    std::uint64_t exported = 0;
    std::vector<std::string> failed;   // file names, or the canonical id of an unknown item
    std::vector<std::string> reasons;  // one per failed file, in its order, so the page can say why
    void fail(std::string name, std::string reason) {
        failed.push_back(std::move(name));
        reasons.push_back(std::move(reason));
    }
};

// Copies the open source whole into an owner-only temporary of `folder` (named in the export
// journal), flushes it, then renames it, never over an existing file, to `wanted` or the first free
// "{stem} ({n}).{ext}", n from 2 to 1000; on failure the temporary is gone. The name actually used.
Result<std::string, ExportError> unique_import_name(int source_fd, const std::filesystem::path& folder,
                                                    std::string_view wanted);

Result<BatchExportResult, ExportError> batch_export_task(LibraryState& state, const std::filesystem::path& destination,
                                                         std::span<const core::Uuid> ids);

std::string serialize_batch_export_result(const BatchExportResult& result);

}  // namespace vexo::batch_export
