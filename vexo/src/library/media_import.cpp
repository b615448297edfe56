/*
 * Turns an image or video file, or image bytes from the clipboard, into a staged copy in the
 * temporary folder and adds that copy to the library. Images are decoded, turned upright,
 * converted to sRGB when they carry a colour profile and rewritten as PNG; videos are copied
 * unchanged and probed. The two task functions do this slow work without the library lock, then
 * take it, check that the library is still the one the caller started with, and add the asset. A
 * staged file belongs to an ImportedMedia and is unlinked with it, so early returns clean up as
 * well.
 */
#include "vexo/src/library/media_import.h"

#include <fcntl.h>
#include <signal.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <lcms2.h>
#include <lcms2_plugin.h>
#include <webp/decode.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "framework/base/log.h"
#include "framework/dialogs.h"
#include "framework/gobject_ref.h"
#include "vexo/src/util/atomic_write.h"
#include "vexo/src/util/memory.h"
#include "vexo/src/util/png.h"
#include "vexo/src/util/temporary.h"
#include "vexo/src/platform/image_check.h"

namespace vexo::media_import {
namespace fs = std::filesystem;

namespace {

// Encoded size of an image, 32 MiB. prepare_image tests it on the size from stat and again on the
// bytes it read, since the file can grow in between.
constexpr std::uint64_t kImageLimit = 33554432;
constexpr std::uint64_t kVideoLimit = 8589934592ULL;
constexpr int kDimensionLimit = 8192;
constexpr std::size_t kProfileLimit = 4194304;
constexpr std::uint64_t kLookupTableLimit = 4194304;  // bytes of one profile's colour lookup tables
// Pixel bytes (width times height times channels) that the colour conversion accepts: 128 MiB.
constexpr std::uint64_t kConversionLimit = 134217728;
// At four bytes a pixel this allows 33,554,432 pixels: 8192 x 4096 just passes, while 8192 x 8192
// is refused although each side alone is allowed.
constexpr std::uint64_t kDecoderLimit = 134217728;

// Only A to Z change, whatever the locale, so the bytes of non-ASCII characters stay as they are.
std::string lower_ascii(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return s;
}

// ".vexo-import-{pid}-{6 characters}.{ext}": the pid lets a start tell its own staging from that
// of a process still running.
constexpr std::string_view kStagingPrefix = ".vexo-import-";

// The suffix includes its dot. The caller gets the open descriptor and the path, and has to hand
// the path to an ImportedMedia at once, because nothing else here unlinks the file on failure.
Result<core::Temporary, ImportError> create_staged(std::string_view suffix) {
    return core::create_temporary(core::temporary_folder(), {core::prefix_with_pid(kStagingPrefix), suffix}).map_error([](core::TemporaryError e) {
        return e.exhausted ? ImportError(ImportFailure::too_many_temporaries) : ImportError(records::IoError::from_errno(e.code));
    });
}

// The probe reads the staged copy and not the source, so the recorded size and duration describe
// the bytes that go into the library even if the source changes meanwhile.
Result<ImportedMedia, ImportError> prepare_video(const fs::path& path, std::uint64_t size, const std::string& ext,
                                                 const VideoProbe& probe_video) {
    if (size > kVideoLimit) return err(ImportFailure::video_too_large);
    auto [fd, staged] = TRY(create_staged("." + ext));
    ImportedMedia media;
    // From here on an early return unlinks the staged file through the destructor of `media`.
    media.staged = staged;
    core::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return err(records::IoError::from_errno(errno));
    std::uint64_t copied = 0;
    // Counts the bytes really delivered, so a source that grew after its size was taken is still
    // held to the limit.
    auto copy = core::copy_fd(in.get(), fd.get(), [&](std::span<const char> chunk) {
        copied += chunk.size();
        return copied <= kVideoLimit;
    });
    const int failure = copy.ok() ? 0 : copy.error();
    // Both descriptors are closed before the probe opens the staged file by its path.
    in.reset();
    fd.reset();
    if (failure) return err(records::IoError::from_errno(failure));
    if (copied > kVideoLimit) return err(ImportFailure::video_too_large);
    // With no probe set, a video is refused as not decoded.
    auto info = probe_video ? probe_video(staged) : std::nullopt;
    if (!info) return err(ImportFailure::video_not_decoded);
    // The isfinite test is needed beside the comparison: a NaN duration is not <= 0 and would
    // otherwise pass.
    if (info->width == 0 || info->height == 0 || !info->duration_seconds || !std::isfinite(*info->duration_seconds) ||
        *info->duration_seconds <= 0)
        return err(ImportFailure::invalid_video);
    media.kind = core::AssetKind::Video;
    media.extension = ext == "mov" ? "mov" : "mp4";
    media.width = info->width, media.height = info->height;
    media.duration = info->duration_seconds;
    return media;
}

enum class ImageFormat { png, jpeg, webp, other };

// The leading bytes decide, not the extension, so a JPEG named photo.png is decoded as a JPEG.
ImageFormat sniff(std::string_view head) {
    if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::png;
    if (head.size() >= 3 && head.substr(0, 3) == "\xFF\xD8\xFF") return ImageFormat::jpeg;
    // The length test comes first because substr(8, 4) throws when the text is shorter than 8
    // bytes.
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") return ImageFormat::webp;
    return ImageFormat::other;
}

using Pixbuf = fw::GRef<GdkPixbuf>;
// Takes over a reference the caller already owns. It suits functions that return a new pixbuf, not
// ones that lend theirs.
Pixbuf adopt(GdkPixbuf* p) { return Pixbuf::adopt(p); }

// The ICC profile of an extended WebP file (its ICCP chunk), if any.
std::string webp_icc_profile(std::string_view file) {
    // Chunks start after the 12-byte RIFF header, each with a four-byte tag and a little-endian
    // length.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::string_view tag = file.substr(at, 4);
        std::uint32_t len = std::uint8_t(file[at + 4]) | std::uint8_t(file[at + 5]) << 8 | std::uint8_t(file[at + 6]) << 16 |
                            std::uint32_t(std::uint8_t(file[at + 7])) << 24;
        // A chunk that claims to reach past the end stops the walk, and the picture counts as
        // having no profile.
        if (at + 8 + len > file.size()) break;
        if (tag == "ICCP") return std::string(file.substr(at + 8, len));
        // Chunks are padded to an even length: one of 5 bytes at offset 12 takes 8 + 5 + 1 bytes,
        // so the next tag is at 26.
        at += 8 + len + (len & 1);
    }
    return {};
}

// Over 8192 pixels a side, or more than the decoder may allocate for four bytes a pixel.
bool too_large(int w, int h) {
    return w > kDimensionLimit || h > kDimensionLimit || std::uint64_t(w) * std::uint64_t(h) * 4 > kDecoderLimit;
}

// The pixels are still in the file's own colours; `icc` holds the raw profile that describes them
// and is empty when the file has none.
struct Decoded {
    Pixbuf pixels;
    std::string icc;
};

// WebP goes directly to its own library. PNG and JPEG go through a pixbuf loader created for the
// sniffed type, so the loader does not guess the format a second time.
Result<Decoded, ImportError> decode_image(const std::string& bytes, ImageFormat format) {
    Decoded out;
    if (format == ImageFormat::webp) {
        int w = 0, h = 0;
        if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h))
            return err(ImportFailure::unsupported_image);
        if (too_large(w, h)) return err(ImportFailure::image_too_large);
        std::uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
        if (!rgba) return err(ImportFailure::unsupported_image);
        // The pixbuf uses the decoder's buffer without copying it and frees it through the
        // callback, which has to be WebPFree because libwebp allocated it.
        out.pixels = adopt(gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                                    +[](guchar* p, gpointer) { WebPFree(p); }, nullptr));
        out.icc = webp_icc_profile(bytes);
        return out;
    }
    auto loader = fw::GRef<GdkPixbufLoader>::adopt(
        gdk_pixbuf_loader_new_with_type(format == ImageFormat::png ? "png" : "jpeg", nullptr));
    if (!loader) return err(ImportFailure::unsupported_image);
    // Refuse huge pictures from their header, before anything is allocated for the pixels.
    bool refused = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
        if (too_large(w, h)) {
            *static_cast<bool*>(flag) = true;
            // A signal handler has no result to refuse with, so it asks for a 1 x 1 picture and
            // leaves the verdict in the flag, which is read after the loader is closed.
            gdk_pixbuf_loader_set_size(l, 1, 1);
        }
    }), &refused);
    GError* error = nullptr;
    bool fed =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // The loader has to be closed even when the write failed. The error slot is passed only after
    // a good write, because a GError that is already set must not be filled again.
    bool closed = gdk_pixbuf_loader_close(loader.get(), fed ? &error : nullptr);
    // The decoder's own words where it has them.
    ImportError failed = error ? ImportError::decoder(error->message) : ImportError(ImportFailure::unsupported_image);
    g_clear_error(&error);
    if (refused) return err(ImportFailure::image_too_large);
    // This pixbuf is lent by the loader. The reference kept in `out` comes from the orientation
    // call below, which may return the same pixbuf when nothing has to be turned; prepare_image
    // therefore copies it before changing pixels.
    GdkPixbuf* decoded = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!decoded) return err(std::move(failed));
    // The loader keeps the profile as base64 text in an option, so it is turned back into raw
    // bytes here.
    if (const gchar* icc = gdk_pixbuf_get_option(decoded, "icc-profile")) {
        gsize len = 0;
        guchar* raw = g_base64_decode(icc, &len);
        out.icc.assign(reinterpret_cast<char*>(raw), len);
        g_free(raw);
    }
    // Upright, as the file's orientation tag says.
    out.pixels = adopt(gdk_pixbuf_apply_embedded_orientation(decoded));
    return out;
}

// The standard sRGB profile's bytes, embedded in converted PNGs.
std::string srgb_profile_bytes() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number len = 0;
    // With no buffer the call only reports the length; the second call fills the string.
    cmsSaveProfileToMem(srgb, nullptr, &len);
    std::string out(len, '\0');
    cmsSaveProfileToMem(srgb, out.data(), &len);
    cmsCloseProfile(srgb);
    return out;
}

// Writes the pixels as an 8-bit RGB or RGBA PNG, with `icc` as its profile when given. (The
// toolkit's own writer may store a grey-looking picture as a grey PNG, which cannot carry an RGB
// profile.)
Result<void, ImportError> write_png(GdkPixbuf* image, const fs::path& path, const std::string& icc) {
    // The path names the file create_staged has already made, so it is emptied and reused.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return err(records::IoError::from_errno(errno));
    const util::PngRows rows{gdk_pixbuf_get_pixels(image), std::uint32_t(gdk_pixbuf_get_width(image)),
                             std::uint32_t(gdk_pixbuf_get_height(image)),
                             std::size_t(gdk_pixbuf_get_rowstride(image)), gdk_pixbuf_get_has_alpha(image) ? 4 : 3};
    auto written = util::write_png(rows, {.icc_profile = icc}, [&](std::span<const std::uint8_t> chunk) {
        return std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
    });
    // Closed before either result is examined, so the stream is released on both paths. Closing
    // also flushes the buffer, so a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    if (!written) return err(ImportFailure::image_not_encoded);
    if (!closed) return err(records::IoError::from_errno(errno));
    return {};
}

// A small profile file can still unpack into huge tables: an 8-bit lookup table takes twice its
// size in memory. (Tone curves need no check here: the colour library reads no curve table of
// more than 32,767 entries.)
bool profile_within_limits(cmsHPROFILE profile) {
    // The sum runs over the tables of all listed tags. A 33-point grid with three inputs and three
    // outputs has 33 x 33 x 33 x 3 = 107,811 entries, or 215,622 bytes at two bytes each.
    std::uint64_t table_bytes = 0;
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
                                cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag,
                                cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag}) {
        if (!cmsIsTag(profile, tag)) continue;
        // The pipeline belongs to the profile and must not be freed here. A tag that cannot be
        // read gives null and adds nothing to the sum.
        const auto* lut = static_cast<const cmsPipeline*>(cmsReadTag(profile, tag));
        for (cmsStage* stage = lut ? cmsPipelineGetPtrToFirstStage(lut) : nullptr; stage; stage = cmsStageNext(stage)) {
            // The cast below is valid only for lookup-table stages; other stage types carry
            // different data.
            if (cmsStageType(stage) != cmsSigCLutElemType) continue;
            const auto* clut = static_cast<const _cmsStageCLutData*>(cmsStageData(stage));
            table_bytes += std::uint64_t(clut->nEntries) * (clut->HasFloatValues ? 4 : 2);
            if (table_bytes > kLookupTableLimit) return false;
        }
    }
    return true;
}

}  // namespace

// Overwrites the pixels in place, so the pixbuf must not be shared; it has to hold 8-bit RGB or
// RGBA. Only RGB and grey profiles are accepted. The failing checks all come before the first row
// is written, so an error leaves the picture as it was.
Result<void, ImportError> convert_image_to_srgb(GdkPixbuf* image, std::string_view icc) {
    constexpr ImportFailure unsupported = ImportFailure::unsupported_profile;
    // The limit also keeps the length within the 32-bit size the colour library takes.
    if (icc.size() > kProfileLimit) return err(unsupported);
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profile) return err(unsupported);
    if (!profile_within_limits(profile)) {
        cmsCloseProfile(profile);
        return err(unsupported);
    }
    cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    bool gray = space == cmsSigGrayData;
    if (!gray && space != cmsSigRgbData) {
        cmsCloseProfile(profile);
        return err(unsupported);
    }
    int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    int channels = gdk_pixbuf_get_n_channels(image);
    bool alpha = gdk_pixbuf_get_has_alpha(image);
    if (std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(channels) > kConversionLimit) {
        cmsCloseProfile(profile);
        return err(ImportFailure::conversion_too_large);
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // A grey image arrives with its grey copied into R, G and B: the transform reads R (and alpha).
    cmsUInt32Number in_format = gray ? (alpha ? TYPE_GRAYA_8 : TYPE_GRAY_8) : (alpha ? TYPE_RGBA_8 : TYPE_RGB_8);
    cmsUInt32Number out_format = alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
    // The flag carries the alpha channel over unchanged beside the converted colours.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, in_format, srgb, out_format, INTENT_PERCEPTUAL,
                                                 alpha ? cmsFLAGS_COPY_ALPHA : 0);
    // Both profiles can be closed as soon as the transform is created, and closing them before the
    // null test covers the failure path too.
    cmsCloseProfile(profile);
    cmsCloseProfile(srgb);
    if (!transform) return err(unsupported);
    guchar* pixels = gdk_pixbuf_get_pixels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    // Holds a copy of one row's input, because the transform writes its result over the same row
    // of the picture. Grey input is also narrower than the output: 100 grey pixels with alpha use
    // 200 bytes here and 400 in the picture.
    std::vector<guchar> row(std::size_t(w) * channels);
    for (int y = 0; y < h; ++y) {
        // Rows are found by the stride, which can be larger than width times channels; the padding
        // bytes are neither read nor written.
        guchar* line = pixels + std::size_t(y) * stride;
        if (gray) {
            std::size_t per = alpha ? 2 : 1;
            for (int x = 0; x < w; ++x) {
                // For x = 5 in an RGBA picture this reads byte 20, and the alpha line reads byte
                // 23; they land in bytes 10 and 11 of the row.
                row[std::size_t(x) * per] = line[std::size_t(x) * channels];
                if (alpha) row[std::size_t(x) * per + 1] = line[std::size_t(x) * channels + 3];
            }
        } else {
            std::copy(line, line + row.size(), row.begin());
        }
        cmsDoTransform(transform, row.data(), line, static_cast<cmsUInt32Number>(w));
    }
    cmsDeleteTransform(transform);
    return {};
}

namespace {

// The checks go from cheap to costly: file size, leading bytes, declared dimensions, completeness,
// and only then decoding and conversion.
Result<ImportedMedia, ImportError> prepare_image(const fs::path& path, std::uint64_t size) {
    if (size > kImageLimit) return err(ImportFailure::unsupported_image);
    auto read = core::read_regular_file(path);
    if (!read.ok()) {
        // The import follows links: the path named by the user may be one.
        core::UniqueFd in(core::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid()) return err(std::move(read).error());
        auto followed = core::read_fd(in.get(), std::size_t(kImageLimit));
        // Whichever step of the second attempt fails, the error reported is that of the first
        // read.
        if (!followed) return err(std::move(read).error());
        read = std::move(followed).value();
    }
    const std::string& bytes = read.value();
    if (bytes.size() > kImageLimit) return err(ImportFailure::unsupported_image);
    ImageFormat format = sniff(std::string_view(bytes).substr(0, 16));
    if (format == ImageFormat::other) return err(ImportFailure::unsupported_image);
    // The size the header declares is judged before any decoder exists: a small file can declare
    // a picture of gigabytes.
    auto header = platform::read_picture_header(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // The decoders fill what a cut file lacks with grey and say nothing: nothing the file did not
    // hold is stored.
    const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const platform::PictureFormat kind = format == ImageFormat::png    ? platform::PictureFormat::png
                                         : format == ImageFormat::jpeg ? platform::PictureFormat::jpeg
                                                                       : platform::PictureFormat::webp;
    // A header that cannot be read has two possible causes, told apart for the message: the file
    // was cut short, or it is whole but of a kind not handled.
    if (!header)
        return err(platform::picture_is_whole(all, kind) ? ImportFailure::unsupported_image : ImportFailure::image_incomplete);
    // The sides are tested before the product, which is then at most 8192 x 8192 x 4 = 268,435,456
    // and cannot overflow.
    if (header->width > std::uint64_t(kDimensionLimit) || header->height > std::uint64_t(kDimensionLimit) ||
        header->width * header->height * 4 > kDecoderLimit)
        return err(ImportFailure::image_too_large);
    if (!platform::picture_is_whole(all, kind)) return err(ImportFailure::image_incomplete);
    Decoded image = TRY(decode_image(bytes, format));
    if (!gdk_pixbuf_get_pixels(image.pixels.get())) return err(ImportFailure::unsupported_image);
    // The pixels are changed in place: make sure they are ours alone.
    image.pixels = adopt(gdk_pixbuf_copy(image.pixels.get()));
    bool converted = !image.icc.empty();
    // A profile that cannot be applied fails the import, so no picture is stored with its colours
    // misread.
    if (converted) TRY(convert_image_to_srgb(image.pixels.get(), image.icc));

    ImportedMedia media;
    // Only the path is kept; write_png opens the file again by name. Storing it in `media` first
    // means a failed write still removes the file.
    media.staged = TRY(create_staged(".png")).path;
    TRY(write_png(image.pixels.get(), media.staged, converted ? srgb_profile_bytes() : std::string()));
    media.kind = core::AssetKind::Image;
    media.extension = "png";
    // Taken from the upright pixels: a 4000 x 3000 photo tagged as turned by a quarter is recorded
    // as 3000 x 4000.
    media.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(image.pixels.get()));
    media.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(image.pixels.get()));
    return media;
}

}  // namespace

// The exchange leaves the source's path empty for certain, which a plain move of a path does not
// promise. Otherwise the destructor of the moved-from object could unlink the file its new owner
// still needs.
ImportedMedia::ImportedMedia(ImportedMedia&& o) noexcept
    : kind(o.kind), staged(std::exchange(o.staged, {})), extension(std::move(o.extension)), width(o.width),
      height(o.height), duration(o.duration) {}

// The result of unlink is ignored, so a file that has already gone is no error.
ImportedMedia::~ImportedMedia() {
    if (!staged.empty()) ::unlink(staged.c_str());
}

// Links are followed, as stat does. The extension only chooses between the video and the image
// path; for images the content then decides the format.
Result<ImportedMedia, ImportError> import_media_file(const fs::path& path, const VideoProbe& probe_video) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return err(records::IoError::from_errno(errno));
    // Judged before opening, because opening a FIFO for reading waits until someone writes to it.
    if (!S_ISREG(st.st_mode)) return err(ImportFailure::not_regular_file);
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // Names such as "clip" and ".png" have no extension here and are refused.
    if (dot == std::string::npos || dot == 0) return err(ImportFailure::unsupported_image);
    std::string ext = lower_ascii(name.substr(dot + 1));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (ext == "mp4" || ext == "mov") return prepare_video(path, size, ext, probe_video);
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp") return prepare_image(path, size);
    return err(ImportFailure::unsupported_image);
}

// "Trip.day2.mp4" gives "Trip.day2", and ".hidden" stays whole because its only dot comes first.
// No title is returned when nothing visible is left.
std::optional<std::string> import_title_from_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // File names can hold arbitrary bytes. Invalid ones are replaced first, since the character
    // steps below need valid UTF-8.
    gchar* valid = g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size()));
    std::string out;
    std::size_t kept = 0;
    for (const gchar* p = valid; *p && kept < 200; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Control characters are dropped without counting towards the 200 characters kept, which
        // are code points and not bytes.
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        ++kept;
    }
    g_free(valid);
    // Trimming comes after the cut, so white space at the start counts towards the 200.
    std::string trimmed(core::trim_white_space(out));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The raw bytes are staged as a file and sent through import_media_file, so they meet the same
// checks as a picked image. The .png suffix only leads them to the image path; a JPEG is still
// recognised by its content.
Result<ImportedMedia, ImportError> import_clipboard_image(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kImageLimit) return err(ImportFailure::clipboard_empty_or_too_large);
    auto [fd, path] = TRY(create_staged(".png"));
    ImportedMedia written;  // removes the raw copy whatever happens next
    written.staged = path;
    // A negative result is not an errno value, so it is reported as a general input/output error.
    if (const int e = core::write_all(fd.get(), bytes); e != 0)
        return err(records::IoError::from_errno(e < 0 ? EIO : e));
    fd.reset();
    // The result owns a second staged file, the rewritten PNG; the raw copy goes when `written`
    // does.
    return import_media_file(path);
}

// Reading the clipboard and decoding happen before the lock is taken, so other users of the
// library do not wait for them.
Result<core::CaptureAsset, ImportError> paste_clipboard_image_task(LibraryState& state, const LibraryIdentity& identity,
                                                                   const ClipboardImageReader& read_image,
                                                                   const std::function<void()>& changed) {
    std::string bytes = TRY(read_image().map_error(ImportError::clipboard));
    ImportedMedia media = TRY(import_clipboard_image(bytes));
    core::CaptureAsset added;
    {
        std::lock_guard lock(state.mutex);
        LibraryIdentity current{state.handle.library_id, state.handle.generation, state.handle.root};
        // The library may have been moved or switched during the decoding; the picture must not
        // land in a different one from the one the paste began in.
        if (current != identity) return err(ImportFailure::library_changed);
        auto lib = core::borrow_available_library(state.handle);
        if (!lib.ok()) return err(std::move(lib).error());
        auto result = core::add_asset_from_file(*lib.value(), media.staged, core::AssetKind::Image, "png", std::nullopt,
                                                media.width, media.height, std::nullopt, std::nullopt);
        if (!result.ok()) return err(std::move(result).error());
        added = std::move(result).value();
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that takes it
    // would otherwise deadlock.
    changed();
    return added;
}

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

// "*.mp4" becomes "*.[mM][pP]4". Only ASCII letters get a bracket pair; digits, signs and other
// bytes are copied as they are.
std::string any_case_pattern(std::string_view pattern) {
    std::string out;
    for (char c : pattern) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u) && u < 0x80) out += fmt::format("[{}{}]", char(std::tolower(u)), char(std::toupper(u)));
        else out += c;
    }
    return out;
}

Result<std::vector<std::string>, std::string> pick_import_files(const fw::App& app, std::string title, std::string filter_name) {
    fw::FileDialogOptions options;
    options.kind = fw::FileDialogKind::open_files;
    options.title = std::move(title);
    // The toolkit's patterns match case-sensitively, and cameras name files IMG_1234.JPG.
    fw::FileFilter filter{std::move(filter_name), {}};
    for (std::string_view pattern : {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.mp4", "*.mov"})
        filter.patterns.push_back(any_case_pattern(pattern));
    options.filters.push_back(std::move(filter));
    auto picked = fw::pick_paths(app, std::move(options));
    if (!picked.ok()) return err(picked.error());
    // When the dialog returns no selection the list stays empty and is no error. Entries that
    // local_path cannot turn into a local file are left out.
    std::vector<std::string> out;
    if (picked.value())
        for (const std::string& entry : *picked.value())
            if (auto p = local_path(entry)) out.push_back(p->string());
    return out;
}

// Files are independent: a failure is recorded and the next file is tried. The identity is
// compared again for each one, so if the library changes half-way the files already added stay and
// the later ones fail.
ImportResult import_media_task(LibraryState& state, std::span<const std::string> paths, const LibraryIdentity& identity,
                               const std::function<void()>& changed) {
    ImportResult result;
    for (const std::string& path : paths) {
        auto prepared = import_media_file(path, state.probe_video);
        if (!prepared.ok()) {
            result.fail(std::move(prepared).error());
            continue;
        }
        const ImportedMedia& m = prepared.value();
        // Taken only once the file is prepared and held to the end of this pass. As `prepared` was
        // declared earlier it is destroyed later, so its staged file is unlinked after the lock is
        // released.
        std::lock_guard lock(state.mutex);
        LibraryIdentity current{state.handle.library_id, state.handle.generation, state.handle.root};
        auto lib = current == identity ? core::borrow_available_library(state.handle)
                                       : Result<core::OpenLibrary*, core::LibraryLocationError>(
                                             err(core::LibraryLocationError::of(core::LibraryLocationError::Kind::Unavailable)));
        if (!lib.ok()) {
            result.fail(std::move(lib).error());
            continue;
        }
        auto added = core::add_asset_from_file(*lib.value(), m.staged, m.kind, m.extension, m.duration, m.width,
                                               m.height, std::nullopt, import_title_from_name(path));
        if (added.ok()) result.ids.push_back(added.value().id.to_string());
        else result.fail(std::move(added).error());
    }
    // Told once for the whole batch, outside the lock, and only if something was added.
    if (!result.ids.empty()) changed();
    // A video's probe leaves its decoder threads' buffers free in the heap.
    util::give_back_free_memory();
    return result;
}

// Any extension matches, because staged videos end in .mp4 or .mov and staged images in .png.
std::size_t sweep_import_staging() {
    static constexpr core::LeftoverForm kForms[] = {{.prefix = kStagingPrefix, .any_extension = true}};
    return core::sweep_leftovers(core::temporary_folder(), kForms);
}

}  // namespace vexo::media_import
