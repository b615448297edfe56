/*
 * Opens the file read-only and leaves the reading to read_fd; a failed open returns its errno
 * before anything is read.
 */
#include "vexo/src/util/read_file.h"

#include <fcntl.h>

#include <cerrno>

#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"

namespace vexo::util {

Result<std::string, int> read_whole_file(const std::filesystem::path& path) {
    core::UniqueFd fd(core::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(errno);
    return core::read_fd(fd.get());
}

}  // namespace vexo::util
