/*
 * Finds, opens and records the library folder. A marker inside the folder and a location record in
 * the configuration folder both hold the library id and a generation, and a folder is accepted
 * only when its marker fits what was recorded. load_library_handle does this at start,
 * reconnect_library tries again later, and save_library_location commits a new place; they share
 * the LibraryHandle, whose availability decides what may run. Version 1 records have no generation
 * and are upgraded marker first, location record second, so an upgrade stopped in between can be
 * completed.
 */
#include "vexo/src/library/library_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framework/base/log.h"
#include "vexo/src/library/library_lock.h"
#include "vexo/src/library/library_move.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::core {
using records::IoError;
using LKind = LibraryLocationError::Kind;


namespace {

constexpr std::string_view kTarget = "vexo_lib::core::library_location";

LibraryLocationError loc(LKind k) { return LibraryLocationError::of(k); }
LibraryLocationError loc_errno(int code) { return LibraryLocationError::io_error(IoError::from_errno(code)); }
LibraryLocationError loc_io(std::string text) { return LibraryLocationError::io_error(IoError{0, std::move(text)}); }

// The order matters: parse_library_marker picks the member by the index of the entry in this
// table. The generation may be absent because version 1 markers have none.
constexpr json::Field kMarkerFields[] = {
    {"schemaVersion", json::Presence::Required},
    {"libraryId", json::Presence::Required},
    {"generation", json::Presence::Defaulted},
};
constexpr json::Shape kMarkerShape{"struct LibraryMarker", kMarkerFields, true};

// As with the marker, the index of an entry selects the member in parse_library_location, so a new
// field changes that switch too.
constexpr json::Field kLocationFields[] = {
    {"schemaVersion", json::Presence::Required},
    {"libraryId", json::Presence::Required},
    {"generation", json::Presence::Defaulted},
    {"root", json::Presence::Required},
};
constexpr json::Shape kLocationShape{"struct StoredLibraryLocation", kLocationFields, true};

// Only an object is a marker or a location, never its positional array form.
json::Status require_object(const json::Reader& r, const json::Node& n, std::string_view what) {
    if (n.kind != json::Kind::Object) return err(r.invalid_type(n, what));
    return {};
}

Result<std::string, LibraryLocationError> read_file(const fs::path& path) {
    auto read = read_regular_file(path);
    if (!read.ok()) return err(LibraryLocationError::io_error(std::move(read).error()));
    return std::move(read).value();
}

// Walks the text one sequence at a time, checking the lead byte, the length left and the
// continuation bytes. Empty text passes, so callers that need a name test for that themselves.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x80 matches no pattern, gets 0 and is refused.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Lead bytes 0xC0 and 0xC1 could only spell values below 0x80, which must be written as
        // one byte.
        if (n == 2 && c < 0xC2) return false;
        i += n;
    }
    return true;
}

// Compares component by component, so repeated and trailing separators do not matter.
bool same_components(const fs::path& a, const fs::path& b) {
    // Drops empty parts and repeated root separators, so /a//b/ and /a/b both become "/", "a",
    // "b". Dots and symbolic links are not resolved here; is_same_folder does that in a second
    // step.
    auto clean = [](const fs::path& p) {
        std::vector<std::string> parts;
        for (const auto& c : p) {
            std::string s = c.string();
            if (s.empty() || (s == "/" && !parts.empty())) continue;
            parts.push_back(s);
        }
        return parts;
    };
    return clean(a) == clean(b);
}

// The path must exist, since realpath resolves it on disk. On failure errno is left as realpath
// set it, and callers turn it into their error right away.
std::optional<fs::path> real_path(const fs::path& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return fs::path(buf);
}

// Takes the handle out of Migrating after a failed save. It is Ready again if it still holds its
// library; left in Migrating, it would make reconnect_library refuse.
void reset_after_failed_commit(LibraryHandle& handle) {
    handle.availability = handle.library ? LibraryAvailability::Ready : LibraryAvailability::Unavailable;
}

}  // namespace

// Version 2 needs a generation and version 1 must not have one, so a nil generation in a valid
// marker means it has yet to be upgraded.
bool marker_is_valid(const LibraryMarker& m) {
    if (m.library_id.is_nil()) return false;
    return (m.schema_version == 2 && !m.generation.is_nil()) || (m.schema_version == 1 && m.generation.is_nil());
}

// Only reads the fields. Whether the version and ids fit together is left to marker_is_valid, so a
// parsed marker must not be relied on before that check.
Result<LibraryMarker, json::Error> parse_library_marker(std::string_view text) {
    return json::read_text(text, [](const json::Reader& r, const json::Node& n) -> Result<LibraryMarker, json::Error> {
        TRY(require_object(r, n, "struct LibraryMarker"));
        LibraryMarker m;
        TRY(r.record(n, kMarkerShape, [&](std::size_t field, const json::Node& v) -> json::Status {
            switch (field) {
                case 0: m.schema_version = TRY(r.integer<std::uint32_t>(v)); break;
                case 1: m.library_id = TRY(records::read_uuid(r, v)); break;
                default: m.generation = TRY(records::read_uuid(r, v)); break;
            }
            return {};
        }));
        return m;
    });
}

// Both the folder and the marker are examined with lstat, so a symbolic link in either place is
// refused. A missing one comes back as an Io error with ENOENT, which load_library_handle reads as
// a library without an identity yet.
Result<LibraryMarker, LibraryLocationError> read_library_marker(const fs::path& root) {
    struct stat st{};
    if (::lstat(root.c_str(), &st) != 0) return err(loc_errno(errno));
    if (!S_ISDIR(st.st_mode)) return err(loc(LKind::InvalidLibrary));
    fs::path file = root / kMarkerName;
    if (::lstat(file.c_str(), &st) != 0) return err(loc_errno(errno));
    if (!S_ISREG(st.st_mode)) return err(loc(LKind::InvalidLibrary));
    std::string text = TRY(read_file(file));
    auto marker = parse_library_marker(text);
    if (!marker.ok()) return err(LibraryLocationError::invalid_marker(std::move(marker).error()));
    return std::move(marker).value();
}

std::string library_marker_bytes(const Uuid& library_id, const Uuid& generation) {
    std::string out;
    json::Writer w(out, json::Style::Indented);
    // Version 2 is written whatever was there before, which is how rewriting a version 1 marker
    // upgrades it.
    w.begin_object().key("schemaVersion").u64(2);
    w.key("libraryId").string(library_id.to_string());
    w.key("generation").string(generation.to_string());
    w.end_object();
    return out;
}

Result<void, LibraryLocationError> write_library_marker(const fs::path& root, const Uuid& library_id,
                                                        const Uuid& generation) {
    // A version 2 marker with a nil id or generation would be refused by marker_is_valid, so it is
    // not written in the first place.
    if (library_id.is_nil() || generation.is_nil()) return err(loc(LKind::InvalidLibrary));
    return atomic_write_location_file(root / kMarkerName, library_marker_bytes(library_id, generation));
}

// Used for both the marker and the location record. Unlike asset files, these replace the existing
// file, and a folder that cannot be synced is only logged, as the new content is already in place.
Result<void, LibraryLocationError> atomic_write_location_file(const fs::path& target, std::string_view bytes) {
    static const AtomicWriteOptions kOptions{
        ".library-location-", ".tmp", true, false, [](const IoError& e) {
            log::warn(kTarget, "could not sync library location configuration directory: {}",
                      LibraryError::io_error(e).message());
        }};
    auto written = atomic_write(target, std::span<const char>(bytes.data(), bytes.size()), kOptions);
    if (written.ok()) return {};
    if (written.error().step == WriteFailure::Step::no_parent) return err(loc(LKind::InvalidDestination));
    return err(LibraryLocationError::io_error(written.error().io));
}

Result<StoredLibraryLocation, json::Error> parse_library_location(std::string_view text) {
    return json::read_text(text, [](const json::Reader& r, const json::Node& n) -> Result<StoredLibraryLocation, json::Error> {
        TRY(require_object(r, n, "struct StoredLibraryLocation"));
        StoredLibraryLocation l;
        TRY(r.record(n, kLocationShape, [&](std::size_t field, const json::Node& v) -> json::Status {
            switch (field) {
                case 0: l.schema_version = TRY(r.integer<std::uint32_t>(v)); break;
                case 1: l.library_id = TRY(records::read_uuid(r, v)); break;
                case 2: l.generation = TRY(records::read_uuid(r, v)); break;
                default: l.root = TRY(r.string(v)); break;
            }
            return {};
        }));
        return l;
    });
}

// Everything is checked before the disk is touched. The root must be absolute, since a relative
// one would depend on the working directory of whichever process reads it later.
Result<void, LibraryLocationError> write_library_location(const fs::path& file, const fs::path& root,
                                                          const Uuid& library_id, const Uuid& generation) {
    const std::string& text = root.native();
    if (text.empty() || text.front() != '/' || library_id.is_nil() || generation.is_nil())
        return err(loc(LKind::InvalidLibrary));
    // The path is stored as a JSON string, which has to be UTF-8, while a Linux path may hold
    // other bytes. Such a root is refused here instead of being saved in a form that could not be
    // read back as the same path.
    if (!valid_utf8(text)) {
        json::Error e;
        e.description = "path contains invalid UTF-8 characters";
        return err(LibraryLocationError::invalid_configuration(std::move(e)));
    }
    std::string out;
    json::Writer w(out, json::Style::Indented);
    w.begin_object().key("schemaVersion").u64(2);
    w.key("libraryId").string(library_id.to_string());
    w.key("generation").string(generation.to_string());
    w.key("root").string(text);
    w.end_object();
    std::error_code ec;
    // At first start the configuration folder may not exist yet, and the atomic write needs a
    // parent folder for its temporary.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return err(loc_errno(ec.value()));
    return atomic_write_location_file(file, out);
}

// Opening read-only is enough for fsync and also works on a folder, which is how callers make
// renames and removals durable. The result is kept in e, so the close cannot disturb it.
Result<void, LibraryLocationError> sync_path(const fs::path& path) {
    int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(loc_errno(errno));
    int e = fsync_retrying(fd);
    ::close(fd);
    if (e != 0) return err(loc_errno(e));
    return {};
}

// Returns nil for a valid version 1 marker, so callers must be ready for a library that has no
// generation yet.
Result<Uuid, LibraryLocationError> read_marker_generation(const fs::path& root, const Uuid& library_id) {
    LibraryMarker m = TRY(read_library_marker(root));
    if (!marker_is_valid(m)) return err(loc(LKind::InvalidLibrary));
    if (m.library_id != library_id) return err(loc(LKind::LibraryIdentityMismatch));
    return m.generation;
}

Result<void, LibraryLocationError> check_marker_identity(const fs::path& root, const Uuid& library_id,
                                                         const Uuid& generation) {
    // Refused before reading, because a nil generation would otherwise equal that of a version 1
    // marker and pass as a match.
    if (generation.is_nil()) return err(loc(LKind::LibraryGenerationMismatch));
    LibraryMarker m = TRY(read_library_marker(root));
    if (!marker_is_valid(m)) return err(loc(LKind::InvalidLibrary));
    if (m.library_id != library_id) return err(loc(LKind::LibraryIdentityMismatch));
    if (m.generation != generation) return err(loc(LKind::LibraryGenerationMismatch));
    return {};
}

// Compares the marker with both recorded values before locking and opening, so a folder holding
// another library or another generation of this one is not opened.
Result<OpenLibrary, LibraryLocationError> open_library_with_identity(const fs::path& root, const Uuid& library_id,
                                                                     const Uuid& generation) {
    TRY(check_marker_identity(root, library_id, generation));
    auto lock = TRY(hold_library_lock(root));
    auto lib = open_library_root(root, false);
    if (!lib.ok()) return err(LibraryLocationError::from_library(std::move(lib).error()));
    // The lock moves into the library and so stays with it for as long as the caller keeps it
    // open. Settling comes after this, when the lock is already held.
    lib.value().lock = std::move(lock);
    settle_library_at_open(lib.value());
    return std::move(lib).value();
}

// Opens a library for which the caller knows only the id, and returns the generation it now has.
// The caller must then save that value in the location record.
Result<std::pair<OpenLibrary, Uuid>, LibraryLocationError> open_library_upgrading_marker(const fs::path& root,
                                                                                         const Uuid& library_id) {
    LibraryMarker m = TRY(read_library_marker(root));
    if (!marker_is_valid(m)) return err(loc(LKind::InvalidLibrary));
    if (m.library_id != library_id) return err(loc(LKind::LibraryIdentityMismatch));
    auto lock = TRY(hold_library_lock(root));
    auto lib = open_library_root(root, false);
    if (!lib.ok()) return err(LibraryLocationError::from_library(std::move(lib).error()));
    lib.value().lock = std::move(lock);
    settle_library_at_open(lib.value());
    // The marker can already hold a generation although the location record does not, when an
    // earlier upgrade stopped between the two writes. That value is kept, and the caller's write
    // of the record completes the upgrade.
    if (!m.generation.is_nil()) return std::pair{std::move(lib).value(), m.generation};
    Uuid generation = records::random_uuid();
    // The marker is written only after the library has opened, so a folder that fails to open
    // keeps its version 1 marker.
    TRY(write_library_marker(root, library_id, generation));
    return std::pair{std::move(lib).value(), generation};
}

// Turns the chosen folder into the library's own folder. A folder already named kLibraryFolderName
// is used as it is; for another, such as /mnt/data, that name is added below it. The result need
// not exist yet, but the chosen folder must, and it may not itself be a symbolic link.
Result<fs::path, LibraryLocationError> resolve_chosen_library_folder(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return err(loc_errno(errno));
    if (!S_ISDIR(st.st_mode)) return err(loc(LKind::InvalidDestination));
    auto real = real_path(path);
    if (!real) return err(loc_errno(errno));
    if (real->filename() == kLibraryFolderName) return *real;
    return *real / kLibraryFolderName;
}

// The written forms are compared first, so equal paths match even when the folder is not there,
// for example on an unmounted drive. Only then are links resolved, and if either path cannot be
// resolved the answer is no.
bool is_same_folder(const fs::path& first, const fs::path& second) {
    if (same_components(first, second)) return true;
    auto a = real_path(first), b = real_path(second);
    return a && b && same_components(*a, *b);
}

LibraryStatus describe_library_location(LibraryHandle& handle) {
    // This has to come first, since it may change the availability that is copied into the status
    // below.
    ensure_library_available(handle);
    LibraryStatus s;
    s.is_default = is_same_folder(handle.root, handle.default_root);
    s.availability = handle.availability;
    if (s.is_default) {
        s.location_label = "Default";
    } else {
        fs::path parent = handle.root.parent_path();
        // The label is the name of the folder that holds the library, so a root of /mnt/usb/Lib
        // shows "usb". A library directly under / has no such name, and then, as with a name that
        // is not UTF-8, kLibraryFolderName is shown.
        std::string name = parent.has_relative_path() ? parent.filename().string() : std::string();
        s.location_label = !name.empty() && valid_utf8(name) ? name : std::string(kLibraryFolderName);
    }
    return s;
}

// Does nothing when the library is Ready and refuses during a migration. Otherwise it opens the
// recorded root again, and the handle's members are set only after the opening steps succeed, so a
// failed try can be repeated.
Result<void, LibraryLocationError> reconnect_library(LibraryHandle& handle) {
    if (handle.availability == LibraryAvailability::Ready) return {};
    if (handle.availability == LibraryAvailability::Migrating) return err(loc(LKind::Migrating));
    if (!handle.generation.is_nil()) {
        handle.library = TRY(open_library_with_identity(handle.root, handle.library_id, handle.generation));
        handle.availability = LibraryAvailability::Ready;
        return {};
    }
    auto [library, generation] = TRY(open_library_upgrading_marker(handle.root, handle.library_id));
    // The record is saved before the handle takes the new generation. If this fails, the handle
    // still has a nil generation, and the next call finds the one already in the marker and tries
    // the write again.
    TRY(write_library_location(handle.location_record, handle.root, handle.library_id, generation));
    handle.generation = generation;
    handle.library = std::move(library);
    handle.availability = LibraryAvailability::Ready;
    return {};
}

// Accepts either the library folder itself or the folder that contains it, and opens what it finds
// without changing the handle. save_library_location makes the result the current library.
Result<PreparedLibraryLocation, LibraryLocationError> check_library_folder(const fs::path& selected,
                                                                          const Uuid& library_id,
                                                                          const Uuid& generation,
                                                                          const fs::path& recorded_root) {
    auto real = real_path(selected);
    if (!real) return err(loc_errno(errno));
    auto exists = [](const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0;
    };
    fs::path candidate;
    // The chosen folder wins if it has a marker of its own. This only picks the candidate; the
    // marker's type and content are checked when the library is opened.
    if (exists(*real / kMarkerName)) candidate = *real;
    else if (exists(*real / kLibraryFolderName / kMarkerName)) candidate = *real / kLibraryFolderName;
    else return err(loc(LKind::InvalidLibrary));

    // The generation goes in twice: the one the handle is expected to have and the one to be
    // saved. They differ only after the upgrade below. There is no backup, as no destination was
    // replaced.
    PreparedLibraryLocation prepared{candidate, {}, library_id, generation, generation, std::nullopt};
    if (!generation.is_nil()) {
        prepared.library = TRY(open_library_with_identity(candidate, library_id, generation));
        return prepared;
    }
    // Without a generation, two copies of the same library cannot be told apart by their markers,
    // so only the recorded folder is accepted.
    if (!is_same_folder(candidate, recorded_root)) return err(loc(LKind::LibraryGenerationMismatch));
    auto [library, upgraded] = TRY(open_library_upgrading_marker(candidate, library_id));
    prepared.library = std::move(library);
    // Only the generation to save changes. The expected one stays nil, so the comparison in
    // save_library_location still matches a handle that has not been upgraded.
    prepared.generation = upgraded;
    return prepared;
}

// Commits a prepared library as the current one. The handle must be in Migrating, and the failures
// after that check put it back to Ready or Unavailable. Writing the location record is the turning
// point: before it the handle keeps its old root and library, after it the call reports success.
Result<void, LibraryLocationError> save_library_location(LibraryHandle& handle, PreparedLibraryLocation prepared) {
    if (handle.availability != LibraryAvailability::Migrating) return err(loc(LKind::Unavailable));
    if (prepared.library_id != handle.library_id) {
        reset_after_failed_commit(handle);
        return err(loc(LKind::LibraryIdentityMismatch));
    }
    // The handle's generation must still be the one the preparation started from; otherwise the
    // prepared library was made for an earlier state.
    if (prepared.expected_generation != handle.generation) {
        reset_after_failed_commit(handle);
        return err(loc(LKind::LibraryGenerationMismatch));
    }
    auto written = write_library_location(handle.location_record, prepared.root, handle.library_id, prepared.generation);
    if (!written.ok()) {
        LibraryLocationError write_error = std::move(written).error();
        // A backup means that the move replaced something at the destination. As the record still
        // names the old place, what was there before is put back.
        if (prepared.backup) {
            auto restored = restore_replaced_destination(prepared.root, *prepared.backup);
            reset_after_failed_commit(handle);
            if (!restored.ok()) {
                // Both messages are joined, because the second failure leaves the destination in a
                // state that the first one alone would not explain.
                return err(loc_io("could not save the library location (" + write_error.message() +
                                  ") or restore the previous destination (" + restored.error().message() + ")"));
            }
            return err(std::move(write_error));
        }
        reset_after_failed_commit(handle);
        return err(std::move(write_error));
    }
    handle.root = prepared.root;
    handle.generation = prepared.generation;
    handle.library = std::move(prepared.library);
    handle.availability = LibraryAvailability::Ready;
    // The backup is deleted only now, since the undo above needs it until the record is saved.
    // Trouble here is just logged, as the new location is already in force.
    if (prepared.backup) {
        std::error_code ec;
        fs::remove_all(*prepared.backup, ec);  // unlinks a symbolic link, never follows it
        if (ec) {
            log::warn(kTarget, "could not remove replaced Vexo library backup: {}", ec.message());
        } else if (auto synced = sync_path(prepared.backup->parent_path()); !synced.ok()) {
            log::warn(kTarget, "could not sync replaced Vexo library cleanup: {}", synced.error().message());
        }
    }
    return {};
}

// Swaps the backup back into place by renames: the target moves aside, the backup takes its name,
// and only then is the moved copy deleted. If the second rename fails, the target is moved back.
Result<void, LibraryLocationError> restore_replaced_destination(const fs::path& target, const fs::path& backup) {
    std::string name = target.filename().string();
    if (name.empty() || !valid_utf8(name)) name = std::string(kLibraryFolderName);
    std::string hex = records::random_uuid().to_string();
    std::erase(hex, '-');
    // The moved copy gets a hidden name with a random part beside the backup, in the form
    // .name.hex.rollback, so it does not collide with an earlier one. Rename works only within one
    // file system, so target and backup must share one.
    fs::path rollback = backup.parent_path() / ("." + name + "." + hex + ".rollback");
    if (::rename(target.c_str(), rollback.c_str()) != 0) return err(loc_errno(errno));
    if (::rename(backup.c_str(), target.c_str()) != 0) {
        // The message is taken before the next rename, which may overwrite errno.
        std::string failed = IoError::from_errno(errno).message;
        std::string back = ::rename(rollback.c_str(), target.c_str()) == 0 ? "ok" : IoError::from_errno(errno).message;
        return err(loc_io("could not restore the previous destination (" + failed + "); restoring the moved copy: " + back));
    }
    // The renames are synced before the moved copy is deleted. If the sync fails, the function
    // returns here and that copy stays on disk.
    TRY(sync_path(target.parent_path()));
    std::error_code ec;
    fs::remove_all(rollback, ec);
    if (ec) log::warn(kTarget, "could not remove rolled-back Vexo library copy: {}", ec.message());
    return {};
}

// Called at start to find the library, or to create the default one when no location record
// exists. A library held by another process is not an error: the handle comes back without a
// library and with in_use_elsewhere set, and callers must look at that.
Result<LibraryHandle, LibraryLocationError> load_library_handle(const fs::path& config_folder,
                                                                const fs::path& default_root) {
    LibraryHandle handle;
    handle.default_root = default_root;
    handle.location_record = config_folder / "library-location.json";
    const fs::path& file = handle.location_record;

    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) {
        // Only a missing record means a first start. With another error, such as denied access, a
        // library may well be recorded, so a new identity is not made up.
        if (errno != ENOENT) return err(loc_errno(errno));
        // First start: the default library, created with an identity of its own, by one process.
        std::error_code ec;
        fs::create_directories(default_root, ec);
        if (ec) return err(loc_errno(ec.value()));
        // The lock is taken before the library is created, so of two processes starting together
        // one does the work and the other returns with in_use_elsewhere.
        auto locked = hold_library_lock(default_root);
        if (!locked.ok()) {
            if (locked.error().kind != LKind::InUse) return err(std::move(locked).error());
            handle.in_use_elsewhere = true;
            return handle;
        }
        auto lib = open_library_root(default_root, true);
        if (!lib.ok()) return err(LibraryLocationError::from_library(std::move(lib).error()));
        lib.value().lock = std::move(locked).value();
        settle_library_at_open(lib.value());
        auto marker = read_library_marker(default_root);
        // The default folder may already hold a library although the record is missing. A version
        // 2 identity is kept whole, and a version 1 library keeps its id and gets a new
        // generation.
        if (marker.ok()) {
            const LibraryMarker& m = marker.value();
            if (m.schema_version == 2 && !m.library_id.is_nil() && !m.generation.is_nil()) {
                handle.library_id = m.library_id, handle.generation = m.generation;
            } else if (m.schema_version == 1 && !m.library_id.is_nil() && m.generation.is_nil()) {
                handle.library_id = m.library_id, handle.generation = records::random_uuid();
            } else {
                return err(loc(LKind::InvalidLibrary));
            }
        } else if (marker.error().kind == LKind::Io && marker.error().io.code == ENOENT) {
            handle.library_id = records::random_uuid();
            handle.generation = records::random_uuid();
        } else {
            return err(std::move(marker).error());
        }
        // The marker goes first. If the start is cut off before the record is written, the next
        // one again finds no record, reads this marker and goes on with the same identity.
        TRY(write_library_marker(default_root, handle.library_id, handle.generation));
        TRY(write_library_location(file, default_root, handle.library_id, handle.generation));
        handle.root = default_root;
        handle.library = std::move(lib).value();
        handle.availability = LibraryAvailability::Ready;
        return handle;
    }
    const StoredLibraryLocation stored = TRY(read_location_record(file));
    handle.root = stored.root;
    handle.library_id = stored.library_id;
    handle.generation = stored.generation;
    // Another process on this library may be writing it, moving it, or making temporaries in the
    // configuration folder: this one leaves all of it alone.
    auto locked = hold_library_lock(stored.root);
    if (!locked.ok()) {
        if (locked.error().kind != LKind::InUse) return err(std::move(locked).error());
        log::warn(kTarget, "the library at {} is in use by another process", stored.root);
        handle.in_use_elsewhere = true;
        return handle;
    }
    // A move or a write killed half-way leaves things that only this start can settle.
    sweep_temporaries(config_folder, kConfigTemporaryPrefixes);
    // Runs before the library is opened, while this process holds the lock, so an unfinished move
    // is dealt with before the folder is used.
    settle_interrupted_move(config_folder / kMoveJournalName, stored);
    // Leftovers are looked for beside the recorded root and beside the default one. When the two
    // are the same, the second round just covers the same folder again.
    for (const fs::path& root : {fs::path(stored.root), default_root})
        sweep_move_siblings(root.parent_path(), stored.library_id, stored.generation);
    // A failure to open is not returned as an error. The handle keeps the root, id and generation
    // from the record but has no library, and reconnect_library opens from those same values.
    if (stored.schema_version == 2 && !stored.generation.is_nil()) {
        auto lib = open_library_with_identity(handle.root, handle.library_id, handle.generation);
        if (lib.ok()) {
            handle.library = std::move(lib).value();
            handle.availability = LibraryAvailability::Ready;
        } else if (lib.error().kind == LKind::InUse) {
            handle.in_use_elsewhere = true;
        }
        return handle;
    }
    if (stored.schema_version == 1 && stored.generation.is_nil()) {
        auto opened = open_library_upgrading_marker(handle.root, handle.library_id);
        if (opened.ok()) {
            auto [library, generation] = std::move(opened).value();
            // The marker already has its generation at this point. Saving the record turns it into
            // version 2, so the next start takes the branch above, and the handle changes only
            // after that.
            TRY(write_library_location(file, handle.root, handle.library_id, generation));
            handle.generation = generation;
            handle.library = std::move(library);
            handle.availability = LibraryAvailability::Ready;
        } else if (opened.error().kind == LKind::InUse) {
            handle.in_use_elsewhere = true;
        }
        return handle;
    }
    return err(loc(LKind::InvalidLibrary));
}

// Reads the record and admits only one that can be acted on: a regular file, an absolute root, a
// library id, and a version that fits its generation.
Result<StoredLibraryLocation, LibraryLocationError> read_location_record(const fs::path& file) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) return err(loc_errno(errno));
    if (!S_ISREG(st.st_mode)) return err(loc(LKind::InvalidLibrary));
    std::string text = TRY(read_file(file));
    auto parsed = parse_library_location(text);
    if (!parsed.ok()) return err(LibraryLocationError::invalid_configuration(std::move(parsed).error()));
    StoredLibraryLocation stored = std::move(parsed).value();
    if (stored.root.empty() || stored.root.front() != '/' || stored.library_id.is_nil())
        return err(loc(LKind::InvalidLibrary));
    // The same pairing as in marker_is_valid: version 2 with a generation or version 1 without. A
    // version 1 record that does carry one is refused, as is an unknown version number.
    const bool known = (stored.schema_version == 2 && !stored.generation.is_nil()) ||
                       (stored.schema_version == 1 && stored.generation.is_nil());
    if (!known) return err(loc(LKind::InvalidLibrary));
    return stored;
}

}  // namespace vexo::core
