// The library window's item edits: favourites, tags of one item and of a selection, and renaming
// an item's file after its title.
#include <dirent.h>
#include <unistd.h>

#include "framework/base/log.h"
#include "vexo/src/page/events.h"
#include "vexo/records/library_side.h"
#include "vexo/src/commands/library_command_support.h"
#include "vexo/src/capture/gif_conversion_job.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::library_commands {
namespace detail {

Result<void, std::string> set_favorite(commands::Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    const bool favorite = TRY(call.bool_arg("favorite"));
    const Uuid id = TRY(parse_id(id_text));
    LibraryState& state = library_state(call.app());
    {
        Lock lock(state.mutex);
        OpenLibrary* lib = TRY(guard(state));
        // Written even when the flag already has this value.
        TRY(core::set_asset_favorite(*lib, favorite, id).map_error(text));
    }
    events::emit_library_changed(call.app());
    call.resolve_null();
    return {};
}

Result<void, std::string> batch_set_favorite(commands::Call& call) {
    std::vector<std::string> texts = TRY(ids_arg(call));
    const bool value = TRY(call.bool_arg("favorite"));
    return batch_change(call, std::move(texts), [&](CaptureAsset& a) { a.is_favorite = value; });
}

// --- tags -------------------------------------------------------------------------

std::vector<std::string> normalized_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const std::string& t : tags) {
        std::string_view trimmed = core::trim_white_space(t);
        if (trimmed.empty()) continue;
        if (std::any_of(out.begin(), out.end(), [&](const std::string& k) { return core::same_tag(k, trimmed); })) continue;
        out.emplace_back(trimmed);
    }
    return out;
}

Result<void, std::string> edit_asset_tag(commands::Call& call) {
    const std::string id_text = TRY(call.string_arg("id"));
    const records::AssetTagEdit edit = TRY(call.arg<records::AssetTagEdit>("edit", records::deserialize_asset_tag_edit));
    const Uuid id = TRY(parse_id(id_text));
    LibraryState& state = library_state(call.app());
    std::vector<std::string> result;
    {
        Lock lock(state.mutex);
        OpenLibrary& library = *TRY(guard(state));
        CaptureAsset* item = library.find(id);
        if (!item) return err(text(LibraryError::of(LKind::AssetNotFound)));
        std::vector<std::string> tags = item->tags;
        if (auto* add = std::get_if<records::TagAdd>(&edit)) {
            tags.push_back(add->tag);
        } else if (auto* remove = std::get_if<records::TagRemove>(&edit)) {
            std::erase(tags, remove->tag);
        } else {
            const auto& rename = std::get<records::TagRename>(edit);
            std::string to(core::trim_white_space(rename.to));
            if (to.empty()) return err(std::string("Enter a tag name."));
            auto found = std::find(tags.begin(), tags.end(), rename.from);
            if (found == tags.end()) return err(std::string("This tag has changed."));
            for (auto it = tags.begin(); it != tags.end(); ++it)
                if (it != found && core::same_tag(*it, to)) return err(std::string("This tag already exists."));
            *found = to;
        }
        result = normalized_tags(tags);
        if (result != item->tags)
            TRY(core::change_record(library, id, [&](CaptureAsset& a) { a.tags = result; }).map_error(text));
    }
    events::emit_library_changed(call.app());
    call.resolve_json(records::serialize_string_list(result));
    return {};
}

Result<void, std::string> edit_asset_tags(commands::Call& call) {
    const std::vector<std::string> texts = TRY(ids_arg(call));
    const std::string tag = TRY(call.string_arg("tag"));
    const auto action = TRY(call.arg<records::TagEditAction>("action", records::deserialize_tag_edit_action));
    const bool trash = TRY(call.bool_arg("showingTrash"));
    const auto ids = TRY(parse_asset_ids(texts));
    LibraryState& state = library_state(call.app());
    std::vector<core::AssetTags> entries;
    {
        Lock lock(state.mutex);
        OpenLibrary* lib = TRY(guard(state));
        auto edited = core::apply_tag_edit(*lib, ids, tag, action, trash);
        if (!edited.ok()) {
            if (edited.error().kind == LKind::TagNotFound) return err(std::string("This tag no longer exists."));
            return err(text(edited.error()));
        }
        entries = std::move(edited).value();
    }
    if (!entries.empty()) events::emit_library_changed(call.app());
    call.resolve_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& e : entries) {
            w.begin_object().key("id").string(e.id.to_string()).key("tags").begin_array();
            for (const auto& t : e.tags) w.string(t);
            w.end_array().end_object();
        }
        w.end_array();
    });
    return {};
}

Result<void, std::string> rename_asset(commands::Call& call) {
    const std::string id = TRY(call.string_arg("id"));
    const std::string title = TRY(call.string_arg("title"));
    TRY(rename_capture_file(call.app(), id, title));
    call.resolve_null();
    return {};
}

}  // namespace detail

namespace {

using namespace detail;

// --- rename ----------------------------------------------------------------------------------

bool reserved_device_name(std::string_view stem) {
    std::string head(stem.substr(0, stem.find('.')));
    for (char& c : head) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (std::string_view n : {"CON", "PRN", "AUX", "NUL"})
        if (head == n) return true;
    for (std::string_view p : {"COM", "LPT"}) {
        if (head.size() < 4 || head.compare(0, 3, p) != 0) continue;
        std::string_view rest = std::string_view(head).substr(3);
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
        if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
    }
    return false;
}

bool valid_stem(std::string_view stem) {
    if (stem.empty() || reserved_device_name(stem) || stem.back() == ' ' || stem.back() == '.') return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        auto c = static_cast<unsigned char>(stem[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < stem.size() && static_cast<unsigned char>(stem[i + 1]) <= 0x9F) return false;
        if (std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

Result<std::string, LibraryError> new_file_name(const CaptureAsset& item, std::string_view title) {
    auto dot = item.filename.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == item.filename.size())
        return err(LibraryError::of(LKind::InvalidFilename));
    std::string extension = item.filename.substr(dot + 1);
    if (title.empty()) {
        if (item.title) return core::asset_file_name(item.id, extension, item.created_at);
        return item.filename;
    }
    std::string stem(title);
    std::string ending = "." + extension;
    if (stem.size() >= ending.size() && ascii_lower(stem.substr(stem.size() - ending.size())) == ascii_lower(ending))
        stem.resize(stem.size() - ending.size());
    std::string name = stem + ending;
    if (!valid_stem(stem) || !core::is_plain_file_name(name) || name.size() > 255)
        return err(LibraryError::of(LKind::InvalidFilename));
    return name;
}

Result<void, LibraryError> rename_in_library(OpenLibrary& library, const Uuid& id, std::string_view title) {
    TRY(core::verify_library_layout(library));
    CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(LKind::AssetNotFound));
    std::string name = TRY(new_file_name(*item, title));
    std::vector<CaptureAsset> copy = library.items;
    for (CaptureAsset& a : copy)
        if (a.id == id) {
            a.title = title.empty() ? std::nullopt : std::optional<std::string>(title);
            a.filename = name;
        }
    if (name == item->filename) {
        TRY(core::write_library_index(library, copy));
        library.items = std::move(copy);
        return {};
    }
    const fs::path old_path = TRY(core::open_asset_file(library, *item)).path;
    std::string lowered = core::lower_case(name);
    for (const CaptureAsset& a : library.items)
        if (a.id != id && core::lower_case(a.filename) == lowered) return err(LibraryError::of(LKind::FilenameInUse));
    if (DIR* dir = ::opendir(library.assets.c_str())) {
        bool clash = false;
        while (dirent* e = ::readdir(dir)) {
            std::string_view entry = e->d_name;
            if (entry == item->filename || entry == "." || entry == "..") continue;
            if (core::lower_case(entry) == lowered) clash = true;
        }
        ::closedir(dir);
        if (clash) return err(LibraryError::of(LKind::FilenameInUse));
    } else {
        return err(LibraryError::io_error(records::IoError::from_errno(errno)));
    }
    fs::path new_path = library.assets / name;
    bool case_only = core::lower_case(item->filename) == lowered;
    // Link, index write, unlink: a crash never leaves the item naming a file that is gone. Only a
    // file system that ignores case (the link finds the old file under the new name) gets a plain
    // rename, undone if the index cannot be written.
    auto linked = core::rename_asset_file(old_path, new_path);
    if (!linked.ok() && case_only && linked.error().kind == LKind::FilenameInUse) {
        if (::rename(old_path.c_str(), new_path.c_str()) != 0)
            return err(LibraryError::io_error(records::IoError::from_errno(errno)));
        if (auto written = core::write_library_index(library, copy); !written.ok()) {
            if (::rename(new_path.c_str(), old_path.c_str()) != 0)
                log::warn(kLibraryTarget, "Could not restore file-name casing after a failed index write: {}",
                          records::IoError::from_errno(errno).message);
            return written;
        }
        library.items = std::move(copy);
        return {};
    }
    TRY(std::move(linked));
    if (auto written = core::write_library_index(library, copy); !written.ok()) {
        if (::unlink(new_path.c_str()) != 0)
            log::warn(kLibraryTarget, "Could not remove an uncommitted renamed file: {}",
                      records::IoError::from_errno(errno).message);
        return written;
    }
    library.items = std::move(copy);
    if (::unlink(old_path.c_str()) != 0) return err(LibraryError::cleanup_failed(1));
    if (!core::sync_file(library.assets).ok()) return err(LibraryError::of(LKind::CommittedRenameSyncFailed));
    return {};
}

}  // namespace

Result<void, std::string> rename_capture_file(const fw::App& app, std::string_view id_text, std::string_view title) {
    Uuid id = TRY(parse_id(id_text));
    std::string trimmed(core::trim_white_space(title));
    LibraryState& state = library_state(app);
    gif_job::GifState& gifs = gif_job::gif_state(app);
    Result<void, LibraryError> outcome{};
    {
        Lock files(protocol_store(app).asset_lock);
        Lock lock(state.mutex);
        {
            Lock gif(gifs.mutex);
            if (gifs.flags.contains(id))
                return err(std::string("Wait for GIF conversion to finish before renaming."));
        }
        auto lib = guard(state);
        if (!lib.ok()) return err(lib.error());
        outcome = rename_in_library(*lib.value(), id, trimmed);
    }
    if (outcome.ok() || outcome.error().kind == LKind::CommittedRenameSyncFailed ||
        outcome.error().kind == LKind::CleanupFailed)
        events::emit_library_changed(app);
    if (outcome.ok()) return {};
    switch (outcome.error().kind) {
        case LKind::InvalidFilename: return err(std::string("Use a valid file name."));
        case LKind::FilenameInUse: return err(std::string("A file with that name already exists."));
        case LKind::CleanupFailed: return err(std::string("Renamed; the old file could not be removed."));
        case LKind::CommittedRenameSyncFailed: return err(std::string("Renamed; disk synchronization failed."));
        default: return err(std::string("Couldn't rename this capture."));
    }
}

}  // namespace vexo::library_commands
