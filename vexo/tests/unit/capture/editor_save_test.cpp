// The screenshot editor's rules: its window address, the caller checks, the save action and the
// Save As authorisation, the crop of the clean source, and the file written by Save As.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "vexo/src/capture/editor_save.h"
#include "vexo/src/capture/editor_window.h"
#include "vexo/src/library/export_journal.h"
#include "vexo/src/platform/image_check.h"

namespace vexo {
namespace {

namespace fs = std::filesystem;

// The text is a well-formed id, so the optional can be read without a check. The tests repeat it
// as literals, in the lower-case hyphenated form that labels must use.
const records::Uuid kId = *records::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

TEST(EditorWindow, UrlCarriesQrBeforeReadOnly) {
    // Whole addresses are compared, so a flag that is off must be left out, not written as "qr=0",
    // and the order of the flags is fixed.
    const std::string base = "index.html?window=editor&id=0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(capture::editor_window_url(kId, false, false), base);
    EXPECT_EQ(capture::editor_window_url(kId, true, false), base + "&qr=1");
    EXPECT_EQ(capture::editor_window_url(kId, false, true), base + "&readonly=1");
    EXPECT_EQ(capture::editor_window_url(kId, true, true), base + "&qr=1&readonly=1");
    // The options are checked for one editor only. The smallest size, 520 × 420, is below the
    // opening size of 880 × 620, which leaves room to shrink the window.
    const auto options = capture::editor_window_options("editor-x", kId, false, false);
    EXPECT_EQ(options.title, "vexo");
    EXPECT_EQ(options.width, 880);
    EXPECT_EQ(options.height, 620);
    EXPECT_EQ(options.min_width, 520);
    EXPECT_EQ(options.min_height, 420);
}

TEST(EditorWindow, CallerChecksAcceptOnlyTheCanonicalLabel) {
    // Two refusals are told apart: the label holds no readable id after "editor-", or it holds one
    // but is not written the way this program writes it.
    const std::string none(capture::kNotAnEditor), other(capture::kNotMatchingEditor);
    struct Case {
        std::string label, want;  // want empty: accepted
    };
    // The upper-case, unhyphenated, braced and urn forms all name the same id but differ from its
    // canonical text, so they get the second refusal. A trailing space makes the id unreadable and
    // gets the first.
    const Case cases[] = {
        {"editor-0f8fad5b-d9cb-469f-a165-70867728950e", ""},
        {"editor-0F8FAD5B-D9CB-469F-A165-70867728950E", other},
        {"editor-0f8fad5bd9cb469fa16570867728950e", other},
        {"editor-{0f8fad5b-d9cb-469f-a165-70867728950e}", other},
        {"editor-urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", other},
        {"editor-", none},
        {"editor-not-a-uuid", none},
        {"editor-0f8fad5b-d9cb-469f-a165-70867728950e ", none},
        {"viewer-0f8fad5b-d9cb-469f-a165-70867728950e", none},
        {"library", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto got = capture::require_editor_window(c.label);
        if (c.want.empty()) {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), kId);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), c.want);
        }
    }
    EXPECT_TRUE(capture::require_matching_editor("editor-" + kId.to_string(), kId).ok());
    // A correct label of some other editor gets the same refusal as a label in the wrong form.
    EXPECT_EQ(capture::require_matching_editor("editor-" + records::random_uuid().to_string(), kId).error(), other);
}

TEST(EditorSave, ActionMustMatchThePresenceOfASaveToken) {
    struct Case {
        std::optional<std::string_view> action;
        bool token;
        // False is a plain save and true is Save As; an empty value means that the pair is
        // refused.
        std::optional<bool> want;
    };
    // Only two pairs pass: "save" without a token and "save-as" with one. The match is exact, so
    // "Save" and "save " are refused, and a missing action is refused with or without a token.
    const Case cases[] = {
        {"save", false, false}, {"save-as", true, true}, {"save", true, std::nullopt}, {"save-as", false, std::nullopt},
        {"Save", false, std::nullopt}, {std::nullopt, false, std::nullopt}, {std::nullopt, true, std::nullopt},
        {"save ", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action.value_or("<none>")) + (c.token ? " with token" : ""));
        auto got = capture::parse_editor_action(c.action, c.token);
        if (c.want) {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), *c.want);
        } else {
            EXPECT_EQ(got.error(), "The editor save action is invalid.");
        }
    }
}

TEST(EditorSave, DestinationNeedsTheLatestTokenOfTheSameEditor) {
    const records::Uuid token = records::random_uuid(), older = records::random_uuid();
    // The map holds one destination per editor label, so a newer choice replaces the older one and
    // the older token stops matching.
    std::map<std::string, EditorSaveDestination> map{{"editor-a", {"/tmp/a.png", token}}};
    const std::string refused = "The selected save destination is no longer authorized.";
    // Asking without a token is not an error: the result is ok but holds no path, even though this
    // editor has a destination stored.
    EXPECT_FALSE(capture::check_save_destination(map, "editor-a", std::nullopt).value().has_value());
    EXPECT_EQ(capture::check_save_destination(map, "editor-a", token).value(), fs::path("/tmp/a.png"));
    EXPECT_EQ(capture::check_save_destination(map, "editor-a", older).error(), refused);
    // The token is a current one but belongs to editor-a; the label and the token must both match.
    EXPECT_EQ(capture::check_save_destination(map, "editor-b", token).error(), refused);
}

// Red holds the column and green the row, so a pixel tells where it came from. This works for
// sides up to 256, beyond which the bytes repeat.
std::string png_of(std::uint32_t w, std::uint32_t h) {
    platform::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows follow one another at four bytes a pixel: in a picture 40 wide, the pixel at
            // 5,6 starts at byte (6 × 40 + 5) × 4 = 980.
            auto* p = &image.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
        }
    auto png = platform::encode_png_rgba(std::move(image)).value();
    return std::string(png.begin(), png.end());
}

// Only a view: the string must live as long as the span is used. A temporary string passed in the
// same call lasts until that call has ended.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(EditorSave, CropOfTheCleanSource) {
    const std::string source = png_of(40, 30);
    struct Case {
        capture::EditorCropPixels crop;
        std::string want;  // empty: accepted
    };
    const std::string invalid = "The crop area is invalid.";
    // The source is 40 × 30. A crop at 31 with width 10 ends at 41, and one at 21 with height 10
    // ends at 31, each one pixel outside. In 32 bits 4294967295 + 2 wraps to 1, which would look
    // as if it fitted, so the sum must not be trusted to that width.
    const Case cases[] = {
        {{0, 0, 40, 30}, ""},  {{5, 6, 10, 12}, ""},  {{0, 0, 0, 10}, invalid},  {{0, 0, 10, 0}, invalid},
        {{31, 0, 10, 10}, invalid}, {{0, 21, 10, 10}, invalid}, {{4294967295u, 0, 2, 2}, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.crop.x) + "," + std::to_string(c.crop.y) + " " + std::to_string(c.crop.width) +
                     "x" + std::to_string(c.crop.height));
        auto got = capture::crop_editable_source(bytes(source), 40, 30, c.crop);
        if (!c.want.empty()) {
            EXPECT_EQ(got.error(), c.want);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error();
        // The result is decoded again, so the test looks at the pixels and not at the encoded
        // bytes. The crop at 5,6 must give red 5 and green 6 first.
        auto image = platform::decode_png_rgba(bytes(got.value()), {}).value();
        ASSERT_EQ(image.width, c.crop.width);
        ASSERT_EQ(image.height, c.crop.height);
        // The top-left pixel is the source's pixel at the crop's corner.
        EXPECT_EQ(image.pixels[0], c.crop.x);
        EXPECT_EQ(image.pixels[1], c.crop.y);
    }
    // The crop fits in all three calls, so the source itself is what is refused. Expecting 41
    // columns from a picture of 40 reports a change; expecting 20 reports invalid dimensions, as
    // the picture is larger than allowed.
    EXPECT_EQ(capture::crop_editable_source(bytes(source), 41, 30, {0, 0, 4, 4}).error(),
              "The editable screenshot source dimensions changed unexpectedly.");
    EXPECT_EQ(capture::crop_editable_source(bytes(source), 20, 30, {0, 0, 4, 4}).error(),
              "The capture dimensions are invalid.");
    EXPECT_EQ(capture::crop_editable_source(bytes(std::string("not a png")), 40, 30, {0, 0, 4, 4}).error(),
              "The capture image is invalid.");
}

// Gives each test a folder for the written files and a separate one for the journal, both with
// random names, so that runs side by side do not see each other's files.
class EditedFile : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string run = records::random_uuid().to_string();
        dir = fs::temp_directory_path() / ("vexo-edited-" + run);
        // Only the path is chosen here. The folder is not created, so a test that wants journal
        // entries in place first has to make it.
        config = fs::temp_directory_path() / ("vexo-edited-config-" + run);
        fs::create_directories(dir);
        // The journal of the writes goes to the configuration folder: this test's own.
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        // Entries can be removed only from a folder its owner may write and search. The calls
        // report through ec and do not throw, so one failure does not stop the rest of the
        // clean-up.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
        fs::remove_all(config, ec);
    }
    fs::path journal() const { return config / "io.quorin.vexo" / "export-journal"; }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        std::error_code ec;
        // If the journal folder is missing, the error goes to ec and the loop has no turns, so "no
        // journal" and "an empty journal" both give an empty list.
        for (const auto& e : fs::directory_iterator(journal(), ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path config;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directories are listed in no set order; sorting makes the comparison with a fixed list
        // possible.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir;
};

TEST_F(EditedFile, ReplacesTheDestinationOwnerOnlyAndLeavesNoTemporary) {
    const fs::path target = dir / "out.png";
    // The stream is a temporary, closed at the end of this statement, so the old text is on disk
    // before the mode is changed and the file replaced.
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    const std::string png = png_of(3, 2);
    ASSERT_TRUE(capture::write_edited_image_file(bytes(png), target).ok());
    EXPECT_EQ(read(target), png);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. The old file was 0644, so 0600 shows that the new file
    // does not take over its mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
    // The journal entry goes as well once the write is done; one left behind would have a later
    // start look for a temporary that is gone.
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

// A pid no process has: a child that has ended and been reaped.
long ended_pid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, which
    // could otherwise print test output twice. Until waitpid collects it, the ended child still
    // holds its pid.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(EditedFile, TheStartRemovesOnlyTheTemporariesThatEndedRunsNamed) {
    // The parent of this test process serves as the run that goes on: it is alive and it is not
    // the process doing the clean-up.
    const std::string ended = std::to_string(ended_pid()), live = std::to_string(::getppid());
    fs::create_directories(journal());
    // An entry is a file whose name begins with a pid and whose text is the path of the temporary
    // that run was writing.
    const auto entry = [&](const std::string& name, const std::string& text) {
        std::ofstream(journal() / name) << text;
    };
    std::ofstream(dir / ".vexo-export-AbC123.tmp") << "killed";
    std::ofstream(dir / ".vexo-export-Live99.tmp") << "running";
    std::ofstream(dir / "photo.png") << "the user's";
    // The link's name fits the pattern of a temporary but leads to the user's photo. Both the link
    // and the photo must remain.
    fs::create_symlink(dir / "photo.png", dir / ".vexo-export-Link00.tmp");
    struct Case {
        std::string entry, names;
        // Speaks of the journal entry, not of the file it names: an entry can be settled while its
        // file is left alone.
        bool settled;  // the entry goes
    } cases[] = {
        {ended + "-aaaaaa", (dir / ".vexo-export-AbC123.tmp").string(), true},  // a kill before the rename
        {ended + "-bbbbbb", (dir / "photo.png").string(), true},               // not a name of ours
        {ended + "-cccccc", (dir / ".vexo-export-Ab").string(), true},         // a kill while the entry was written
        {ended + "-dddddd", (dir / ".vexo-export-Link00.tmp").string(), true}, // a link is never followed
        {ended + "-eeeeee", (dir / ".vexo-export-Gone00.tmp").string(), true}, // renamed before the kill
        {live + "-ffffff", (dir / ".vexo-export-Live99.tmp").string(), false}, // its run goes on
        {"notes", (dir / ".vexo-export-Live99.tmp").string(), false},         // not an entry's name
    };
    for (const Case& c : cases) entry(c.entry, c.names);
    // Five entries are settled but one file is removed, .vexo-export-AbC123.tmp, so the count is
    // of files removed and not of entries.
    EXPECT_EQ(export_journal::settle_export_journal(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{".vexo-export-Link00.tmp", ".vexo-export-Live99.tmp", "photo.png"}));
    EXPECT_EQ(read(dir / "photo.png"), "the user's");
    // The entry must be gone exactly when settled is true. The live run's entry stays, and so does
    // "notes", which has no pid in its name.
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(journal() / c.entry), c.settled) << c.entry;
}

TEST_F(EditedFile, RefusedDestinationsLeaveNothingBehind) {
    const std::string png = png_of(3, 2);
    // The inner folder makes "folder" non-empty, so the check below would notice if the write had
    // cleared or replaced it.
    fs::create_directories(dir / "folder" / "inner");
    // Each refusal says why, in the system's words.
    const std::pair<fs::path, std::string> refused[] = {
        {dir / "folder", "Is a directory"},
        {dir / "absent" / "out.png", "No such file or directory"},
        {"out.png", "Choose a file in a folder."},
    };
    for (const auto& [target, reason] : refused) {
        auto written = capture::write_edited_image_file(bytes(png), target);
        ASSERT_FALSE(written.ok()) << target;
        EXPECT_EQ(written.error(), reason) << target;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inner"));
    // Nothing else may appear: no temporary beside the refused target, and no "absent" folder
    // created to make the path work.
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
    if (::geteuid() != 0) {  // root writes into any folder
        fs::create_directories(dir / "locked");
        // Read and search without write: the path can be reached, but no file can be created in
        // it, so the write fails before any temporary exists.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        auto written = capture::write_edited_image_file(bytes(png), dir / "locked" / "out.png");
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), "Permission denied");
        // Gives the owner full rights again, so that TearDown, which resets only the top folder,
        // can also empty this one.
        fs::permissions(dir / "locked", fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(dir / "locked"));
    }
}

}  // namespace
}  // namespace vexo
