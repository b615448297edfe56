// Small file helpers shared by every area: an owned descriptor, the rename that never replaces
// an existing name, and the extension of a file name.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "framework/base/result.h"

namespace vexo::core {

// Owns one file descriptor (a file, a folder or a socket) and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A file opened for reading that is known to be a regular file, with what fstat said of it.
struct RegularFile {
    UniqueFd fd;
    struct stat st {};
};
// The error of `open_regular_file`: the errno of open or fstat, or `kNotRegularFile`.
inline constexpr int kNotRegularFile = -1;
// Opens a file for reading without following a link and without blocking (a FIFO or a device
// put in its place opens at once and is refused), checks on the descriptor that it is a regular
// file, then clears O_NONBLOCK. The one way to open a file that the program did not make itself
// while a lock is held: nothing opens the path a second time.
Result<RegularFile, int> open_regular_file(const std::filesystem::path& path);

// open(2), again when a signal interrupts it; the descriptor, or -1 with errno set.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// Moves `from` to `to` only when nothing exists at `to`; 0 or the errno (EEXIST when taken).
// File systems without the exclusive rename get a hard link and an unlink, which refuse an
// existing name too.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Calls `visit` with the folder's descriptor and the name of each of its entries ("." and ".."
// included), the folder opened without following a link; false when it cannot be read.
bool for_each_entry(const std::filesystem::path& folder, const std::function<void(int dirfd, const char* name)>& visit);

// The text after the last "." of a file name; none when there is no dot, when the only dot leads
// the name (".mov") and for "..".
std::optional<std::string_view> name_extension(std::string_view name);

// ASCII letters compared without case; every other byte exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace vexo::core
