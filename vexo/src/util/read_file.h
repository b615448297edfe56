// Reading a small file whole, with the system's error number when that fails (ENOENT: no file).
#pragma once

#include <filesystem>
#include <string>

#include "framework/base/result.h"

namespace vexo::util {

Result<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace vexo::util
