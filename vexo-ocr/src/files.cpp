/*
 * Replaces a file in one step: the data is written to a randomly named neighbour, synced, closed
 * and then renamed over the target. Failures carry the stage reached and the errno, which is saved
 * before any cleanup call can overwrite it.
 */
#include "vexo-ocr/src/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vexo::ocr {
namespace {

std::string random_suffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    std::string suffix;
    // Subtracting one leaves out the terminating NUL, giving 62 characters: byte 200 picks index
    // 14, "o".
    for (unsigned char b : bytes) suffix += alphabet[b % (sizeof alphabet - 1)];
    return suffix;
}

bool write_all(int fd, std::string_view data) {
    // A write may take only part of the data, so the loop drops what was accepted and goes on; an
    // interrupted call is repeated.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string system_error_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string WriteFailure::reason() const { return system_error_text(code); }

vexo::Result<void, WriteFailure> write_file_atomic(const std::string& path, std::string_view data,
                                                   std::string_view temp_tag) {
    struct stat st;
    // Renaming over a device or pipe would replace the node itself, so such a target is opened
    // directly. A failed stat, as for a file that does not exist yet, leads to the temporary file
    // instead.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return vexo::err(WriteFailure{WriteFailure::Stage::create, "", errno});
        const bool ok = write_all(fd, data);
        const int code = errno;
        ::close(fd);
        if (!ok) return vexo::err(WriteFailure{WriteFailure::Stage::write, "", code});
        return {};
    }

    std::string temp;
    int fd = -1;
    // O_EXCL makes an existing name fail with EEXIST, which earns a new suffix, up to 16 tries.
    // Another error, such as a missing folder, would only repeat and ends the loop.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = fmt::format("{}{}.{}", path, temp_tag, random_suffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return vexo::err(WriteFailure{WriteFailure::Stage::create, "", errno});
    // The sync comes before the rename so that the target's name does not pass to data that has
    // not reached the disk.
    if (!write_all(fd, data) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return vexo::err(WriteFailure{WriteFailure::Stage::write, temp, code});
    }
    // Closing can still report a write error, so it is checked while the old target is untouched.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return vexo::err(WriteFailure{WriteFailure::Stage::write, temp, code});
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return vexo::err(WriteFailure{WriteFailure::Stage::rename, temp, code});
    }
    return {};
}

}  // namespace vexo::ocr
