// A location record start-up cannot use, mended the two ways its window offers: the record set
// aside (the default library then), or pointed at a library folder the user picks; the window's
// texts in every interface language; the toolkit's own texts in the chosen language.
#include <gtest/gtest.h>
#include <glib.h>
#include <libintl.h>

#include <set>

#include "vexo/src/library/library_location.h"
#include "vexo/src/settings/ui_language.h"
#include "vexo/src/shell/location_recovery.h"
#include "vexo/tests/unit/library/harness.h"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Each fixture has folders of its own, so cases do not see each other's records. The config folder
// is not made here: a test creates it before it writes a record.
struct Fixture {
    // Declared before paths, whose initializer reads dir.path; members are initialized in the
    // order of their declaration.
    TempDir dir;
    AppPaths paths{dir.path / "config" / "io.quorin.vexo", dir.path / "data"};
    fs::path record() const { return paths.config_folder / "library-location.json"; }
    // Finds the kept records by the prefix of their names, in whatever order the folder lists
    // them. The config folder has to exist, or the iterator throws.
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(paths.config_folder))
            if (entry.path().filename().string().starts_with("library-location.json.broken-")) found.push_back(entry.path());
        return found;
    }
};

// A library of its own at `root`, made as a first start makes the default one.
void make_library(const fs::path& root) {
    // A config folder apart from the fixture's, so making a library does not touch the record
    // under test.
    TempDir config;
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(core::load_library_handle(config.path, root).ok());
}

TEST(LocationRecovery, ARecordSetAsideStartsFromTheDefaultLibraryAndIsKept) {
    // break_record puts one kind of unusable record in place, and load_error is the beginning of
    // the message loading must then give, since some messages go on with details.
    struct Case {
        const char* what;
        std::function<void(const Fixture&)> break_record;
        const char* load_error;
    };
    const Case cases[] = {
        {"extra key", [](const Fixture& f) { write_file(f.record(), R"({"schemaVersion":2,"root":"/x","libraryId":"5b8c2c62-2f40-4f5c-9c61-3f1f3b8a0d11","extra":1})"); },
         "library location configuration is invalid: "},
        {"a number", [](const Fixture& f) { write_file(f.record(), "7"); }, "library location configuration is invalid: "},
        {"relative root", [](const Fixture& f) { write_file(f.record(), R"({"schemaVersion":2,"root":"rel/vexo","libraryId":"5b8c2c62-2f40-4f5c-9c61-3f1f3b8a0d11","generation":"1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"})"); },
         "the selected folder is not a Vexo library"},
        {"a folder", [](const Fixture& f) { fs::create_directories(f.record() / "inside"); }, "the selected folder is not a Vexo library"},
        {"a link", [](const Fixture& f) { fs::create_symlink(f.paths.config_folder / "elsewhere.json", f.record()); },
         "the selected folder is not a Vexo library"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so the count of exactly one record set aside holds.
        Fixture f;
        fs::create_directories(f.paths.config_folder);
        EXPECT_FALSE(location_recovery::has_location_record(f.paths)) << c.what;
        c.break_record(f);
        // The status is taken without following links. A folder or a link has no text of its own
        // to compare, so the contents are remembered for regular files only.
        const bool regular = fs::is_regular_file(fs::symlink_status(f.record()));
        const std::string before = regular ? test::read_file(f.record()) : "";
        auto broken = load_app_state(f.paths);
        ASSERT_FALSE(broken.ok()) << c.what;
        EXPECT_TRUE(broken.error().starts_with(c.load_error)) << c.what << ": " << broken.error();
        // The folder and the link to a missing file count as records too. A check that followed
        // the link would report nothing there, though start-up fails on it.
        EXPECT_TRUE(location_recovery::has_location_record(f.paths)) << c.what;

        ASSERT_TRUE(location_recovery::set_record_aside(f.paths).ok()) << c.what;
        auto aside = f.set_aside();
        ASSERT_EQ(aside.size(), 1u) << c.what;
        if (regular) EXPECT_EQ(test::read_file(aside[0]), before) << c.what << ": the old record is kept as it was";
        // With the record out of the way the same load succeeds, and falls back to the folder
        // "vexo" under the data base.
        auto loaded = load_app_state(f.paths);
        ASSERT_TRUE(loaded.ok()) << c.what << ": " << loaded.error();
        EXPECT_EQ(loaded.value().library.root, f.paths.data_base / "vexo") << c.what;
        EXPECT_EQ(loaded.value().library.availability, records::LibraryAvailability::Ready) << c.what;
    }
    // A second record set aside in the same second does not replace the first.
    Fixture f;
    fs::create_directories(f.paths.config_folder);
    // The two records differ in their text, so the contents kept show whether both survived.
    for (const char* text : {"1", "2"}) {
        write_file(f.record(), text);
        ASSERT_TRUE(location_recovery::set_record_aside(f.paths).ok());
    }
    // A set, because the folder may list the two files in either order.
    std::set<std::string> kept;
    for (const auto& p : f.set_aside()) kept.insert(test::read_file(p));
    EXPECT_EQ(kept, (std::set<std::string>{"1", "2"}));
}

TEST(LocationRecovery, ALocatedLibraryFolderBecomesTheRecordedLibrary) {
    Fixture f;
    fs::create_directories(f.paths.config_folder);
    const fs::path drive = f.dir.path / "drive";
    const fs::path named = drive / "Vexo Library", plain = drive / "plain-name", legacy = drive / "legacy";
    make_library(named);
    make_library(plain);
    make_library(legacy);
    // Overwrites the marker with one of schema 1, which has a library id but no generation, so
    // adopting this folder has to supply one.
    write_file(legacy / ".vexo-library.json", R"({"schemaVersion":1,"libraryId":"5b8c2c62-2f40-4f5c-9c61-3f1f3b8a0d11"})");
    fs::create_directories(drive / "empty");

    struct Case {
        fs::path chosen;
        std::optional<fs::path> root;  // none: refused, record untouched
    };
    // The drive also holds "plain-name" and "legacy", so the second row shows that the folder
    // named "Vexo Library" is the one chosen. The last row picks a file inside a library, which is
    // refused although its parent would do.
    const Case cases[] = {
        {named, named},           // the library folder itself
        {drive, named},           // the folder holding "Vexo Library"
        {plain, plain},           // a library folder under another name
        {legacy, legacy},         // an older library: its marker gets a generation
        {drive / "empty", std::nullopt},
        {drive / "missing", std::nullopt},
        {named / "library.json", std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case starts from an unusable record: a refusal must leave these very bytes, and an
        // acceptance must replace them.
        write_file(f.record(), "{broken");
        auto adopted = location_recovery::adopt_library_folder(f.paths, c.chosen);
        if (!c.root) {
            EXPECT_FALSE(adopted.ok()) << c.chosen;
            EXPECT_EQ(test::read_file(f.record()), "{broken") << c.chosen;
            continue;
        }
        ASSERT_TRUE(adopted.ok()) << c.chosen << ": " << adopted.error();
        // Loading again reads the record just written, as the next start would.
        auto loaded = load_app_state(f.paths);
        ASSERT_TRUE(loaded.ok()) << c.chosen << ": " << loaded.error();
        EXPECT_EQ(loaded.value().library.root, *c.root) << c.chosen;
        EXPECT_EQ(loaded.value().library.availability, records::LibraryAvailability::Ready) << c.chosen;
        auto marker = core::read_library_marker(*c.root);
        ASSERT_TRUE(marker.ok());
        // A nil generation would mean that the marker has none, which is how the legacy library
        // began.
        EXPECT_FALSE(marker.value().generation.is_nil()) << c.chosen;
        // The library as loaded and the marker in its folder have to carry the same generation;
        // adopting must therefore leave the two in agreement.
        EXPECT_EQ(loaded.value().library.generation, marker.value().generation) << c.chosen;
    }
    // A record that is a link is replaced, not written through.
    const fs::path target = f.dir.path / "target.json";
    write_file(target, "keep");
    // The old record has to go first, as create_symlink fails on a path that exists.
    fs::remove(f.record());
    fs::create_symlink(target, f.record());
    ASSERT_TRUE(location_recovery::adopt_library_folder(f.paths, named).ok());
    EXPECT_EQ(test::read_file(target), "keep");
    // symlink_status looks at the path itself, so this fails if the link is still there, even when
    // it points at a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.record())));
    EXPECT_TRUE(load_app_state(f.paths).ok());
}

TEST(LocationRecovery, TheWindowSpeaksEveryInterfaceLanguage) {
    const auto& english = location_recovery::texts_for("en");
    // The addresses are compared: an unsupported code gets the very English entry, not a copy of
    // it.
    EXPECT_EQ(&location_recovery::texts_for("pt"), &english);
    // Sets drop equal texts, so a size equal to the number of languages at the end proves that no
    // two share an explanation or an in-use text.
    std::set<std::string_view> explanations, in_use;
    for (auto code : ui_language::kLanguages) {
        const auto& t = location_recovery::texts_for(code);
        EXPECT_EQ(t.code, code);
        explanations.insert(t.explanation);
        in_use.insert(t.in_use);
        for (auto label : {t.locate, t.use_default, t.quit, t.try_again}) {
            // In a GTK label the underscore marks the letter that works as the keyboard mnemonic.
            EXPECT_NE(label.find('_'), std::string_view::npos) << code << ": " << label << " has a mnemonic";
            if (code != "en") EXPECT_NE(label, english.locate) << code;
        }
        if (code != "en") {
            EXPECT_NE(t.use_default, english.use_default) << code;
            EXPECT_NE(t.choose_folder, english.choose_folder) << code;
            EXPECT_NE(t.not_library, english.not_library) << code;
        }
    }
    EXPECT_EQ(explanations.size(), ui_language::kLanguages.size());
    EXPECT_EQ(in_use.size(), ui_language::kLanguages.size());
    EXPECT_TRUE(english.in_use.starts_with("Vexo is already using this library in another session"));
}

// The toolkit's dialogs take their button texts from its own catalogue; they follow the
// interface language, whatever the system's, and the system's list stays what it was.
TEST(ToolkitLanguage, TheToolkitsOwnTextsFollowTheInterfaceLanguage) {
    // Without this, gettext converts texts to the character set of the locale, and the comparisons
    // with UTF-8 literals below could fail under a plain C locale.
    bind_textdomain_codeset("gtk30", "UTF-8");  // as the toolkit does when it starts
    // Both values are taken before the first switch, so the checks in the loop notice if speaking
    // another language changes what is taken for the system's own.
    const auto system = ui_language::system_language_list();
    const std::string system_locale = preferences::system_locale();
    struct Case {
        const char* code;
        const char* cancel;
        const char* open;
    };
    // German comes first and again after English, so a switch has to work repeatedly and in both
    // directions. The two Chinese rows share their Cancel text; the Open text tells them apart.
    const Case cases[] = {
        {"de", "_Abbrechen", "Ö_ffnen"}, {"ja", "キャンセル(_C)", "開く(_O)"}, {"fr", "A_nnuler", "_Ouvrir"},
        {"zh-Hans", "取消(_C)", "打开(_O)"}, {"zh-Hant", "取消(_C)", "開啟(_O)"}, {"ru", "_Отмена", "_Открыть"},
        {"ko", "취소(_C)", "열기(_O)"}, {"en", "_Cancel", "_Open"}, {"de", "_Abbrechen", "Ö_ffnen"},
    };
    for (const auto& c : cases) {
        ui_language::speak_in_toolkit(c.code);
        EXPECT_STREQ(g_dgettext("gtk30", "_Cancel"), c.cancel) << c.code;
        EXPECT_STREQ(g_dgettext("gtk30", "_Open"), c.open) << c.code;
        EXPECT_EQ(ui_language::system_language_list(), system) << c.code;
        EXPECT_EQ(preferences::system_locale(), system_locale) << c.code;
    }
}

}  // namespace
}  // namespace vexo
