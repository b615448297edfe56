// The feedback windows' pure rules: query encoding, the toast's placement and card heights, the
// display name of chords, the support text's cleaning, os-release reading and display lines, and
// the autostart entry's Exec escaping and desktop lists.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "vexo/src/commands/support_info.h"
#include "vexo/src/shell/toast.h"
#include "vexo/src/shortcuts/shortcut_bindings.h"
#include "vexo/src/shortcuts/start_at_login.h"

namespace {

using vexo::toast::DeviceMonitor;
using vexo::toast::PhysicalPoint;

TEST(Toast, EncodesQueryValuesByteByByte) {
    // The check mark U+2713 is three bytes in UTF-8, E2 9C 93, and each gets its own escape. A
    // space becomes %20 and not a plus sign.
    EXPECT_EQ(vexo::toast::encode_query_value("Copied & Saved \u2713"), "Copied%20%26%20Saved%20%E2%9C%93");
    // Hyphen, dot and underscore pass through, while the tilde is escaped too.
    EXPECT_EQ(vexo::toast::encode_query_value("a-b.c_d~/+"), "a-b.c_d%7E%2F%2B");
    EXPECT_EQ(vexo::toast::encode_query_value(""), "");
}

TEST(Toast, PlacesTheToastAtTheTopCentre) {
    // The toast's width and its gap of 20 grow with the scale. At scale 1.25 it is 360 × 1.25 =
    // 450 wide, so x is -1280 + (1280 - 450) / 2 = -865 and y is 20 × 1.25 = 25. On the 300 wide
    // monitor centring would give 100 - 30 = 70, left of the screen, so x stays at 100.
    struct Case {
        DeviceMonitor monitor;
        PhysicalPoint expected;
    } cases[] = {
        {{"a", 0, 0, 1920, 1080, 1}, {780, 20}},
        {{"b", 1920, 0, 3840, 2160, 2}, {1920 + 1560, 40}},
        {{"c", 100, 50, 300, 600, 1}, {100, 70}},      // narrower than the toast: left edge
        {{"d", 0, 0, 720, 400, 2}, {0, 40}},            // exactly as wide as the scaled toast
        {{"e", -1280, 0, 1280, 1024, 1.25}, {-1280 + 415, 25}},
    };
    // 360 is the width before scaling; the monitor's name tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(vexo::toast::toast_origin(c.monitor, 360), c.expected) << c.monitor.name;
}

TEST(Toast, CardHeightsFollowThePhaseAndTheItem) {
    // One card is changed step by step: ready gives 124, failed with an asset gives 224, and the
    // same failure without an asset gives 144.
    vexo::events::CompletionPreview card{"id", "ready", "x", "image", "t", "d", false, false};
    EXPECT_EQ(vexo::toast::completion_height(card), 124);
    card.phase = "failed";
    EXPECT_EQ(vexo::toast::completion_height(card), 224);
    card.asset_id.reset();
    EXPECT_EQ(vexo::toast::completion_height(card), 144);
}

TEST(Toast, ConfirmAddressCarriesIdsAndLocalize) {
    vexo::ConfirmWindowRequest request{"batchDelete", "T", "", "Delete", {"a", "b"}, true};
    // The ids are joined with a comma, which is then escaped as %2C. An empty message keeps its
    // key, but empty ids and a false localize are left out altogether, as the second address
    // shows.
    EXPECT_EQ(vexo::toast::confirm_url(request),
              "index.html?window=confirm&kind=batchDelete&title=T&message=&confirmLabel=Delete&ids=a%2Cb&localize=1");
    request.ids.clear();
    request.localize = false;
    EXPECT_EQ(vexo::toast::confirm_url(request), "index.html?window=confirm&kind=batchDelete&title=T&message=&confirmLabel=Delete");
}

TEST(Shortcuts, DisplayNames) {
    // Key and Digit prefixes are dropped, Numpad becomes "Num " and super is shown as Win; F5 is
    // shown as it is.
    struct Case {
        const char* text;
        const char* display;
    } cases[] = {{"shift+control+Numpad5", "Shift+Ctrl+Num 5"}, {"super+Digit1", "Win+1"}, {"PrintScreen", "Print Screen"},
                 {"control+alt+ArrowUp", "Ctrl+Alt+↑"}, {"shift+NumpadAdd", "Shift+Num +"}, {"alt+F5", "Alt+F5"},
                 {"control+Backslash", "Ctrl+\\"}, {"shift+control+alt+super+KeyZ", "Shift+Ctrl+Alt+Win+Z"}};
    for (const Case& c : cases) {
        auto chord = vexo::fw::parse_shortcut(c.text);
        ASSERT_TRUE(chord.ok()) << c.text;
        EXPECT_EQ(vexo::shortcuts::shortcut_display_name(chord.value()), c.display);
    }
}

TEST(SupportInfo, CleansAndCutsTexts) {
    // Tab, escape, newline and the two-byte control character U+0085 are dropped without a space
    // in their place; the ordinary space before 12 stays.
    EXPECT_EQ(vexo::support_info::sanitize_support_text("De\tb\x1b" "ian\xc2\x85 12\n"), "Debian 12");
    std::string long_text(300, 'x');
    EXPECT_EQ(vexo::support_info::sanitize_support_text(long_text), std::string(256, 'x'));
    // The limit counts characters and not bytes: 255 letters and one é make 256 characters in 257
    // bytes, so the first é is kept whole and the second is cut.
    EXPECT_EQ(vexo::support_info::sanitize_support_text(std::string(255, 'x') + "\u00e9\u00e9"),
              std::string(255, 'x') + "\u00e9");
}

TEST(SupportInfo, ListsDisplaysWithTheirScale) {
    // A scale of 0 or NAN cannot be turned into a percentage and is listed as unknown, but the
    // display still counts among the four.
    std::vector<vexo::support_info::DisplayFacts> displays{{2560, 1440, 1.5}, {1920, 1080, 1}, {800, 600, 0}, {640, 480, NAN}};
    std::string text = vexo::support_info::collect_support_info("1.6.44", "en", displays);
    EXPECT_NE(text.find("Session: X11\n\nDisplays: 4\n  1: 2560 × 1440 px, scale 150%\n  2: 1920 × 1080 px, scale 100%\n"
                        "  3: 800 × 600 px, scale unknown\n  4: 640 × 480 px, scale unknown\n"),
              std::string::npos)
        << text;
    // No list at all means the displays could not be read. That is told apart from an empty list,
    // which is reported below as a count of 0 after a blank line.
    text = vexo::support_info::collect_support_info("1.6.44", "en", std::nullopt);
    EXPECT_TRUE(text.ends_with("Session: X11\nDisplays: unavailable\n")) << text;
    text = vexo::support_info::collect_support_info("1.6.44", "en", std::vector<vexo::support_info::DisplayFacts>{});
    EXPECT_TRUE(text.ends_with("Session: X11\n\nDisplays: 0\n")) << text;
}

TEST(StartAtLogin, EscapesTheExecutablePath) {
    using vexo::start_at_login::autostart_exec_line;
    // Two layers of escaping meet here. A quote, dollar sign or backtick gets a backslash for the
    // quoted argument, and that backslash is doubled for the file's string value, so each has two
    // before it. One backslash in the path becomes four by the same steps, and a percent sign is
    // doubled.
    EXPECT_EQ(autostart_exec_line("/opt/a\"b$c%d\\e`f").value(), "\"/opt/a\\\\\"b\\\\$c%%d\\\\\\\\e\\\\`f\" --autostart");
    EXPECT_EQ(autostart_exec_line("/opt/a\tb").value(), "\"/opt/a\\tb\" --autostart");
    // The path has to be absolute and free of the control characters listed here, though a tab is
    // accepted above. The length 4 keeps the zero byte inside the string, which would otherwise
    // end at "/a".
    for (std::string bad : {std::string(""), std::string("relative/vexo"), std::string("/a\nb"), std::string("/a\rb"),
                            std::string("/a\0b", 4), std::string("/a\x1b" "b"), std::string("/a\x7f" "b")})
        EXPECT_EQ(autostart_exec_line(bad).error(), vexo::start_at_login::kInvalidPath);
    // The byte FF cannot occur in UTF-8, and this refusal has an error of its own.
    EXPECT_EQ(autostart_exec_line("/a\xff").error(), vexo::start_at_login::kPathNotUtf8);
}

TEST(StartAtLogin, MatchesDesktopLists) {
    using vexo::start_at_login::desktop_list_contains;
    // The first list is split at colons and the second at semicolons; one common entry is enough.
    // Empty entries match nothing, and names are compared whole and with their case.
    EXPECT_TRUE(desktop_list_contains("ubuntu:GNOME", "GNOME;"));
    EXPECT_TRUE(desktop_list_contains("KDE", ";;KDE;"));
    EXPECT_FALSE(desktop_list_contains("", "GNOME;"));
    EXPECT_FALSE(desktop_list_contains("GNOME", "gnome;"));
    EXPECT_FALSE(desktop_list_contains("GNOME-Classic", "GNOME;"));
}

}  // namespace
