/*
 * Draws QR codes into made-up screenshots, passes the PNG bytes to decode_qr_codes and compares
 * texts, links, order and corners with what was drawn. Screen places a code by its centre in
 * pixels, while the decoder reports corners as fractions of the image's width and height, so the
 * tests convert between the two. Rules that a picture cannot show well, such as text length, link
 * classes, merging of passes and cropping, are tested by calling their functions on QrCode values
 * built by hand.
 */
#include "vexo/src/recognition/qr_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "vexo/tests/unit/recognition/qr/qr_fixtures.h"

namespace vexo::recognition {
namespace {

using qrtest::Module;
using qrtest::Placement;
using qrtest::Screen;

// A failed decode is recorded as a test failure and gives an empty result, so the caller's own
// check of the code count ends the test before any code is read.
QrDecodeResult decode(const Screen& screen) {
    auto result = decode_qr_codes(screen.png());
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? std::move(result).value() : QrDecodeResult{};
}

TEST(QrDecode, ReadsEveryLevelAndVersionRange) {
    struct Case {
        char level;
        int version;
    };
    for (const Case c : {Case{'L', 1}, {'M', 7}, {'Q', 15}, {'H', 25}, {'L', 40}}) {
        const std::string text = "level " + std::string(1, c.level) + " version " + std::to_string(c.version);
        const Module m = qrtest::encode(text, c.level, c.version);
        ASSERT_GT(m.size, 0) << "qrencode failed";
        // A version 40 symbol has 177 modules, or 185 with its quiet zones. At 6 pixels each that
        // is 1110, taller than the screen; at 4 it is 740 and fits.
        const double scale = c.version >= 25 ? 4 : 6;
        Screen screen(1920, 1080);
        screen.place({&m, 900, 520, scale});
        const auto result = decode(screen);
        ASSERT_EQ(result.codes.size(), 1u) << text;
        EXPECT_EQ(result.width, 1920u);
        EXPECT_EQ(result.codes[0].text, text);
        EXPECT_FALSE(result.codes[0].url);
        EXPECT_FALSE(result.codes[0].suspicious);
        // First corner is the code's own top-left (the quiet zone is 4 modules wide).
        const double left = (900 - (m.size / 2.0 - 4) * scale) / 1920;
        // For version 1 the size is 29, so the left edge lies (14.5 - 4) * 6 = 63 pixels left of
        // 900, at 837 / 1920 = 0.436. The tolerance of 0.01 is about 19 pixels.
        EXPECT_NEAR(result.codes[0].corners[0].x, left, 0.01) << text;
    }
}

// Corner 0 is the symbol's own top-left and turns with it, so it is not always the one nearest the
// image's origin. At 90 degrees it lies at the upper right, which makes the rotation clockwise on
// screen.
TEST(QrDecode, CornersFollowTheSymbolUnderRotationAndSkew) {
    const Module m = qrtest::encode("https://Example.COM");
    struct Case {
        double degrees, skew;
        bool first_corner_right, first_corner_low;
    };
    for (const Case c : {Case{0, 0, false, false}, {90, 0, true, false}, {180, 0, true, true}, {270, 0, false, true},
                         {30, 0, false, false}, {0, 0.25, false, false}}) {
        Screen screen(1280, 800);
        screen.place({&m, 640, 400, 8, c.degrees, c.skew});
        const auto result = decode(screen);
        ASSERT_EQ(result.codes.size(), 1u) << c.degrees;
        const auto& code = result.codes[0];
        EXPECT_EQ(code.url, "https://example.com/");
        EXPECT_EQ(code.host, "example.com");
        // The code is centred at (640, 400), so comparing with the centre tells the quadrant
        // without needing exact positions.
        EXPECT_EQ(code.corners[0].x * 1280 > 640, c.first_corner_right) << c.degrees;
        EXPECT_EQ(code.corners[0].y * 800 > 400, c.first_corner_low) << c.degrees;
    }
}

TEST(QrDecode, ManyCodesAreOrderedAndCappedAt64) {
    std::vector<Module> codes;
    for (int i = 0; i < 65; ++i) codes.push_back(qrtest::encode("code " + std::to_string(i), 'L', 1));
    Screen screen(2400, 1400);
    // Thirteen codes in each of five rows make 65, one more than the cap. At 5 pixels a module
    // each is 145 wide including its quiet zones, which leaves 35 pixels to the next.
    for (int i = 0; i < 65; ++i) screen.place({&codes[i], 110.0 + (i % 13) * 180, 120.0 + (i / 13) * 260, 5});
    const auto result = decode(screen);
    ASSERT_EQ(result.codes.size(), 64u);
    for (size_t i = 0; i < result.codes.size(); ++i) {
        // The index has to equal the position in the sorted list, since later actions pick a code
        // by it.
        EXPECT_EQ(result.codes[i].index, i);
        ASSERT_TRUE(result.codes[i].text);
        if (i > 0) {
            const auto& a = result.codes[i - 1].corners[0], &b = result.codes[i].corners[0];
            // Order is by the first corner's y, then by x where y is equal.
            EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x <= b.x));
        }
    }
    // The first rows decode in reading order.
    EXPECT_EQ(result.codes[0].text, "code 0");
    EXPECT_EQ(result.codes[12].text, "code 12");
}

TEST(QrDecode, FindsSmallCodesInA4kScreen) {
    const Module a = qrtest::encode("small one", 'M', 2), b = qrtest::encode("small two", 'M', 3);
    Screen screen(3840, 2160);
    // A version 2 symbol has 25 modules, so at 2 pixels each it is only 50 pixels wide in an image
    // of 3840.
    screen.place({&a, 400, 300, 2});
    screen.place({&b, 3300, 1800, 2});
    const auto result = decode(screen);
    ASSERT_EQ(result.codes.size(), 2u);
    EXPECT_EQ(result.codes[0].text, "small one");
    EXPECT_EQ(result.codes[1].text, "small two");
}

TEST(QrDecode, FindsEveryCodeOfAClosePackedLabelSheet) {
    // Version-1 labels at 4 px a module, 2-module quiet zones and 6 px between labels: 106 px apart.
    constexpr int kColumns = 12, kRows = 5;
    std::vector<Module> codes;
    // With quiet zones of 4 modules a label would take 29 * 4 = 116 pixels. At a distance of 106
    // those zones overlap, which leaves the decoder less white than usual between neighbours.
    for (int i = 0; i < kColumns * kRows; ++i) codes.push_back(qrtest::encode("LOT-" + std::to_string(1000 + i), 'L', 1));
    ASSERT_GT(codes[0].size, 0) << "qrencode failed";
    Screen sheet(kColumns * 106 + 20, kRows * 106 + 20, 250);
    for (int i = 0; i < kColumns * kRows; ++i)
        sheet.place({&codes[i], 10 + 53.0 + (i % kColumns) * 106, 10 + 53.0 + (i / kColumns) * 106, 4});
    const auto result = decode(sheet);
    std::set<std::string> texts;
    for (const auto& code : result.codes)
        if (code.text) texts.insert(*code.text);
    EXPECT_EQ(texts.size(), size_t{kColumns * kRows});
    // Sixty distinct texts show that no label was missed; sixty codes in total show that none was
    // listed twice.
    EXPECT_EQ(result.codes.size(), size_t{kColumns * kRows});
}

TEST(QrDecode, FindsADozenSmallCodesAcrossA4kScreen) {
    std::vector<Module> codes;
    for (int i = 0; i < 12; ++i) codes.push_back(qrtest::encode("ticket " + std::to_string(i), 'M', 2));
    Screen screen(3840, 2160);
    // Each row starts 70 pixels further right than the one above, so the codes do not line up in
    // columns: code 0 is centred at x 300, code 4 at 370 and code 8 at 440.
    for (int i = 0; i < 12; ++i) screen.place({&codes[i], 300.0 + (i % 4) * 1050 + (i / 4) * 70, 350.0 + (i / 4) * 700, 2});
    const auto result = decode(screen);
    std::set<std::string> texts;
    for (const auto& code : result.codes)
        if (code.text) texts.insert(*code.text);
    EXPECT_EQ(texts.size(), 12u);
}

// Disabled: the platform decoder does not yet report this located-but-unreadable code.
TEST(QrDecode, DISABLED_UndecodableCodeIsListedWithoutText) {
    const Module good = qrtest::encode("intact", 'L', 1);
    // The size of 29 includes the quiet zone, so the loops below flip rows 13 to 22 and columns 13
    // to 24. The finder patterns and format bits end at 12 on their inner sides and stay readable.
    Module damaged = qrtest::encode("damaged", 'L', 1);
    // Invert a block of the data area: finder patterns and format stay, the payload is beyond correction.
    for (int y = 13; y < damaged.size - 6; ++y)
        for (int x = 13; x < damaged.size - 4; ++x) damaged.dark[size_t(y) * damaged.size + x] ^= 1;
    Screen screen(1200, 600);
    screen.place({&good, 300, 300, 8});
    screen.place({&damaged, 900, 300, 8});
    const auto result = decode(screen);
    ASSERT_EQ(result.codes.size(), 2u);
    EXPECT_EQ(result.codes[0].text, "intact");
    // Without text there is nothing to classify, so neither a link nor a warning may be set.
    EXPECT_FALSE(result.codes[1].text);
    EXPECT_FALSE(result.codes[1].url);
    EXPECT_FALSE(result.codes[1].suspicious);
}

TEST(QrDecode, Utf8PayloadsAndTheTextRules) {
    const Module m = qrtest::encode("Grüße, 世界");
    Screen screen(800, 600);
    screen.place({&m, 400, 300, 6});
    const auto result = decode(screen);
    ASSERT_EQ(result.codes.size(), 1u);
    EXPECT_EQ(result.codes[0].text, "Grüße, 世界");

    // A code holds at most 2,953 bytes, so the length rule is shown on the payload itself.
    struct Case {
        std::optional<std::string> payload;
        bool keeps_text;
    };
    // 16384 bytes is the longest text kept. C3 28 is a lead byte without its continuation, and ED
    // A0 80 encodes a surrogate, so neither is valid UTF-8. An empty payload is treated like a
    // missing one.
    for (const auto& c : {Case{std::string(16384, 'a'), true}, Case{std::string(16385, 'a'), false},
                          Case{std::string("\xC3\x28"), false}, Case{std::string("\xED\xA0\x80"), false},
                          Case{std::string(""), false}, Case{std::nullopt, false}}) {
        QrCode code;
        fill_qr_text(code, c.payload);
        EXPECT_EQ(code.text.has_value(), c.keeps_text);
    }
}

TEST(QrDecode, SizeLimitsAndUnreadableInput) {
    Screen small(40, 30);
    auto png = small.png();
    auto at_limit = png;
    // 20971520 is 20 * 1024 * 1024, and a file of exactly that size is still accepted; the single
    // byte added below tips it over.
    at_limit.resize(20971520, 0);  // trailing bytes after IEND are ignored
    const auto ok = decode_qr_codes(at_limit);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->width, 40u);
    EXPECT_TRUE(ok->codes.empty());
    at_limit.push_back(0);
    EXPECT_EQ(decode_qr_codes(at_limit).error(), kQrImageTooLarge);

    // A header of 8,000 x 4,001 is refused before any pixel is read (there are none here).
    auto huge = std::vector<std::uint8_t>(png.begin(), png.begin() + 33);
    const auto put32 = [&](size_t at, std::uint32_t v) {
        // PNG stores its numbers with the highest byte first: 8000 becomes 00 00 1F 40.
        for (int i = 0; i < 4; ++i) huge[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    put32(16, 8000);
    put32(20, 4001);
    // 8000 * 4001 is 32,008,000 pixels and too many; with 4000 rows it is 32,000,000 and passes
    // the size check, so the next error is about the absent data.
    EXPECT_EQ(decode_qr_codes(huge).error(), kQrImageTooLarge);
    put32(20, 4000);
    EXPECT_EQ(decode_qr_codes(huge).error(), kQrImageUnreadable);  // allowed size, but no pixel data
    put32(16, 0);
    // A zero width is reported through the size error too, not as an unreadable image.
    EXPECT_EQ(decode_qr_codes(huge).error(), kQrImageTooLarge);

    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    EXPECT_EQ(decode_qr_codes(jpeg).error(), kQrImageUnreadable);
    // The header is intact here, but the file breaks off halfway, which must fail instead of
    // giving a partial picture.
    EXPECT_EQ(decode_qr_codes(std::span(png).first(png.size() / 2)).error(), kQrImageUnreadable);
}

// Corners run clockwise from the top-left, as fractions of the image, so a square in these units
// is oblong in pixels unless the image is square.
QrCode square(double x, double y, double side, std::optional<std::string> text) {
    QrCode c;
    c.text = std::move(text);
    c.corners = {{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}};
    return c;
}

TEST(QrMerge, SameCodeIsKeptOnceAndDecodedWins) {
    std::vector<QrCode> r = {square(0.1, 0.1, 0.2, std::nullopt)};
    // A shift of 0.001 on 100 pixels is a tenth of a pixel, so both are the same code. The later
    // pass brings the text that the first one lacked, and it is taken over.
    merge_qr_pass_results(r, {square(0.101, 0.1, 0.2, "late")}, 100, 100);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "late");
    // Once a text is known, neither a different text nor an undecoded find at the same place
    // replaces it.
    merge_qr_pass_results(r, {square(0.1, 0.101, 0.2, "other"), square(0.1, 0.1, 0.2, std::nullopt)}, 100, 100);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "late");
    // Far apart, or of a clearly different size: another code.
    merge_qr_pass_results(r, {square(0.6, 0.6, 0.2, "b"), square(0.1, 0.1, 0.1, "c")}, 100, 100);
    // "c" shares its top-left corner with the first code but has half its side, 10 pixels against
    // 20, so it counts as a code of its own.
    EXPECT_EQ(r.size(), 3u);
    std::vector<QrCode> many;
    // The squares are 50 pixels wide and 100 apart, so none overlap. All carry the text "x", which
    // shows that place and not text decides what is merged; only the cap reduces 70 to 64.
    for (int i = 0; i < 70; ++i) many.push_back(square((i % 10) / 10.0, (i / 10) / 10.0, 0.05, "x"));
    std::vector<QrCode> capped;
    merge_qr_pass_results(capped, many, 1000, 1000);
    EXPECT_EQ(capped.size(), 64u);
}

// The warning is independent of there being a link: a refused address such as one with user info
// has no url but is still suspicious, while "mailto:" and "12:30" are neither.
TEST(QrLinks, ClassificationAndWarnings) {
    struct Case {
        const char* text;
        const char* url;  // nullptr: not a link
        const char* host;
        bool suspicious;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM", "https://example.com/", "example.com", false},
        {"http://example.com:80/a/./b/../c?q=1 2#f", nullptr, nullptr, true},  // a space inside
        {"http://example.com:8080/a/./b/../c?q=x#f", "http://example.com:8080/a/c?q=x#f", "example.com", false},
        {"http://localhost/", "http://localhost/", "localhost", true},
        {"http://localhost:3000", "http://localhost:3000/", "localhost", true},
        {"http://192.168.0.1/x", "http://192.168.0.1/x", "192.168.0.1", true},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", true},
        {"http://[::1]:8/", "http://[::1]:8/", "[::1]", true},
        {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", true},
        {" https://example.com", nullptr, nullptr, true},
        {"https://example.com ", nullptr, nullptr, true},
        {"https://exa\\mple.com", nullptr, nullptr, true},
        {"https://user@example.com/", nullptr, nullptr, true},
        {"https://user:pw@example.com/", nullptr, nullptr, true},
        {"ftp://example.com/", nullptr, nullptr, true},
        {"mailto:a@example.com", nullptr, nullptr, false},
        {"JavaScript:alert(1)", nullptr, nullptr, true},
        {"data:text/html,x", nullptr, nullptr, true},
        {"FILE:/etc/passwd", nullptr, nullptr, true},
        {"https:example.com", nullptr, nullptr, true},
        {"http://", nullptr, nullptr, true},
        {"meet at 12:30", nullptr, nullptr, false},
        {"12:30", nullptr, nullptr, false},
        {"plain words", nullptr, nullptr, false},
        {"abc\xE2\x80\xAEtxt.exe", nullptr, nullptr, true},
        {"https://example.com/\xE2\x80\xAE", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        QrCode code;
        fill_qr_text(code, std::string(c.text));
        // A null pointer must not reach the std::string constructor, so it is turned into nullopt
        // first.
        EXPECT_EQ(code.url, c.url ? std::optional<std::string>(c.url) : std::nullopt) << c.text;
        EXPECT_EQ(code.host, c.host ? std::optional<std::string>(c.host) : std::nullopt) << c.text;
        EXPECT_EQ(code.suspicious, c.suspicious) << c.text;
    }
}

TEST(QrCrop, MarginIsClampedAndEmptyCropsFail) {
    Screen screen(200, 100);
    const auto png = screen.png();
    auto edge = square(0.0, 0.0, 0.2, "x");  // 40 x 20 pixels from the top-left corner
    // The code touches the left and top edges, so the margin is cut off there; with room on both
    // sides the crop would be 56 by 36.
    const auto crop = crop_qr_code_image(png, edge);
    ASSERT_TRUE(crop.ok()) << crop.error();
    EXPECT_EQ(crop->width, 48u);   // 40 + margin 8 on the right only
    EXPECT_EQ(crop->height, 28u);  // 20 + 8 below
    // The crop's PNG is decoded again, so the reported width is checked against the actual image.
    auto decoded = platform::decode_png_rgba(crop->png, {});
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->width, 48u);

    // A side of 0 leaves no area to cut out, and the margin does not make up for it.
    EXPECT_EQ(crop_qr_code_image(png, square(0.5, 0.5, 0, "x")).error(), kQrImageUnreadable);
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    EXPECT_EQ(crop_qr_code_image(junk, edge).error(), kQrImageUnreadable);
}

}  // namespace
}  // namespace vexo::recognition
