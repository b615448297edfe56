/*
 * Moves a library by copying it into a hidden staging folder beside the destination, checking the
 * copy by hash and by opening it, and renaming it into place. run_library_move checks the source's
 * identity and the paths, writes the journal if one is wanted, and hands a plan to
 * migrate_library, which does the rest in a fixed order. A destination that already holds an older
 * copy is renamed to a backup, which comes back if the new copy does not open. Hashing and copying
 * spread over threads, yet the error reported is the first in directory order, so threads do not
 * change which one the caller sees.
 */
#include "vexo/src/library/library_move.h"
#include "vexo/src/library/library_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <atomic>
#include <cerrno>
#include <thread>
#include <unordered_set>

#include "framework/base/log.h"
#include "vexo/records/digest.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/utf8.h"

namespace vexo::core {
namespace {

using LKind = LibraryLocationError::Kind;
using records::IoError;

LibraryLocationError loc(LKind k) { return LibraryLocationError::of(k); }
LibraryLocationError loc_errno(int code) { return LibraryLocationError::io_error(IoError::from_errno(code)); }
LibraryLocationError loc_io(std::string text) { return LibraryLocationError::io_error(IoError{0, std::move(text)}); }
LibraryLocationError from_library(LibraryError e) { return LibraryLocationError::from_library(std::move(e)); }

// The folders that are copied and hashed. Thumbnails is not among them: migrate_library makes it
// in the new copy but leaves it empty, and no manifest mentions it.
constexpr std::string_view kFolders[] = {"Assets", "Annotations", "VideoProjects"};

// `inner` equals `outer` or lies inside it, compared component by component.
bool starts_with_path(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin(), o = outer.begin();
    // Whole components are compared, so /a/library does not lie inside /a/lib although the text
    // begins the same way, while /a/lib/x does. Running out of `inner` first means it is the
    // shorter path and cannot be inside.
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

using Fd = UniqueFd;

// Files hashed or copied at once (at most one per processor).
constexpr std::size_t kMaxParallelFiles = 16;

// Runs job(0) ... job(count - 1), several at once, and returns when all have ended.
void for_each_in_parallel(const ParallelRunner& runner, std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) return;
    // hardware_concurrency may answer 0 when the number is unknown; one is then assumed. With 40
    // files on 8 processors the minimum of 40, 8 and 16 gives 8 threads.
    const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    const std::size_t threads = std::min({count, cores, kMaxParallelFiles});
    std::atomic<std::size_t> next{0};
    const std::function<void()> work = [&] {
        // The shared counter hands each index to one thread. With 5 jobs and 3 threads the indexes
        // 0 to 4 are claimed once each, then each thread draws 5 or more and stops. The job must
        // not throw, since an exception leaving a std::thread ends the program; callers wrap their
        // work in guarded for that.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    if (threads <= 1) return work();
    // `work` refers to locals of this call, so a runner has to return only after its threads have
    // left `work`.
    if (runner) return runner(threads, work);
    std::vector<std::thread> others;
    // Counting starts at 1 because the calling thread takes a share of the work itself.
    for (std::size_t i = 1; i < threads; ++i) others.emplace_back(work);
    work();
    for (auto& t : others) t.join();
}

// A job's outcome that cannot throw out of a thread.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        // Turns an exception such as a failed allocation into an ordinary I/O error carrying its
        // text, so the job's slot records a failure like any other.
        return err(loc_io(e.what()));
    }
}

// Copies content and permission bits into a new file; the number of bytes copied.
Result<std::uint64_t, LibraryLocationError> platform_copy(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return err(loc_errno(errno));
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return err(loc_errno(errno));
    // O_EXCL makes an existing file an error instead of overwriting it, so the target folder must
    // not hold the name yet. The file stays private to its owner with mode 0600 until the content
    // is complete.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return err(loc_errno(errno));
    std::uint64_t total = 0;
    for (;;) {
        // Null offsets let both descriptors advance on their own. One call asks for at most 1 GiB
        // and may copy less, so a 2.5 GiB file needs at least three calls, and a further one that
        // returns 0 to mark the end.
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean the kernel or file system cannot do this kind of copy, so plain
        // reading and writing takes over. That is accepted only before the first byte has been
        // copied; the same error later is returned as a failure.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && total == 0) {
            auto copied = core::copy_fd(in.get(), out.get());
            if (!copied) return err(loc_errno(copied.error()));
            total += copied.value();
            break;
        }
        if (n < 0) return err(loc_errno(errno));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
    }
    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644. Setting
    // them with fchmod bypasses the umask, and doing it after the writes matters because writing
    // can clear the set-user-ID and set-group-ID bits.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return err(loc_errno(errno));
    return total;
}

// Sets the copy's modification time (access time untouched) and forces it to disk. Through a
// read-only descriptor, so a copy whose permission bits forbid writing is finished too.
Result<void, LibraryLocationError> finish_copy(const fs::path& copy, const struct stat& source) {
    Fd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return err(loc_errno(errno));
    // The time is set after the content, since a later write would replace it, and the fsync comes
    // last so that it covers both content and time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    if (::futimens(fd.get(), times) != 0) return err(loc_errno(errno));
    if (int e = fsync_retrying(fd.get()); e != 0) return err(loc_errno(e));
    return {};
}

// Calls `each` with the bare name of each entry except "." and "..", in the order readdir yields
// them, which is not sorted. The first error from `each` ends the walk and becomes the result;
// Closer releases the directory on that path too.
template <class F>
Result<void, LibraryLocationError> for_each_entry(const fs::path& folder, F&& each) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return err(loc_errno(errno));
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Without this reset an old errno value would make a complete listing look failed.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return err(loc_errno(errno));
            return {};
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        TRY(each(std::string(name)));
    }
}

// The files of the old copy's error-log folder, copied into the new copy so that replacing the
// old copy never deletes the log.
Result<void, LibraryLocationError> carry_logs(const fs::path& old_root, const fs::path& new_root) {
    const fs::path from = old_root / kLogsFolderName;
    struct stat st;
    // An old copy without a log folder has nothing to carry, which is a success. Something else
    // under that name, such as a file or a symbolic link, refuses the destination.
    if (::lstat(from.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return err(loc_errno(errno));
    }
    if (!S_ISDIR(st.st_mode)) return err(loc(LKind::InvalidDestination));
    const fs::path to = new_root / kLogsFolderName;
    // Fails if the folder exists, so the new copy must not have one yet; the staging folder is
    // made without it.
    if (::mkdir(to.c_str(), 0777) != 0) return err(loc_errno(errno));
    TRY(for_each_entry(from, [&](const std::string& name) -> Result<void, LibraryLocationError> {
        struct stat fst;
        if (::lstat((from / name).c_str(), &fst) != 0) return err(loc_errno(errno));
        // Entries that are not regular files are skipped here, whereas copy_library_tree refuses
        // them in the library's own folders.
        if (!S_ISREG(fst.st_mode)) return {};
        TRY(platform_copy(from / name, to / name));
        return finish_copy(to / name, fst);
    }));
    return sync_path(to);
}

void tell(const LibraryMovePlan& plan, MoveStep step) {
    if (plan.observe) plan.observe(step);
}

}  // namespace

// Returns the size and the lower-case hex digest of a regular file. lstat does not follow links,
// so a symbolic link is refused as InvalidLibrary, and O_NOFOLLOW keeps that rule should the name
// become a link between the two calls. The size comes from lstat, the digest from the bytes read.
Result<std::pair<std::uint64_t, std::string>, LibraryLocationError> hash_library_file(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return err(loc_errno(errno));
    if (!S_ISREG(st.st_mode)) return err(loc(LKind::InvalidLibrary));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return err(loc_errno(errno));
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto hashed = hash_fd(fd.get());
    if (!hashed) return err(loc_errno(hashed.error()));
    return std::pair{static_cast<std::uint64_t>(st.st_size), records::hex_lower(hashed->digest.data(), hashed->digest.size())};
}

namespace {

// The files of a manifest, named in directory order, before any is hashed.
struct ListedFile {
    // Relative to the library root, such as "Assets/a.png", so that entries of two copies compare
    // equal; `file` is the full path used for reading.
    std::string path;
    fs::path file;
    std::optional<LibraryLocationError> refused;  // found while listing
};
struct ListedLibrary {
    std::vector<ListedFile> files;
    std::optional<LibraryLocationError> failed;  // the listing's own error, after the files named
};
using Hashed = Result<std::pair<std::uint64_t, std::string>, LibraryLocationError>;

// Lists the folders in the order of kFolders and stops at the first problem. A missing
// VideoProjects is passed over, while a missing Assets or Annotations is a failure. Nothing is
// hashed here, so that files of several listings can share one parallel pass.
ListedLibrary list_library_files(const fs::path& root) {
    ListedLibrary out;
    for (std::string_view folder : kFolders) {
        const fs::path dir = root / folder;
        if (folder == "VideoProjects") {
            struct stat st;
            if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) continue;
        }
        auto each = for_each_entry(dir, [&](const std::string& name) -> Result<void, LibraryLocationError> {
            ListedFile entry{std::string(folder) + "/" + name, dir / name, std::nullopt};
            if (!is_valid_utf8(name)) entry.refused = loc(LKind::InvalidLibrary);
            const bool stop = entry.refused.has_value();
            out.files.push_back(std::move(entry));
            if (stop) return err(loc(LKind::InvalidLibrary));
            return {};
        });
        if (!each.ok()) {
            // A name that is not UTF-8 is already recorded as `refused` on the last file, so it is
            // not stored a second time. `failed` is for errors of the listing itself, such as a
            // folder that does not open.
            if (out.files.empty() || !out.files.back().refused) out.failed = std::move(each).error();
            break;
        }
    }
    return out;
}

// Hashes the files of every listing in one pass, several at a time.
std::vector<std::vector<std::optional<Hashed>>> hash_listed(std::span<const ListedLibrary* const> listings,
                                                           const ParallelRunner& parallel) {
    std::vector<std::vector<std::optional<Hashed>>> out;
    std::vector<std::pair<std::size_t, std::size_t>> jobs;
    for (std::size_t l = 0; l < listings.size(); ++l) {
        // One empty slot per listed file, made before any thread starts. Each job then writes its
        // own slot, so no lock is needed and no vector grows while threads hold on to it. Slots of
        // refused files stay empty.
        out.emplace_back(listings[l]->files.size());
        for (std::size_t i = 0; i < listings[l]->files.size(); ++i)
            if (!listings[l]->files[i].refused) jobs.emplace_back(l, i);
    }
    for_each_in_parallel(parallel, jobs.size(), [&](std::size_t j) {
        auto [l, i] = jobs[j];
        out[l][i] = guarded([&]() -> Hashed { return hash_library_file(listings[l]->files[i].file); });
    });
    return out;
}

// The manifest, or the first error in directory order.
Result<std::vector<LibraryManifestEntry>, LibraryLocationError> finish_manifest(ListedLibrary listed,
                                                                               std::vector<std::optional<Hashed>> hashed) {
    std::vector<LibraryManifestEntry> out;
    out.reserve(listed.files.size());
    for (std::size_t i = 0; i < listed.files.size(); ++i) {
        // This check has to come before the hash is looked at, because a refused file's slot in
        // `hashed` is empty and must not be dereferenced.
        if (listed.files[i].refused) return err(std::move(*listed.files[i].refused));
        if (!hashed[i]->ok()) return err(std::move(*hashed[i]).error());
        auto [size, digest] = std::move(*hashed[i]).value();
        out.push_back({std::move(listed.files[i].path), size, std::move(digest)});
    }
    if (listed.failed) return err(std::move(*listed.failed));
    // Two folders with the same files may list them in different orders. Sorting gives equal
    // contents equal vectors, which verify_library_copy relies on when it compares them with one
    // operator.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.path != b.path) return a.path < b.path;
        if (a.size != b.size) return a.size < b.size;
        return a.sha256 < b.sha256;
    });
    return out;
}

}  // namespace

// Covers the files in kFolders only; the index, the marker, thumbnails and logs are not in the
// manifest.
Result<std::vector<LibraryManifestEntry>, LibraryLocationError> build_library_manifest(const fs::path& root,
                                                                                      const ParallelRunner& parallel) {
    ListedLibrary listed = list_library_files(root);
    const ListedLibrary* one[] = {&listed};
    auto hashed = hash_listed(one, parallel);
    return finish_manifest(std::move(listed), std::move(hashed[0]));
}

// Succeeds when both sides have the same relative paths, sizes and digests, and returns the
// source's manifest for later checks. An extra file on either side is a mismatch too. Permissions
// and times are not compared.
Result<std::vector<LibraryManifestEntry>, LibraryLocationError> verify_library_copy(const fs::path& source,
                                                                                   const fs::path& copy,
                                                                                   const ParallelRunner& parallel) {
    // Both sides are hashed in one pass, as many files at once as there are processors.
    ListedLibrary listed_from = list_library_files(source), listed_to = list_library_files(copy);
    const ListedLibrary* both[] = {&listed_from, &listed_to};
    auto hashed = hash_listed(both, parallel);
    auto from = TRY(finish_manifest(std::move(listed_from), std::move(hashed[0])));
    auto to = TRY(finish_manifest(std::move(listed_to), std::move(hashed[1])));
    const auto failed = [] { return loc_io("library migration verification failed"); };
    if (from != to) return err(failed());
    // The index lies in the root and so is in neither manifest; it needs a comparison of its own.
    if (TRY(hash_library_file(source / "library.json")) != TRY(hash_library_file(copy / "library.json")))
        return err(failed());
    return from;
}

Result<std::uint64_t, LibraryLocationError> count_library_entries(const fs::path& root) {
    auto library = open_library_root(root, false);
    if (!library.ok()) return err(from_library(library.error()));
    return static_cast<std::uint64_t>(library.value().items.size());
}

// Copies one folder's files into a folder of the same name that must already exist in the copy and
// must not hold those names yet. A missing VideoProjects counts as nothing to copy; a missing
// folder of another name is an error.
Result<void, LibraryLocationError> copy_library_tree(const fs::path& source_root, const fs::path& copy_root,
                                                     std::string_view folder, const ParallelRunner& parallel) {
    const fs::path from = source_root / folder, to = copy_root / folder;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        if (errno == ENOENT && folder == "VideoProjects") return {};
        return err(loc_errno(errno));
    }
    if (!S_ISDIR(st.st_mode)) return err(loc(LKind::InvalidLibrary));
    // The entries are checked in directory order up to the first refusal; the files before it are
    // copied several at a time, and the first failure in directory order is the answer.
    struct Entry {
        std::string name;
        struct stat st;
    };
    std::vector<Entry> entries;
    std::optional<LibraryLocationError> refused;
    auto listed = for_each_entry(from, [&](const std::string& name) -> Result<void, LibraryLocationError> {
        if (!is_valid_utf8(name) || !is_plain_file_name(name)) return err(loc(LKind::InvalidLibrary));
        struct stat fst;
        if (::lstat((from / name).c_str(), &fst) != 0) return err(loc_errno(errno));
        if (!S_ISREG(fst.st_mode)) return err(loc(LKind::InvalidLibrary));
        entries.push_back({name, fst});
        return {};
    });
    if (!listed.ok()) refused = std::move(listed).error();
    std::vector<std::optional<LibraryLocationError>> failures(entries.size());
    for_each_in_parallel(parallel, entries.size(), [&](std::size_t i) {
        auto copied = guarded([&]() -> Result<void, LibraryLocationError> {
            const Entry& e = entries[i];
            const std::uint64_t bytes = TRY(platform_copy(from / e.name, to / e.name));
            // The size was noted during listing. A file listed with 1000 bytes that yields 1200
            // was written to in the meantime, and the move fails rather than keep a copy of
            // uncertain content.
            if (bytes != static_cast<std::uint64_t>(e.st.st_size))
                return err(loc_io("library file changed while copying"));
            return finish_copy(to / e.name, e.st);
        });
        if (!copied.ok()) failures[i] = std::move(copied).error();
    });
    for (auto& failure : failures)
        if (failure) return err(std::move(*failure));
    // The refusal comes after the copy failures because the files copied were listed before the
    // refused entry.
    if (refused) return err(std::move(*refused));
    // finish_copy forces each file to disk; this does the same for the folder that names them.
    return sync_path(to);
}

// Decides whether the folder at the destination may be replaced: its manifest files and index
// items must also be in the source, unchanged. The source may have more, as it does when the
// destination is an older copy. Anything the source lacks gives InvalidDestination.
Result<void, LibraryLocationError> check_existing_destination(const fs::path& source, const fs::path& target,
                                                              const std::vector<LibraryManifestEntry>& manifest,
                                                              const ParallelRunner& parallel) {
    static const std::unordered_set<std::string> allowed = {
        "Assets", "Annotations", "Thumbnails", "VideoProjects", "library.json", ".vexo-library.json", ".DS_Store",
        std::string(kLockName), std::string(kLogsFolderName)};
    // A copy another process has open is not ours to replace.
    TRY(hold_library_lock(target));
    TRY(for_each_entry(target, [&](const std::string& name) -> Result<void, LibraryLocationError> {
        if (!is_valid_utf8(name) || !allowed.contains(name)) return err(loc(LKind::InvalidDestination));
        return {};
    }));
    const auto existing = TRY(build_library_manifest(target, parallel));
    std::unordered_set<std::string> paths;
    for (const auto& e : manifest) paths.insert(e.path);
    for (const auto& e : existing) {
        // The set answers quickly for unknown paths; the search then compares the full entry. A
        // target file Assets/a.png whose path is known but whose digest differs is therefore
        // refused as well.
        if (!paths.contains(e.path) || std::find(manifest.begin(), manifest.end(), e) == manifest.end())
            return err(loc(LKind::InvalidDestination));
    }
    auto current = open_library_root(source, false);
    if (!current.ok()) return err(from_library(current.error()));
    auto older = open_library_root(target, false);
    if (!older.ok()) return err(from_library(older.error()));
    std::vector<const CaptureAsset*> ordered;
    for (const auto& a : older.value().items)
        if (!a.trashed_at) ordered.push_back(&a);
    for (const auto& a : older.value().items)
        if (a.trashed_at) ordered.push_back(&a);
    // Whole items are compared, so an item whose record was changed on one side since the copies
    // parted also refuses the replacement, even if its files are the same.
    for (const CaptureAsset* a : ordered) {
        const auto& items = current.value().items;
        if (std::find(items.begin(), items.end(), *a) == items.end()) return err(loc(LKind::InvalidDestination));
    }
    return {};
}

LibraryLocationError moved_library_install_error(const LibraryLocationError& install,
                                                 const LibraryLocationError& restore) {
    return loc_io("could not install the moved library (" + install.message() +
                  ") or restore the previous destination (" + restore.message() + ")");
}

// Until the first rename the destination is untouched, so an error before that leaves only the
// staging folder, which run_library_move removes. On success `backup` still names the replaced
// copy; deleting it is left to the caller.
Result<PreparedLibraryLocation, LibraryLocationError> migrate_library(const LibraryMovePlan& plan) {
    if (::mkdir(plan.staging.c_str(), 0777) != 0) return err(loc_errno(errno));
    for (std::string_view sub : {"Assets", "Annotations", "Thumbnails", "VideoProjects"})
        if (::mkdir((plan.staging / sub).c_str(), 0777) != 0) return err(loc_errno(errno));
    // The copy keeps the library's identity but gets a new generation, which tells it apart from
    // the source that still exists beside it.
    TRY(write_library_marker(plan.staging, plan.library_id, plan.new_generation));

    const fs::path index = plan.source / "library.json", staged_index = plan.staging / "library.json";
    struct stat st;
    if (::lstat(index.c_str(), &st) != 0) {
        if (errno != ENOENT) return err(loc_errno(errno));
        TRY(atomic_write_location_file(staged_index, "[]"));
    } else {
        if (!S_ISREG(st.st_mode)) return err(loc(LKind::InvalidLibrary));
        const std::uint64_t copied = TRY(platform_copy(index, staged_index));
        if (copied != static_cast<std::uint64_t>(st.st_size)) return err(loc_io("library index changed while copying"));
        Fd fd(::open(staged_index.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return err(loc_errno(errno));
        if (int e = fsync_retrying(fd.get()); e != 0) return err(loc_errno(e));
        TRY(sync_path(plan.staging));
    }
    tell(plan, MoveStep::copying);
    for (std::string_view folder : kFolders) TRY(copy_library_tree(plan.source, plan.staging, folder, plan.parallel));

    TRY(verify_library_copy(plan.source, plan.staging, plan.parallel));
    TRY(check_marker_identity(plan.staging, plan.library_id, plan.new_generation));
    auto staged = open_library_root(plan.staging, false);
    if (!staged.ok()) return err(from_library(staged.error()));
    const std::uint64_t staged_count = staged.value().items.size();
    if (staged_count != TRY(count_library_entries(plan.source)))
        return err(loc_io("library index count changed during migration"));
    // Hashes both sides again after both have been opened, so a change since the first pass is
    // noticed. The manifest from this later pass is the one the old destination is measured
    // against.
    const auto manifest = TRY(verify_library_copy(plan.source, plan.staging, plan.parallel));
    if (plan.target_existed) {
        TRY(check_existing_destination(plan.source, plan.target, manifest, plan.parallel));
        // Logs go in after the last verification and are not part of the manifest, so they cannot
        // upset the comparison with the source.
        TRY(carry_logs(plan.target, plan.staging));
    }
    tell(plan, MoveStep::verified);

    if (plan.target_existed) {
        // A rename cannot replace a folder that has entries, so the old copy steps aside first.
        // Between the two renames nothing exists under the target name, which is why a failed
        // second rename at once tries to undo the first.
        if (::rename(plan.target.c_str(), plan.backup.c_str()) != 0) return err(loc_errno(errno));
        tell(plan, MoveStep::backup_renamed);
        if (::rename(plan.staging.c_str(), plan.target.c_str()) != 0) {
            LibraryLocationError install = loc_errno(errno);
            if (::rename(plan.backup.c_str(), plan.target.c_str()) != 0)
                return err(moved_library_install_error(install, loc_errno(errno)));
            return err(std::move(install));
        }
    } else if (::rename(plan.staging.c_str(), plan.target.c_str()) != 0) {
        return err(loc_errno(errno));
    }
    tell(plan, MoveStep::switched);

    // Syncing the parent makes the renames last. Both steps sit in one lambda so that a failure of
    // either reaches the restore below instead of leaving the function early.
    auto opened = [&]() -> Result<OpenLibrary, LibraryLocationError> {
        TRY(sync_path(plan.parent));
        return open_library_with_identity(plan.target, plan.library_id, plan.new_generation);
    }();
    if (!opened.ok()) {
        if (plan.target_existed) TRY(restore_replaced_destination(plan.target, plan.backup));
        return err(opened.error());
    }
    tell(plan, MoveStep::opened);
    PreparedLibraryLocation prepared;
    prepared.root = plan.target;
    prepared.library = std::move(opened).value();
    prepared.library_id = plan.library_id;
    prepared.generation = plan.new_generation;
    // The generation the source had when the move began, kept beside the new one.
    prepared.expected_generation = plan.generation;
    if (plan.target_existed) prepared.backup = plan.backup;
    return prepared;
}

Result<PreparedLibraryLocation, LibraryLocationError> run_library_move(const fs::path& source_root,
                                                                       const Uuid& library_id,
                                                                       const Uuid& generation,
                                                                       const fs::path& destination,
                                                                       bool allow_existing, MoveObserver observe,
                                                                       const fs::path& journal, ParallelRunner parallel) {
    if (generation.is_nil()) return err(loc(LKind::LibraryGenerationMismatch));
    const LibraryMarker marker = TRY(read_library_marker(source_root));
    if (!marker_is_valid(marker)) return err(loc(LKind::InvalidLibrary));
    if (marker.library_id != library_id) return err(loc(LKind::LibraryIdentityMismatch));
    if (marker.generation != generation) return err(loc(LKind::LibraryGenerationMismatch));
    std::error_code ec;
    // Links are resolved here and in the parent below; otherwise a linked path could hide that
    // source and destination overlap.
    const fs::path source = fs::canonical(source_root, ec);
    if (ec) return err(loc_errno(ec.value()));

    const fs::path wanted_parent = destination.parent_path();
    if (wanted_parent.empty()) return err(loc(LKind::InvalidDestination));
    // canonical needs an existing path, so the parent folders are made first.
    fs::create_directories(wanted_parent, ec);
    if (ec) return err(loc_errno(ec.value()));
    const fs::path parent = fs::canonical(wanted_parent, ec);
    if (ec) return err(loc_errno(ec.value()));
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..") return err(loc(LKind::InvalidDestination));
    const fs::path target = parent / name;
    // Three overlaps are refused: the same folder; a destination within the library, as /a/lib to
    // /a/lib/sub/new, which would put the copy inside its own source; and a library within the
    // destination, as /a/b/lib to /a/b, where replacing the target would carry the source away.
    if (target == source || starts_with_path(parent, source) || starts_with_path(source, target))
        return err(loc(LKind::InvalidDestination));
    // Whatever an earlier, killed attempt left beside this destination goes first.
    sweep_move_siblings(parent, library_id, generation);

    bool existed = false;
    struct stat st;
    // lstat sees a symbolic link as itself, so a link at the target falls to the last branch and
    // is refused even when it points to a folder.
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return err(loc_errno(errno));
    } else if (S_ISDIR(st.st_mode)) {
        if (!allow_existing) return err(loc(LKind::InvalidDestination));
        TRY(read_marker_generation(target, library_id));
        existed = true;
    } else {
        return err(loc(LKind::InvalidDestination));
    }

    std::string hex = records::random_uuid().to_string();
    std::erase(hex, '-');
    // Removing the dashes leaves 32 hex digits, so moving to "Photos" stages in ".Photos.<32
    // digits>.staging". Both working folders share the target's parent, which lets the switch be
    // made by renames instead of another copy.
    const std::string base = "." + name.string() + "." + hex;
    LibraryMovePlan plan{library_id, generation, source, target, parent, parent / (base + ".staging"),
                         parent / (base + ".backup"), records::random_uuid(), existed, std::move(observe),
                         std::move(parallel)};
    if (!journal.empty()) {
        const LibraryMoveJournal entry{library_id, plan.new_generation, target, plan.staging, plan.backup, existed};
        // Written before the staging folder exists, so a process that ends midway leaves a record
        // of the folders it may have left behind. If the journal cannot be written, the move does
        // not start.
        TRY(atomic_write_location_file(journal, library_move_journal_bytes(entry)));
    }
    auto result = migrate_library(plan);
    // After a successful switch the staging name is gone and there is nothing to remove; it
    // remains when the move stopped earlier.
    if (::stat(plan.staging.c_str(), &st) == 0) fs::remove_all(plan.staging, ec);
    // After a failure the journal has served its purpose. After a success it stays in place when
    // this function returns.
    if (!result.ok() && !journal.empty()) remove_library_move_journal(journal);
    return result;
}

}  // namespace vexo::core
