#include "vexo/src/util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "framework/base/log.h"

namespace vexo::core {
namespace fs = std::filesystem;
using records::IoError;
using records::LibraryError;

namespace {

constexpr std::string_view kLibraryTarget = "vexo_lib::core::library";
// Enough tries that only a folder flooded with leftovers fails; each try is one open().
constexpr int kNameTries = 65536;

IoError at_path(int code, const fs::path& path) {
    IoError e = IoError::from_errno(code);
    e.message += " at path \"" + path.string() + "\"";
    return e;
}

struct Temp {
    int fd = -1;
    fs::path path;
};

Result<Temp, WriteFailure> create_temp(const fs::path& folder, const AtomicWriteOptions& o) {
    for (int i = 0; i < kNameTries; ++i) {
        fs::path path = folder / (std::string(o.prefix) + random_name_characters() + std::string(o.suffix));
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return Temp{fd, std::move(path)};
        if (errno == EEXIST || errno == EADDRINUSE) continue;
        return err(WriteFailure{WriteFailure::Step::create_temp, at_path(errno, path)});
    }
    return err(WriteFailure{WriteFailure::Step::create_temp, IoError{EEXIST, "too many temporary files exist"}});
}

int write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return -1;  // no progress: "failed to write whole buffer"
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string random_name_characters() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out(6, 'A');
    for (char& c : out) c = kAlphabet[pick(engine)];
    return out;
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

Result<void, WriteFailure> atomic_write(const fs::path& target, std::span<const char> bytes,
                                        const AtomicWriteOptions& o) {
    fs::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return err(WriteFailure{WriteFailure::Step::no_parent, {}});
    Temp temp = TRY(create_temp(folder, o));

    auto fail = [&](WriteFailure::Step step, IoError io) -> Result<void, WriteFailure> {
        ::unlink(temp.path.c_str());
        ::close(temp.fd);
        return err(WriteFailure{step, std::move(io)});
    };
    if (int e = write_all(temp.fd, bytes); e != 0) {
        return fail(WriteFailure::Step::write,
                    e < 0 ? IoError{0, "failed to write whole buffer"} : IoError::from_errno(e));
    }
    if (int e = fsync_retrying(temp.fd); e != 0) return fail(WriteFailure::Step::sync, IoError::from_errno(e));
    if (::rename(temp.path.c_str(), target.c_str()) != 0) return fail(WriteFailure::Step::rename, IoError::from_errno(errno));
    ::close(temp.fd);

    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = dir < 0 ? errno : fsync_retrying(dir);
    if (dir >= 0) ::close(dir);
    if (e != 0 && o.folder_sync_required) return err(WriteFailure{WriteFailure::Step::sync_folder, IoError::from_errno(e)});
    if (e != 0 && !o.log_target.empty())
        log::warn(o.log_target, "{}{}", o.sync_warning, LibraryError::io_error(IoError::from_errno(e)).message());
    return {};
}

Result<void, LibraryError> atomic_write_file(const fs::path& target, std::string_view bytes) {
    static const AtomicWriteOptions kOptions{".library-write-", ".tmp", kLibraryTarget,
                                             "atomic write committed but its directory could not be synced: "};
    auto written = atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), kOptions);
    if (written.ok()) return {};
    const WriteFailure& f = written.error();
    if (f.step == WriteFailure::Step::no_parent) return err(LibraryError::of(LibraryError::Kind::InvalidFilename));
    return err(LibraryError::io_error(f.io));
}

Result<void, records::OcrProviderError> write_json_file_atomically(const fs::path& target,
                                                                   const records::CredentialJournal& journal,
                                                                   CredentialJournalCheck check) {
    if (check) TRY(check(journal));
    constexpr auto kNotSaved = records::OcrProviderError::SettingsNotSaved;
    fs::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return err(kNotSaved);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(kNotSaved);
    static const AtomicWriteOptions kOptions{".tmp", "", {}, {}, true};
    std::string bytes = records::serialize_credential_journal_file(journal);
    if (!atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), kOptions).ok()) return err(kNotSaved);
    return {};
}

void sync_parent_directory(const fs::path& folder, std::string_view label) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = fd < 0 ? errno : fsync_retrying(fd);
    if (fd >= 0) ::close(fd);
    if (e != 0) {
        log::warn(kLibraryTarget, "{} committed but its directory could not be synced: {}", label,
                  LibraryError::io_error(IoError::from_errno(e)).message());
    }
}

Result<void, LibraryError> sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(LibraryError::io_error(IoError::from_errno(errno)));
    int e = fsync_retrying(fd);
    ::close(fd);
    if (e != 0) return err(LibraryError::io_error(IoError::from_errno(e)));
    return {};
}

}  // namespace vexo::core
