// Adding files to the library: verified temporary copies moved into place without replacing
// anything, and putting back the file of an item whose file went missing.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "framework/base/log.h"
#include "vexo/records/digest.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/library/library.h"

namespace vexo::core {
using records::IoError;
using Kind = LibraryError::Kind;

namespace {

LibraryError io_errno(int code) { return LibraryError::io_error(IoError::from_errno(code)); }
LibraryError io_text(std::string text) { return LibraryError::io_error(IoError{0, std::move(text)}); }
LibraryError mismatch() { return LibraryError::of(Kind::InvalidReplacementFile); }

// Uses lstat, so a symbolic link is seen as a link and refused, even when it points to a regular
// file. The stat is returned so that callers can use the size.
Result<struct stat, LibraryError> regular_source(const fs::path& source) {
    struct stat st{};
    if (::lstat(source.c_str(), &st) != 0) return err(io_errno(errno));
    if (!S_ISREG(st.st_mode)) return err(io_text("library path is not a regular file"));
    return st;
}

}  // namespace

// Outer dots are stripped first, then the rest is lowered and must be plain ASCII letters and
// digits. For example, ".PNG" gives "png", while "..." is left empty and "tar.gz" fails on its
// inner dot, both as InvalidFilename.
Result<std::string, LibraryError> normalize_file_extension(std::string_view text) {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::string lowered = lower_case(text);
    if (lowered.empty()) return err(LibraryError::of(Kind::InvalidFilename));
    for (char c : lowered)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return err(LibraryError::of(Kind::InvalidFilename));
    return lowered;
}

// Builds the name as local time, id and extension, such as 20240131-090507-<id>.png. The extension
// is put in as given, so callers normalize it first.
std::string asset_file_name(const Uuid& id, std::string_view extension, double created_at) {
    std::int64_t ms = 0;
    // NaN is not equal to itself, so it skips this block and leaves ms at 0. The bounds lie just
    // inside the 64-bit range because casting a double outside that range is undefined.
    if (created_at == created_at) {
        if (created_at >= 9.2e18) ms = INT64_MAX;
        else if (created_at <= -9.2e18) ms = INT64_MIN;
        else ms = static_cast<std::int64_t>(created_at);
    }
    // Division truncates toward zero, so a negative remainder takes off one more second to round
    // down. For example, -1500 ms gives -1 - 1 = -2, while -2000 ms has no remainder and stays -2.
    std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    // This text stays in place when the time cannot be converted or its year is out of range, so
    // the name keeps its shape.
    char stamp[32] = "19700101-000000";
    std::tm local{};
    // Years beyond four digits cannot be a stamp of this shape.
    if (::localtime_r(&seconds, &local) && local.tm_year + 1900 >= -9999 && local.tm_year + 1900 <= 9999)
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(stamp) + "-" + id.to_string() + "." + std::string(extension);
}

// Hashes through one descriptor, and the type check is made on that descriptor, so the file
// checked is the file hashed. O_NOFOLLOW makes the open fail when the last part of the path is a
// symbolic link.
Result<std::array<std::uint8_t, 32>, IoError> sha256_of_file(const fs::path& path) {
    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return err(IoError::from_errno(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err(IoError{0, "library path is not a regular file"});
    auto hashed = hash_fd(fd.get());
    if (!hashed) return err(IoError::from_errno(hashed.error()));
    return hashed->digest;
}

// Compares type and size before hashing, so files of different length cost no reads. Something
// other than a regular file counts as different content, while a path that cannot be examined is
// an error; callers must keep the two apart.
Result<bool, LibraryError> files_have_same_content(const fs::path& a, const fs::path& b) {
    struct stat sa{}, sb{};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return err(io_errno(errno));
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    auto da = sha256_of_file(a);
    if (!da.ok()) return err(LibraryError::io_error(da.error()));
    auto db = sha256_of_file(b);
    if (!db.ok()) return err(LibraryError::io_error(db.error()));
    return da.value() == db.value();
}

// Hashes the source, copies it to a temporary, hashes the copy and moves it to the destination
// only if both agree. With expected set, the source must also match an earlier inspection. The
// optional finish step gets the copy's descriptor after the comparison and can still refuse the
// install.
Result<void, LibraryError> install_verified_copy(const fs::path& source, const fs::path& destination,
                                                 std::string_view purpose, const ReplacementFile* expected,
                                                 const FinishCopy& finish, bool folder_sync_required) {
    TRY(regular_source(source));
    // Read again for the size: the first look only admits the source.
    struct stat st = TRY(regular_source(source));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto digest = sha256_of_file(source);
    if (!digest.ok()) return err(LibraryError::io_error(digest.error()));
    // Checked before a temporary is made, so a source that changed since its inspection is turned
    // down without writing.
    if (expected && (size != expected->size || digest.value() != expected->digest)) return err(mismatch());

    // The callbacks can only answer true or false, so they leave the real error here. Each false
    // return in them sets it first, which the switch below depends on when it dereferences it.
    std::optional<LibraryError> failure;
    std::uint64_t copied = 0;
    auto fill = [&](int out) {
        UniqueFd in(open_retrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat ist{};
        if (!in.valid()) return failure = io_errno(errno), false;
        if (::fstat(in.get(), &ist) != 0 || !S_ISREG(ist.st_mode))
            return failure = io_text("library path is not a regular file"), false;
        for (;;) {
            // With a null offset, sendfile advances the source's own file position, so each round
            // goes on where the last one stopped. One call may move less than the 1 GiB asked for,
            // hence the loop until it returns 0.
            ssize_t n = ::sendfile(out, in.get(), nullptr, 1 << 30);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure = io_errno(errno), false;
            if (n == 0) return true;
            copied += static_cast<std::uint64_t>(n);
        }
    };
    auto check = [&](int fd, const fs::path& temporary) {
        struct stat cst{};
        if (::fstat(fd, &cst) != 0) return failure = io_errno(errno), false;
        auto copy_digest = sha256_of_file(temporary);
        if (!copy_digest.ok()) return failure = LibraryError::io_error(copy_digest.error()), false;
        // Size and digest were taken before the copy, so a source altered in between shows up
        // here. If 1000 bytes were measured and the file grew to 1200 during the copy, copied is
        // 1200 and the install fails.
        if (copied != size || static_cast<std::uint64_t>(cst.st_size) != size || copy_digest.value() != digest.value())
            return failure = io_text("source file changed while copying"), false;
        if (finish) {
            if (auto finished = finish(fd); !finished.ok()) return failure = std::move(finished).error(), false;
        }
        return true;
    };
    const std::string prefix = "." + std::string(purpose) + "-";
    AtomicWriteOptions options;
    options.prefix = prefix;
    // An existing destination must stay as it is; the EEXIST case below turns that refusal into
    // AssetFileStillPresent.
    options.replace = false;
    options.folder_sync_required = folder_sync_required;
    // Only a warning, because the file is already under its final name at this point.
    options.folder_sync_failed = [](const IoError& e) {
        log::warn("vexo_lib::core::library", "asset file install committed but its directory could not be synced: {}",
                  LibraryError::io_error(e).message());
    };
    auto written = atomic_write_with(destination, options, fill, check);
    if (written.ok()) return {};
    const WriteFailure& f = written.error();
    switch (f.step) {
        case WriteFailure::Step::no_parent: return err(LibraryError::of(Kind::InvalidFilename));
        case WriteFailure::Step::fill:
        case WriteFailure::Step::check: return err(std::move(*failure));
        case WriteFailure::Step::rename:
            if (f.io.code == EEXIST) return err(LibraryError::of(Kind::AssetFileStillPresent));
            break;
        // The file already has its final name when this step fails, so it is taken away again. The
        // caller then gets an error with no new file left behind.
        case WriteFailure::Step::sync_folder: ::unlink(destination.c_str()); break;  // not committed
        default: break;
    }
    return err(LibraryError::io_error(f.io));
}

// Fills in a new record with a fresh id and the current time, derives the file name from both, and
// leaves the file and index work to copy_asset_into_library. A bad extension fails before the
// library is touched.
Result<CaptureAsset, LibraryError> add_asset_from_file(OpenLibrary& library, const fs::path& source, AssetKind kind,
                                                       std::string_view extension, std::optional<double> duration,
                                                       std::uint64_t pixel_width, std::uint64_t pixel_height,
                                                       std::optional<std::string> source_application,
                                                       std::optional<std::string> title) {
    std::string ext = TRY(normalize_file_extension(extension));
    CaptureAsset record;
    record.id = records::random_uuid();
    record.kind = kind;
    record.created_at = now_millis();
    record.filename = asset_file_name(record.id, ext, record.created_at);
    record.title = std::move(title);
    record.duration = duration;
    record.pixel_width = static_cast<std::int64_t>(pixel_width);
    record.pixel_height = static_cast<std::int64_t>(pixel_height);
    record.source_application = std::move(source_application);
    return copy_asset_into_library(library, source, std::move(record));
}

namespace {

// For a durable source a hard link is tried first, which needs no copying or hashing. Both names
// then share one file, so writing into the source in place would change the library's item too.
// Like the copy, link refuses an existing destination.
Result<void, LibraryError> install_new_asset_file(const fs::path& source, const fs::path& destination,
                                                  bool durable_source) {
    if (durable_source) {
        if (::link(source.c_str(), destination.c_str()) == 0) {
            if (auto synced = sync_file(destination.parent_path()); !synced.ok())
                log::warn("vexo_lib::core::library", "asset file install committed but its directory could not be synced: {}",
                          synced.error().message());
            return {};
        }
        if (errno == EEXIST) return err(LibraryError::of(Kind::AssetFileStillPresent));
        // Another file system, or one without links: a copy.
    }
    return install_verified_copy(source, destination, "import", nullptr);
}

}  // namespace

// Adds the file first and the index entry second, and can be repeated with the same record. An id
// already indexed only has its file checked or put back, and a file already at the destination is
// accepted if its content equals the source.
Result<CaptureAsset, LibraryError> copy_asset_into_library(OpenLibrary& library, const fs::path& source,
                                                           CaptureAsset record, bool durable_source) {
    TRY(verify_library_layout(library));
    TRY(regular_source(source));
    fs::path destination = library.assets / record.filename;

    // A repeated add must agree on kind and file name, otherwise the id belongs to another item. A
    // missing file is copied in again, and a present one must hold the same content as the source.
    if (const CaptureAsset* existing = library.find(record.id)) {
        if (existing->kind != record.kind || existing->filename != record.filename)
            return err(LibraryError::of(Kind::DuplicateIndexEntry));
        switch (probe_asset_file(destination)) {
            case AssetFileState::unreadable: return err(io_text("the existing asset file is unreadable"));
            case AssetFileState::missing: {
                TRY(install_verified_copy(source, destination, "restore", nullptr));
                break;
            }
            case AssetFileState::ready:
                if (!TRY(files_have_same_content(source, destination)))
                    return err(LibraryError::of(Kind::AssetFileStillPresent));
                break;
        }
        // Returns the indexed record, not the one passed in, so a different title or duration in a
        // repeated call has no effect.
        return *library.find(record.id);
    }
    // Names that differ only in ASCII case count as duplicates, so A.png and a.png cannot both be
    // listed, even on a file system that would keep them apart.
    for (const CaptureAsset& other : library.items)
        if (ascii_iequal(other.filename, record.filename)) return err(LibraryError::of(Kind::DuplicateIndexEntry));

    // Tells whether this call created the file. The undo below removes only such a file and leaves
    // one that was there before.
    bool copied = false;
    struct stat st{};
    if (::lstat(destination.c_str(), &st) == 0) {
        // A file with equal content but no index entry can remain when an earlier add stopped
        // before its index write. It is taken over as it is.
        if (!S_ISREG(st.st_mode) || !TRY(files_have_same_content(source, destination)))
            return err(LibraryError::of(Kind::AssetFileStillPresent));
    } else if (errno != ENOENT) {
        return err(io_errno(errno));
    } else {
        TRY(install_new_asset_file(source, destination, durable_source));
        copied = true;
    }

    // The entry goes into memory first because the index is written from library.items. Adding may
    // move the elements, so pointers from an earlier find must not be used after this.
    library.items.push_back(record);
    auto written = write_library_index(library, library.items);
    if (!written.ok()) {
        // Erasing by id removes just the new entry, since the lookup above found no other item
        // with this id. Memory then matches the index from before the call.
        std::erase_if(library.items, [&](const CaptureAsset& a) { return a.id == record.id; });
        if (copied) {
            ::unlink(destination.c_str());
            (void)sync_file(library.assets);
        }
        return err(std::move(written).error());
    }
    return record;
}

// Images and GIFs have one fixed extension whatever the record's file name says. A video takes its
// extension from that name, and anything but mp4 or mov is a mismatch.
Result<std::string, LibraryError> check_asset_file_extension(const CaptureAsset& record) {
    switch (record.kind) {
        case AssetKind::Image: return std::string("png");
        case AssetKind::Gif: return std::string("gif");
        case AssetKind::Video: break;
    }
    const std::string name = fs::path(record.filename).filename().string();  // the extension points into it
    auto ext = name_extension(name);
    if (ext && ascii_iequal(*ext, "mp4")) return std::string("mp4");
    if (ext && ascii_iequal(*ext, "mov")) return std::string("mov");
    return err(mismatch());
}

// Checks name, leading bytes and completeness of a candidate file, then records its size and
// digest. restore_asset_file passes the result on to the copy, so a file altered after this
// inspection is refused.
Result<ReplacementFile, LibraryError> inspect_replacement_file(const fs::path& path, const CaptureAsset& record) {
    TRY(regular_source(path));
    std::string expected = TRY(check_asset_file_extension(record));
    std::string name = path.filename().string();
    auto ext = name_extension(name);
    if (name.empty() || name == "." || name == ".." || !ext || !ascii_iequal(*ext, expected)) return err(mismatch());

    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return err(io_errno(errno));
    unsigned char head[12];
    ssize_t n = ::read(fd.get(), head, sizeof head);
    if (n < 0) return err(io_errno(errno));
    // These formats start with a 4-byte length followed by a 4-byte type, so the type is at
    // offsets 4 to 7 and at least 8 bytes must have been read.
    auto box_is = [&](std::initializer_list<std::string_view> types) {
        if (n < 8) return false;
        std::string_view box(reinterpret_cast<const char*>(head + 4), 4);
        for (auto t : types)
            if (box == t) return true;
        return false;
    };
    bool fits = false;
    if (expected == "png") {
        static constexpr unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        fits = n >= 8 && std::equal(kPng, kPng + 8, head);
    } else if (expected == "gif") {
        // With fewer than 6 bytes read the view is empty and matches neither signature, so unset
        // bytes of head are not compared.
        std::string_view start(reinterpret_cast<const char*>(head), n >= 6 ? 6 : 0);
        fits = start == "GIF87a" || start == "GIF89a";
    } else if (expected == "mp4") {
        fits = box_is({"ftyp"});
    } else {
        // A QuickTime file need not begin with ftyp, so other top-level types are accepted for
        // mov.
        fits = box_is({"ftyp", "free", "mdat", "moov", "skip", "wide"});
    }
    // A cut copy would put back pixels the file does not hold.
    if (!fits || !is_whole_item_file(fd.get(), expected)) return err(mismatch());

    struct stat st = TRY(regular_source(path));
    auto digest = sha256_of_file(path);
    if (!digest.ok()) return err(LibraryError::io_error(digest.error()));
    return ReplacementFile{expected, static_cast<std::uint64_t>(st.st_size), digest.value(), record.kind};
}

// Puts a file back for an item that is indexed but whose file is missing; a file that is still
// there is not overwritten. The kind and extension are compared again because the inspection may
// have been made for a different item.
Result<CaptureAsset, LibraryError> restore_asset_file(OpenLibrary& library, const Uuid& id, const fs::path& source,
                                                      const ReplacementFile& replacement) {
    CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(Kind::AssetNotFound));
    if (TRY(asset_file_state(library, id)) != AssetFileState::missing)
        return err(LibraryError::of(Kind::AssetFileStillPresent));
    if (replacement.kind != item->kind || replacement.extension != TRY(check_asset_file_extension(*item)))
        return err(mismatch());
    fs::path destination = library.assets / item->filename;
    if (probe_asset_file(destination) != AssetFileState::missing) return err(LibraryError::of(Kind::AssetFileStillPresent));
    TRY(install_verified_copy(source, destination, "restore", &replacement));

    // A restored image gets a new OCR revision and loses its indexed text, so text taken from the
    // earlier file does not stand for this one.
    if (library.find(id)->kind == AssetKind::Image) {
        auto written = change_record(library, id, [](CaptureAsset& a) {
            a.ocr_revision = records::random_uuid();
            a.indexed_ocr_text.reset();
        });
        // If the record cannot be saved, the file is removed again. The item is then missing its
        // file as before, and the restore can be repeated.
        if (!written.ok()) {
            ::unlink(destination.c_str());
            return err(std::move(written).error());
        }
    }
    return *library.find(id);
}

}  // namespace vexo::core
