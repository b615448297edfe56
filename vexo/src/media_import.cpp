/*
 * Turns files chosen by the user into library assets. A file is first admitted by its extension,
 * then staged as a temporary file: videos are copied and probed, images are decoded, turned
 * upright and written again as PNG. The batch task does this slow work without the library lock
 * and takes the lock per file only to add the staged result. The prepared object owns its staged
 * file and unlinks it when destroyed. One bad file adds to the failure count and does not stop the
 * rest.
 */
#include "vexo/src/media_import.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "framework/dialogs.h"
#include "vexo/src/core/atomic_write.h"
#include "vexo/src/library_commands.h"
#include "vexo/src/linux_media.h"
#include "vexo/src/state.h"

namespace vexo::media_import {
namespace fs = std::filesystem;

namespace {

// 32 MiB, compared with the size of the image file on disk; the decoded size is bounded separately
// by the dimension limit.
constexpr std::uint64_t kImageLimit = 33554432;
// 8 GiB. A video of exactly this size is accepted, one byte more is refused.
constexpr std::uint64_t kVideoLimit = 8589934592ULL;
constexpr int kDimensionLimit = 8192;

// Changes only the letters A to Z and does not depend on the locale, so "MOV" becomes "mov" and
// other bytes stay as they are.
std::string lower_ascii(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return s;
}

// An unset and an empty TMPDIR are treated alike, and both fall back to /tmp.
fs::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

// Returns an open descriptor together with its path; the caller has to close the one and remove
// the other.
Result<std::pair<int, fs::path>, std::string> create_staged(std::string_view suffix) {
    for (int i = 0; i < 1000; ++i) {
        fs::path path = temp_folder() / (".tmp" + core::random_name_characters() + std::string(suffix));
        // O_EXCL makes the call fail if the name exists, so an existing file is never overwritten,
        // and mode 0600 limits access to the owner.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return std::pair{fd, path};
        // Only a name collision is worth another try with new random characters; another error,
        // such as a missing folder, would just repeat.
        if (errno != EEXIST) return err(records::IoError::from_errno(errno).message);
    }
    return err(std::string("too many temporary files exist"));
}

Result<ImportedMedia, std::string> prepare_video(const fs::path& path, std::uint64_t size, const std::string& ext) {
    if (size > kVideoLimit) return err(std::string("Video exceeds 8 GB"));
    auto [fd, staged] = TRY(create_staged("." + ext));
    ImportedMedia media;
    // Set before the source is opened, so that every later return lets the destructor remove the
    // staged file.
    media.staged = staged;
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ::close(fd);
        return err(records::IoError::from_errno(errno).message);
    }
    std::uint64_t copied = 0;
    std::vector<char> buf(1 << 20);
    int failure = 0;
    // The size is counted again while copying, since the file may have grown after it was
    // measured. At exactly the limit the loop reads once more: end of file means the video fits,
    // while further bytes push the count over the limit and end the loop.
    while (copied <= kVideoLimit) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : 0;
            break;
        }
        if (::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) {
            failure = errno ? errno : EIO;
            break;
        }
        copied += static_cast<std::uint64_t>(n);
    }
    ::close(in);
    ::close(fd);
    if (failure) return err(records::IoError::from_errno(failure).message);
    if (copied > kVideoLimit) return err(std::string("Video exceeds 8 GB"));
    // Probes the staged copy rather than the source, so the values checked belong to the bytes
    // that will be added.
    auto info = media::probe_media_info(staged);
    if (!info) return err(std::string("Video cannot be decoded"));
    // A missing, infinite, NaN, zero or negative duration is refused, as is a zero width or
    // height.
    if (info->width == 0 || info->height == 0 || !info->duration_seconds || !std::isfinite(*info->duration_seconds) ||
        *info->duration_seconds <= 0)
        return err(std::string("Invalid video"));
    media.kind = core::AssetKind::Video;
    media.extension = ext == "mov" ? "mov" : "mp4";
    media.width = info->width, media.height = info->height;
    media.duration = info->duration_seconds;
    return media;
}

// The staged image is always a PNG, whatever format came in, so extension and content agree.
Result<ImportedMedia, std::string> prepare_image(const fs::path& path, std::uint64_t size) {
    if (size > kImageLimit) return err(std::string("Unsupported image"));
    GError* error = nullptr;
    // The loader picks the format from the content; the extension only admitted the file.
    GdkPixbuf* decoded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!decoded) {
        std::string message = error ? error->message : "Unsupported image";
        g_clear_error(&error);
        return err(message);
    }
    if (gdk_pixbuf_get_width(decoded) > kDimensionLimit || gdk_pixbuf_get_height(decoded) > kDimensionLimit) {
        g_object_unref(decoded);
        return err(std::string("Image dimensions exceed the limit"));
    }
    // Applies the rotation stored in the image and returns a reference of its own, which is why
    // the decoded image can be released right after.
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(decoded);
    g_object_unref(decoded);
    auto [fd, staged] = TRY(create_staged(".png"));
    ::close(fd);
    ImportedMedia media;
    media.staged = staged;
    bool saved = gdk_pixbuf_save(upright, staged.c_str(), "png", &error, nullptr);
    // Measured after the rotation: a 4000 by 3000 photo stored with a quarter turn is recorded as
    // 3000 by 4000.
    media.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(upright));
    media.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(upright));
    g_object_unref(upright);
    if (!saved) {
        std::string message = error ? error->message : "Image could not be encoded";
        g_clear_error(&error);
        return err(message);
    }
    media.kind = core::AssetKind::Image;
    media.extension = "png";
    return media;
}

}  // namespace

// The source's path is emptied by the exchange, so only the new object unlinks the staged file.
ImportedMedia::ImportedMedia(ImportedMedia&& o) noexcept
    : kind(o.kind), staged(std::exchange(o.staged, {})), extension(std::move(o.extension)), width(o.width),
      height(o.height), duration(o.duration) {}

ImportedMedia::~ImportedMedia() {
    if (!staged.empty()) ::unlink(staged.c_str());
}

// Uses stat, which follows links, so a link to a regular file is accepted while folders, pipes and
// devices are refused.
Result<ImportedMedia, std::string> import_media_file(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return err(records::IoError::from_errno(errno).message);
    if (!S_ISREG(st.st_mode)) return err(std::string("Choose a regular media file"));
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A name with no dot, or whose only dot comes first, as in ".mp4", has no extension to judge
    // by.
    if (dot == std::string::npos || dot == 0) return err(std::string("Unsupported image"));
    std::string ext = lower_ascii(name.substr(dot + 1));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (ext == "mp4" || ext == "mov") return prepare_video(path, size, ext);
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp") return prepare_image(path, size);
    return err(std::string("Unsupported image"));
}

// Derives a title from the file name: the last extension is cut, so "Trip.v2.mp4" gives "Trip.v2",
// while a name such as ".hidden" is kept whole. Nothing is returned if only white space or control
// characters remain.
std::optional<std::string> import_title_from_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // File names may hold arbitrary bytes; invalid ones are replaced first, because the character
    // stepping below requires valid UTF-8.
    gchar* valid = g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size()));
    std::string out;
    std::size_t kept = 0;
    // The limit counts characters, not bytes, so a multi-byte character is never cut in half.
    // Control characters are dropped without using up the 200.
    for (const gchar* p = valid; *p && kept < 200; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        ++kept;
    }
    g_free(valid);
    std::string trimmed(core::trim_white_space(out));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// An entry without the "file:" prefix is taken as a plain path. A URI is decoded, so "%20" becomes
// a space, and one that names a host other than localhost gives no path.
std::optional<fs::path> local_path(const std::string& entry) {
    if (entry.rfind("file:", 0) != 0) return fs::path(entry);
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(entry.c_str(), &host, nullptr);
    std::optional<fs::path> out;
    if (file && (!host || !*host || std::string_view(host) == "localhost")) out = fs::path(file);
    g_free(file);
    g_free(host);
    return out;
}

Result<std::vector<std::string>, std::string> pick_import_files(const fw::App& app) {
    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::open_files;
    options.filters.push_back(fw::FileFilter{"Images and videos", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.mp4", "*.mov"}});
    auto picked = fw::pick_paths(app, std::move(options));
    if (!picked.ok()) return err(picked.error());
    std::vector<std::string> out;
    // No selection leaves the list empty, which is a success and not an error; entries without a
    // local path are left out silently.
    if (picked.value())
        for (const std::string& entry : *picked.value())
            if (auto p = local_path(entry)) out.push_back(p->string());
    return out;
}

// Each path ends up either as an id or in the failure count, so the two add up to the number of
// paths.
ImportResult import_media_task(const fw::App& app, std::span<const std::string> paths, const LibraryIdentity& identity) {
    ImportResult result;
    AppState& state = app_state(app);
    for (const std::string& path : paths) {
        auto prepared = import_media_file(path);
        if (!prepared.ok()) {
            ++result.failed;
            continue;
        }
        const ImportedMedia& m = prepared.value();
        // Taken after the slow preparation and released at the end of each round, so other library
        // users can get in between files.
        std::lock_guard lock(state.library_mutex);
        LibraryIdentity current{state.library.library_id, state.library.generation, state.library.root};
        // The identity is compared for each file, since the library may be switched during the
        // batch; files prepared for another library then count as failed instead of landing in the
        // wrong one.
        auto lib = current == identity ? core::borrow_available_library(state.library)
                                       : Result<core::OpenLibrary*, core::LibraryLocationError>(
                                             err(core::LibraryLocationError::of(core::LibraryLocationError::Kind::Unavailable)));
        if (!lib.ok()) {
            ++result.failed;
            continue;
        }
        auto added = core::add_asset_from_file(*lib.value(), m.staged, m.kind, m.extension, m.duration, m.width,
                                               m.height, std::nullopt, import_title_from_name(path));
        if (added.ok()) result.ids.push_back(added.value().id.to_string());
        else ++result.failed;
    }
    // One event covers the whole batch, sent with the lock released and only if something was
    // added.
    if (!result.ids.empty()) library_commands::emit_library_changed(app);
    return result;
}

}  // namespace vexo::media_import
