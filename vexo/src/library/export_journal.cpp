/*
 * Keeps one small file per running export write, holding the path of its temporary, and cleans up
 * after runs that died. record() puts the path on disk before the temporary is made, and the
 * destructor drops the entry afterwards. settle_export_journal() walks the entries left by
 * processes that no longer run, removes the temporaries they name and then the entries themselves.
 * The process id at the start of an entry's name is what links the two sides.
 */
#include "vexo/src/library/export_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/log.h"
#include "vexo/src/settings/preferences.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/temporary.h"

namespace vexo::export_journal {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "vexo_lib::export_journal";
constexpr std::size_t kEntryLimit = 4096;
constexpr core::LeftoverForm kEntryForm{"", ""};

// Empty when there is no configuration folder; record() then fails with ENOENT and settling does
// nothing.
std::optional<fs::path> journal_folder() {
    auto config = preferences::config_dir();
    if (!config) return std::nullopt;
    return *config / "export-journal";
}

// The temporary an entry names, when it is one of Save As's own.
std::optional<fs::path> named_temporary(int dirfd, const char* entry) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO placed here from blocking the start.
    // The checks that follow use the descriptor, so they concern the very file that is read.
    core::UniqueFd fd(::openat(dirfd, entry, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size > off_t(kEntryLimit))
        return std::nullopt;
    auto text = core::read_fd(fd.get(), kEntryLimit);
    // A length other than the one fstat gave means the file changed while it was read, so its path
    // is not used.
    if (!text || text->size() != std::size_t(st.st_size)) return std::nullopt;
    const fs::path path(std::move(*text));
    static constexpr std::string_view kPrefixes[] = {kExportTemporaryPrefix};
    // A kill while the entry was written leaves a cut path, whose last part has no such name.
    if (!path.is_absolute() || !core::is_temporary_name(path.filename().native(), kPrefixes)) return std::nullopt;
    return path;
}

}  // namespace

// The entry's name is chosen once and kept, so a later call with another temporary name overwrites
// the same file instead of leaving a second one.
bool ExportJournalEntry::record(const fs::path& temporary) {
    if (entry_.empty()) {
        auto folder = journal_folder();
        if (!folder) return errno = ENOENT, false;
        std::error_code ec;
        fs::create_directories(folder->parent_path(), ec);
        if (ec) return errno = ec.value(), false;
        // Owner-only: the entries name where the user saves.
        if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return false;
        // The process id lets a later start see whether the maker still runs; the random part
        // keeps simultaneous writes of one process apart.
        entry_ = *folder / (core::prefix_with_pid("") + core::random_name_characters());
    }
    core::UniqueFd fd(::open(entry_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return false;
    const std::string& text = temporary.native();
    // A result that is not a positive errno is reported as EIO, so errno is set whenever this
    // answers false.
    if (const int e = core::write_all(fd.get(), {text.data(), text.size()}); e != 0) return errno = e > 0 ? e : EIO, false;
    if (const int e = core::fsync_retrying(fd.get()); e != 0) return errno = e, false;
    return true;
}

// ENOENT is no failure: the name is set before the file is opened, so the entry may never have
// been made.
ExportJournalEntry::~ExportJournalEntry() {
    if (!entry_.empty() && ::unlink(entry_.c_str()) != 0 && errno != ENOENT)
        log::warn(kTarget, "could not remove an export journal entry: {}", records::IoError::from_errno(errno).message);
}

std::size_t settle_export_journal() {
    auto folder = journal_folder();
    if (!folder) return 0;
    std::vector<std::string> settled;
    std::size_t removed = 0;
    core::for_each_entry(*folder, [&](int dirfd, const char* entry) {
        const long pid = core::leftover_maker(entry, kEntryForm);
        // Skips files whose names are not of an entry's form and entries whose maker is still
        // running, since that process may be writing its temporary right now.
        if (pid == 0 || core::other_process_runs(pid)) return;
        if (auto temporary = named_temporary(dirfd, entry)) {
            struct stat st{};
            // The path comes from a file, so the target is checked again: it must be a regular
            // file of this user, and a link is not followed.
            if (::lstat(temporary->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                ::unlink(temporary->c_str()) == 0)
                ++removed;
        }
        // The entry is settled even when it named nothing usable or its temporary was already
        // gone; otherwise it would be looked at on each start.
        settled.emplace_back(entry);
    });
    // Entries are removed after the walk, so the folder does not change while it is being read.
    for (const std::string& entry : settled) (void)::unlink((*folder / entry).c_str());
    if (removed > 0) log::info(kTarget, "removed {} export temporaries of ended runs", removed);
    return removed;
}

}  // namespace vexo::export_journal
