// What a library's folders hold that its index does not list. Nothing the user may own is removed
// for it: a whole item file (one that decodes, or whose structure and size agree) becomes an item
// again, with the id, kind and date its name carries; anything else of an item's name forms is
// moved into the set-aside folder in the library's root, where the user finds it. Only thumbnails,
// which the program makes from the item files, go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

#include "framework/base/log.h"
#include "vexo/src/library/library.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/files.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/util/png.h"

namespace vexo::core {
using records::IoError;

namespace {

constexpr std::string_view kTarget = "vexo_lib::core::library";

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct GeneratedName {
    Uuid id;
    std::optional<std::string_view> stamp;  // "YYYYMMDD-HHMMSS" of an asset file's name
    std::string_view extension;             // of an asset file's name
};

// The id in a file name of one of the forms the program gives an item's files: "{id}{suffix}",
// and in Assets also "{YYYYMMDD}-{HHMMSS}-{id}.{ext}" and "{id}.{ext}".
std::optional<GeneratedName> generated_name(std::string_view name, std::span<const std::string_view> suffixes,
                                            bool asset_folder) {
    constexpr std::size_t kId = 36;
    auto id_at = [&](std::size_t at) -> std::optional<Uuid> {
        if (name.size() < at + kId) return std::nullopt;
        const std::string_view text = name.substr(at, kId);
        auto id = Uuid::parse(text);
        if (!id || id->to_string() != text) return std::nullopt;
        return id;
    };
    for (std::string_view suffix : suffixes)
        if (name.size() == kId + suffix.size() && name.ends_with(suffix)) {
            auto id = id_at(0);
            if (!id) return std::nullopt;
            return GeneratedName{*id, std::nullopt, {}};
        }
    if (!asset_folder) return std::nullopt;
    std::size_t at = 0;
    if (name.size() > 16 && name[8] == '-' && name[15] == '-' && all_digits(name.substr(0, 8)) &&
        all_digits(name.substr(9, 6)))
        at = 16;
    if (name.size() < at + kId + 2 || name[at + kId] != '.') return std::nullopt;
    const std::string_view ext = name.substr(at + kId + 1);
    if (!std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    auto id = id_at(at);
    if (!id) return std::nullopt;
    return GeneratedName{*id, at ? std::optional(name.substr(0, 15)) : std::nullopt, ext};
}

// The local time a name's stamp gives, in ms; none for a stamp that names no time.
std::optional<double> stamp_millis(std::string_view stamp) {
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (char c : stamp.substr(at, n)) v = v * 10 + (c - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(4, 2) - 1;
    tm.tm_mday = number(6, 2);
    tm.tm_hour = number(9, 2);
    tm.tm_min = number(11, 2);
    tm.tm_sec = number(13, 2);
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<double>(t) * 1000.0;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

struct WholeFile {
    std::int64_t width = 0, height = 0;
    std::optional<double> duration;
};

// A PNG is whole when every row decodes and its chunks end with IEND.
std::optional<WholeFile> whole_png(int fd) {
    auto bytes = read_fd_bytes(fd);
    if (!bytes.ok()) return std::nullopt;
    auto read = util::read_png(bytes.value(), {}, util::PngPixels::checked_only);
    if (!read.ok()) return std::nullopt;
    return WholeFile{read.value().header.width, read.value().header.height, std::nullopt};
}

// A GIF is whole when its blocks, walked from the header, reach the trailer within the file.
std::optional<WholeFile> whole_gif(int fd) {
    auto read = read_fd_bytes(fd);
    if (!read.ok()) return std::nullopt;
    const std::vector<std::uint8_t>& b = read.value();
    auto seconds = platform::whole_gif_seconds(b);
    if (!seconds) return std::nullopt;
    WholeFile out{b[6] | (b[7] << 8), b[8] | (b[9] << 8), std::nullopt};
    if (*seconds > 0) out.duration = *seconds;
    return out;
}

// An MP4 or QuickTime file is whole when its top-level boxes tile the file exactly and one of them
// is the movie box; its duration and picture size are read from that box.
std::optional<WholeFile> whole_movie(int fd, std::uint64_t size) {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> movie;  // offset and end of the payload
    for (std::uint64_t at = 0; at < size;) {
        unsigned char head[16];
        if (size - at < 8 || !read_at(fd, at, head, 8)) return std::nullopt;
        std::uint64_t length = be32(head), header = 8;
        if (length == 1) {
            if (size - at < 16 || !read_at(fd, at + 8, head + 8, 8)) return std::nullopt;
            length = be64(head + 8), header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (length < header || length > size - at) return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(head + 4), 4) == "moov") movie = {at + header, at + length};
        at += length;
    }
    if (!movie) return std::nullopt;
    WholeFile out;
    // The boxes of the movie box one level down, and those of each track's box.
    auto children = [&](std::uint64_t from, std::uint64_t end, auto&& each) {
        for (std::uint64_t at = from; at + 8 <= end;) {
            unsigned char head[8];
            if (!read_at(fd, at, head, 8)) return;
            const std::uint64_t length = be32(head);
            if (length < 8 || length > end - at) return;
            each(std::string_view(reinterpret_cast<const char*>(head + 4), 4), at + 8, at + length);
            at += length;
        }
    };
    children(movie->first, movie->second, [&](std::string_view type, std::uint64_t from, std::uint64_t end) {
        if (type == "mvhd") {
            unsigned char v[32];
            if (end - from < 32 || !read_at(fd, from, v, 32)) return;
            const bool wide = v[0] == 1;
            const std::uint32_t scale = be32(v + (wide ? 20 : 12));
            const std::uint64_t length = wide ? be64(v + 24) : be32(v + 16);
            if (scale > 0) out.duration = static_cast<double>(length) / scale;
        } else if (type == "trak") {
            children(from, end, [&](std::string_view inner, std::uint64_t tfrom, std::uint64_t tend) {
                if (inner != "tkhd") return;
                // The width and height follow the matrix: at 76 in a version 0 header, 88 in a version 1.
                unsigned char v[96];
                if (tend - tfrom < 84 || !read_at(fd, tfrom, v, std::min<std::uint64_t>(sizeof v, tend - tfrom))) return;
                const std::size_t at = v[0] == 1 ? 88 : 76;
                if (tend - tfrom < at + 8) return;
                const std::int64_t w = be32(v + at) >> 16, h = be32(v + at + 4) >> 16;
                if (w * h > out.width * out.height) out.width = w, out.height = h;
            });
        }
    });
    return out;
}

std::optional<WholeFile> whole_item_file(int fd, std::string_view extension, std::uint64_t size) {
    if (extension == "png") return whole_png(fd);
    if (extension == "gif") return whole_gif(fd);
    if (extension == "mp4" || extension == "mov") return whole_movie(fd, size);
    return std::nullopt;
}

// The item a whole file of an item's name form stands for, or none when it is not whole or not a
// kind the library keeps under that extension.
std::optional<CaptureAsset> item_of_whole_file(int dirfd, const char* name, const GeneratedName& parsed) {
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    CaptureAsset item;
    item.kind = parsed.extension == "png" ? AssetKind::Image : parsed.extension == "gif" ? AssetKind::Gif : AssetKind::Video;
    const std::optional<WholeFile> whole = whole_item_file(fd.get(), parsed.extension, static_cast<std::uint64_t>(st.st_size));
    if (!whole) return std::nullopt;
    item.id = parsed.id;
    item.filename = name;
    std::optional<double> stamped = parsed.stamp ? stamp_millis(*parsed.stamp) : std::nullopt;
    item.created_at = stamped ? *stamped
                              : static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                                    static_cast<double>(st.st_mtim.tv_nsec / 1000000);
    item.pixel_width = whole->width;
    item.pixel_height = whole->height;
    if (item.kind != AssetKind::Image) item.duration = whole->duration;
    return item;
}

// Moves `name` out of `folder` into the set-aside folder's sub-folder of the same name, under a
// name no file there has yet; its new path, or none when it stays where it is.
std::optional<fs::path> set_aside(const OpenLibrary& library, const fs::path& folder, const std::string& name) {
    const fs::path into = library.root() / kSetAsideFolderName / folder.filename();
    std::error_code ec;
    fs::create_directories(into, ec);
    if (ec) {
        log::warn(kTarget, "could not make the folder for files the index does not list: {}", ec.message());
        return std::nullopt;
    }
    const fs::path stem = fs::path(name).stem(), extension = fs::path(name).extension();
    for (int n = 1; n < 1000; ++n) {
        const fs::path to = into / (n == 1 ? name : stem.string() + " (" + std::to_string(n) + ")" + extension.string());
        const int e = rename_no_replace(folder / name, to);
        if (e == 0) {
            sync_parent_directory(into, "set-aside file");
            sync_parent_directory(folder, "set-aside file");
            return to;
        }
        if (e != EEXIST) {
            log::warn(kTarget, "could not set aside {}: {}", name, IoError::from_errno(e).message);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

struct Found {
    std::string name;
    GeneratedName parsed;
    std::optional<CaptureAsset> item;  // Assets: the item a whole file stands for
};

// The regular files of the program's name forms in `folder` whose id `known` lacks.
std::vector<Found> unlisted_in(const fs::path& folder, const std::set<Uuid>& known,
                               std::span<const std::string_view> suffixes, bool asset_folder) {
    std::vector<Found> found;
    for_each_entry(folder, [&](int fd, const char* name) {
        auto parsed = generated_name(name, suffixes, asset_folder);
        if (!parsed || known.contains(parsed->id)) return;
        struct stat st{};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
        Found f{name, *parsed, std::nullopt};
        if (asset_folder) f.item = item_of_whole_file(fd, name, *parsed);
        found.push_back(std::move(f));
    });
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    return found;
}

}  // namespace

bool is_whole_item_file(int fd, std::string_view extension) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    return whole_item_file(fd, extension, static_cast<std::uint64_t>(st.st_size)).has_value();
}

UnindexedOutcome recover_unindexed_files(OpenLibrary& library) {
    UnindexedOutcome outcome;
    std::set<Uuid> known;
    for (const CaptureAsset& item : library.items) known.insert(item.id);

    // Whole item files become items again, oldest first, in one write of the index.
    std::vector<Found> assets = unlisted_in(library.assets, known, {}, true);
    std::vector<CaptureAsset> back;
    std::set<std::string> names;
    for (const CaptureAsset& item : library.items) names.insert(lower_case(item.filename));
    for (Found& f : assets) {
        if (!f.item || known.contains(f.item->id) || !names.insert(lower_case(f.item->filename)).second) continue;
        known.insert(f.item->id);
        back.push_back(std::move(*f.item));
        f.item.reset();
        f.name.clear();  // taken back
    }
    std::stable_sort(back.begin(), back.end(),
                     [](const CaptureAsset& a, const CaptureAsset& b) { return a.created_at < b.created_at; });
    if (!back.empty()) {
        std::vector<CaptureAsset> items = library.items;
        items.insert(items.end(), back.begin(), back.end());
        if (auto written = write_library_index(library, items); written.ok()) {
            library.items = std::move(items);
            for (const CaptureAsset& item : back)
                log::info(kTarget, "took back {}, a whole file the index did not list", item.filename);
            outcome.taken_back = std::move(back);
        } else {
            // They stay where they are, for the next start to take back.
            log::warn(kTarget, "could not take back {} files the index does not list: {}", back.size(),
                      written.error().message());
            return outcome;
        }
    }
    for (const Found& f : assets)
        if (!f.name.empty())
            if (auto moved = set_aside(library, library.assets, f.name)) outcome.set_aside.push_back(std::move(*moved));

    // An item's documents stay with it; those of no item are set aside, its thumbnails made again.
    static constexpr std::string_view kAnnotations[] = {".json", ".source.png"};
    static constexpr std::string_view kVideoProjects[] = {".json"};
    static constexpr std::string_view kThumbnails[] = {".jpg"};
    for (const auto& [folder, suffixes] : {std::pair{&library.annotations, std::span<const std::string_view>(kAnnotations)},
                                           std::pair{&library.video_projects, std::span<const std::string_view>(kVideoProjects)}})
        for (const Found& f : unlisted_in(*folder, known, suffixes, false))
            if (auto moved = set_aside(library, *folder, f.name)) outcome.set_aside.push_back(std::move(*moved));
    std::size_t removed = 0;
    for (const Found& f : unlisted_in(library.thumbnails, known, kThumbnails, false))
        if (::unlink((library.thumbnails / f.name).c_str()) == 0) ++removed;
    if (removed > 0) sync_parent_directory(library.thumbnails, "thumbnail cleanup");
    for (const fs::path& path : outcome.set_aside)
        log::warn(kTarget, "set aside {}: the index does not list it and it is not a whole item file", path.string());
    return outcome;
}

}  // namespace vexo::core
