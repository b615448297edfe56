/*
 * Opens an image in steps that can each refuse it with a readable reason. The file name's
 * extension selects a format, the format table says whether the engine can decode it, and only
 * then is the file read. Its first bytes must agree with the extension before the decoder sees
 * them, so a PNG renamed to .jpg is refused rather than decoded.
 */
#include "vexo-ocr/src/image_input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vexo-ocr/src/files.h"

namespace vexo::ocr {
namespace {

struct FormatInfo {
    ImageFormat format;
    std::string_view name;
    std::initializer_list<std::string_view> extensions;
    bool decodable;  // the engine's codecs read it
};

// Extensions are written in lower case and without the dot, because the lookup lowers the file's
// extension and then compares for equality.
const FormatInfo kFormats[] = {
    {ImageFormat::png, "PNG", {"png"}, true},
    {ImageFormat::jpeg, "JPEG", {"jpg", "jpeg", "jpe", "jfif"}, true},
    {ImageFormat::gif, "GIF", {"gif"}, true},
    {ImageFormat::webp, "WebP", {"webp"}, true},
    {ImageFormat::tiff, "TIFF", {"tif", "tiff"}, true},
    {ImageFormat::bmp, "BMP", {"bmp", "dib"}, true},
    {ImageFormat::ico, "ICO", {"ico"}, false},
    {ImageFormat::pnm, "PNM", {"pbm", "pgm", "ppm", "pnm", "pam"}, true},
    {ImageFormat::tga, "TGA", {"tga"}, false},
    {ImageFormat::dds, "DDS", {"dds"}, false},
    {ImageFormat::hdr, "Radiance HDR", {"hdr", "pic"}, true},
    {ImageFormat::openexr, "OpenEXR", {"exr"}, false},
    {ImageFormat::farbfeld, "farbfeld", {"ff"}, false},
    {ImageFormat::qoi, "QOI", {"qoi"}, false},
};

const FormatInfo& info(ImageFormat format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format) return f;
    // Not reached for a format that came from the table; the first row merely gives the function
    // something to return.
    return kFormats[0];
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Whether the bytes begin as the format's files do; the codecs would otherwise take whatever they find.
bool has_signature(ImageFormat format, const std::string& b) {
    using namespace std::string_view_literals;
    switch (format) {
    case ImageFormat::png: return starts_with(b, "\x89PNG\r\n\x1a\n"sv);
    case ImageFormat::jpeg: return starts_with(b, "\xff\xd8\xff"sv);
    case ImageFormat::gif: return starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv);
    // The four bytes between "RIFF" and "WEBP" hold a size that varies, so they are skipped. The
    // length check comes first because compare throws when its start lies past the end.
    case ImageFormat::webp: return b.size() >= 12 && starts_with(b, "RIFF"sv) && b.compare(8, 4, "WEBP") == 0;
    // The sv suffix keeps the NUL bytes as part of the signature; a plain C string would stop at
    // them and compare less.
    case ImageFormat::tiff: return starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv);
    case ImageFormat::bmp: return starts_with(b, "BM"sv);
    case ImageFormat::pnm: return b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7';
    case ImageFormat::hdr: return starts_with(b, "#?RADIANCE"sv) || starts_with(b, "#?RGBE"sv);
    // Formats marked as not decodable land here, though open_image turns them away earlier.
    // Marking one decodable in the table also needs a case in this switch, or all its files are
    // refused.
    default: return false;
    }
}

vexo::Result<std::string, std::string> read_all(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vexo::err(system_error_text(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means end of file. An empty file therefore gives an empty string and no error, and
        // fails later at the signature check.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // The code is kept before closing, since close may change errno.
            const int code = errno;
            ::close(fd);
            return vexo::err(system_error_text(code));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(std::string_view path) {
    // Only the last path component counts, so the dot in "scans.png/page" is not taken for an
    // extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, so ".png" has no extension, while "page.final.JPG" gives
    // "jpg" and thus JPEG.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    // Only ASCII letters are lowered, which keeps the result independent of the locale.
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const FormatInfo& f : kFormats)
        for (std::string_view e : f.extensions)
            if (e == extension) return f.format;
    return std::nullopt;
}

vexo::Result<quillet::Image, std::string> open_image(const std::string& path) {
    const auto format = format_from_extension(path);
    if (!format) return vexo::err(std::string("The image format could not be determined from the file name"));
    const FormatInfo& f = info(*format);
    if (!f.decodable) return vexo::err(fmt::format("The image format {} is not supported", f.name));
    const std::string bytes = TRY(read_all(path));
    if (!has_signature(*format, bytes))
        return vexo::err(fmt::format("The file does not hold {} data (its signature does not match)", f.name));
    // The decoder reports bad data by throwing; here that becomes an error value like those of the
    // earlier steps.
    try {
        return quillet::decode_image(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (const std::exception& e) {
        return vexo::err(std::string(e.what()));
    }
}

}  // namespace vexo::ocr
