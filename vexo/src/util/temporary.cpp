/*
 * Makes temporary files and clears away those that ended processes left behind. create_temporary
 * goes straight to create_named for a named file; for an unnamed one it tries O_TMPFILE first and
 * falls back to create_named. A prefix from prefix_with_pid puts the pid into the name, and
 * leftover_maker reads it back so that sweep_leftovers can tell whether the maker still runs. The
 * layout of the name must therefore stay the same on both sides.
 */
#include "vexo/src/util/temporary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "framework/base/log.h"

namespace vexo::core {
namespace fs = std::filesystem;

namespace {

// Each try is one open().
constexpr int kNameTries = 65536;

Result<Temporary, TemporaryError> create_named(const fs::path& folder, const TemporaryOptions& o) {
    for (int i = 0; i < kNameTries; ++i) {
        fs::path path = folder / (std::string(o.prefix) + random_name_characters() + std::string(o.suffix));
        // Cleared so that a refusal which sets no errno is reported as EIO, not as whatever an
        // earlier call left.
        errno = 0;
        if (o.before_create && !o.before_create(path)) return err(TemporaryError{errno ? errno : EIO, std::move(path)});
        // O_EXCL makes the test for a taken name and the creation one step, so two processes that
        // draw the same name cannot both get the file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return Temporary{UniqueFd(fd), std::move(path)};
        // A signal met the open: another name is as good.
        if (errno == EEXIST || errno == EADDRINUSE || errno == EINTR) continue;
        return err(TemporaryError{errno, std::move(path)});
    }
    return err(TemporaryError{EEXIST, {}, true});
}

}  // namespace

Result<Temporary, TemporaryError> create_temporary(const fs::path& folder, const TemporaryOptions& options) {
    if (!options.unnamed) return create_named(folder, options);
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{UniqueFd(fd), {}};
    // File systems without O_TMPFILE answer with one of these; every other errno is the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return err(TemporaryError{errno, {}});
    auto named = TRY(create_named(folder, options));
    ::unlink(named.path.c_str());
    // An empty path tells the caller there is nothing to remove, as with O_TMPFILE; the open
    // descriptor keeps the data alive.
    named.path.clear();
    return named;
}

fs::path temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return fs::path(folder && *folder ? folder : "/tmp");
}

std::string random_name_characters() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // Both bounds are inclusive: 61 is the last of the 62 characters, so the terminator is never
    // drawn.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out(kRandomNameCharacters, 'A');
    for (char& c : out) c = kAlphabet[pick(engine)];
    return out;
}

std::string prefix_with_pid(std::string_view prefix) {
    return std::string(prefix) + std::to_string(::getpid()) + "-";
}

// With prefix "cap-" and suffix ".png", "cap-1234-aB3xYz.png" shrinks to "1234-aB3xYz"; the dash
// is at 4, the size is 4 + 1 + 6, and the result is 1234.
long leftover_maker(std::string_view name, const LeftoverForm& form) {
    if (form.any_extension) {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == name.size()) return 0;
        name = name.substr(0, dot);
    } else if (!name.ends_with(form.suffix)) {
        return 0;
    } else {
        name.remove_suffix(form.suffix.size());
    }
    if (!name.starts_with(form.prefix)) return 0;
    name.remove_prefix(form.prefix.size());
    const std::size_t dash = name.find('-');
    // The first dash ends the pid, so hyphens of a UUID stay in the random part. At most nine
    // digits keep the number within 32 bits.
    if (dash == 0 || dash > 9 || dash == std::string_view::npos || name.size() != dash + 1 + form.random_length)
        return 0;
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return 0;
    return pid;
}

bool other_process_runs(long pid) {
    // kill() takes 0 and negative numbers as process groups, so they must not reach it.
    if (pid <= 0 || pid == ::getpid()) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::size_t sweep_leftovers(const fs::path& folder, std::span<const LeftoverForm> forms) {
    struct Found {
        std::string name;
        bool folder;
    };
    std::vector<Found> found;
    for_each_entry(folder, [&](int fd, const char* entry) {
        for (const LeftoverForm& form : forms) {
            const long pid = leftover_maker(entry, form);
            if (pid == 0 || other_process_runs(pid)) continue;
            struct stat st{};
            if (::fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) return;
            if (form.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) found.push_back({entry, form.folder});
            return;
        }
    });
    // Removal waits until the walk is over, so the folder does not change while it is being read.
    std::size_t removed = 0;
    for (const Found& f : found) {
        std::error_code ec;
        // remove_all unlinks a link inside the folder, never follows it.
        if (f.folder ? fs::remove_all(folder / f.name, ec) > 0 && !ec : ::unlink((folder / f.name).c_str()) == 0)
            ++removed;
        else
            log::warn("vexo_lib", "could not remove the leftover {}: {}", f.name,
                      ec ? ec.message() : std::system_category().message(errno));
    }
    if (removed > 0) log::info("vexo_lib", "removed {} leftovers of ended runs from {}", removed, folder.string());
    return removed;
}

}  // namespace vexo::core
