// The capture flow's decisions that need no display: overlay geometry, session type, hyprctl's
// answer, the checks of a confirmed PNG and of its annotation source, pin placements, the
// completion card's detail line, the overlay's small parsers and the helper-process limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <cstdlib>
#include <cstring>

#include "vexo/src/capture/capture_completion.h"
#include "vexo/src/capture/capture_session.h"
#include "vexo/src/capture/completion_preview.h"
#include "vexo/src/capture/frozen_selection.h"
#include "vexo/src/commands/capture_commands.h"
#include "vexo/src/platform/active_window.h"
#include "vexo/src/platform/child_process.h"
#include "vexo/src/platform/frozen_capture.h"
#include "vexo/src/platform/image_check.h"
#include "vexo/src/platform/session.h"
#include "vexo/src/util/png_strips.h"

namespace vexo {
namespace {

using platform::MonitorCandidate;
using platform::OverlayGeometry;

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    // Puts the variable to `value`, or removes it for null. The old value is saved at the first
    // call for a name alone; later calls, such as those of a loop over cases, would otherwise save
    // a test's own value as the one to restore. It is copied into a string because setenv may
    // invalidate what getenv returned.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) saved_[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Runs also when an ASSERT leaves the test early, so a failed test does not pass its variables
    // on to the next.
    ~Env() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // An empty optional means the variable was not set, which is different from set to an empty
    // string.
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(OverlayGeometry, MatchesMonitorsThenTheirUnionThenTheClosestShape) {
    Env env;
    // Without candidates the scale comes from GDK_SCALE, so a value from the developer's desktop
    // would upset the last case.
    env.set("GDK_SCALE", nullptr);
    struct Case {
        const char* what;
        long long w, h;
        std::vector<MonitorCandidate> candidates;
        OverlayGeometry want;
    };
    // A candidate is x, y, width, height, scale; the wanted geometry is scale, x, y, width,
    // height. A 3840 x 2160 image at scale 2 gives 1920 x 1080 whether the monitor was listed in
    // device or logical pixels. For the shapes, 1000 x 625 is 1.6 and 1920 x 1080 about 1.78, a
    // tenth apart and so less than the 0.15 handicap; 1000 x 800 is 1.25, far enough off for the
    // other monitor to win.
    const Case cases[] = {
        {"device pixels", 3840, 2160, {{0, 0, 3840, 2160, 2}}, {2, 0, 0, 1920, 1080}},
        {"logical pixels", 3840, 2160, {{0, 0, 1920, 1080, 2}}, {2, 0, 0, 1920, 1080}},
        {"two side by side", 3840, 1080, {{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1080, 1}}, {1, 0, 0, 3840, 1080}},
        {"second monitor", 1280, 1024, {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 1024, 1}}, {1, 1920, 0, 1280, 1024}},
        // Nothing within 64 px: the closest shape, a monitor away from the origin counted 0.15 worse.
        {"origin preferred", 1000, 625, {{0, 0, 1920, 1080, 1}, {3000, 0, 1680, 1050, 1}}, {1, 0, 0, 1920, 1080}},
        {"closest shape", 1000, 800, {{0, 0, 1920, 1080, 1}, {3000, 0, 1280, 1024, 1}}, {1, 3000, 0, 1280, 1024}},
        {"no candidates", 1920, 1080, {}, {1, 0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        OverlayGeometry g = platform::choose_overlay_geometry(c.w, c.h, c.candidates);
        OverlayGeometry want = c.want;
        want.scale = std::max(want.scale, 1.0);
        EXPECT_EQ(g, want) << c.what << ": got scale " << g.scale << " at " << g.x << "," << g.y << " " << g.width
                           << "x" << g.height;
    }
}

TEST(OverlayGeometry, WithoutMonitorsTakesGdkScaleOfAtLeastOne) {
    Env env;
    // A value under 1 is raised to 1, and text that is not wholly a number, even one with a
    // leading space, counts as 1. With 1.5 the 3000 x 1500 image becomes 2000 x 1000.
    for (auto [value, scale] : std::vector<std::pair<const char*, double>>{{"1.5", 1.5}, {"0.5", 1}, {"abc", 1}, {" 2", 1}}) {
        env.set("GDK_SCALE", value);
        OverlayGeometry g = platform::choose_overlay_geometry(3000, 1500, {});
        EXPECT_EQ(g, (OverlayGeometry{scale, 0, 0, 3000 / scale, 1500 / scale})) << value;
    }
}

TEST(SessionType, WaylandVariablesWinOverTheSessionType) {
    Env env;
    struct Case {
        const char *display, *socket, *type;
        bool wayland;
    };
    // Either Wayland variable decides on its own, even against an x11 session type, but an empty
    // WAYLAND_DISPLAY counts as not set. The session type is matched without regard to case and as
    // a whole word, so "waylandx" is no match.
    for (auto c : {Case{nullptr, nullptr, "Wayland", true}, Case{"", nullptr, "x11", false},
                   Case{"wayland-1", nullptr, "x11", true}, Case{nullptr, "3", nullptr, true},
                   Case{nullptr, nullptr, nullptr, false}, Case{nullptr, nullptr, "waylandx", false}}) {
        // All three are written for every case, null removing the variable; otherwise a value from
        // the case before, or from the session running the tests, could decide the answer.
        env.set("WAYLAND_DISPLAY", c.display);
        env.set("WAYLAND_SOCKET", c.socket);
        env.set("XDG_SESSION_TYPE", c.type);
        EXPECT_EQ(platform::is_wayland_session(), c.wayland) << (c.display ? c.display : "-") << " " << (c.type ? c.type : "-");
    }
}

TEST(Hyprland, FirstFocusedMonitorOrNothing) {
    auto m = platform::parse_hyprland_monitors(
        R"([{"name":"A","focused":false,"width":1,"height":1,"scale":1},
            {"name":"DP-1","focused":true,"width":2560,"height":1440,"scale":0.5,"x":100}])");
    ASSERT_TRUE(m);
    // The unfocused entry is passed over. The scale of 0.5 is raised to 1, and the missing `y`
    // reads as 0.
    EXPECT_EQ(m->name, "DP-1");
    EXPECT_EQ(m->scale, 1);
    EXPECT_EQ(m->x, 100);
    EXPECT_EQ(m->y, 0);
    // A scale of the wrong type still gives a monitor, at scale 1, while a missing scale refuses
    // the answer, as the first text below shows.
    EXPECT_EQ(platform::parse_hyprland_monitors(R"([{"name":"A","focused":true,"width":1,"height":1,"scale":"2"}])")->scale, 1);
    // The second text has a focused monitor without a name before a complete one: the search stops
    // at the first focused entry and does not fall through to "B". The last two are an object
    // instead of an array and text that is not JSON.
    for (const char* text : {R"([{"name":"A","focused":true,"width":1,"height":1}])",
                             R"([{"focused":true,"width":1,"height":1,"scale":1},{"name":"B","focused":true,"width":1,"height":1,"scale":1}])",
                             R"({"name":"A"})", "not json"})
        EXPECT_FALSE(platform::parse_hyprland_monitors(text)) << text;
}

// Makes a PNG whose bytes step by 7 modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes, or 64 pixels, so a crop shifted by a few pixels shows up in a comparison. `seed` shifts
// the whole pattern.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
    platform::RgbaImage image{w, h, std::vector<std::uint8_t>(size_t{w} * h * 4)};
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return std::move(platform::encode_png_rgba(std::move(image))).value();
}

// A big ancillary chunk right after IHDR: the file stays a well-formed PNG ending in IEND.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> png, std::uint32_t extra) {
    // A chunk is a big-endian length, a four-letter type, the data and four bytes of CRC; the
    // resize fills the data and the CRC's place.
    std::vector<std::uint8_t> chunk = {std::uint8_t(extra >> 24), std::uint8_t(extra >> 16), std::uint8_t(extra >> 8),
                                       std::uint8_t(extra), 't', 'E', 'X', 't'};
    chunk.resize(chunk.size() + extra + 4, 'a');
    // 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4
    // of CRC.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

TEST(ConfirmedImage, IsAPngNoLargerThanTheFrozenImage) {
    auto ok = png_of(30, 20);
    auto after_iend = ok;
    // An empty tEXt chunk of 12 bytes, so that IEND is no longer the last chunk.
    for (int b : {0, 0, 0, 0, int('t'), int('E'), int('X'), int('t'), 1, 2, 3, 4}) after_iend.push_back(static_cast<std::uint8_t>(b));
    auto bad_ihdr = ok;
    // Byte 12 is the first letter of the first chunk's type, after the 8-byte signature and the
    // 4-byte length.
    bad_ihdr[12] = 'X';
    auto zero_width = ok;
    // Bytes 16 to 19 hold the width, the first field of IHDR's data.
    std::memset(zero_width.data() + 16, 0, 4);
    std::vector<std::uint8_t> jpeg_like = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> png;
        std::uint64_t W, H;
        std::string want;  // empty: accepted
    };
    // The size bound follows the image's own pixels, not the frozen image's: for 10 x 10 it is 400
    // + 1048576 = 1048976. Padding of just that many bytes passes it once the rest of the file is
    // added, while 1000000 leaves ample room. A frozen width of 0 is refused as an invalid image,
    // not as invalid dimensions.
    const std::vector<Case> cases = {
        {"fits", ok, 30, 20, ""},
        {"one pixel too wide", png_of(31, 20), 30, 20, "The capture dimensions are invalid."},
        {"chunk after IEND", after_iend, 30, 20, "The capture image is invalid."},
        {"first chunk not IHDR", bad_ihdr, 30, 20, "The capture image is invalid."},
        {"zero width", zero_width, 30, 20, "The capture image is invalid."},
        {"not a PNG", jpeg_like, 30, 20, "The capture image is invalid."},
        {"no frozen size", ok, 0, 20, "The capture image is invalid."},
        {"bytes beyond 4 per pixel and 1 MiB", padded(png_of(10, 10), 1048976), 30, 20, "The capture image is too large."},
        {"big but within the bound", padded(png_of(10, 10), 1000000), 30, 20, ""},
    };
    for (const auto& c : cases) {
        auto checked = capture::validate_capture_image(c.png, c.W, c.H);
        // The text after << is evaluated only when the check fails, so `error()` is not asked of
        // an accepted image.
        if (c.want.empty()) EXPECT_TRUE(checked.ok()) << c.what << ": " << capture::capture_refusal_text(checked.error());
        else EXPECT_EQ(checked.ok() ? "" : capture::capture_refusal_text(checked.error()), c.want) << c.what;
    }
    auto size = capture::validate_capture_image(ok, 30, 20);
    EXPECT_EQ(size->width, 30u);
    EXPECT_EQ(size->height, 20u);
}

// A 50 x 25 display frozen at scale 2 as the PNG `png` (100 x 50).
platform::FrozenCapture frozen_at_scale_two(const std::vector<std::uint8_t>& png) {
    // The raw rows in `pixels` are left unset, so a caller gets the PNG path unless it fills them
    // in. The pixel size and geometry are fixed, so `png` has to be 100 x 50.
    platform::FrozenCapture frozen;
    frozen.image = std::make_shared<const std::vector<std::uint8_t>>(png);
    frozen.pixel_width = 100;
    frozen.pixel_height = 50;
    frozen.geometry = {2, 0, 0, 50, 25};
    return frozen;
}

// An unmarked selection the core cuts itself is the same picture as the annotation source of that
// selection, from the raw rows or, without them, from the PNG.
TEST(FrozenSelection, IsTheAnnotationSourceOfTheSameSelection) {
    auto png = png_of(100, 50, 3);
    platform::FrozenCapture frozen = frozen_at_scale_two(png);
    const auto decoded = [](const std::vector<std::uint8_t>& bytes) { return std::move(platform::decode_png_rgba(bytes, {})).value(); };
    struct Case {
        const char* what;
        std::uint32_t a, b;
        double x, y;
    };
    // The PNG pass has to come first: once `pixels` is set it stays set for the rest of the test.
    for (bool raw : {false, true}) {
        if (raw) frozen.pixels = std::make_shared<const platform::RgbaImage>(decoded(png));
        // `a` and `b` are the size in image pixels, `x` and `y` the origin in display units,
        // doubled at this scale. An origin of 45 becomes 90, and 90 + 20 passes the 100 columns;
        // 40 becomes 80, below the last row, where 8 rows fit from row 42 at the latest. Both
        // functions must pull such selections back alike, and round 10.25 x 2 = 20.5 alike.
        for (const Case& c : {Case{"inside", 30, 12, 10.25, 4.5}, Case{"past the right edge", 20, 10, 45, 3.2},
                              Case{"the whole picture", 100, 50, 0, 0}, Case{"below the bottom", 8, 8, 0, 40}}) {
            auto cut = capture::cut_frozen_pixels(frozen, c.a, c.b, c.x, c.y);
            ASSERT_TRUE(cut.ok()) << c.what << ": " << cut.error();
            auto source = capture::validate_capture_annotation(frozen, c.a, c.b, c.x, c.y);
            ASSERT_TRUE(source.ok()) << c.what;
            // Decoded pixels are compared, not file bytes, because two encodings of one picture
            // may differ.
            auto mine = decoded(*cut);
            auto theirs = decoded(std::vector<std::uint8_t>(source->begin(), source->end()));
            EXPECT_EQ(mine.width, c.a) << c.what;
            EXPECT_EQ(mine.height, c.b) << c.what;
            EXPECT_EQ(mine.pixels, theirs.pixels) << c.what << (raw ? " (raw rows)" : " (PNG)");
        }
        // Unlike an origin, a size cannot be pulled into the picture: zero, or 101 of 100 columns,
        // is refused with or without the raw rows.
        EXPECT_EQ(capture::cut_frozen_pixels(frozen, 0, 10, 0, 0).error(), "The capture dimensions are invalid.");
        EXPECT_EQ(capture::cut_frozen_pixels(frozen, 101, 10, 0, 0).error(), "The capture dimensions are invalid.");
    }
}

// A confirmed capture is encoded in strips on several threads; the file decodes to the very rows,
// whatever the strips' number and the rows' padding, also for a strip of one row.
TEST(FrozenSelection, StripEncodedPngHoldsTheRowsExactly) {
    struct Case {
        std::uint32_t width, height;
        int channels;
        unsigned threads;
        std::size_t padding;
    };
    // Several cases ask for more threads than there are rows, down to one row for eight threads.
    // 300 x 7 on seven threads allows a row for each. Padding of 3 or 5 bytes makes the stride
    // differ from the row's length: 641 x 4 + 5 = 2569.
    for (const Case& c : {Case{1, 1, 4, 8, 0}, Case{37, 5, 3, 8, 3}, Case{640, 480, 4, 1, 0}, Case{641, 479, 4, 3, 5},
                          Case{1000, 700, 4, 8, 0}, Case{300, 7, 3, 7, 0}}) {
        const std::size_t stride = std::size_t{c.width} * c.channels + c.padding;
        std::vector<std::uint8_t> rows(stride * c.height);
        // A screen-like picture: flat runs and noise.
        std::uint32_t seed = 7;
        // The generator starts from a fixed seed, so each run sees the same rows. Every third run
        // of 97 bytes is noise; elsewhere the value holds for 4000 bytes. The padding is filled
        // too, as the encoder has to step over whatever lies there.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            rows[i] = (i / 97) % 3 == 0 ? std::uint8_t(seed >> 24) : std::uint8_t(i / 4000);
        }
        auto png = util::encode_png_in_strips(rows.data(), c.width, c.height, stride, c.channels, c.threads);
        ASSERT_TRUE(png.ok()) << c.width << "x" << c.height;
        auto decoded = platform::decode_png_rgba(*png, {});
        ASSERT_TRUE(decoded.ok()) << c.width << "x" << c.height << " in " << c.threads;
        ASSERT_EQ(decoded->width, c.width);
        ASSERT_EQ(decoded->height, c.height);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x)
                for (int k = 0; k < 4; ++k) {
                    // The source is addressed by its stride, the decoded image is packed RGBA. A
                    // three-channel source has no alpha, so the fourth byte must come back as 255.
                    const std::uint8_t want = k < c.channels ? rows[y * stride + x * c.channels + k] : 255;
                    ASSERT_EQ(decoded->pixels[(std::size_t{y} * c.width + x) * 4 + k], want)
                        << c.width << "x" << c.height << "x" << c.channels << " in " << c.threads << " at " << x << "," << y;
                }
    }
    // An empty picture is an error, not an empty file; the null rows go with the width of zero.
    EXPECT_FALSE(util::encode_png_in_strips(nullptr, 0, 10, 0, 4, 2).ok());
}

// The parts a marked selection's page drew on land where their heads say, over the frozen rows;
// a body that does not add up, or a patch past the picture's edge, lays nothing.
TEST(FrozenSelection, DrawnPatchesLandWhereTheirHeadsSayOrNotAtAll) {
    struct Patch {
        std::uint32_t x, y, w, h;
        std::uint8_t value;
    };
    // Builds the body in the order count, all heads, all pixels, with little-endian numbers. The
    // two patches of the accepted case take 4 + 2 x 16 + 24 + 4 = 64 bytes. `extra` then cuts
    // bytes off the end or adds zeros, leaving heads that no longer match the length.
    auto body_of = [](const std::vector<Patch>& patches, std::ptrdiff_t extra = 0) {
        std::vector<std::uint8_t> body;
        auto u32 = [&](std::uint32_t v) {
            for (int k = 0; k < 4; ++k) body.push_back(std::uint8_t(v >> (8 * k)));
        };
        u32(std::uint32_t(patches.size()));
        for (const Patch& p : patches) u32(p.x), u32(p.y), u32(p.w), u32(p.h);
        for (const Patch& p : patches) body.insert(body.end(), std::size_t{p.w} * p.h * 4, p.value);
        // The sum is done in signed numbers because `extra` may be negative; -4 drops the last
        // pixel.
        body.resize(std::size_t(std::ptrdiff_t(body.size()) + extra), 0);
        return body;
    };
    constexpr std::uint32_t W = 10, H = 6;
    std::vector<std::uint8_t> picture(W * H * 4, 1);
    // The second patch covers the very last pixel: 9 + 1 = 10 and 5 + 1 = 6 touch the edges and
    // are still allowed.
    ASSERT_TRUE(capture::lay_drawn_patches(picture, W, H, body_of({{2, 1, 3, 2, 7}, {9, 5, 1, 1, 9}})).ok());
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            // Patches cover half-open ranges: x 2 with width 3 is columns 2 to 4, y 1 with height
            // 2 is rows 1 and 2. Pixels outside both must keep their 1.
            const std::uint8_t want = (x >= 2 && x < 5 && y >= 1 && y < 3) ? 7 : (x == 9 && y == 5) ? 9 : 1;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(picture[(y * W + x) * 4 + k], want) << x << "," << y;
        }

    struct Refused {
        const char* what;
        std::vector<std::uint8_t> body;
    };
    // The edge cases miss by one: 8 + 3 = 11 of 10 columns, 5 + 2 = 7 of 6 rows. The last body
    // announces 200 patches and then ends, so the count must be held against the length before any
    // head is read.
    for (const Refused& r : {Refused{"no patch", body_of({})}, Refused{"past the right edge", body_of({{8, 0, 3, 1, 5}})},
                             Refused{"past the bottom", body_of({{0, 5, 1, 2, 5}})}, Refused{"empty patch", body_of({{0, 0, 0, 1, 5}})},
                             Refused{"rows missing", body_of({{0, 0, 2, 2, 5}}, -4)},
                             Refused{"rows left over", body_of({{0, 0, 2, 2, 5}}, 4)},
                             Refused{"a second patch past the edge", body_of({{0, 0, 1, 1, 5}, {0, 0, 11, 1, 5}})},
                             Refused{"a count beyond the heads", {200, 0, 0, 0}}}) {
        std::vector<std::uint8_t> kept(W * H * 4, 1);
        auto laid = capture::lay_drawn_patches(kept, W, H, r.body);
        ASSERT_FALSE(laid.ok()) << r.what;
        EXPECT_EQ(laid.error(), "The capture image is invalid.") << r.what;
        // The case with a good first patch and a bad second one makes this strict: every head has
        // to be checked before the first pixel is written.
        EXPECT_EQ(kept, std::vector<std::uint8_t>(W * H * 4, 1)) << r.what << ": nothing is laid";
    }
}

TEST(AnnotationSource, IsTheFrozenPixelsUnderTheSelectionKeptInsideTheImage) {
    auto png = png_of(100, 50, 3);
    platform::FrozenCapture frozen = frozen_at_scale_two(png);
    auto whole = std::move(platform::decode_png_rgba(png, {})).value();
    // At scale 2 an origin of 45 maps to 90; 20 columns from there would pass the edge.
    auto source = capture::validate_capture_annotation(frozen, 20, 10, 45, 3.2);
    ASSERT_TRUE(source.ok()) << capture::capture_refusal_text(source.error());
    std::vector<std::uint8_t> bytes(source->begin(), source->end());
    auto cut = std::move(platform::decode_png_rgba(bytes, {})).value();
    ASSERT_EQ(cut.width, 20u);
    ASSERT_EQ(cut.height, 10u);
    // The origin is pulled back from column 90 to 80, the last from which 20 columns fit, and 3.2
    // x 2 = 6.4 becomes row 6. Each compared row is 20 pixels of 4 bytes.
    for (std::uint32_t y = 0; y < 10; ++y)
        ASSERT_EQ(0, std::memcmp(cut.pixels.data() + y * 20 * 4, whole.pixels.data() + ((y + 6) * 100 + 80) * 4, 80)) << y;
    EXPECT_EQ(capture::validate_capture_annotation(frozen, 0, 10, 0, 0).error(), capture::CaptureRefusal::source_dimensions_invalid);
    EXPECT_EQ(capture::validate_capture_annotation(frozen, 101, 10, 0, 0).error(), capture::CaptureRefusal::source_dimensions_invalid);
}

TEST(PinPlacement, AtLeastEightyBySixtyInsideTheDisplayAndSixtyFourKept) {
    records::Uuid id = records::random_uuid();
    // The selection is given relative to the display, whose origin and size follow it. Its 20 x 10
    // is raised to the minimum size.
    auto small = capture::capture_placement(id, {10, 10, 20, 10}, 0, 0, 1920, 1080, 20, 10, 1);
    EXPECT_EQ(small.width, 80);
    EXPECT_EQ(small.height, 60);
    // Growing to 80 x 60 at 1900, 1070 would leave the display, so the pin moves back to 1840,
    // 1020 within it. The display's own origin of 1920 is then added, giving x = 3760.
    auto edge = capture::capture_placement(id, {1900, 1070, 20, 10}, 1920, 0, 1920, 1080, 20, 10, 1);
    EXPECT_EQ(edge.x, 1920 + 1920 - 80);
    EXPECT_EQ(edge.y, 1080 - 60);

    std::vector<capture::CapturePlacement> list;
    std::vector<records::Uuid> ids;
    // One more than the list keeps, so the oldest, `ids[0]`, is dropped and `ids[1]` comes to the
    // front.
    for (int i = 0; i < 65; ++i) {
        ids.push_back(records::random_uuid());
        capture::remember_capture_placement(list, capture::capture_placement(ids.back(), {0, 0, 100, 100}, 0, 0, 500, 500, 1, 1, 1));
    }
    ASSERT_EQ(list.size(), 64u);
    EXPECT_EQ(list.front().item_id, ids[1]);
    // An item already in the list is replaced, not added twice: the count stays 64, and the entry
    // moves to the back with its new position, which makes it the last to be dropped.
    capture::remember_capture_placement(list, capture::capture_placement(ids[5], {7, 0, 100, 100}, 0, 0, 500, 500, 1, 1, 1));
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(list.back().item_id, ids[5]);
    EXPECT_EQ(list.back().x, 7);
}

TEST(CompletionPreview, DetailLineAndGifEligibility) {
    records::CaptureAsset item;
    struct Case {
        records::AssetKind kind;
        std::optional<double> duration;
        std::int64_t w, h;
        std::string detail;
        bool gif;
    };
    using K = records::AssetKind;
    // Seconds are cut, not rounded, so 7.9 shows as 00:07; hours appear once there are any, 3723
    // being 3600 + 2 x 60 + 3. A missing duration or a size of zero drops its part of the line. A
    // video of length 0 still shows 00:00, yet like one of unknown length it cannot become a GIF.
    for (const auto& c : std::vector<Case>{{K::Image, std::nullopt, 1920, 1080, "PNG · 1920 × 1080", false},
                                           {K::Video, 7.9, 0, 0, "MP4 · 00:07", true},
                                           {K::Video, 3723, 1280, 720, "MP4 · 1:02:03 · 1280 × 720", true},
                                           {K::Video, 0, 10, 10, "MP4 · 00:00 · 10 × 10", false},
                                           {K::Video, std::nullopt, 10, 10, "MP4 · 10 × 10", false},
                                           {K::Gif, 12.5, 320, 200, "GIF · 00:12 · 320 × 200", false}}) {
        // One item serves all cases, so each field the line depends on is set anew.
        item.kind = c.kind;
        item.duration = c.duration;
        item.pixel_width = c.w;
        item.pixel_height = c.h;
        EXPECT_EQ(capture::join_detail_parts(item), c.detail);
        auto preview = capture::ready_preview("p", item, "t", c.detail, true);
        EXPECT_EQ(preview.gif_eligible, c.gif) << c.detail;
        EXPECT_EQ(preview.phase, "ready");
        EXPECT_EQ(preview.asset_id, item.id.to_string());
    }
}

TEST(CaptureInfo, CompactJsonInItsKeyOrder) {
    capture::CaptureSession s;
    s.capture_id = *records::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
    s.mode = capture::CaptureMode::record;
    // JSON has no NaN, so this height must come out as null and not break the document.
    s.frozen.geometry = {1.5, 0, 0, 1280, std::nan("")};
    s.frozen.pixel_width = 1920;
    s.frozen.pixel_height = 1080;
    s.frozen.window_rects = {{1, 2, 3.5, 4}};
    // The text is compared whole, which pins key order and spacing. Display measures are floating
    // point and keep their ".0", pixel counts are integers, and the source application, not set
    // here, is written as null.
    EXPECT_EQ(capture::capture_info_json(capture::capture_info_of(s)),
              R"({"captureId":"0f0e0d0c-0b0a-4908-8706-050403020100","initialMode":"record","displayWidth":1280.0,)"
              R"("displayHeight":null,"scale":1.5,"pixelWidth":1920,"pixelHeight":1080,)"
              R"("windowRects":[{"x":1.0,"y":2.0,"width":3.5,"height":4.0}],"sourceApplication":null})");
}

TEST(OverlayParsers, ColourWindowClassAndPortalPath) {
    // An empty `out` stands for a refusal. Accepted is a # with exactly six hex digits, returned
    // in upper case.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"#a1B2c3", "#A1B2C3"}, {"#abc", ""}, {"123456", ""}, {"#12345g", ""}, {"#1234567", ""}})
        EXPECT_EQ(capture_commands::capture_color_text(in).value_or(""), out) << in;
    using namespace std::string_literals;
    // WM_CLASS holds two null-terminated strings, the instance and then the class, and the class
    // is the one wanted. The `s` suffix keeps the inner nulls, at which a plain C string would
    // end.
    EXPECT_EQ(platform::wm_class_name("display\0Display\0"s), "Display");
    // An empty class gives nothing, and the instance does not stand in for it. Below, bytes that
    // are not valid UTF-8 give nothing either.
    EXPECT_FALSE(platform::wm_class_name("display\0\0"s));
    EXPECT_FALSE(platform::wm_class_name("x\0\xff\xfe\0"s));
    // Percent escapes are decoded. A host is accepted if it is localhost, since a path on another
    // host could not be opened here.
    EXPECT_EQ(platform::portal_uri_path("file:///tmp/a%20b.png").value(), "/tmp/a b.png");
    EXPECT_EQ(platform::portal_uri_path("file://localhost/tmp/x.png").value(), "/tmp/x.png");
    EXPECT_EQ(platform::portal_uri_path("file://host/tmp/x.png").error(), "The portal screenshot URI is not a local file path.");
    EXPECT_EQ(platform::portal_uri_path("https://x/y.png").error(),
              "The portal returned an unsupported screenshot URI scheme (https).");
}

TEST(PortalFailures, OnlyARefusalIsAccessNotGranted) {
    using K = platform::PortalFailure::Kind;
    // The kind decides the flag while the text has the same form for both, so a caller has to go
    // by `access_not_granted` and not by the words.
    auto refused = platform::screenshot_denied_error({K::other, "Portal request didn't succeed: Other"});
    EXPECT_TRUE(refused.access_not_granted);
    EXPECT_EQ(refused.text, "Screen capture was cancelled or denied: Portal request didn't succeed: Other");
    auto cancelled = platform::screenshot_denied_error({K::cancelled, "Portal request didn't succeed: Cancelled"});
    EXPECT_FALSE(cancelled.access_not_granted);
    EXPECT_EQ(cancelled.text, "Screen capture was cancelled or denied: Portal request didn't succeed: Cancelled");
}

TEST(HelperProcess, StatusTextsAndAHungHelperIsKilledAtItsLimit) {
    // A child that ran and failed is still an ok result; its failure is in `success` and `status`,
    // and its error output is kept with the line break.
    auto failed = platform::run_child({"sh", "-c", "echo oops >&2; exit 3"}, std::chrono::seconds(5));
    ASSERT_TRUE(failed.ok());
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->status, "exit status: 3");
    EXPECT_EQ(failed->err, "oops\n");
    // $$ is the shell's own process id, so it ends by a signal and has no exit code to report.
    auto killed = platform::run_child({"sh", "-c", "kill -TERM $$"}, std::chrono::seconds(5));
    EXPECT_EQ(killed->status, "signal: 15 (SIGTERM)");
    // Taken before the start, so the measured time includes killing the child. Five seconds leave
    // room for a busy machine and are still far below the 30 the child would sleep.
    auto started = std::chrono::steady_clock::now();
    auto hung = platform::run_child({"sleep", "30"}, std::chrono::milliseconds(300));
    EXPECT_EQ(hung.ok() ? "" : hung.error(), platform::kChildTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A program that cannot be started is an error of the call itself, unlike one that starts and
    // then fails.
    EXPECT_FALSE(platform::run_child({"/nonexistent/grim"}, std::chrono::seconds(1)).ok());
}

}  // namespace
}  // namespace vexo
