// What a killed move leaves behind, settled on the next start and before the next move: the move
// journal names the folders the move made, and hidden sibling folders of this library that no
// location names are swept. Nothing without this library's marker is ever removed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/base/log.h"
#include "vexo/records/json/reader.h"
#include "vexo/records/json/writer.h"
#include "vexo/src/library/library_move.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::core {
namespace {

constexpr std::string_view kTarget = "vexo_lib::core::library_location";

constexpr json::Field kJournalFields[] = {
    {"schemaVersion", json::Presence::Required}, {"libraryId", json::Presence::Required},
    {"generation", json::Presence::Required},    {"target", json::Presence::Required},
    {"staging", json::Presence::Required},       {"backup", json::Presence::Required},
    {"targetExisted", json::Presence::Required},
};
constexpr json::Shape kJournalShape{"struct LibraryMoveJournal", kJournalFields, true};

bool is_real_directory(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The marker of a folder, when it has a readable one.
std::optional<LibraryMarker> marker_of(const fs::path& root) {
    auto marker = read_library_marker(root);
    if (!marker.ok()) return std::nullopt;
    return std::move(marker).value();
}

// A folder holding no file but, at its top, the marker's temporary, beside (empty) folders: a
// staging folder killed before or while its marker was written.
bool holds_no_files(const fs::path& folder) {
    static constexpr std::string_view kMarkerTemporary[] = {kLibraryLocationTemporary};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec)) return false;
        if (it->is_directory(ec)) continue;
        const bool marker_temporary = it.depth() == 0 && it->is_regular_file(ec) &&
                                      is_temporary_name(it->path().filename().native(), kMarkerTemporary);
        if (!marker_temporary) return false;
    }
    return !ec;
}

void remove_folder(const fs::path& folder, std::string_view what) {
    std::error_code ec;
    fs::remove_all(folder, ec);  // unlinks a symbolic link, never follows it
    if (ec) {
        log::warn(kTarget, "could not remove {} left by an interrupted library move: {}", what, ec.message());
        return;
    }
    if (auto synced = sync_path(folder.parent_path()); !synced.ok())
        log::warn(kTarget, "could not sync the cleanup of an interrupted library move: {}", synced.error().message());
}

// One of ours: a folder with this library's marker, or one with no marker and no file in it.
bool is_our_leftover(const fs::path& folder, const Uuid& library_id) {
    if (!is_real_directory(folder)) return false;
    if (auto marker = marker_of(folder)) return marker->library_id == library_id;
    struct stat st{};
    return ::lstat((folder / kMarkerName).c_str(), &st) != 0 && errno == ENOENT && holds_no_files(folder);
}

// ".{name}.{32 lowercase hex}.{staging|backup|rollback}"
bool is_move_sibling_name(std::string_view name) {
    for (std::string_view kind : {".staging", ".backup", ".rollback"}) {
        if (!name.ends_with(kind)) continue;
        std::string_view rest = name.substr(0, name.size() - kind.size());
        if (rest.size() < 1 + 1 + 1 + 32 || rest.front() != '.') return false;
        std::string_view hex = rest.substr(rest.size() - 32);
        if (rest[rest.size() - 33] != '.') return false;
        for (char c : hex)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        return true;
    }
    return false;
}

}  // namespace

std::string library_move_journal_bytes(const LibraryMoveJournal& j) {
    std::string out;
    json::Writer w(out, json::Style::Indented);
    w.begin_object().key("schemaVersion").u64(1);
    w.key("libraryId").string(j.library_id.to_string());
    w.key("generation").string(j.generation.to_string());
    w.key("target").string(j.target.native());
    w.key("staging").string(j.staging.native());
    w.key("backup").string(j.backup.native());
    w.key("targetExisted").boolean(j.target_existed);
    w.end_object();
    return out;
}

std::optional<LibraryMoveJournal> read_library_move_journal(const fs::path& file) {
    auto text = read_regular_file(file);
    if (!text.ok()) return std::nullopt;
    auto parsed = json::read_text(text.value(), [](const json::Reader& r, const json::Node& n)
                                                    -> Result<LibraryMoveJournal, json::Error> {
        if (n.kind != json::Kind::Object) return err(r.invalid_type(n, "struct LibraryMoveJournal"));
        LibraryMoveJournal j;
        TRY(r.record(n, kJournalShape, [&](std::size_t field, const json::Node& v) -> json::Status {
            switch (field) {
                case 0: (void)TRY(r.integer<std::uint32_t>(v)); break;
                case 1: j.library_id = TRY(records::read_uuid(r, v)); break;
                case 2: j.generation = TRY(records::read_uuid(r, v)); break;
                case 3: j.target = TRY(r.string(v)); break;
                case 4: j.staging = TRY(r.string(v)); break;
                case 5: j.backup = TRY(r.string(v)); break;
                default: j.target_existed = TRY(r.boolean(v)); break;
            }
            return {};
        }));
        return j;
    });
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

void remove_library_move_journal(const fs::path& file) {
    if (::unlink(file.c_str()) == 0) (void)sync_path(file.parent_path());
}

void settle_interrupted_move(const fs::path& journal_file, const std::optional<StoredLibraryLocation>& location) {
    auto journal = read_library_move_journal(journal_file);
    if (!journal) {
        // Unreadable (a crash cannot make it so: it is written atomically); nothing is trusted.
        struct stat st{};
        if (::lstat(journal_file.c_str(), &st) == 0) remove_library_move_journal(journal_file);
        return;
    }
    const LibraryMoveJournal& j = *journal;
    const bool committed = location && location->library_id == j.library_id && location->generation == j.generation &&
                           fs::path(location->root) == j.target;
    if (is_our_leftover(j.staging, j.library_id)) remove_folder(j.staging, "a staging folder");
    if (committed) {
        // The new location was saved; only the replaced copy's removal was still to come.
        if (j.target_existed && is_our_leftover(j.backup, j.library_id)) remove_folder(j.backup, "a replaced copy");
    } else {
        // As if the move had never begun: the unsaved copy goes, a replaced copy comes back.
        auto at_target = is_real_directory(j.target) ? marker_of(j.target) : std::nullopt;
        if (at_target && at_target->library_id == j.library_id && at_target->generation == j.generation)
            remove_folder(j.target, "an unsaved copy");
        if (j.target_existed && is_our_leftover(j.backup, j.library_id) && !is_real_directory(j.target)) {
            if (::rename(j.backup.c_str(), j.target.c_str()) != 0 || !sync_path(j.target.parent_path()).ok())
                log::warn(kTarget, "could not put back the copy an interrupted library move replaced: {}",
                          records::IoError::from_errno(errno).message);
        }
    }
    remove_library_move_journal(journal_file);
}

std::size_t sweep_move_siblings(const fs::path& parent, const Uuid& library_id, const Uuid& current_generation) {
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return 0;
    std::vector<fs::path> leftovers;
    while (dirent* entry = ::readdir(dir)) {
        if (!is_move_sibling_name(entry->d_name)) continue;
        const fs::path folder = parent / entry->d_name;
        if (!is_our_leftover(folder, library_id)) continue;
        auto marker = marker_of(folder);
        if (marker && marker->generation == current_generation) continue;  // the copy in use
        leftovers.push_back(folder);
    }
    ::closedir(dir);
    for (const fs::path& folder : leftovers) remove_folder(folder, "a hidden library copy");
    return leftovers.size();
}

}  // namespace vexo::core
