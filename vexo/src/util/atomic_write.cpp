/*
 * Replaces files by way of a synced temporary in the target's own folder, and holds the descriptor
 * loops and the leftover cleanup that go with it. The public writers funnel into
 * write_through_temporary, which runs create, fill, sync, check, rename and folder sync in that
 * order and reports the failed step as a WriteFailure. Callers with their own error types
 * translate that step. The cleanup relies on the temporary's name alone to tell who made it, so
 * the naming in create_temp and the parsing in temporary_maker must change together.
 */
#include "vexo/src/util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "framework/base/log.h"
#include "vexo/records/digest.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/temporary.h"

namespace vexo::core {
namespace fs = std::filesystem;
using records::IoError;
using records::LibraryError;

namespace {

constexpr std::string_view kLibraryTarget = "vexo_lib::core::library";

// The temporary's hidden name is ours, never the user's: the log has it, the error only the reason.
Result<Temporary, WriteFailure> create_temp(const fs::path& folder, const AtomicWriteOptions& o) {
    const std::string prefix = prefix_with_pid(o.prefix);
    return create_temporary(folder, {prefix, o.suffix, false, o.before_create}).map_error([](TemporaryError e) {
        if (!e.exhausted)
            log::debug(kLibraryTarget, "could not create {}: {}", e.path.string(), IoError::from_errno(e.code).message);
        // Running out of free names has no errno of its own, so it is reported as EEXIST with a
        // fixed text.
        IoError io = e.exhausted ? IoError{EEXIST, "too many temporary files exist"} : IoError::from_errno(e.code);
        return WriteFailure{WriteFailure::Step::create_temp, std::move(io)};
    });
}

using Fill = std::function<std::optional<WriteFailure>(int fd)>;

Result<void, WriteFailure> write_through_temporary(const fs::path& target, const AtomicWriteOptions& o,
                                                   const Fill& fill, const CheckBeforeRename& check) {
    const fs::path folder = target.parent_path();
    // A bare name such as "a.json" has an empty parent path and is refused here, as is a path that
    // ends in a slash.
    if (folder.empty() || !target.has_filename()) return err(WriteFailure{WriteFailure::Step::no_parent, {}});
    auto [fd, temp] = TRY(create_temp(folder, o));
    // Every failure up to and including the rename must leave through this, or the temporary stays
    // behind. After the rename it must not be used: the temporary's name is gone by then.
    auto fail = [&, &temp = temp](WriteFailure failure) -> Result<void, WriteFailure> {
        ::unlink(temp.c_str());
        return err(std::move(failure));
    };
    if (auto failed = fill(fd.get())) return fail(std::move(*failed));
    // The content has to be on disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (int e = fsync_retrying(fd.get()); e != 0) return fail({WriteFailure::Step::sync, IoError::from_errno(e)});
    // The descriptor is still open here, so the check can read back what was written.
    if (check && !check(fd.get(), temp)) return fail({WriteFailure::Step::check, {}});
    const int renamed = o.replace ? (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
                                  : rename_no_replace(temp, target);
    if (renamed != 0) return fail({WriteFailure::Step::rename, IoError::from_errno(renamed)});
    fd.reset();

    // The rename is a change to the folder, so it survives a crash for certain only once the
    // folder itself is synced.
    UniqueFd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int e = !dir.valid() ? errno : fsync_retrying(dir.get());
    if (e == 0) return {};
    // This error differs from the earlier ones: the new file is already in place under the
    // target's name.
    if (o.folder_sync_required) return err(WriteFailure{WriteFailure::Step::sync_folder, IoError::from_errno(e)});
    if (o.folder_sync_failed) o.folder_sync_failed(IoError::from_errno(e));
    return {};
}

}  // namespace

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write of zero bytes sets no errno, so it gets -1; trying again could loop without end.
        if (n == 0) return -1;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

Result<std::uint64_t, int> copy_fd(int from, int to, const std::function<bool(std::span<const char>)>& each) {
    std::vector<char> buffer(1 << 20);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(errno);
        if (n == 0) return copied;
        const std::span<const char> chunk(buffer.data(), static_cast<std::size_t>(n));
        // write_all's -1 is not an errno and is turned into EIO. What was written before a failure
        // stays in `to`.
        if (const int e = write_all(to, chunk); e != 0) return err(e > 0 ? e : EIO);
        copied += chunk.size();
        // The chunk that ends the copy is already written and counted in the result.
        if (each && !each(chunk)) return copied;
    }
}

namespace {

template <typename Bytes>
Result<Bytes, int> read_fd_into(int fd, std::size_t limit) {
    // The extra byte shows that a file is over the limit: with a limit of 100, a file of 5000
    // bytes yields 101. kNoReadLimit is one below the maximum of size_t so that this sum does not
    // wrap to 0.
    const std::size_t cap = limit + 1;
    Bytes out;
    // The size only saves reallocations. The loop reads until end of file or the cap, so a file
    // that grows, or a pipe without a size, is still read correctly.
    if (struct stat st {}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), cap));
    constexpr std::size_t kChunk = 1 << 16;
    while (out.size() < cap) {
        const std::size_t had = out.size();
        const std::size_t want = std::min(kChunk, cap - had);
        out.resize(had + want);
        const ssize_t n = ::read(fd, out.data() + had, want);
        // errno is saved before the resize, which may change it.
        const int e = errno;
        // Cuts off the part of the chunk that was not filled; after a failed read the buffer is
        // back at its former length, so a retry leaves no gap.
        out.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && e == EINTR) continue;
        if (n < 0) return err(e);
        if (n == 0) break;
    }
    return out;
}

}  // namespace

Result<std::string, int> read_fd(int fd, std::size_t limit) { return read_fd_into<std::string>(fd, limit); }

Result<std::vector<std::uint8_t>, int> read_fd_bytes(int fd, std::size_t limit) {
    return read_fd_into<std::vector<std::uint8_t>>(fd, limit);
}

Result<FileDigest, int> hash_fd(int fd) {
    records::Sha256 hasher;
    std::vector<char> buffer(1 << 20);
    FileDigest out;
    for (;;) {
        // Reading starts at the current offset, so a caller that has already read from or written
        // to `fd` must rewind it to hash the whole file.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(errno);
        if (n == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        out.size += static_cast<std::uint64_t>(n);
    }
    out.digest = hasher.finish();
    return out;
}

Result<void, WriteFailure> atomic_write(const fs::path& target, std::span<const char> bytes,
                                        const AtomicWriteOptions& options, const CheckBeforeRename& check) {
    return write_through_temporary(
        target, options,
        [bytes](int fd) -> std::optional<WriteFailure> {
            const int e = write_all(fd, bytes);
            if (e == 0) return std::nullopt;
            // A negative result carries no errno, so the error gets code 0 and its own text.
            return WriteFailure{WriteFailure::Step::write,
                                e < 0 ? IoError{0, "failed to write whole buffer"} : IoError::from_errno(e)};
        },
        check);
}

Result<void, WriteFailure> atomic_write_with(const fs::path& target, const AtomicWriteOptions& options,
                                             const FillTemporary& fill, const CheckBeforeRename& check) {
    return write_through_temporary(
        target, options,
        [&fill](int fd) -> std::optional<WriteFailure> {
            if (fill(fd)) return std::nullopt;
            // The io part stays empty, because fill answers only true or false.
            return WriteFailure{WriteFailure::Step::fill, {}};
        },
        check);
}

Result<void, LibraryError> atomic_write_file(const fs::path& target, std::string_view bytes) {
    static const AtomicWriteOptions kOptions{
        ".library-write-", ".tmp", true, false, [](const IoError& e) {
            // By this point the new document is in place, so a failed folder sync is logged and
            // the write still counts as a success.
            log::warn(kLibraryTarget, "atomic write committed but its directory could not be synced: {}",
                      LibraryError::io_error(e).message());
        }};
    auto written = atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), kOptions);
    if (written.ok()) return {};
    const WriteFailure& f = written.error();
    if (f.step == WriteFailure::Step::no_parent) return err(LibraryError::of(LibraryError::Kind::InvalidFilename));
    return err(LibraryError::io_error(f.io));
}

Result<void, records::OcrProviderError> write_json_file_atomically(const fs::path& target,
                                                                   const records::CredentialJournal& journal,
                                                                   CredentialJournalCheck check) {
    // Comes before any disk access, so a refused journal creates no folder. The check's own error
    // is passed on unchanged.
    if (check) TRY(check(journal));
    constexpr auto kNotSaved = records::OcrProviderError::SettingsNotSaved;
    fs::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return err(kNotSaved);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return err(kNotSaved);
    // The first `true` lets the rename replace the old journal; the second makes a failed folder
    // sync an error, which atomic_write_file only logs.
    static const AtomicWriteOptions kOptions{kCredentialJournalTemporary, ".tmp", true, true, {}};
    std::string bytes = records::serialize_credential_journal_file(journal);
    if (!atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), kOptions).ok()) return err(kNotSaved);
    return {};
}

void sync_parent_directory(const fs::path& folder, std::string_view label) {
    UniqueFd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Must follow the open directly, since errno still has to be that of the open.
    const int e = !fd.valid() ? errno : fsync_retrying(fd.get());
    if (e != 0) {
        log::warn(kLibraryTarget, "{} committed but its directory could not be synced: {}", label,
                  LibraryError::io_error(IoError::from_errno(e)).message());
    }
}

Result<void, LibraryError> sync_file(const fs::path& path) {
    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(LibraryError::io_error(IoError::from_errno(errno)));
    if (int e = fsync_retrying(fd.get()); e != 0) return err(LibraryError::io_error(IoError::from_errno(e)));
    return {};
}

std::optional<long> temporary_maker(std::string_view name, std::span<const std::string_view> prefixes) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    auto random = [](std::string_view part) {
        if (part.size() != kRandomNameCharacters) return false;
        for (char c : part)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
        return true;
    };
    for (std::string_view prefix : prefixes) {
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        // The form without a pid is tried first. It cannot be confused with the other, because the
        // random part admits no dash.
        if (random(rest)) return 0;
        const std::size_t dash = rest.find('-');
        // At most nine digits are accepted, so the largest pid, 999999999, fits even a 32-bit
        // long.
        if (dash == 0 || dash > 9 || dash == std::string_view::npos || !random(rest.substr(dash + 1))) continue;
        long pid = 0;
        bool digits = true;
        for (char c : rest.substr(0, dash)) {
            digits = digits && c >= '0' && c <= '9';
            pid = pid * 10 + (c - '0');
        }
        // A pid of 0 is refused because 0 already stands for an unknown maker. For the prefix
        // ".autostart-", the name ".autostart-4321-aB3xY9.tmp" leaves "4321-aB3xY9", with the dash
        // at 4, and gives 4321.
        if (digits && pid > 0) return pid;
    }
    return std::nullopt;
}

bool is_temporary_name(std::string_view name, std::span<const std::string_view> prefixes) {
    return temporary_maker(name, prefixes).has_value();
}

std::size_t sweep_temporaries(const fs::path& folder, std::span<const std::string_view> prefixes, bool any_maker) {
    std::size_t removed = 0;
    for_each_entry(folder, [&](int fd, const char* name) {
        const auto maker = temporary_maker(name, prefixes);
        // A file whose maker still runs may be a write in progress; removing it would make that
        // writer's rename fail.
        if (!maker || (!any_maker && other_process_runs(*maker))) return;
        struct stat st{};
        // A link or folder that happens to bear such a name is left alone. The lookup and the
        // unlink both go through the folder's descriptor, so they stay in the same folder even if
        // its path is renamed meanwhile.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
        if (::unlinkat(fd, name, 0) == 0) {
            ++removed;
        } else {
            log::warn(kLibraryTarget, "could not remove a leftover temporary file: {}",
                      LibraryError::io_error(IoError::from_errno(errno)).message());
        }
    });
    // One sync covers all the removals, and none is made when nothing went.
    if (removed > 0) sync_parent_directory(folder, "temporary file cleanup");
    return removed;
}

}  // namespace vexo::core
