/*
 * Copies library items into a folder in two phases. Under the library lock, each id is turned into
 * a file name and an open descriptor; after the lock is released, those descriptors are copied one
 * after another through unique_import_name. An item that fails is noted in the result with its
 * reason and the rest go on, while a bad destination or an unavailable library ends the whole
 * export. The open descriptors are what carries the sources from the first phase to the second, so
 * no library record is read while copying.
 */
#include "vexo/src/library/batch_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fmt/format.h"
#include "vexo/records/json/writer.h"
#include "vexo/src/library/export_journal.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/util/temporary.h"
#include "vexo/src/util/utf8.h"

namespace vexo::batch_export {
namespace {

namespace fs = std::filesystem;

// Wraps an errno value so that err() picks the ExportError constructor that keeps the system's
// text.
records::IoError os_error(int e) { return records::IoError::from_errno(e); }

// One source ready to copy. The name is a copy of the record's, because the library may change
// once the lock is released; fd is owned by the plan and is -1 once closed.
struct Planned {
    std::string filename;
    int fd;
};

}  // namespace

// There is no default case, so a compiler that checks switches over enums can point out an
// enumerator added without its text.
std::string_view fixed_message(ExportFailure failure) {
    switch (failure) {
        case ExportFailure::invalid_filename: return "invalid filename";
        case ExportFailure::invalid_extension: return "invalid extension";
        case ExportFailure::no_free_name: return "too many files with this name";
        case ExportFailure::not_a_folder: return "The selected destination is not a folder.";
        case ExportFailure::not_in_library: return "This capture is no longer in the library.";
        case ExportFailure::in_trash: return "This capture is in the Trash.";
        case ExportFailure::no_file: return "This item has no file to export.";
        case ExportFailure::file_missing: return "The capture file is missing.";
        case ExportFailure::io:
        case ExportFailure::library: break;
    }
    // Reached for io and library, whose text lives in the wrapped error; ExportError::message
    // handles those two before it asks here.
    return {};
}

std::string ExportError::message() const {
    switch (failure) {
        case ExportFailure::io: return io.message;
        case ExportFailure::library: return library.message();
        default: return std::string(fixed_message(failure));
    }
}

// Checks the name, copies into a temporary, then tries names until a rename succeeds. The locals
// are destroyed in reverse order: the temporary is unlinked first and its journal entry goes last,
// so the entry exists for as long as the file it names.
Result<std::string, ExportError> unique_import_name(int source_fd, const fs::path& folder, std::string_view wanted) {
    // The last dot splits the name: "a.tar.gz" gives stem "a.tar" and extension "gz". ".png" has
    // an empty stem and is an invalid filename, while "photo" and "photo." are invalid extensions.
    const auto dot = wanted.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? wanted : wanted.substr(0, dot);
    if (stem.empty() || !core::is_valid_utf8(stem)) return err(ExportFailure::invalid_filename);
    if (dot == std::string_view::npos || dot + 1 == wanted.size() || !core::is_valid_utf8(wanted.substr(dot + 1)))
        return err(ExportFailure::invalid_extension);
    const std::string_view ext = wanted.substr(dot + 1);
    // The copy is made whole under a hidden temporary and only then takes a free name, so a kill
    // leaves no partial file under a name the user sees. Owner-only, like every file of ours: a
    // capture may show what its owner alone should see.
    export_journal::ExportJournalEntry journal;
    // The announcer writes the journal entry before the temporary is created, so a run killed at
    // any later point leaves a record of it.
    auto made = core::create_temporary(
        folder, {export_journal::kExportTemporaryPrefix, ".tmp", false, journal.announcer()});
    if (!made) return err(os_error(made.error().code));
    // Unlinks the temporary on each early return; an empty path means it was renamed and there is
    // nothing left to remove.
    struct Remove {
        fs::path path;
        ~Remove() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } temporary{made->path};
    // The descriptor may have been read before, and the copy starts at its current offset.
    if (::lseek(source_fd, 0, SEEK_SET) < 0) return err(os_error(errno));
    if (auto copied = core::copy_fd(source_fd, made->fd.get()); !copied) return err(os_error(copied.error()));
    // Flushed before the rename, so the visible name is not given to data that is still only in
    // memory.
    if (int e = core::fsync_retrying(made->fd.get()); e != 0) return err(os_error(e));
    made->fd.reset();
    std::string name(wanted);
    // The first try is the wanted name itself, later ones are numbered: "shot.png", "shot
    // (2).png", up to "shot (1000).png".
    for (int n = 1; n <= 1000; ++n) {
        if (n > 1) name = fmt::format("{} ({}).{}", stem, n, ext);
        // The rename itself refuses a taken name. Looking for a free name first would leave a gap
        // in which another program could create it.
        const int e = core::rename_no_replace(temporary.path, folder / name);
        if (e == 0) {
            temporary.path.clear();
            return name;
        }
        // Only a taken name is worth another number; another error, such as a full disk, would
        // come back for each of them.
        if (e != EEXIST) return err(os_error(e));
    }
    return err(ExportFailure::no_free_name);
}

Result<BatchExportResult, ExportError> batch_export_task(LibraryState& state, const fs::path& destination,
                                                         std::span<const core::Uuid> ids) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is refused as not a folder.
    if (::lstat(destination.c_str(), &st) != 0) return err(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return err(ExportFailure::not_a_folder);

    BatchExportResult result;
    std::vector<Planned> plan;
    // Closes what is still open when the function leaves early. It refers to plan and is declared
    // after it, so it runs while the vector still exists.
    struct Closer {
        std::vector<Planned>& plan;
        ~Closer() {
            for (const auto& p : plan)
                if (p.fd >= 0) ::close(p.fd);
        }
    } closer{plan};
    {
        // The lock covers lookup and opening only. The item pointers must not be used past this
        // block, which is why the plan holds names and descriptors.
        std::lock_guard<std::mutex> lock(state.mutex);
        auto library = core::borrow_available_library(state.handle);
        if (!library.ok()) return err(std::move(library).error());
        const core::OpenLibrary& lib = *library.value();
        // Failures found here come before copy failures in the result. An id given twice is opened
        // twice, and its second copy gets a numbered name.
        for (const core::Uuid& id : ids) {
            const core::CaptureAsset* item = lib.find(id);
            if (!item) {
                result.fail(id.to_string(), ExportError(ExportFailure::not_in_library).message());
                continue;
            }
            // An item with ocr_text counts as having no file. One that is also in the Trash is
            // reported as trashed, since that is tested first.
            if (item->trashed_at || item->ocr_text) {
                result.fail(item->filename,
                            ExportError(item->trashed_at ? ExportFailure::in_trash : ExportFailure::no_file).message());
                continue;
            }
            auto file = core::open_asset_file(lib, *item);
            if (!file.ok()) {
                result.fail(item->filename, file.error().kind == records::LibraryError::Kind::AssetFileMissing
                                                ? ExportError(ExportFailure::file_missing).message()
                                                : file.error().message());
                continue;
            }
            // release() hands the descriptor to the plan; without it, the file object would close
            // it at the end of this pass.
            plan.push_back({item->filename, file.value().fd.release()});
        }
    }
    for (auto& p : plan) {
        if (auto copied = unique_import_name(p.fd, destination, p.filename); copied.ok()) ++result.exported;
        else result.fail(p.filename, copied.error().message());
        ::close(p.fd);
        // Marks the descriptor as closed, so that Closer does not close a number that may by then
        // belong to another file.
        p.fd = -1;
    }
    if (result.exported > 0) core::sync_parent_directory(destination, "batch export");
    return result;
}

// Writes an object with "exported", "failed" and "reasons"; the two arrays have equal length and
// matching positions, because fail() appends to both.
std::string serialize_batch_export_result(const BatchExportResult& result) {
    std::string out;
    json::Writer w(out);
    w.begin_object().key("exported").u64(result.exported).key("failed").begin_array();
    for (const auto& f : result.failed) w.string(f);
    w.end_array().key("reasons").begin_array();
    for (const auto& r : result.reasons) w.string(r);
    w.end_array().end_object();
    return out;
}

}  // namespace vexo::batch_export
