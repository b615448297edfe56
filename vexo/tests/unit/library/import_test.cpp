/*
 * Builds small pictures, colour profiles and damaged files in a temporary folder, imports them,
 * and checks the PNG that results or the exact text of the refusal. The helpers at the top make
 * the inputs: a plain pixbuf, linear RGB and grey profiles, and a profile whose lookup table can
 * be made as large as a test needs. Most tests call the import functions directly; the one on cut
 * pictures also sends the import command through a real application handle, so that the function,
 * the clipboard and the command have to agree. The last test works in the shared temporary folder
 * and removes there what it wrote.
 */
#include <gtk/gtk.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include "vexo/src/library/media_import.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

// The colour is packed as 0xRRGGBBAA, so 0x404080ff fills with red 0x40, green 0x40 and blue 0x80.
// Without an alpha channel the last byte is ignored. The pointer owns the one reference and drops
// it at the end of its scope.
Pixbuf solid(int w, int h, guint32 rgba, bool alpha = false) {
    Pixbuf p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h), g_object_unref);
    gdk_pixbuf_fill(p.get(), rgba);
    return p;
}

// The profile's bytes; the profile is closed.
std::string profile_bytes(cmsHPROFILE p) {
    // Saving happens twice: with a null buffer lcms only reports the size it needs, and the second
    // call fills a string of that length. The string may hold zero bytes, so its size counts and
    // not a terminator. Callers must not use the handle afterwards.
    cmsUInt32Number len = 0;
    cmsSaveProfileToMem(p, nullptr, &len);
    std::string out(len, '\0');
    cmsSaveProfileToMem(p, out.data(), &len);
    cmsCloseProfile(p);
    return out;
}

// A profile with linear tone curves: dark values in it are much lighter in sRGB.
std::string linear_profile() {
    // White point and primaries are those of sRGB, which leaves the tone curve as the difference
    // that a conversion has to show in the pixels.
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels and the profile keeps copies of it, so it is freed once,
    // and before the profile is saved.
    cmsFreeToneCurve(linear);
    return profile_bytes(p);
}

// The one-channel counterpart of linear_profile(): a single linear curve and no primaries, with
// the D50 white of the ICC connection space.
std::string linear_gray_profile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return profile_bytes(p);
}
// An RGB profile whose AToB0 is an 8-bit lookup table of `grid` points a side, written by hand:
// the file holds one byte per table entry, memory two.
std::string lut8_profile(std::uint32_t grid) {
    // The length is given because the zero bytes belong to the tag; read as a C string, it would
    // end after its first four characters.
    std::string tag("mft1\0\0\0\0", 8);
    // Three input channels, three output channels, the points a side and a padding byte. The grid
    // has to fit in that one byte, so 255 is its upper end.
    tag += {3, 3, char(grid), 0};
    // ICC data is big-endian, so the highest byte goes out first: 0x10000 becomes 00 01 00 00.
    const auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) tag.push_back(char((v >> shift) & 0xFF));
    };
    // The entries are 16.16 fixed point, where 0x10000 is 1.0. Indexes 0, 4 and 8 are the diagonal
    // of the 3 x 3 matrix.
    for (int i = 0; i < 9; ++i) put32(i % 4 == 0 ? 0x10000 : 0);  // identity matrix
    // The input curves map each byte to itself, as do the output curves written after the table,
    // so the size of the table is what varies between calls.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) tag.push_back(char(v));
    // Three bytes for each grid node: 33 points a side give 107,811 bytes, and 110 give 3,993,000,
    // which become 7,986,000 once each entry takes two bytes in memory.
    tag.append(std::size_t(grid) * grid * grid * 3, '\x40');
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) tag.push_back(char(v));
    // The linear profile supplies the header and the other tags. The table is added as raw bytes,
    // so lcms stores it as built here instead of encoding it from a structure.
    const std::string base = linear_profile();
    cmsHPROFILE p = cmsOpenProfileFromMem(base.data(), cmsUInt32Number(base.size()));
    cmsWriteRawTag(p, cmsSigAToB0Tag, tag.data(), cmsUInt32Number(tag.size()));
    return profile_bytes(p);
}

// A file that cannot be decoded gives a null pointer, for which the deleter is not called; a test
// that is unsure of its file asserts on the pointer first.
Pixbuf load(const fs::path& p) { return Pixbuf(gdk_pixbuf_new_from_file(p.c_str(), nullptr), g_object_unref); }

// Each part saves a picture with or without an embedded profile, imports it and reads the staged
// PNG back, checking both the pixels and the profile stored in the file.
TEST(MediaImport, ImagesBecomeUprightPngsInSrgb) {
    TempDir dir;
    // A picture with a linear profile: converted, and the PNG made of it carries an sRGB profile.
    auto grey = solid(4, 2, 0x404080ff);
    std::string profile = linear_profile();
    // The pixbuf savers take a profile as base64 text, so the raw bytes are encoded first. The
    // text is allocated by GLib and freed with g_free after each save.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(profile.data()), profile.size());
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(grey.get(), (dir.path / "linear.jpg").c_str(), "jpeg", &error, "icc-profile", encoded,
                                 "quality", "100", nullptr);
    ASSERT_TRUE(saved) << (error ? error->message : "");
    g_free(encoded);
    auto converted = media_import::import_media_file(dir.path / "linear.jpg");
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    // The source was a JPEG; the extension names the staged result.
    EXPECT_EQ(converted.value().extension, "png");
    EXPECT_EQ(converted.value().width, 4u);
    auto out = load(converted.value().staged);
    ASSERT_TRUE(out);
    // Linear 0x40 is 64 / 255 = 0.251, which the sRGB curve encodes as about 0.538, or 137 of 255.
    // An unconverted pixel would still be near 64, so the bound of 128 tells the two apart, with
    // room for JPEG rounding.
    EXPECT_GT(gdk_pixbuf_get_pixels(out.get())[0], 0x80) << "linear 0x40 is far lighter in sRGB";
    EXPECT_NE(gdk_pixbuf_get_option(out.get(), "icc-profile"), nullptr);

    // A picture whose pixels all look grey converts and keeps its profile as well.
    auto flat = solid(2, 2, 0x404040ff);
    encoded = g_base64_encode(reinterpret_cast<const guchar*>(profile.data()), profile.size());
    ASSERT_TRUE(gdk_pixbuf_save(flat.get(), (dir.path / "flat.jpg").c_str(), "jpeg", nullptr, "icc-profile", encoded, nullptr));
    g_free(encoded);
    auto flat_import = media_import::import_media_file(dir.path / "flat.jpg");
    ASSERT_TRUE(flat_import.ok()) << flat_import.error().message();
    // The option's text belongs to the pixbuf, and the temporary one lives until the end of this
    // statement, so the check has to stay within it.
    EXPECT_NE(gdk_pixbuf_get_option(load(flat_import.value().staged).get(), "icc-profile"), nullptr);

    // A grey profile: the grey is converted and spread over R, G and B.
    std::string gray = linear_gray_profile();
    // The pixbuf is RGB while this profile describes a single channel, so the import has to cope
    // with a profile that has fewer channels than the picture.
    encoded = g_base64_encode(reinterpret_cast<const guchar*>(gray.data()), gray.size());
    ASSERT_TRUE(gdk_pixbuf_save(flat.get(), (dir.path / "gray.jpg").c_str(), "jpeg", nullptr, "icc-profile", encoded,
                                "quality", "100", nullptr));
    g_free(encoded);
    auto gray_import = media_import::import_media_file(dir.path / "gray.jpg");
    ASSERT_TRUE(gray_import.ok()) << gray_import.error().message();
    auto gray_out = load(gray_import.value().staged);
    guchar* px = gdk_pixbuf_get_pixels(gray_out.get());
    EXPECT_GT(px[0], 0x80);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);

    // Without a profile the pixels stay as they are and no profile is written.
    ASSERT_TRUE(gdk_pixbuf_save(grey.get(), (dir.path / "plain.jpeg").c_str(), "jpeg", nullptr, "quality", "100", nullptr));
    auto plain = media_import::import_media_file(dir.path / "plain.jpeg");
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    auto plain_out = load(plain.value().staged);
    // JPEG is lossy even at quality 100, hence the margin of 2. A conversion by mistake would land
    // near 137, far outside it.
    EXPECT_NEAR(gdk_pixbuf_get_pixels(plain_out.get())[0], 0x40, 2);
    EXPECT_EQ(gdk_pixbuf_get_option(plain_out.get(), "icc-profile"), nullptr);

    // WebP, decoded by its own library.
    auto red = solid(3, 5, 0xff0000ff, true);
    // The encoder allocates the buffer, which WebPFree releases once the bytes are in the file. It
    // is told the row stride, because pixbuf rows may be longer than their pixels. The name ends
    // in capitals, so the import also has to recognise the extension in that form.
    std::uint8_t* webp = nullptr;
    std::size_t webp_size = WebPEncodeLosslessRGBA(gdk_pixbuf_get_pixels(red.get()), 3, 5,
                                                   gdk_pixbuf_get_rowstride(red.get()), &webp);
    ASSERT_GT(webp_size, 0u);
    write_file(dir.path / "red.WEBP", std::string(reinterpret_cast<char*>(webp), webp_size));
    WebPFree(webp);
    auto w = media_import::import_media_file(dir.path / "red.WEBP");
    ASSERT_TRUE(w.ok()) << w.error().message();
    EXPECT_EQ(w.value().width, 3u);
    EXPECT_EQ(w.value().height, 5u);

    // The staged file goes with its record.
    fs::path staged = w.value().staged;
    { auto gone = std::move(w).value(); }
    // The path was copied before the value moved into the inner block. The record ended with that
    // block, so the file has to be gone here already, while `w` still exists.
    EXPECT_FALSE(fs::exists(staged));
}

// The import dialog's patterns, in the toolkit's own filter: camera names in capitals show too.
TEST(MediaImport, TheDialogsFilterListsNamesInAnyCase) {
    // Letters become a bracket with both cases; the star, the dot and the digit stay as they are.
    EXPECT_EQ(media_import::any_case_pattern("*.mp4"), "*.[mM][pP]4");
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter has a floating reference. Sinking it makes this test the owner, so the unref at
    // the end releases the filter.
    g_object_ref_sink(filter);
    for (std::string_view pattern : {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.mp4", "*.mov"})
        gtk_file_filter_add_pattern(filter, media_import::any_case_pattern(pattern).c_str());
    auto shown = [&](const char* name) {
        // The flag tells the filter which fields of the struct are filled in; the patterns are
        // matched against the display name, and no file has to exist.
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        return bool(gtk_file_filter_filter(filter, &info));
    };
    for (const char* name : {"IMG_1234.JPG", "DSC_0001.MOV", "Photo.Jpeg", "shot.png", "clip.Mp4", "a.WEBP"}) EXPECT_TRUE(shown(name)) << name;
    // A pattern has to match the whole name: a second extension after .JPG fails, and so does
    // "JPG" without its dot.
    for (const char* name : {"notes.txt", "IMG_1234.JPG.txt", "movie.mkv", "JPG"}) EXPECT_FALSE(shown(name)) << name;
    g_object_unref(filter);
}

TEST(MediaImport, EachFailureHasItsText) {
    using F = media_import::ImportFailure;
    const std::pair<F, std::string_view> fixed[] = {
        {F::not_regular_file, "Choose a regular media file"},
        {F::unsupported_image, "Unsupported image"},
        {F::image_incomplete, "The image file is incomplete or damaged"},
        {F::image_too_large, "Image dimensions exceed the limit"},
        {F::unsupported_profile, "Unsupported image color profile"},
        {F::conversion_too_large, "Image exceeds the color conversion size limit"},
        {F::image_not_encoded, "Image could not be encoded"},
        {F::video_too_large, "Video exceeds 8 GB"},
        {F::video_not_decoded, "Video cannot be decoded"},
        {F::invalid_video, "Invalid video"},
        {F::clipboard_empty_or_too_large, "Clipboard image is empty or too large"},
        {F::clipboard_import_stopped, "Clipboard image import stopped unexpectedly."},
        {F::library_changed, "Library changed during import."},
        {F::too_many_temporaries, "too many temporary files exist"},
    };
    // The text is the same whether it is looked up by the failure alone or asked of an error built
    // from it.
    for (const auto& [failure, text] : fixed) {
        EXPECT_EQ(media_import::fixed_message(failure), text);
        EXPECT_EQ(media_import::ImportError(failure).message(), text);
    }
    // The wrapping ones have no text of their own and show the one they wrap.
    const std::pair<media_import::ImportError, std::string_view> wrapping[] = {
        {records::IoError::from_errno(EMFILE), "Too many open files"},
        {media_import::ImportError::decoder("Premature end of JPEG file"), "Premature end of JPEG file"},
        {media_import::ImportError::clipboard("No image is on the clipboard."), "No image is on the clipboard."},
        {records::LibraryLocationError::of(records::LibraryLocationError::Kind::Migrating), "library storage is being moved"},
        {records::LibraryError::of(records::LibraryError::Kind::FilenameInUse), "a file with that name already exists"},
    };
    // An empty fixed text is how a wrapping failure is told from the others; message() then has to
    // come from the error inside.
    for (const auto& [error, text] : wrapping) {
        EXPECT_EQ(media_import::fixed_message(error.failure), "") << text;
        EXPECT_EQ(error.message(), text);
    }
}

// The first part makes one file for each way an import can fail, then runs them all through one
// table. After it come the limit on profile tables and the titles taken from file names.
TEST(MediaImport, RefusedFiles) {
    using F = media_import::ImportFailure;
    TempDir dir;
    write_file(dir.path / "text.png", "plain words");
    write_file(dir.path / "shot.bmp", "BM");
    write_file(dir.path / "noext", "x");
    write_file(dir.path / "clip.mp4", "not a video");
    // This picture has only 8193 pixels in all, so it is the length of its side that gets it
    // refused.
    auto big = solid(8193, 1, 0);
    ASSERT_TRUE(gdk_pixbuf_save(big.get(), (dir.path / "wide.png").c_str(), "png", nullptr, nullptr));
    fs::create_directory(dir.path / "folder.png");
    // 30000 x 30000 declared by a file of a few bytes: refused from the header, before a decoder
    // would have stopped at the chunk's wrong CRC.
    write_file(dir.path / "bomb.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x06\0\0\0", 29) +
                                          std::string(64, 'x'));
    // A whole header and half the pixels: refused before a decoder fills the rest with grey.
    auto small = solid(64, 64, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(small.get(), (dir.path / "whole.jpg").c_str(), "jpeg", nullptr, nullptr));
    const std::string whole = read_file(dir.path / "whole.jpg");
    write_file(dir.path / "cut.jpg", whole.substr(0, whole.size() / 2));
    // The content is that of the picture that is too wide, so the answer "Permission denied" also
    // shows that opening the file failed before any look at its size.
    write_file(dir.path / "locked.png", read_file(dir.path / "wide.png"));
    ::chmod((dir.path / "locked.png").c_str(), 0);
    // These probes take the place of real video decoding: the first finds no video, the second
    // reports 640 x 480 with a last value of 0.0, which the import has to call invalid.
    const VideoProbe none = [](const fs::path&) { return std::optional<ProbedVideo>(); };
    const VideoProbe stillborn = [](const fs::path&) { return std::optional<ProbedVideo>(ProbedVideo{640, 480, 0.0}); };
    // One file and the refusal expected for it. `probe` points to one of the lambdas above; left
    // null, the import gets an empty VideoProbe.
    struct Case {
        std::string name;
        F failure;
        std::string text;  // empty: the decoder's, whatever it says
        const VideoProbe* probe = nullptr;
    };
    // Two rows use clip.mp4, and only the probe makes their outcomes differ. "text.png/inner.png"
    // treats a regular file as a folder, which the system reports differently from a missing name.
    const Case cases[] = {
        {"text.png", F::unsupported_image, "Unsupported image"},
        {"shot.bmp", F::unsupported_image, "Unsupported image"},
        {"noext", F::unsupported_image, "Unsupported image"},
        {"folder.png", F::not_regular_file, "Choose a regular media file"},
        {"wide.png", F::image_too_large, "Image dimensions exceed the limit"},
        {"bomb.png", F::image_too_large, "Image dimensions exceed the limit"},
        {"missing.png", F::io, "No such file or directory"},
        {"text.png/inner.png", F::io, "Not a directory"},
        {"cut.jpg", F::image_incomplete, "The image file is incomplete or damaged"},
        {"clip.mp4", F::video_not_decoded, "Video cannot be decoded", &none},
        {"clip.mp4", F::invalid_video, "Invalid video", &stillborn},
        {"locked.png", F::io, "Permission denied"},
    };
    for (const auto& c : cases) {
        if (c.name == "locked.png" && ::geteuid() == 0) continue;  // root reads it anyway
        auto r = media_import::import_media_file(dir.path / c.name, c.probe ? *c.probe : VideoProbe());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().failure, c.failure) << c.name << ": " << r.error().message();
        if (!c.text.empty()) EXPECT_EQ(r.error().message(), c.text) << c.name;
        else EXPECT_FALSE(r.error().message().empty()) << c.name;
    }
    // A lookup table that unpacks beyond 4 MiB is refused, though the profile file is under 4 MiB.
    for (const auto& [grid, outcome] : std::vector<std::pair<std::uint32_t, std::string>>{
             {33, "ok"}, {110, "Unsupported image color profile"}}) {
        const std::string profile = lut8_profile(grid);
        // This proves that the refusal of 110 comes from the unpacked size: the profile itself
        // stays below the limit, with almost 4 million bytes of table, while 33 is small both
        // ways.
        ASSERT_LE(profile.size(), 4'194'304u);
        auto picture = solid(4, 4, 0x804020ff);
        auto converted = media_import::convert_image_to_srgb(picture.get(), profile);
        EXPECT_EQ(converted.ok() ? std::string("ok") : converted.error().message(), outcome) << grid;
    }
    // The control characters and the extension go, then the blanks at both ends; the blanks
    // between words stay.
    EXPECT_EQ(media_import::import_title_from_name("/x/\x01 Trip\x7f to the sea .png"), std::optional<std::string>("Trip to the sea"));
    // Only a blank is left once the extension is gone, which gives no title instead of an empty
    // one. In the next check the leading dot starts the name and not an extension, so the whole
    // name is kept.
    EXPECT_EQ(media_import::import_title_from_name("/x/ .png"), std::nullopt);
    EXPECT_EQ(media_import::import_title_from_name("/x/.hidden"), std::optional<std::string>(".hidden"));
}

// A picture cut anywhere (a copy that stopped, a download that did not finish) is refused by every
// way in, with its reason; the whole file, and one with bytes after its end, comes in.
TEST(MediaImport, CutPicturesAreRefusedByEveryWayIn) {
    TempDir dir;
    auto picture = solid(48, 40, 0x336699ff, true);
    auto saved = [&](const char* type, const char* name) {
        EXPECT_TRUE(gdk_pixbuf_save(picture.get(), (dir.path / name).c_str(), type, nullptr, nullptr)) << name;
        return read_file(dir.path / name);
    };
    std::uint8_t* webp = nullptr;
    const std::size_t webp_size = WebPEncodeRGBA(gdk_pixbuf_get_pixels(picture.get()), 48, 40,
                                                 gdk_pixbuf_get_rowstride(picture.get()), 80, &webp);
    ASSERT_GT(webp_size, 0u);
    const std::pair<std::string, std::string> files[] = {
        {"png", saved("png", "whole.png")},
        {"jpg", saved("jpeg", "whole.jpg")},
        {"webp", std::string(reinterpret_cast<char*>(webp), webp_size)},
    };
    WebPFree(webp);
    // Declared after the folder, so the application and its loop thread end before the folder is
    // removed.
    LibraryApp app(dir.path);
    for (const auto& [ext, whole] : files) {
        SCOPED_TRACE(ext);
        // The last two cuts are the hard ones. A PNG ends in a 12-byte IEND chunk, so that cut
        // leaves all its pixel data and removes only the end. Taking one byte splits the two-byte
        // end marker of a JPEG, and leaves a WebP shorter than its RIFF header says.
        const std::size_t cuts[] = {whole.size() / 3, whole.size() / 2, whole.size() - 12, whole.size() - 1};
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(cut);
            const std::string bytes = whole.substr(0, cut);
            const fs::path path = dir.path / ("cut." + ext);
            write_file(path, bytes);
            auto imported = media_import::import_media_file(path);
            ASSERT_FALSE(imported.ok());
            EXPECT_EQ(imported.error().message(), "The image file is incomplete or damaged");
            auto pasted = media_import::import_clipboard_image(bytes);
            ASSERT_FALSE(pasted.ok());
            EXPECT_EQ(pasted.error().message(), "The image file is incomplete or damaged");
            // The command answers the reason for the file, and the library holds nothing new.
            const std::string answer = app.ok("import_media", "{\"paths\":[\"" + path.string() + "\"]}");
            // The command itself succeeds, since a refused file is reported inside its answer;
            // that is why ok() is used here and not refused().
            EXPECT_NE(answer.find("The image file is incomplete or damaged"), std::string::npos) << answer;
            // Whole files are imported below through the functions and not the command, so the
            // library is still empty when the next format starts.
            EXPECT_EQ(app.items().size(), 0u);
        }
        // Extra bytes must not count as damage, so the check for completeness has to rest on the
        // picture's own end and not on the size of the file.
        for (const std::string& bytes : {whole, whole + "trailing bytes"}) {
            write_file(dir.path / ("whole." + ext), bytes);
            auto imported = media_import::import_media_file(dir.path / ("whole." + ext));
            ASSERT_TRUE(imported.ok()) << imported.error().message();
            EXPECT_EQ(imported.value().width, 48u);
            EXPECT_TRUE(media_import::import_clipboard_image(bytes).ok());
        }
    }
}

// What an import killed while preparing left in the temporary folder goes at the next start, but
// not the files of a process still running nor names of another form.
TEST(MediaImport, TheStartSweepsOnlyTheStagingOfGoneProcesses) {
    // The sweep takes no folder as argument, so the files must lie where it looks: TMPDIR when it
    // is set and not empty, otherwise /tmp.
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    // A child that exits at once supplies a process id that was real and is now gone. It leaves
    // through _exit, so none of the test program's exit handlers run in it. Waiting for it
    // matters: until it is reaped, the id would still name a process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // The flag says whether the file has to survive. The parent of this test is a process that is
    // still running; the last two names lack a numeric id or the whole prefix.
    const std::pair<std::string, bool> files[] = {
        {".vexo-import-" + std::to_string(gone) + "-AbC123.png", false},
        {".vexo-import-" + std::to_string(gone) + "-XyZ789.mp4", false},
        {".vexo-import-" + std::to_string(::getppid()) + "-AbC123.png", true},
        {".vexo-import-pid-AbC123.png", true},
        {".tmpAbC123.png", true},
    };
    for (const auto& [name, kept] : files) write_file(folder / name, "x");
    // A lower bound, because other imports may have left files in this shared folder that are
    // swept in the same call.
    EXPECT_GE(media_import::sweep_import_staging(), 2u);
    for (const auto& [name, kept] : files) {
        EXPECT_EQ(fs::exists(folder / name), kept) << name;
        // Removes the survivors too; for a file already swept this does nothing.
        fs::remove(folder / name);
    }
}

}  // namespace
}  // namespace vexo::test
