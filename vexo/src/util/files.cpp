/*
 * Wraps the Linux file calls in helpers that report failure by value: a Result, an errno number or
 * a bool. UniqueFd owns the descriptors, so an early return closes what was opened;
 * open_regular_file fills one through open_retrying, and for_each_entry hands its own over to the
 * directory stream. The last two helpers work on names alone and touch no file.
 */
#include "vexo/src/util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace vexo::core {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    while ((fd = ::open(path, flags, mode)) < 0 && errno == EINTR) {
    }
    return fd;
}

Result<RegularFile, int> open_regular_file(const std::filesystem::path& path) {
    RegularFile file;
    file.fd = UniqueFd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.fd.valid()) return err(int(errno));
    if (::fstat(file.fd.get(), &file.st) != 0) return err(int(errno));
    if (!S_ISREG(file.st.st_mode)) return err(kNotRegularFile);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and a
    // single bit is dropped.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return err(int(errno));
    return file;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two are taken as "exclusive rename not supported"; any other errno, EEXIST included,
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// `visit` borrows the descriptor and must not close it; `name` is readdir's storage, so copy it to
// keep it past the call.
bool for_each_entry(const std::filesystem::path& folder, const std::function<void(int dirfd, const char* name)>& visit) {
    UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir_fd.valid()) return false;
    DIR* dir = ::fdopendir(dir_fd.get());
    if (!dir) return false;
    const int fd = dir_fd.release();  // closedir closes it
    while (dirent* entry = ::readdir(dir)) visit(fd, entry->d_name);
    ::closedir(dir);
    return true;
}

std::optional<std::string_view> name_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz" and "a." an empty view; ".." needs its own test because its last dot
    // is at index 1, not 0.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
    return name.substr(dot + 1);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace vexo::core
