// Item edits: recognised-text fields, tags, permanent removal with the item's side files, and the
// on-disk half of a rename.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/base/log.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/library/library.h"

namespace vexo::core {
using records::IoError;
using Kind = LibraryError::Kind;

namespace {

constexpr std::string_view kTarget = "vexo_lib::core::library";
// Both limits count bytes, not characters. Text above this one is refused with InvalidOcrText,
// while text above the next one is cut to fit.
constexpr std::size_t kOcrTextLimit = 1048576;
constexpr std::size_t kIndexedTextLimit = 32768;

LibraryError io_errno(int code) { return LibraryError::io_error(IoError::from_errno(code)); }

// Decodes one UTF-8 character at `i`; invalid bytes count as one non-space character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence that would run past the end of the text is taken as a single byte, so the loop
    // below never reads beyond the view.
    if (i + n > s.size()) n = 1;
    len = n;
    if (n == 1) return c < 0x80 ? c : 0xFFFD;
    // The mask keeps the payload bits of the lead byte, and each later byte adds six. For C2 A0, n
    // is 2, the lead gives 0x02, and (0x02 << 6) | 0x20 is 0xA0, the no-break space.
    char32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Decides which items a tag edit may touch. Outside the trash an item with ocr_text or qr_text is
// excluded, which is narrower than the trash test alone that the listing functions at the end use.
bool in_view(const CaptureAsset& a, bool showing_trash) {
    if (a.trashed_at.has_value() != showing_trash) return false;
    return showing_trash || (!a.ocr_text && !a.qr_text);
}

// Two absent revisions match; an absent one never matches a present one.
bool revisions_match(const std::optional<Uuid>& stored, const std::optional<Uuid>& expected) {
    return stored == expected;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(text, start, len))) break;
        start += len;
    }
    // Scans forward and remembers the end of the last non-space character, since characters of
    // several bytes are decoded from their lead byte. Text of white space alone leaves end equal
    // to start and gives an empty view. The result points into the caller's text and must not
    // outlive it.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        std::size_t len = 1;
        bool space = is_white_space(decode_at(text, i, len));
        i += len;
        if (!space) end = i;
    }
    return text.substr(start, end - start);
}

bool same_tag(std::string_view a, std::string_view b) {
    a = trim_white_space(a), b = trim_white_space(b);
    // ASCII case folding keeps the byte length, so different sizes can't be equal. "Work" matches
    // " work ", but "É" and "é" are different tags.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string lower_case(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Pure ASCII needs no GLib call. Other text is made valid first, because g_utf8_strdown
    // requires valid UTF-8, and its result may differ in length from the input.
    if (ascii) {
        std::string out(text);
        for (char& c : out) c = ascii_lower(c);
        return out;
    }
    std::string valid(text);
    if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
        valid = fixed;
        g_free(fixed);
    }
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

// Replaces the text of an image that already has ocr_text, and changes nothing unless every check
// passes. The order of the checks decides the answer: a stale revision is reported even when the
// new text is blank, and blank text returns an empty optional as success before any confirmation
// is asked for.
Result<std::optional<CaptureAsset>, LibraryError> update_asset_from_ocr(OpenLibrary& library, const Uuid& id,
                                                                        std::optional<Uuid> expected_revision,
                                                                        bool allow_replacing_correction,
                                                                        std::string text) {
    const CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(Kind::AssetNotFound));
    if (item->kind != AssetKind::Image || item->trashed_at || !item->ocr_text)
        return err(LibraryError::of(Kind::UnsupportedOcrRecord));
    if (!revisions_match(item->ocr_revision, expected_revision)) return err(LibraryError::of(Kind::OcrTextChanged));
    if (trim_white_space(text).empty()) return std::optional<CaptureAsset>{};
    // A present ocr_original_text marks a corrected text, which is replaced only when the caller
    // allows it.
    if (item->ocr_original_text && !allow_replacing_correction)
        return err(LibraryError::of(Kind::OcrCorrectionNeedsConfirmation));
    if (text.size() > kOcrTextLimit) return err(LibraryError::of(Kind::InvalidOcrText));
    return std::optional<CaptureAsset>{TRY(update_asset_ocr_text(library, id, std::move(text), std::nullopt))};
}

// Fills indexed_ocr_text only while the item has no text of any kind. An unknown id, a stale
// revision or blank text answers false rather than an error, so errors come only from storing the
// text.
Result<bool, LibraryError> index_screenshot_ocr_text(OpenLibrary& library, const Uuid& id,
                                                     std::optional<Uuid> expected_revision, std::string_view text) {
    const CaptureAsset* item = library.find(id);
    if (!item || item->kind != AssetKind::Image || item->trashed_at || item->ocr_text || item->qr_text ||
        item->indexed_ocr_text || !revisions_match(item->ocr_revision, expected_revision) ||
        trim_white_space(text).empty())
        return false;
    // When the whole text fits, cut equals its size and text[cut] is never read. Otherwise
    // text[cut] is the first byte dropped: if a three-byte character starts at byte 32767, byte
    // 32768 is a continuation byte, and cut steps back to 32767 to drop the character whole.
    std::size_t cut = std::min(text.size(), kIndexedTextLimit);
    // Back to a character boundary: never leave half of a multi-byte character.
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    TRY(set_indexed_ocr_text(library, id, std::string(text.substr(0, cut))));
    return true;
}

// Duplicate ids collapse into one. A single unknown id fails the whole request, so callers can
// check the set before changing anything.
Result<std::set<Uuid>, LibraryError> collect_asset_id_set(std::span<const CaptureAsset> items, std::span<const Uuid> ids) {
    std::set<Uuid> set(ids.begin(), ids.end());
    if (set.empty()) return set;
    std::set<Uuid> known;
    for (const CaptureAsset& a : items) known.insert(a.id);
    for (const Uuid& id : set)
        if (!known.contains(id)) return err(LibraryError::of(Kind::AssetNotFound));
    return set;
}

Result<std::vector<AssetTags>, LibraryError> apply_tag_edit(OpenLibrary& library, std::span<const Uuid> ids,
                                                            std::string_view tag, TagEditAction action,
                                                            bool showing_trash) {
    if (ids.empty()) return std::vector<AssetTags>{};
    std::string wanted(trim_white_space(tag));
    if (wanted.empty()) return err(LibraryError::of(Kind::InvalidTagName));
    // The tag must already exist on some item of the same view, and the first spelling found in
    // index order is adopted. Asking for " work " where an item has "Work" adds "Work", so no
    // second spelling appears.
    if (action == TagEditAction::AddExisting) {
        std::optional<std::string> found;
        for (const CaptureAsset& a : library.items) {
            if (!in_view(a, showing_trash)) continue;
            for (const std::string& t : a.tags)
                if (same_tag(t, wanted)) {
                    found = std::string(trim_white_space(t));
                    break;
                }
            if (found) break;
        }
        if (!found) return err(LibraryError::of(Kind::TagNotFound));
        wanted = *found;
    }
    std::set<Uuid> set = TRY(collect_asset_id_set(library.items, ids));

    // Edits go to a copy, so an item outside the view or a failed index write leaves the library
    // untouched, even after earlier items were edited.
    std::vector<CaptureAsset> copy = library.items;
    std::vector<AssetTags> out;
    for (CaptureAsset& a : copy) {
        if (!set.contains(a.id)) continue;
        if (!in_view(a, showing_trash)) return err(LibraryError::of(Kind::AssetNotFound));
        // Remove drops every spelling that same_tag accepts. Any other action appends the tag
        // unless an equal one is there, so repeating an edit changes nothing.
        if (action == TagEditAction::Remove) {
            std::erase_if(a.tags, [&](const std::string& t) { return same_tag(t, wanted); });
        } else if (std::none_of(a.tags.begin(), a.tags.end(), [&](const std::string& t) { return same_tag(t, wanted); })) {
            a.tags.push_back(wanted);
        }
        // Each requested item is reported, changed or not, in index order rather than in the order
        // of ids.
        out.push_back(AssetTags{a.id, a.tags});
    }
    // An edit without effect skips the rewrite of the index. Otherwise the disk comes first, and
    // memory takes the copy only after the write succeeded.
    if (copy != library.items) {
        TRY(write_library_index(library, copy));
        library.items = std::move(copy);
    }
    return out;
}

std::array<fs::path, 2> annotation_file_paths(const fs::path& annotations, const CaptureAsset& record) {
    std::string id = record.id.to_string();
    return {annotations / (id + ".json"), annotations / (id + ".source.png")};
}

// Tries all five paths even after a failure and returns how many could not be removed. A file that
// doesn't exist counts as removed, since not every item has every side file.
std::uint64_t remove_asset_files(const OpenLibrary& library, const CaptureAsset& record) {
    std::string id = record.id.to_string();
    auto annotation = annotation_file_paths(library.annotations, record);
    const fs::path files[] = {library.assets / record.filename, library.thumbnails / (id + ".jpg"), annotation[0],
                              annotation[1], library.video_projects / (id + ".json")};
    std::uint64_t failed = 0;
    for (const fs::path& f : files) {
        if (::unlink(f.c_str()) == 0 || errno == ENOENT) continue;
        log::error(kTarget, "could not remove asset library file: {}", IoError::from_errno(errno).message);
        ++failed;
    }
    return failed;
}

Result<void, LibraryError> remove_asset_records(OpenLibrary& library, const Uuid& id) {
    const CaptureAsset* item = library.find(id);
    if (!item) return err(LibraryError::of(Kind::AssetNotFound));
    // A copy is needed because item points into library.items, which is replaced before the files
    // are removed.
    CaptureAsset removed = *item;
    std::vector<CaptureAsset> kept;
    kept.reserve(library.items.size());
    for (const CaptureAsset& a : library.items)
        if (a.id != id) kept.push_back(a);
    // The index is written before any file is deleted, so a failed write leaves both the record
    // and its files in place. After cleanup_failed the record is already gone, and a second call
    // with the id answers AssetNotFound.
    TRY(write_library_index(library, kept));
    library.items = std::move(kept);
    if (std::uint64_t failed = remove_asset_files(library, removed); failed > 0)
        return err(LibraryError::cleanup_failed(failed));
    return {};
}

// Gives the file its new name without ever replacing an existing one. On success old_path still
// exists; removing it is left to the caller.
Result<void, LibraryError> rename_asset_file(const fs::path& old_path, const fs::path& new_path) {
    // A hard link fails with EEXIST when the name is taken, so check and creation are one step,
    // with no gap between them.
    if (::link(old_path.c_str(), new_path.c_str()) == 0) {
        int dir = ::open(new_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The new name must reach the disk before success is reported. If the folder can't be
        // opened or synced, the new link is taken away and the old name stays the only one.
        int e = dir < 0 ? errno : fsync_retrying(dir);
        if (dir >= 0) ::close(dir);
        if (e != 0) {
            ::unlink(new_path.c_str());
            return err(io_errno(e));
        }
        return {};
    }
    // errno still holds the result of link here, so no other call may come between them.
    if (errno == EEXIST) return err(LibraryError::of(Kind::FilenameInUse));

    // No hard links here: a verified copy that keeps the old file's modification time.
    struct stat before{};
    if (::stat(old_path.c_str(), &before) != 0) return err(io_errno(errno));
    // Runs on the finished copy before it gets its final name. A modification time that differs
    // from the one taken before copying means the source was written meanwhile, and the rename
    // fails.
    auto keep_time = [&](int fd) -> Result<void, LibraryError> {
        struct stat after{};
        if (::stat(old_path.c_str(), &after) != 0) return err(io_errno(errno));
        if (after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            return err(LibraryError::io_error(IoError{0, "asset changed while renaming"}));
        // UTIME_OMIT leaves the access time alone. The sync follows the time change so that the
        // restored time is on disk too.
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        if (::futimens(fd, times) != 0) return err(io_errno(errno));
        if (int e = fsync_retrying(fd); e != 0) return err(io_errno(e));
        return {};
    };
    auto installed = install_verified_copy(old_path, new_path, "rename", nullptr, keep_time, true);
    if (!installed.ok()) {
        // A taken name gives the same error here as on the hard link path.
        if (installed.error().kind == Kind::AssetFileStillPresent) return err(LibraryError::of(Kind::FilenameInUse));
        return installed;
    }
    return {};
}

// --- listing ---------------------------------------------------------------------------------

namespace {

// IEEE 754 total order, newest first; stable for equal times.
void sort_newest_first(std::vector<CaptureAsset>& list) {
    auto key = [](double d) {
        std::int64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        // For negative numbers the shift yields a mask of all bits but the sign, and flipping
        // those reverses their order, so -1.0 ranks above -2.0 as it should. Non-negative numbers
        // stay as they are. Comparing integers also gives NaN a fixed place, where a plain
        // comparison of doubles would break the ordering std::stable_sort requires.
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    std::stable_sort(list.begin(), list.end(),
                     [&](const CaptureAsset& a, const CaptureAsset& b) { return key(a.created_at) > key(b.created_at); });
}

// Joins the searchable fields with spaces so that neighbouring words don't run together. A query
// containing a space can therefore match across two fields: "a.png" followed by the title "Demo"
// is found by "png demo". ocr_original_text is not included.
std::string search_text(const CaptureAsset& a) {
    std::string out;
    auto add = [&](std::string_view v) {
        if (!out.empty()) out.push_back(' ');
        out.append(v);
    };
    add(a.filename);
    for (const auto* v : {&a.source_application, &a.title, &a.ocr_text, &a.indexed_ocr_text, &a.qr_text})
        if (*v) add(**v);
    for (const std::string& t : a.tags) add(t);
    add(records::asset_kind_name(a.kind));
    return out;
}

}  // namespace

// Returns copies, so the list stays valid when library.items changes later.
std::vector<CaptureAsset> assets_in_view(const OpenLibrary& library, bool trash_view) {
    std::vector<CaptureAsset> out;
    for (const CaptureAsset& a : library.items)
        if (a.trashed_at.has_value() == trash_view) out.push_back(a);
    sort_newest_first(out);
    return out;
}

std::vector<CaptureAsset> search_assets(const OpenLibrary& library, std::string_view query, bool trash_view) {
    // Query and item text go through the same lower-casing, or they could not be compared byte by
    // byte. The query is matched as one phrase, not word by word, and a blank one lists the whole
    // view.
    std::string prepared = lower_case(trim_white_space(query));
    std::vector<CaptureAsset> out;
    for (const CaptureAsset& a : library.items) {
        if (a.trashed_at.has_value() != trash_view) continue;
        if (prepared.empty() || lower_case(search_text(a)).find(prepared) != std::string::npos) out.push_back(a);
    }
    sort_newest_first(out);
    return out;
}

std::optional<std::uint64_t> asset_file_size(const OpenLibrary& library, const CaptureAsset& item) {
    struct stat st{};
    fs::path path = library.assets / item.filename;
    // lstat looks at the entry itself, so a symbolic link gives no size, just like a missing file
    // or a folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace vexo::core
