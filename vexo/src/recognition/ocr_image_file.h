// Reading a library image for recognition. The library folder is open to other programs, so a read
// takes the file's fingerprint before and after and refuses a file that changed in between; the
// fingerprint also tells, when the text is stored, that the asset still names that very file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/base/result.h"
#include "vexo/records/uuid.h"

namespace vexo::core {
struct OpenLibrary;
}

namespace vexo::recognition {

inline constexpr std::uint64_t kOcrImageSizeLimit = 20'971'520;
inline constexpr std::uint64_t kOcrImageAreaLimit = 64'000'000;

inline constexpr std::string_view kOcrCantRead = "Can't read this file.";
inline constexpr std::string_view kOcrTooLarge = "The OCR image exceeds the size limit.";
inline constexpr std::string_view kOcrChanged = "The image or text record changed. Try again.";
inline constexpr std::string_view kEditorImageChanged = "The screenshot changed after the editor opened.";

struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

struct ImageFileFingerprint {
    std::uint64_t device = 0, inode = 0, size = 0;
    FileTime modified, changed;
    std::optional<FileTime> born;  // absent where the file system does not report it
    bool operator==(const ImageFileFingerprint&) const = default;
};

struct OcrImageFile {
    std::string bytes;
    ImageFileFingerprint fingerprint;
    std::uint32_t width = 0, height = 0;
};

// Width and height from the PNG signature and IHDR header; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::string_view bytes);

// A plain regular file (no symbolic link) of at most 20 MiB holding a PNG of at most 64 megapixels.
Result<OcrImageFile, std::string> read_ocr_image_file(const std::filesystem::path& path);
// Whether `root`/`file_name` is still the path that was read and still carries its fingerprint.
bool image_file_unchanged(const std::filesystem::path& read_path, const ImageFileFingerprint& fingerprint,
                          const std::filesystem::path& root, std::string_view file_name);

// The image an editor shows, while the library's project of that screenshot still has the
// revision the editor received when it opened.
Result<std::string, std::string> load_unchanged_editor_image(const core::OpenLibrary& library, const records::Uuid& id,
                                                            std::string_view editor_revision);

}  // namespace vexo::recognition
