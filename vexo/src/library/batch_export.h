// Batch export: copies the files of selected library items into a folder the user chose, under
// their library file names or a free numbered variant, never overwriting anything. The library lock
// is held only while the sources are looked up and opened; the copying runs after it is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "vexo/src/library/library.h"
#include "vexo/src/library/library_state.h"

namespace vexo::batch_export {

struct BatchExportResult {
    std::uint64_t exported = 0;
    std::vector<std::string> failed;  // file names, or the canonical id of an unknown item
};

// Copies the open source whole into an owner-only temporary of `folder` (named in the export
// journal), flushes it, then renames it, never over an existing file, to `wanted` or the first free
// "{stem} ({n}).{ext}", n from 2 to 1000; on failure the temporary is gone. The name actually used.
Result<std::string, std::string> unique_import_name(int source_fd, const std::filesystem::path& folder,
                                                    std::string_view wanted);

Result<BatchExportResult, std::string> batch_export_task(LibraryState& state, const std::filesystem::path& destination,
                                                         std::span<const core::Uuid> ids);

std::string serialize_batch_export_result(const BatchExportResult& result);

}  // namespace vexo::batch_export
