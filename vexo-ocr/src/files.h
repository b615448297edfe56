// Writing files whole: the data goes to a fresh, exclusively created temporary file beside the target
// and is renamed over it, so a reader never sees half a file and two writers never share a file.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vexo::ocr {

struct WriteFailure {
    enum class Stage { create, write, rename } stage;
    std::string temp_path;  // empty when no temporary file was made
    int code;               // errno
    std::string reason() const;
};

// Writes `data` to `path` through "<path><temp_tag>.<random>", which is removed again on failure.
// A target that exists and is not a regular file (a terminal, a pipe) is written in place.
vexo::Result<void, WriteFailure> write_file_atomic(const std::string& path, std::string_view data,
                                                   std::string_view temp_tag = ".tmp");

// The system's text for an errno value, as error causes show it.
std::string system_error_text(int code);

}  // namespace vexo::ocr
