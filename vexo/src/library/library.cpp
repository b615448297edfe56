/*
 * Opens a library folder, keeps its index file in step with the records in memory, and hands out
 * item files only after checking them. A handle is rechecked against the disk each time it is
 * borrowed, and it loses its library when the folders or the marker no longer match. Record
 * changes go through change_record, which edits in memory, rewrites the whole index and undoes the
 * edit if that fails. Path checks use lstat, so a symbolic link in place of a library folder or
 * file is refused. The functions take no lock themselves.
 */
#include "vexo/src/library/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/library/annotation_project.h"
#include "vexo/src/library/library_location.h"

namespace vexo::core {
using records::IoError;
using Kind = LibraryError::Kind;

namespace {

LibraryError io(IoError e) { return LibraryError::io_error(std::move(e)); }
// Code 0 marks a failure found by a check here and not by the system; means_gone relies on it to
// tell a replaced folder or file from a passing error.
LibraryError io_text(std::string text) { return io(IoError{0, std::move(text)}); }
LibraryError io_errno(int code) { return io(IoError::from_errno(code)); }

constexpr std::string_view kNotDirectory = "library path is not a regular directory";
constexpr std::string_view kNotRegular = "library path is not a regular file";

// A real directory, never through a symbolic link.
Result<void, LibraryError> require_directory(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return err(io_errno(errno));
    if (!S_ISDIR(st.st_mode)) return err(io_text(std::string(kNotDirectory)));
    return {};
}

}  // namespace

std::string_view file_state_name(AssetFileState s) {
    switch (s) {
        case AssetFileState::ready: return "ready";
        case AssetFileState::missing: return "missing";
        case AssetFileState::unreadable: return "unreadable";
    }
    // Reached only by a value outside the enum.
    return "unreadable";
}

// Searches in index order, trashed items included. The pointer points into items, so adding or
// removing records can invalidate it.
CaptureAsset* OpenLibrary::find(const Uuid& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const CaptureAsset& a) { return a.id == id; });
    return it == items.end() ? nullptr : &*it;
}
// The cast lets both overloads share one search, which modifies nothing.
const CaptureAsset* OpenLibrary::find(const Uuid& id) const { return const_cast<OpenLibrary*>(this)->find(id); }

Result<std::string, IoError> read_regular_file(const fs::path& path) {
    auto opened = open_regular_file(path);
    if (!opened.ok()) {
        // kNotRegularFile is a marker among the errno values, so it must be caught before the code
        // is turned into a system message.
        if (opened.error() == kNotRegularFile) return err(IoError{0, std::string(kNotRegular)});
        return err(IoError::from_errno(opened.error()));
    }
    return read_open_file(opened.value().fd.get());
}

Result<std::string, IoError> read_open_file(int fd) {
    return read_fd(fd).map_error([](int e) { return IoError::from_errno(e); });
}

double now_millis() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Keeps a name from leaving its folder when it is joined to a path: "a.png" passes, "../a.png" and
// "a/b.png" do not.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 is given because the set contains a zero byte, at which a plain C string would
    // end.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void, LibraryError> ensure_library_directory(const fs::path& path) {
    // EEXIST says only that something has this name; the check that follows refuses a file or a
    // link.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return err(io_errno(errno));
    return require_directory(path);
}

// Only a missing entry is accepted as absent. A dangling link still exists for lstat and is
// refused.
Result<void, LibraryError> check_optional_directory(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return err(io_errno(errno));
    }
    if (!S_ISDIR(st.st_mode)) return err(io_text(std::string(kNotDirectory)));
    return {};
}

Result<void, LibraryError> require_regular_file(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return err(io_errno(errno));
    if (!S_ISREG(st.st_mode)) return err(io_text(std::string(kNotRegular)));
    return {};
}

namespace {

#ifdef VEXO_TEST_HOOKS
std::function<void(const fs::path&)> after_asset_open_hook;
#endif

// The state of an item file and, when ready, the file opened (see `open_regular_file`). The
// lstat first keeps devices from being opened at all; the descriptor's own check catches an
// entry swapped after it.
// Failures that say nothing of the file: the process or the system is out of descriptors or memory.
bool is_resource_shortage(int code) { return code == EMFILE || code == ENFILE || code == ENOMEM; }

// fd is valid only when state is ready. A non-zero shortage means that state says nothing about
// the file, so callers that can report errors test it first.
struct Probe {
    AssetFileState state;
    UniqueFd fd;
    int shortage = 0;  // the errno when the file could not be looked at for want of resources
};

Probe probe_and_open(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        const int code = errno;
        if (is_resource_shortage(code)) return {AssetFileState::unreadable, UniqueFd(), code};
        // Only a file absent at this first look counts as missing; one that vanishes before the
        // open below is reported as unreadable.
        return {code == ENOENT ? AssetFileState::missing : AssetFileState::unreadable, UniqueFd()};
    }
    if (!S_ISREG(st.st_mode)) return {AssetFileState::unreadable, UniqueFd()};
    auto opened = open_regular_file(path);
    if (!opened.ok()) {
        const int code = opened.error();
        return {AssetFileState::unreadable, UniqueFd(), is_resource_shortage(code) ? code : 0};
    }
    return {AssetFileState::ready, std::move(opened.value().fd)};
}

}  // namespace

#ifdef VEXO_TEST_HOOKS
void set_after_asset_open_hook(std::function<void(const fs::path&)> hook) { after_asset_open_hook = std::move(hook); }
#endif

// The descriptor is closed again at once. A shortage shows as unreadable here, as this result has
// no room for an error.
AssetFileState probe_asset_file(const fs::path& path) { return probe_and_open(path).state; }

// Each name must be plain, and ids and names must be unique. Lookups return the first match, so a
// second record with the same id could never be reached.
Result<void, LibraryError> validate_library_index(std::span<const CaptureAsset> items) {
    std::set<Uuid> ids;
    std::unordered_set<std::string> names;
    for (const CaptureAsset& item : items) {
        if (!is_plain_file_name(item.filename)) return err(LibraryError::of(Kind::InvalidFilename));
        if (!ids.insert(item.id).second) return err(LibraryError::of(Kind::DuplicateIndexEntry));
        // Names are compared in lower case: "Shot.png" and "shot.png" are duplicates, since they
        // would be one file on a file system that ignores case.
        if (!names.insert(lower_case(item.filename)).second) return err(LibraryError::of(Kind::DuplicateIndexEntry));
    }
    return {};
}

// With create, missing folders are made and a missing index starts as an empty list, but an
// existing index is still read and kept. Without it, a missing folder or index is an error and
// nothing is written.
Result<OpenLibrary, LibraryError> open_library_root(fs::path root, bool create) {
    OpenLibrary lib;
    lib.assets = root / "Assets";
    lib.thumbnails = root / "Thumbnails";
    lib.annotations = root / "Annotations";
    lib.video_projects = root / "VideoProjects";
    lib.index = root / "library.json";
    if (create) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return err(io_errno(ec.value()));
        // A root that was already there may be a link to a folder, which is refused here before
        // anything is made inside it.
        TRY(require_directory(root));
        for (const fs::path* p : std::initializer_list<const fs::path*>{&lib.assets, &lib.thumbnails, &lib.annotations}) TRY(ensure_library_directory(*p));
    } else {
        for (const fs::path* p : std::initializer_list<const fs::path*>{&root, &lib.assets, &lib.thumbnails, &lib.annotations}) TRY(require_directory(*p));
    }
    TRY(check_optional_directory(lib.video_projects));

    struct stat st{};
    if (::lstat(lib.index.c_str(), &st) != 0) {
        if (errno == ENOENT && create) {
            // The new file holds an empty list, matching the empty items of lib, so there is
            // nothing to parse.
            TRY(atomic_write_file(lib.index, "[]"));
            return lib;
        }
        return err(io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return err(io_text(std::string(kNotRegular)));
    auto read = read_regular_file(lib.index);
    if (!read.ok()) return err(io(std::move(read).error()));
    std::string bytes = std::move(read).value();
    auto items = records::deserialize_capture_asset_list(bytes);
    if (!items.ok()) return err(LibraryError::corrupt_index(std::move(items).error()));
    lib.items = std::move(items).value();
    // Well-formed JSON can still hold unsafe or repeated names, so the records are checked before
    // anyone gets the library.
    TRY(validate_library_index(lib.items));
    return lib;
}

// Looks at the disk anew each time, as folders can be moved or replaced while the library is open.
// An index path without a parent folder is refused.
Result<void, LibraryError> verify_library_layout(const OpenLibrary& library) {
    fs::path root = library.index.parent_path();
    if (root.empty()) return err(LibraryError::of(Kind::InvalidFilename));
    for (const fs::path* p : std::initializer_list<const fs::path*>{&root, &library.assets, &library.thumbnails, &library.annotations})
        TRY(require_directory(*p));
    TRY(check_optional_directory(library.video_projects));
    return require_regular_file(library.index);
}

void sweep_library_temporaries(const OpenLibrary& library) {
    // Swept under the library's lock: no other process writes here.
    for (const fs::path* folder : {&library.assets, &library.thumbnails, &library.annotations, &library.video_projects})
        sweep_temporaries(*folder, kLibraryTemporaryPrefixes, true);
    sweep_temporaries(library.root(), kLibraryTemporaryPrefixes, true);
}

// The order matters: temporaries are swept and interrupted edits finished or undone first, so the
// recovery of unindexed files sees only the files that remain.
UnindexedOutcome settle_library_at_open(OpenLibrary& library) {
    sweep_library_temporaries(library);
    settle_interrupted_edits(library);
    UnindexedOutcome outcome = recover_unindexed_files(library);
    library.set_aside_at_open = outcome.set_aside;
    return outcome;
}

// Writes the given items, which need not be library.items, so a caller can store a new list before
// taking it into memory. The text is complete before the file is touched, so a serialization
// failure leaves the old index.
Result<void, LibraryError> write_library_index(const OpenLibrary& library, std::span<const CaptureAsset> items) {
    TRY(verify_library_layout(library));
    std::string bytes;
    auto serialized = records::serialize_library_index(bytes, items);
    if (!serialized.ok()) return err(io_text(serialized.error().description));
    return atomic_write_file(library.index, bytes);
}

namespace {

// Whether a failed look at the library means it is gone or replaced: missing, no longer a folder
// or a file where one was (the errors without a code), or closed to us. Running out of
// descriptors or memory, or an interrupted call, says nothing about the library.
bool means_gone(const IoError& e) { return e.code == 0 || e.code == ENOENT || e.code == ENOTDIR || e.code == EACCES; }

}  // namespace

// Success does not mean the library is available: a lost one also returns success, with the handle
// set to Unavailable. An error means the look itself failed, and the handle stays Ready for a
// later try.
Result<void, IoError> check_library_available(LibraryHandle& handle) {
    if (handle.availability != LibraryAvailability::Ready) return {};
    auto drop = [&]() -> Result<void, IoError> {
        // Destroys the OpenLibrary, so pointers borrowed from this handle earlier are invalid from
        // here on.
        handle.library.reset();
        handle.availability = LibraryAvailability::Unavailable;
        return {};
    };
    if (handle.generation.is_nil()) return drop();
    auto marker = read_library_marker(handle.root);
    if (!marker.ok()) {
        const LibraryLocationError& e = marker.error();
        // Running out of descriptors (EMFILE), for instance, is passed on as an error, while
        // ENOENT drops the library.
        if (e.kind == LibraryLocationError::Kind::Io && !means_gone(e.io)) return err(e.io);
        return drop();
    }
    const LibraryMarker& m = marker.value();
    // The folder can be intact and still not be the library that was opened, so both the id and
    // the generation must equal those in the handle.
    if (m.schema_version != 2 || m.library_id.is_nil() || m.library_id != handle.library_id ||
        m.generation.is_nil() || m.generation != handle.generation)
        return drop();
    if (!handle.library) return drop();
    if (auto layout = verify_library_layout(*handle.library); !layout.ok()) {
        const LibraryError& e = layout.error();
        if (e.kind == Kind::Io && !means_gone(e.io)) return err(e.io);
        return drop();
    }
    return {};
}

// Ignores a failed look: the handle then stays Ready, and a later borrow checks again.
void ensure_library_available(LibraryHandle& handle) { (void)check_library_available(handle); }

// The check comes first because it may turn Ready into Unavailable. The pointer belongs to the
// handle and is good only until its library is dropped or replaced, so use it under the same lock.
Result<OpenLibrary*, LibraryLocationError> borrow_available_library(LibraryHandle& handle) {
    if (auto checked = check_library_available(handle); !checked.ok())
        return err(LibraryLocationError::io_error(std::move(checked).error()));
    if (handle.availability == LibraryAvailability::Migrating)
        return err(LibraryLocationError::of(LibraryLocationError::Kind::Migrating));
    if (handle.availability != LibraryAvailability::Ready || !handle.library)
        return err(LibraryLocationError::of(LibraryLocationError::Kind::Unavailable));
    return &*handle.library;
}

Result<AssetFileState, LibraryError> asset_file_state(const OpenLibrary& library, const Uuid& id) {
    TRY(verify_library_layout(library));
    const CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(Kind::AssetNotFound));
    Probe probe = probe_and_open(library.assets / item->filename);
    // Reported as an error, so that a passing shortage does not mark a good file as unreadable.
    if (probe.shortage) return err(LibraryError::io_error(IoError::from_errno(probe.shortage)));
    return probe.state;
}

// The descriptor returned is the one that was checked. Reading through it stays with that file
// even if the path is replaced later.
Result<AssetFile, LibraryError> open_asset_file(const OpenLibrary& library, const CaptureAsset& item) {
    TRY(verify_library_layout(library));
    AssetFile file;
    file.path = library.assets / item.filename;
    Probe probe = probe_and_open(file.path);
    if (probe.shortage) return err(LibraryError::io_error(IoError::from_errno(probe.shortage)));
    switch (probe.state) {
        case AssetFileState::ready: break;
        case AssetFileState::missing: return err(LibraryError::of(Kind::AssetFileMissing));
        case AssetFileState::unreadable: return err(io_text("asset is not a readable regular file"));
    }
    file.fd = std::move(probe.fd);
#ifdef VEXO_TEST_HOOKS
    // Lets a test change the path after the file is open and before the caller uses it.
    if (after_asset_open_hook) after_asset_open_hook(file.path);
#endif
    return file;
}

// The change must leave the record's id alone, because the rollback finds the record by it.
Result<void, LibraryError> change_record(OpenLibrary& library, const Uuid& id,
                                         const std::function<void(CaptureAsset&)>& change) {
    CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(Kind::AssetNotFound));
    // A copy of the whole record, so the rollback need not know which fields the change touched.
    CaptureAsset kept = *item;
    change(*item);
    auto written = write_library_index(library, library.items);
    if (!written.ok()) {
        *library.find(id) = std::move(kept);
        // Memory again matches the index from before the call, and the caller gets the write
        // error.
        return written;
    }
    return {};
}

Result<void, LibraryError> set_asset_favorite(OpenLibrary& library, bool favorite, const Uuid& id) {
    return change_record(library, id, [&](CaptureAsset& a) { a.is_favorite = favorite; });
}

Result<void, LibraryError> move_asset_to_trash(OpenLibrary& library, const Uuid& id) {
    double now = now_millis();
    return change_record(library, id, [&](CaptureAsset& a) {
        a.trashed_at = now;
        // An image also gets a new ocr_revision, so a value noted before the move no longer
        // matches.
        if (a.kind == AssetKind::Image) a.ocr_revision = records::random_uuid();
    });
}

// Record updates shared with the edit operations.
Result<void, LibraryError> set_indexed_ocr_text(OpenLibrary& library, const Uuid& id, std::optional<std::string> text) {
    // Leaves ocr_revision as it is, unlike the updates that replace the picture or its text. The
    // text may be moved because the change runs once.
    return change_record(library, id, [&](CaptureAsset& a) { a.indexed_ocr_text = std::move(text); });
}

// A new size also clears the indexed text, even when reset_ocr is false. With neither given, the
// record stays the same but the index is still rewritten.
Result<void, LibraryError> update_asset_after_edit(OpenLibrary& library, const Uuid& id,
                                                   std::optional<std::pair<std::int64_t, std::int64_t>> size,
                                                   bool reset_ocr) {
    return change_record(library, id, [&](CaptureAsset& a) {
        if (size) {
            a.pixel_width = size->first;
            a.pixel_height = size->second;
        }
        // The indexed text described the earlier picture, so it is dropped together with its
        // revision.
        if (size || reset_ocr) {
            a.indexed_ocr_text.reset();
            a.ocr_revision = records::random_uuid();
        }
    });
}

// Both texts are replaced, so an empty optional clears the stored one. The result is a copy taken
// after the index was written and stays usable when items changes.
Result<CaptureAsset, LibraryError> update_asset_ocr_text(OpenLibrary& library, const Uuid& id,
                                                         std::optional<std::string> ocr_text,
                                                         std::optional<std::string> ocr_original_text) {
    TRY(change_record(library, id, [&](CaptureAsset& a) {
        a.ocr_text = std::move(ocr_text);
        a.ocr_original_text = std::move(ocr_original_text);
        a.ocr_revision = records::random_uuid();
    }));
    return *library.find(id);
}

}  // namespace vexo::core
