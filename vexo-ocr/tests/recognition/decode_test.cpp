// Image files through the format libraries and our own readers: every accepted encoding of one
// picture decodes to the same 8-bit RGB pixels, and damaged files fail with a reason.
#include "vexo-ocr/engine/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace quillet;
namespace fs = std::filesystem;

namespace {

// Has ImageMagick write one picture in many encodings, loads each file back and bounds the largest
// sample difference from a reference that went through the same loader. Damaged and misleading
// bytes then go straight to `decode_image`, which must return an error with a text. Each test
// keeps its files in a `Folder`, which is created at the start and removed with everything in it
// at the end.
struct Folder {
    // The process id keeps test processes that run at once apart. Within one process the path is
    // the same each time, so two `Folder` objects must not be alive together.
    fs::path dir = fs::temp_directory_path() / ("vexo-ocr-decode-" + std::to_string(getpid()));
    Folder() { fs::create_directories(dir); }
    ~Folder() { fs::remove_all(dir); }
    // The options go to the shell unquoted so that one string can hold several, and the ending of
    // `name` picks the format. A failed conversion is recorded but the path is still returned, so
    // the caller must check the load.
    fs::path convert(const std::string& from, const std::string& options, const std::string& name) const {
        fs::path out = dir / name;
        std::string cmd = "convert '" + from + "' " + options + " '" + out.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

// The largest difference of any sample between two RGB images of one size.
int difference(const Image& a, const Image& b) {
    // 256 is more than two 8-bit samples can differ, so a wrong size fails whatever the tolerance.
    if (a.width != b.width || a.height != b.height) return 256;
    // Brings grey, alpha and 16-bit images to three 8-bit samples a pixel, so that one index means
    // the same sample in both.
    Image x = to_rgb8(a), y = to_rgb8(b);
    int worst = 0;
    for (size_t i = 0; i < x.data.size(); ++i) worst = std::max(worst, std::abs(int{x.data[i]} - int{y.data[i]}));
    return worst;
}

}  // namespace

TEST(Decoding, EveryEncodingGivesThePixelsOfTheSource) {
    Folder f;
    // Eight flat colours (exact in a palette) with black text over them.
    std::string source = (f.dir / "source.png").string();
    std::string cmd = "convert -size 64x24 xc:'#ff0000' -fill '#00ff00' -draw 'rectangle 8,0 15,23' -fill '#0000ff' -draw 'rectangle 16,0 23,23' "
                      "-fill '#ffffff' -draw 'rectangle 24,0 39,23' -fill '#000000' -draw 'rectangle 40,4 47,19' -fill '#808080' "
                      "-draw 'rectangle 48,0 55,23' -fill '#ffff00' -draw 'rectangle 56,0 63,23' -type TrueColor PNG24:'" + source + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto reference = load_image(source);
    ASSERT_TRUE(reference.ok()) << reference.error();
    EXPECT_EQ(reference->channels, 3);
    struct Case {
        std::string options, name;
        int tolerance;
    };
    // Exact encodings get 0. JPEG is lossy, most of all at the hard colour edges, and RGB565 has
    // only 31 steps of about 8 for red and blue.
    std::vector<Case> cases{
        {"-depth 16", "deep.png", 0},          {"-type Palette", "palette.png", 0},   {"-alpha on", "alpha.png", 0},
        {"-quality 95", "photo.jpg", 40},      {"-define webp:lossless=true", "image.webp", 0},                 {"-define webp:lossless=true -alpha on", "alpha.webp", 0},
        {"", "image.tiff", 0},                 {"-depth 16", "deep.tiff", 0},         {"", "image.gif", 0},
        {"", "image.bmp", 0},                  {"-type Palette -compress RLE", "rle8.bmp", 0},
        {"-alpha on", "alpha.bmp", 0},         {"-define bmp:subtype=RGB565", "rgb565.bmp", 8},
        {"-compress none", "ascii.ppm", 0},    {"", "binary.ppm", 0},                 {"-depth 16", "deep.ppm", 0},
        {"", "image.pam", 0},                  {"", "image.hdr", 2},
    };
    for (const Case& c : cases) {
        if (c.name.empty()) continue;
        SCOPED_TRACE(c.name);
        auto decoded = load_image(f.convert(source, c.options, c.name));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_LE(difference(*decoded, *reference), c.tolerance);
    }
    // Grey encodings against the grey of the source (rounded once more or less on the way).
    auto grey = load_image(f.convert(source, "-colorspace Gray", "grey.png"));
    ASSERT_TRUE(grey.ok());
    for (const Case& c : std::vector<Case>{{"-colorspace Gray", "grey.pgm", 1}, {"-colorspace Gray -compress none", "ascii.pgm", 1},
                                           {"-colorspace Gray -quality 98", "grey.jpg", 8}, {"-colorspace Gray -depth 16", "grey16.png", 1}}) {
        SCOPED_TRACE(c.name);
        auto decoded = load_image(f.convert(source, c.options, c.name));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_LE(difference(*decoded, *grey), c.tolerance);
    }
    // A bitmap: black and white only.
    auto bitmap = load_image(f.convert(source, "-threshold 50%", "mono.pbm"));
    ASSERT_TRUE(bitmap.ok()) << bitmap.error();
    Image rgb = to_rgb8(*bitmap);
    // Row 12, column 28: (12 × 64 + 28) × 3 = 2388 is that pixel's red sample, inside the white
    // band of columns 24 to 39.
    EXPECT_EQ(rgb.data[(12 * 64 + 28) * 3], 255);  // the white band
    EXPECT_EQ(rgb.data[(12 * 64 + 44) * 3], 0);    // the black square
}

TEST(Decoding, DamagedFilesFailWithAReason) {
    Folder f;
    std::string source = (f.dir / "source.png").string();
    ASSERT_EQ(std::system(("convert -size 40x20 xc:'#336699' '" + source + "'").c_str()), 0);
    for (const std::string name : {"cut.png", "cut.jpg", "cut.webp", "cut.tiff", "cut.gif", "cut.bmp", "cut.ppm", "cut.hdr"}) {
        SCOPED_TRACE(name);
        fs::path full = f.convert(source, "", name);
        std::ifstream in(full, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Short enough to break off even a PNG's 8-byte signature and 25-byte header chunk. The
        // minimum keeps a shorter file from being filled up with zeros.
        bytes.resize(std::min<size_t>(bytes.size(), 30));
        auto decoded = decode_image(bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_FALSE(decoded.error().empty());
    }
    auto unknown = decode_image({'h', 'e', 'l', 'l', 'o'});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "The image format could not be determined or decoded");
    // A header claiming a huge image is refused before any buffer is made for it.
    std::vector<uint8_t> huge{'P', '6', '\n', '9', '0', '0', '0', '0', ' ', '9', '0', '0', '0', '0', '\n', '2', '5', '5', '\n', 0};
    auto refused = decode_image(huge);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Image exceeds the decoding memory limit");
}
