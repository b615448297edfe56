/*
 * Reads a PNG for recognition and later tells whether the same file is still in place. This rests
 * on a fingerprint of device, inode, size and times: the read compares it for the path, for the
 * opened descriptor and for the path again afterwards, then returns it with the bytes.
 * image_file_unchanged compares that stored value with a fresh one. The editor's image is guarded
 * by its project revision instead.
 */
#include "vexo/src/recognition/ocr_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vexo/src/library/annotation_project.h"
#include "vexo/src/util/atomic_write.h"

namespace vexo::recognition {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// The fingerprint of a regular file with valid times; none for anything else.
std::optional<ImageFileFingerprint> fingerprint_of(int dirfd, const char* path, int flags) {
    // With AT_EMPTY_PATH and an empty path, dirfd itself is described. AT_SYMLINK_NOFOLLOW makes a
    // symbolic link describe itself, so it fails the regular-file test below.
    struct statx st {};
    if (::statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.stx_mode) || st.stx_mtime.tv_nsec >= 1'000'000'000u) return std::nullopt;
    ImageFileFingerprint f;
    // The major number fills the upper 32 bits and the minor the lower: device 8:1 becomes
    // 0x800000001.
    f.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    f.inode = st.stx_ino;
    f.size = st.stx_size;
    f.modified = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
    f.changed = {st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
    // The kernel clears this mask bit when the file system has no birth time; the zeroed field
    // must not be taken for a real time then.
    if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_nsec < 1'000'000'000u) {
        f.born = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    }
    return f;
}

std::optional<ImageFileFingerprint> path_fingerprint(const fs::path& path) {
    return fingerprint_of(AT_FDCWD, path.c_str(), 0);
}

// Big-endian, as PNG stores its numbers: 00 00 07 80 gives 1920. The casts to unsigned char keep
// bytes from 0x80 up from being sign-extended. The caller makes sure that four bytes exist at the
// offset.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

// The signature, then IHDR as the first chunk with its 13 bytes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::string_view b) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // 33 bytes are the signature (8) and a whole IHDR chunk: length (4), type (4), data (13) and
    // checksum (4). All fixed offsets below lie within them; the checksum is not verified.
    if (b.size() < 33 || b.substr(0, 8) != kSignature) return std::nullopt;
    if (be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return std::nullopt;
    const std::uint32_t w = be32(b, 16), h = be32(b, 20);
    // PNG limits each side to 2^31 - 1. A zero side passes here and is refused by
    // read_ocr_image_file.
    if (w > 0x7fffffffu || h > 0x7fffffffu) return std::nullopt;
    return std::make_pair(w, h);
}

namespace {

std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p)
        if (!c.empty() && c != ".") out.push_back(c);
    return out;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

}  // namespace

Result<OcrImageFile, std::string> read_ocr_image_file(const fs::path& path) {
    const auto first = path_fingerprint(path);
    if (!first) return err(std::string(kOcrCantRead));
    // Refused by the reported size, before the file is opened or memory is spent on it.
    if (first->size > kOcrImageSizeLimit) return err(std::string(kOcrTooLarge));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return err(std::string(kOcrCantRead));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The descriptor must show the fingerprint the path had, or the file was replaced between the
    // first look and the open.
    const auto opened = fingerprint_of(fd, "", AT_EMPTY_PATH);
    if (!opened || *opened != *first) return err(std::string(kOcrChanged));

    auto read = core::read_fd(fd, kOcrImageSizeLimit);
    if (!read) return err(std::string(kOcrCantRead));
    std::string bytes = std::move(read.value());
    // Taken by path again: a replacement by rename shows another inode, and a rewrite in place
    // shows other times or another size.
    const auto after = path_fingerprint(path);
    if (!after || *after != *first) return err(std::string(kOcrChanged));
    if (bytes.size() > kOcrImageSizeLimit) return err(std::string(kOcrTooLarge));
    const auto size = png_header_size(bytes);
    if (!size) return err(std::string(kOcrCantRead));
    const auto [w, h] = *size;
    // The product is formed in 64 bits; in 32 bits 65,536 by 65,536 would wrap to 0 and pass.
    // 8,000 by 8,000 is exactly the limit and is accepted.
    if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > kOcrImageAreaLimit) return err(std::string(kOcrTooLarge));
    return OcrImageFile{std::move(bytes), *first, w, h};
}

bool image_file_unchanged(const fs::path& read_path, const ImageFileFingerprint& fingerprint, const fs::path& root,
                          std::string_view file_name) {
    // Built from the current root and the record's current name, so a moved library or a renamed
    // asset counts as changed even if the old file still exists.
    const fs::path joined = root / fs::path(std::string(file_name));
    // Component-wise: a doubled separator or a "." makes no difference, a different name does.
    if (!same_components(joined, read_path)) return false;
    const auto now = path_fingerprint(joined);
    return now && *now == fingerprint;
}

Result<std::string, std::string> load_unchanged_editor_image(const core::OpenLibrary& library, const records::Uuid& id,
                                                            std::string_view editor_revision) {
    auto project = core::load_annotation_project(library, id);
    if (!project) return err(project.error().message());
    // The revision and the image come from the same loaded project, so the image returned is the
    // one this comparison vouches for.
    if (project->revision != editor_revision) return err(std::string(kEditorImageChanged));
    return std::move(project->image);
}

}  // namespace vexo::recognition
