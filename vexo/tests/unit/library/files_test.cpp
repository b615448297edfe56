/*
 * Exercises the library's file operations on real temporary folders: naming, adding, copying,
 * restoring, listing and renaming assets, plus the atomic writing of a JSON file. The fixture
 * opens an empty library in one folder and keeps source files in another, and the tests call the
 * core functions directly on that OpenLibrary. Results are checked in the returned value, in the
 * bytes on disk and, for several changes, by opening the library again and comparing its items
 * with memory. Refusals are mostly compared by their exact message, so rewording an error breaks
 * these tests.
 */
#include <sys/stat.h>

#include <regex>

#include "vexo/src/util/atomic_write.h"

#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using core::AssetKind;
using core::CaptureAsset;
using core::LibraryError;
// Only the eight-byte PNG signature. Tests append a letter to get files that look alike at the
// start but differ in content.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

class LibraryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder "lib" does not exist yet, so the library is created here; the tests pass
        // false when they open it again.
        auto opened = core::open_library_root(dir.path / "lib", true);
        ASSERT_TRUE(opened.ok());
        lib = std::move(opened).value();
        write_file(src.path / "a.png", kPng + "a");
    }
    std::size_t asset_count() {
        return std::distance(fs::directory_iterator(lib.assets), fs::directory_iterator());
    }
    TempDir dir, src;
    core::OpenLibrary lib;
};

TEST(LibraryNames, ExtensionsAndFileNames) {
    struct Case {
        std::string in, out;
    };
    // An empty expected value stands for a refusal. A dot at either end is dropped and letters are
    // lowered, so .PNG gives png. An inner dot, a space, a non-ASCII letter or nothing left after
    // the dots is refused.
    const Case cases[] = {{".PNG", "png"}, {"mp4.", "mp4"}, {"", ""}, {".", ""}, {"..", ""}, {"tar.gz", ""},
                          {"p ng", ""}, {"\xc3\xa9", ""}, {"M4V2", "m4v2"}};
    for (const auto& c : cases) {
        auto n = core::normalize_file_extension(c.in);
        EXPECT_EQ(n.ok() ? n.value() : "", c.out) << c.in;
        if (!n.ok()) EXPECT_EQ(n.error().message(), "invalid filename");
    }
    auto id = *records::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    std::string name = core::asset_file_name(id, "png", 1.7e12);
    // The name is eight digits, six digits, the id and the extension. Only this shape is checked,
    // not the digits themselves.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6}-0f8fad5b-d9cb-469f-a165-70867728950e\.png)"))) << name;
    // A time far outside any calendar must still give a usable name, so it falls back to
    // 19700101-000000.
    EXPECT_EQ(core::asset_file_name(id, "png", 1e300), "19700101-000000-0f8fad5b-d9cb-469f-a165-70867728950e.png");

    CaptureAsset video;
    video.kind = AssetKind::Video;
    // For a video the extension comes from its own file name, lowered: MOV gives mov, while webm
    // is refused.
    const std::pair<std::string, std::string> videos[] = {{"clip.MOV", "mov"}, {"clip.mp4", "mp4"}, {"clip.webm", ""}};
    for (const auto& [file, ext] : videos) {
        video.filename = file;
        auto e = core::check_asset_file_extension(video);
        EXPECT_EQ(e.ok() ? e.value() : "", ext) << file;
    }
}

TEST_F(LibraryFiles, AddingCopiesThroughAVerifiedTemporaryFile) {
    auto added = core::add_asset_from_file(lib, src.path / "a.png", AssetKind::Image, ".PNG", std::nullopt, 2, 1,
                                           std::nullopt, std::string("t"));
    ASSERT_TRUE(added.ok()) << added.error().message();
    EXPECT_EQ(read_file(lib.assets / added.value().filename), kPng + "a");
    struct stat st{};
    ASSERT_EQ(::stat((lib.assets / added.value().filename).c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Opening the library afresh shows that the index was already on disk when the add returned.
    EXPECT_EQ(core::open_library_root(lib.root(), false).value().items, lib.items);

    // The same record handed over again is harmless, and puts a deleted file back.
    std::string index = read_file(lib.index);
    ASSERT_TRUE(core::copy_asset_into_library(lib, src.path / "a.png", added.value()).ok());
    fs::remove(lib.assets / added.value().filename);
    ASSERT_TRUE(core::copy_asset_into_library(lib, src.path / "a.png", added.value()).ok());
    EXPECT_EQ(read_file(lib.assets / added.value().filename), kPng + "a");
    // Neither the repeated copy nor the one that put the file back may rewrite the index.
    EXPECT_EQ(read_file(lib.index), index);
    write_file(src.path / "b.png", kPng + "b");
    // The record is the same but the bytes differ, so the existing file must not be overwritten.
    EXPECT_EQ(core::copy_asset_into_library(lib, src.path / "b.png", added.value()).error().message(),
              "the asset file is still present");

    CaptureAsset clash = added.value();
    clash.id = records::random_uuid();
    // The id is new and the name differs only in case, which still counts as a duplicate file
    // name.
    std::transform(clash.filename.begin(), clash.filename.end(), clash.filename.begin(), ::toupper);
    EXPECT_EQ(core::copy_asset_into_library(lib, src.path / "a.png", clash).error().message(),
              "library index contains duplicate asset ids or filenames");

    // A file already at the destination: adopted when equal, refused otherwise.
    CaptureAsset adopted = clash;
    adopted.filename = "lying-there.png";
    write_file(lib.assets / "lying-there.png", kPng + "a");
    ASSERT_TRUE(core::copy_asset_into_library(lib, src.path / "a.png", adopted).ok());
    // Both id and name must change again, since the previous ones now belong to the adopted item
    // and would be refused as duplicates before the differing file mattered.
    adopted.id = records::random_uuid(), adopted.filename = "other.png";
    write_file(lib.assets / "other.png", "different");
    EXPECT_EQ(core::copy_asset_into_library(lib, src.path / "a.png", adopted).error().message(),
              "the asset file is still present");

    // The link points to a perfectly good file, yet a symbolic link is refused as a source.
    fs::create_symlink(src.path / "a.png", src.path / "link.png");
    EXPECT_EQ(core::add_asset_from_file(lib, src.path / "link.png", AssetKind::Image, "png", std::nullopt, 1, 1,
                                        std::nullopt, std::nullopt).error().message(),
              "io error: library path is not a regular file");
    // Looks at Assets after all the successes and refusals above; none of them may leave a
    // temporary file.
    for (const auto& e : fs::directory_iterator(lib.assets))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(LibraryFiles, ReplacementsMustFitTheItem) {
    CaptureAsset video;
    video.kind = AssetKind::Video;
    video.filename = "clip.MOV";
    struct Case {
        std::string name, bytes;
        bool accepted;
    };
    // Each string is a four-byte box size of 8 and a four-byte type. The length is given because
    // the bytes start with zeros, and "ftyp" is a separate literal because its f would otherwise
    // be read as part of the hex escape. The last case is refused for a .MOV item, whose
    // replacement must be a mov file too.
    const Case cases[] = {
        {"clip.mov", std::string("\0\0\0\x08moov", 8), true},
        {"clip.mov", std::string("\0\0\0\x08junk", 8), false},
        {"clip.mp4", std::string("\0\0\0\x08" "ftyp", 8), false},
    };
    for (const auto& c : cases) {
        write_file(src.path / c.name, c.bytes);
        EXPECT_EQ(core::inspect_replacement_file(src.path / c.name, video).ok(), c.accepted) << c.name;
    }
    video.filename = "clip.mp4";
    write_file(src.path / "v.mp4", std::string("\0\0\0\x08moov", 8));
    // The same lone moov box that is enough for a mov item is not enough for an mp4 item; the mp4
    // file further down has an ftyp box in front and passes.
    EXPECT_FALSE(core::inspect_replacement_file(src.path / "v.mp4", video).ok());

    // A replacement that changes after inspection is refused at install.
    auto item = core::add_asset_from_file(lib, src.path / "a.png", AssetKind::Image, "png", std::nullopt, 1, 1,
                                          std::nullopt, std::nullopt).value();
    fs::remove(lib.assets / item.filename);
    write_file(src.path / "shot.png", png_bytes(1, 1));
    auto replacement = core::inspect_replacement_file(src.path / "shot.png", item);
    ASSERT_TRUE(replacement.ok());
    // The item and the inspected picture are 1 by 1. The file becomes 2 by 1 while the inspection
    // result stays the old one, so the install has to notice the difference itself.
    write_file(src.path / "shot.png", png_bytes(2, 1));
    EXPECT_EQ(core::restore_asset_file(lib, item.id, src.path / "shot.png", replacement.value()).error().message(),
              "the selected replacement does not match the asset type");
    EXPECT_FALSE(fs::exists(lib.assets / item.filename));

    // Restoring a video leaves library.json byte for byte as it was.
    write_file(src.path / "v2.mp4", std::string("\0\0\0\x0c" "ftypisom" "\0\0\0\x08" "moov", 20));
    // The source just written is a 12-byte ftyp box followed by an 8-byte moov box, which makes
    // the stated length of 20.
    auto clip = core::add_asset_from_file(lib, src.path / "v2.mp4", AssetKind::Video, "mp4", 1.0, 2, 2, std::nullopt,
                                          std::nullopt).value();
    fs::remove(lib.assets / clip.filename);
    std::string index = read_file(lib.index);
    auto r = core::inspect_replacement_file(src.path / "v2.mp4", clip);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(core::restore_asset_file(lib, clip.id, src.path / "v2.mp4", r.value()).ok());
    EXPECT_EQ(read_file(lib.index), index);
}

TEST_F(LibraryFiles, RecognisedTextFields) {
    auto item = core::add_asset_from_file(lib, src.path / "a.png", AssetKind::Image, "png", std::nullopt, 1, 1,
                                          std::nullopt, std::nullopt).value();
    // Indexing: cut at 32,768 bytes, back to a character boundary.
    std::string text = std::string(32767, 'a') + "\xe2\x82\xac" + std::string(7000, 'b');
    // The euro sign takes bytes 32767 to 32769, counted from zero. A cut at 32768 would keep only
    // its first byte, so the text ends before it, at 32767.
    EXPECT_TRUE(core::index_screenshot_ocr_text(lib, item.id, std::nullopt, text).value());
    EXPECT_EQ(lib.find(item.id)->indexed_ocr_text->size(), 32767u);
    EXPECT_FALSE(core::index_screenshot_ocr_text(lib, item.id, std::nullopt, "again").value()) << "already indexed";

    auto history = core::update_asset_ocr_text(lib, item.id, std::string("first"), std::nullopt).value();
    // The revision returned by the last update must be handed back with the next one. It is
    // current here, so the empty result comes from the blank text alone.
    EXPECT_FALSE(core::update_asset_from_ocr(lib, item.id, history.ocr_revision, false, " \t ").value())
        << "blank recognition changes nothing";
    EXPECT_EQ(core::update_asset_from_ocr(lib, item.id, records::random_uuid(), false, "x").error().message(),
              "the OCR text changed since it was opened");
    auto corrected = core::update_asset_ocr_text(lib, item.id, std::string("fixed"), std::string("first")).value();
    // The revision is right, but the text now has an original beside it and so counts as a
    // correction. Replacing it needs the flag that the next call sets.
    EXPECT_EQ(core::update_asset_from_ocr(lib, item.id, corrected.ocr_revision, false, "new").error().message(),
              "replacing a correction requires confirmation");
    auto replaced = core::update_asset_from_ocr(lib, item.id, corrected.ocr_revision, true, "new").value();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->ocr_text, std::optional<std::string>("new"));
    // The new text comes from recognition and is no correction, so the earlier original must not
    // stay with it.
    EXPECT_FALSE(replaced->ocr_original_text);
    EXPECT_EQ(core::open_library_root(lib.root(), false).value().items, lib.items);
}

TEST_F(LibraryFiles, ListingOrderAndLinkedFiles) {
    // Adds the item to memory by hand, because the listing test needs to choose the creation time.
    // The index is written once, after all items are in place.
    auto add = [&](double created, std::string name) {
        CaptureAsset a;
        a.id = records::random_uuid();
        a.created_at = created;
        a.filename = name;
        write_file(lib.assets / name, "x");
        lib.items.push_back(a);
        return a.id;
    };
    auto older = add(1, "a.png"), first_tie = add(5, "b.png"), second_tie = add(5, "c.png"), negative = add(-0.0, "d.png");
    auto newest = add(1e13, "e.png");
    ASSERT_TRUE(core::write_library_index(lib, lib.items).ok());
    std::vector<records::Uuid> order;
    for (const auto& a : core::assets_in_view(lib, false)) order.push_back(a.id);
    // Newest first, with equal times in stored order: b.png and c.png both have 5 and keep their
    // order. Negative zero sorts as zero, below 1, and comes last.
    EXPECT_EQ(order, (std::vector<records::Uuid>{newest, first_tie, second_tie, older, negative}));

    fs::remove(lib.assets / "c.png");
    // The link leads to a readable asset inside the same folder, but it must not be followed: the
    // state is unreadable, there is no size, and opening fails.
    fs::create_symlink(lib.assets / "b.png", lib.assets / "c.png");
    EXPECT_EQ(core::asset_file_state(lib, second_tie).value(), core::AssetFileState::unreadable);
    EXPECT_FALSE(core::asset_file_size(lib, *lib.find(second_tie)));
    EXPECT_EQ(core::asset_file_size(lib, *lib.find(first_tie)), std::optional<std::uint64_t>(1));
    EXPECT_EQ(core::open_asset_file(lib, *lib.find(second_tie)).error().message(),
              "io error: asset is not a readable regular file");
}

TEST(LibraryTags, SameTagIgnoresOnlyAsciiCaseAndSurroundingSpace) {
    EXPECT_TRUE(core::same_tag(" Work\xe3\x80\x80", "work"));  // ideographic space trimmed
    EXPECT_TRUE(core::same_tag("WORK", "work"));
    EXPECT_FALSE(core::same_tag("\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"));  // É and é stay different
    // lower_case does change É to é, unlike the comparison in same_tag, so the two are not
    // interchangeable.
    EXPECT_EQ(core::lower_case("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
}

TEST(LibraryRename, TheLinkOrCopyNeverRemovesTheOldName) {
    TempDir dir;
    write_file(dir.path / "old.png", "x");
    ASSERT_TRUE(core::rename_asset_file(dir.path / "old.png", dir.path / "new.png").ok());
    // Both names exist afterwards; removing the old one is a separate step for the caller.
    EXPECT_TRUE(fs::exists(dir.path / "old.png"));
    EXPECT_EQ(read_file(dir.path / "new.png"), "x");
    EXPECT_EQ(core::rename_asset_file(dir.path / "old.png", dir.path / "new.png").error().message(),
              "a file with that name already exists");
}

TEST(CredentialJournalWrite, ChecksCreatesTheFolderAndEndsWithANewline) {
    TempDir dir;
    // Neither of the two parent folders exists yet, so the write has to create both.
    fs::path target = dir.path / "config" / "io.quorin.vexo" / "ocr-provider-credential-journal.json";
    records::CredentialJournal journal{1, records::CredentialDelete{"profile", "credential"}};
    ASSERT_TRUE(core::write_json_file_atomically(target, journal, nullptr).ok());
    std::string bytes = read_file(target);
    EXPECT_EQ(bytes, records::serialize_credential_journal_file(journal));
    EXPECT_EQ(bytes.back(), '\n');
    auto refuse = [](const records::CredentialJournal&) -> Result<void, records::OcrProviderError> {
        return err(records::OcrProviderError::InvalidRequest);
    };
    // The check's own error comes back unchanged, whereas a target that cannot be a file, such as
    // the root folder, gives SettingsNotSaved.
    EXPECT_EQ(core::write_json_file_atomically(target, journal, refuse).error(), records::OcrProviderError::InvalidRequest);
    EXPECT_EQ(core::write_json_file_atomically("/", journal, nullptr).error(), records::OcrProviderError::SettingsNotSaved);
    std::size_t entries = std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator());
    // Only the journal itself may be in the folder, so neither the successful write nor the
    // refused one left a temporary file.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vexo::test
