// Guarded reads of library images: only plain regular PNG files within the limits, and a file that
// changes under the read, or is renamed afterwards, is caught by its fingerprint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vexo/src/recognition/ocr_image_file.h"
#include "vexo/tests/unit/recognition/ocr_test_files.h"

namespace vexo::recognition {
namespace {
namespace fs = std::filesystem;
using ocrtest::TempDir;
using ocrtest::write_file;

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Signature and IHDR only: the pixels are never decoded, so a header is a PNG as far as reading goes.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5) +
           be32(0);
}

TEST(OcrImageFile, AcceptsOnlyPlainPngsWithinTheLimits) {
    TempDir dir;
    auto padded = [](std::string header, std::size_t size) {
        header.resize(size, '\0');
        return header;
    };
    struct Case {
        std::string name, bytes;
        std::optional<std::string_view> error;
    } cases[] = {
        {"small", png_header(640, 480), std::nullopt},
        {"exactly 20 MiB", padded(png_header(10, 10), 20'971'520), std::nullopt},
        {"20 MiB and a byte", padded(png_header(10, 10), 20'971'521), kOcrTooLarge},
        {"64 megapixels", png_header(8000, 8000), std::nullopt},
        {"one row more", png_header(8000, 8001), kOcrTooLarge},
        {"zero width", png_header(0, 10), kOcrTooLarge},
        {"JPEG named png", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(40, '\0'), kOcrCantRead},
        {"cut header", png_header(10, 10).substr(0, 20), kOcrCantRead},
        {"empty", "", kOcrCantRead},
    };
    for (const auto& c : cases) {
        const fs::path p = dir.path / "shot.png";
        write_file(p, c.bytes);
        auto r = read_ocr_image_file(p);
        ASSERT_EQ(r.ok(), !c.error) << c.name << ": " << (r.ok() ? "read" : r.error());
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error) << c.name;
        } else {
            EXPECT_EQ(r->bytes, c.bytes) << c.name;
            EXPECT_EQ(r->fingerprint.size, c.bytes.size());
        }
    }
    write_file(dir.path / "real.png", png_header(4, 4));
    fs::create_symlink(dir.path / "real.png", dir.path / "link.png");
    fs::create_directory(dir.path / "folder.png");
    for (auto name : {"link.png", "folder.png", "missing.png"})
        EXPECT_EQ(read_ocr_image_file(dir.path / name).error(), kOcrCantRead) << name;
    EXPECT_EQ(read_ocr_image_file(dir.path / "real.png").value().width, 4u);
}

TEST(OcrImageFile, FingerprintTellsTheSameFileFromARenamedOrRewrittenOne) {
    TempDir dir;
    const fs::path p = dir.path / "shot.png";
    write_file(p, png_header(2, 3));
    auto read = read_ocr_image_file(p);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->height, 3u);
    const auto& fp = read->fingerprint;
    EXPECT_TRUE(image_file_unchanged(p, fp, dir.path, "shot.png"));
    EXPECT_TRUE(image_file_unchanged(p, fp, dir.path.string() + "//./", "shot.png"));

    // Renamed in the library: another name, even with the same content.
    fs::rename(p, dir.path / "renamed.png");
    EXPECT_FALSE(image_file_unchanged(p, fp, dir.path, "renamed.png"));
    EXPECT_FALSE(image_file_unchanged(p, fp, dir.path, "shot.png"));

    // Replaced by another file of the same bytes: another inode.
    write_file(p, png_header(2, 3));
    auto fresh = read_ocr_image_file(p);
    ASSERT_TRUE(fresh.ok());
    write_file(dir.path / "other.png", png_header(2, 3));
    fs::rename(dir.path / "other.png", p);
    EXPECT_FALSE(image_file_unchanged(p, fresh->fingerprint, dir.path, "shot.png"));
}

}  // namespace
}  // namespace vexo::recognition
