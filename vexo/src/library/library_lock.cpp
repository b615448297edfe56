#include "vexo/src/library/library_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "framework/base/log.h"
#include "vexo/src/util/files.h"

namespace vexo::core {
using records::IoError;
using records::LibraryLocationError;

namespace {

constexpr std::string_view kTarget = "vexo_lib::core::library_location";

// The locks this process holds, by the lock file's identity. A child made by fork inherits the
// list with the descriptors, but not the right to them: entries of another pid are not its own.
struct Held {
    dev_t device;
    ino_t inode;
    pid_t owner;
    std::weak_ptr<LibraryLock> lock;
};
std::mutex held_mutex;
std::vector<Held> held;

}  // namespace

LibraryLock::~LibraryLock() {
    // In a forked child the descriptor shares the parent's lock; closing it leaves that lock be.
    ::close(fd_);
}

Result<std::shared_ptr<LibraryLock>, LibraryLocationError> hold_library_lock(const std::filesystem::path& root) {
    const std::filesystem::path path = root / kLockName;
    // Open for reading only: a file held open for writing would keep its file system from being
    // remounted read-only while the program runs.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    UniqueFd fd(open_retrying(path.c_str(), kFlags | O_CREAT, 0600));
    if (!fd.valid() && (errno == EROFS || errno == EACCES || errno == EPERM)) fd = UniqueFd(open_retrying(path.c_str(), kFlags));
    if (!fd.valid()) {
        const int e = errno;
        // A library that is not there is the open's to answer.
        if (e == ENOENT || e == ENOTDIR) return std::shared_ptr<LibraryLock>();
        if (e == EROFS || e == EACCES || e == EPERM) {
            log::warn(kTarget, "the library's lock cannot be made here ({}); it is opened without one",
                      IoError::from_errno(e).message);
            return std::shared_ptr<LibraryLock>();
        }
        return err(LibraryLocationError::io_error(IoError::from_errno(e)));
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return err(LibraryLocationError::io_error(IoError::from_errno(errno)));
    if (!S_ISREG(st.st_mode)) return err(LibraryLocationError::of(LibraryLocationError::Kind::InvalidLibrary));
    std::lock_guard guard(held_mutex);
    const pid_t self = ::getpid();
    std::erase_if(held, [](const Held& h) { return h.lock.expired(); });
    for (const Held& h : held)
        if (h.owner == self && h.device == st.st_dev && h.inode == st.st_ino)
            if (auto lock = h.lock.lock()) return lock;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return err(LibraryLocationError::of(LibraryLocationError::Kind::InUse));
        log::warn(kTarget, "the library's folder does not lock ({}); it is opened without a lock",
                  IoError::from_errno(errno).message);
        return std::shared_ptr<LibraryLock>();
    }
    auto lock = std::make_shared<LibraryLock>(fd.release());
    held.push_back({st.st_dev, st.st_ino, self, lock});
    return lock;
}

}  // namespace vexo::core
