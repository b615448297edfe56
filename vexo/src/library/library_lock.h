// One library, one process: an advisory lock on the file .vexo-library.lock beside the library's
// marker, taken when the program opens the library and held while it has it open (for the
// program, until the process ends). The lock is
// on a file of its own because the marker is replaced by a rename whenever it is written, and a
// lock on the replaced file would hold nothing. Two sessions of one user run two programs on one
// data folder (the single-instance guard is per session bus); the second finds the lock taken and
// leaves the library alone.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "framework/base/result.h"
#include "vexo/records/errors.h"

namespace vexo::core {

inline constexpr std::string_view kLockName = ".vexo-library.lock";

// A held lock; it ends when the last holder lets go of it (an open library holds its own).
class LibraryLock {
public:
    explicit LibraryLock(int fd) : fd_(fd) {}
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    int fd_;
};

// Takes the lock of the library in `root`, or shares the one this process holds already; InUse
// when another process holds it. A folder where no lock can be made (read-only, a file system
// without locks, not there) is answered with no lock: the lock guards writes, and there none can
// happen, or none can be guarded, or the open that follows fails.
Result<std::shared_ptr<LibraryLock>, records::LibraryLocationError> hold_library_lock(const std::filesystem::path& root);

}  // namespace vexo::core
