/*
 * Runs the library commands against a real library in a temporary folder and checks the answer,
 * the events sent to the pages, library.json and the files on disk. Each test gets a fresh folder
 * and LibraryApp; it adds items, sends a command with a JSON body, and then reads the result back.
 * Reading the events also clears them, so a test empties the list after its setup and each later
 * check covers just the calls since the last read. File dialogs are answered from a queue that
 * must be filled before the command that opens one.
 */
#include <sys/stat.h>

#include "vexo/src/capture/gif_conversion_job.h"
#include "vexo/src/library/media_import.h"

#include "vexo/tests/unit/library/harness.h"

namespace vexo::test {
namespace {

using core::AssetKind;
using core::CaptureAsset;
using core::Uuid;

// Only the eight signature bytes, not a decodable picture. That is enough for commands that move,
// tag or rename a file; tests that need real content build it themselves.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

std::string id_arg(const CaptureAsset& a) { return "{\"id\":" + quoted(a.id) + "}"; }
// A comma is written unless the text still ends in the opening bracket. The extra text follows the
// closed array, so it must bring its own leading comma.
std::string ids_arg(std::initializer_list<const CaptureAsset*> items, std::string extra = "") {
    std::string out = "{\"ids\":[";
    for (const CaptureAsset* a : items) out += (out.back() == '[' ? "" : ",") + quoted(a->id);
    return out + "]" + extra + "}";
}
// The id must be present, since the result is dereferenced without a check. The reference points
// into the given vector, so a caller passing app.items() directly has to copy or read the item
// within the same expression.
const CaptureAsset& find(const std::vector<CaptureAsset>& items, const Uuid& id) {
    return *std::find_if(items.begin(), items.end(), [&](const CaptureAsset& a) { return a.id == id; });
}

class LibraryCommands : public ::testing::Test {
protected:
    // Declared before app because members are built in order: the folder must exist when the
    // library opens, and it is removed only after the app is gone.
    TempDir dir;
    LibraryApp app{dir.path};
};

TEST_F(LibraryCommands, TrashAndRestoreOneItem) {
    auto image = app.add(kPng);
    auto video = app.add("\0\0\0\x18" "ftypisom", AssetKind::Video, "mp4");
    // Drops the events of the two additions so the next check sees only the trash command's.
    app.events();

    app.ok("move_to_trash", id_arg(image));
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed", "notice"}));
    auto first = find(app.items(), image.id);
    ASSERT_TRUE(first.trashed_at);
    EXPECT_NE(first.ocr_revision, image.ocr_revision) << "trashing an image renews its text revision";

    app.ok("move_to_trash", id_arg(video), "toast");
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"})) << "no notice for the toast window";
    // A video keeps its text revision when trashed, unlike the image above.
    EXPECT_EQ(find(app.items(), video.id).ocr_revision, video.ocr_revision);

    // Ids in arguments may be in upper case and in braces; they still find the stored item.
    std::string upper = image.id.to_string();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    app.ok("restore_asset", "{\"id\":\"{" + upper + "}\"}");
    EXPECT_FALSE(find(app.items(), image.id).trashed_at);
    app.ok("restore_asset", id_arg(image));  // not in the trash: still written and announced
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed", "notice", "library-changed", "notice"}));

    // Three different refusals: a well-formed id that no item has, text that is not an id, and a
    // value that is not a string. The last fails while arguments are decoded. None of them sends
    // an event.
    EXPECT_EQ(app.refused("move_to_trash", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"), "asset not found");
    EXPECT_EQ(app.refused("move_to_trash", R"({"id":"nope"})"), "invalid character: found `n` at 0");
    EXPECT_EQ(app.refused("move_to_trash", R"({"id":5})"),
              "invalid args `id` for command `move_to_trash`: invalid type: integer `5`, expected a string");
    EXPECT_TRUE(app.events().empty());
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, BatchesWriteOnceAndOnlyWhenSomethingChanges) {
    auto a = app.add(kPng), b = app.add(kPng);
    app.events();
    // The repeated id is accepted and the item is simply trashed once.
    app.ok("batch_move_to_trash", ids_arg({&a, &b, &a}));
    auto items = app.items();
    ASSERT_TRUE(find(items, a.id).trashed_at && find(items, b.id).trashed_at);
    EXPECT_EQ(*find(items, a.id).trashed_at, *find(items, b.id).trashed_at) << "one time for the whole batch";

    std::string bytes = read_file(app.root() / "library.json");
    app.ok("batch_restore", R"({"ids":[]})");
    app.ok("batch_set_favorite", R"({"ids":[],"favorite":true})");
    app.ok("batch_restore", ids_arg({&a, &b}));
    app.ok("batch_restore", ids_arg({&a, &b}));  // nothing left to change
    // The events of all five batch calls, the trashing one included, since none were read in
    // between. The number would be different if empty or unchanged batches were treated as
    // failures.
    EXPECT_EQ(app.events().size(), 5u);

    // Taken after the last successful write, as the baseline for the refused batches below.
    bytes = read_file(app.root() / "library.json");
    std::string unknown = ",\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
    // A batch is all or nothing: the valid first id must not be trashed when the second is unknown
    // or malformed, so the file's bytes stay the same.
    EXPECT_EQ(app.refused("batch_move_to_trash", "{\"ids\":[" + quoted(a.id) + unknown + "]}"), "asset not found");
    EXPECT_EQ(app.refused("batch_set_favorite", "{\"ids\":[" + quoted(a.id) + ",\"x\"],\"favorite\":true}"),
              "invalid character: found `x` at 0");
    EXPECT_EQ(read_file(app.root() / "library.json"), bytes);
    EXPECT_TRUE(app.events().empty());

    app.ok("batch_set_favorite", ids_arg({&b}, ",\"favorite\":true"));
    EXPECT_TRUE(find(app.items(), b.id).is_favorite);
    EXPECT_FALSE(find(app.items(), a.id).is_favorite);
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, OneItemsTagEdits) {
    auto a = app.add(kPng);
    // The edit is inserted as raw JSON, which lets the last check send a kind that does not exist.
    auto edit = [&](std::string edit) { return "{\"id\":" + quoted(a.id) + ",\"edit\":" + edit + "}"; };
    struct Case {
        std::string edit, answer;
        bool ok;
    };
    // The rows run in order on one item, so each starts from the tags the row before left. Adding
    // trims the text and ignores case when looking for a duplicate; a duplicate or blank tag
    // succeeds without a change. Removing needs the exact spelling, so "home" leaves "Home" in
    // place.
    const Case cases[] = {
        {R"({"kind":"add","tag":"  Work "})", R"(["Work"])", true},
        {R"({"kind":"add","tag":"work"})", R"(["Work"])", true},
        {R"({"kind":"add","tag":"   "})", R"(["Work"])", true},
        {R"({"kind":"add","tag":"Home"})", R"(["Work","Home"])", true},
        {R"({"kind":"remove","tag":"home"})", R"(["Work","Home"])", true},
        {R"({"kind":"rename","from":"Work","to":"WORK"})", R"(["WORK","Home"])", true},
        {R"({"kind":"rename","from":"WORK","to":" home "})", "This tag already exists.", false},
        {R"({"kind":"rename","from":"Gone","to":"x"})", "This tag has changed.", false},
        {R"({"kind":"rename","from":"Gone","to":"  "})", "Enter a tag name.", false},
        {R"({"kind":"remove","tag":"Home"})", R"(["WORK"])", true},
    };
    // A rename may change only the case of its own tag, but not collide with another one, again
    // ignoring case. The blank new name is reported before the missing old one, as the row from
    // "Gone" to blanks shows.
    for (const auto& c : cases) {
        auto answer = app.call("edit_asset_tag", edit(c.edit));
        EXPECT_EQ(answer->ok(), c.ok) << c.edit;
        EXPECT_EQ(answer->body, c.answer) << c.edit;
    }
    auto bad = app.call("edit_asset_tag", edit(R"({"kind":"paint","tag":"x"})"));
    EXPECT_FALSE(bad->ok());
    // Only the start is compared, because rfind with position 0 matches nowhere else; the
    // decoder's own wording after it is left open.
    EXPECT_EQ(bad->body.rfind("invalid args `edit` for command `edit_asset_tag`: ", 0), 0u) << bad->body;
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, TagEditsOverASelection) {
    auto a = app.add(kPng), b = app.add(kPng), trashed = app.add(kPng);
    app.ok("edit_asset_tag", "{\"id\":" + quoted(a.id) + R"(,"edit":{"kind":"add","tag":"Work"}})");
    // "Trip" exists only on an item in the trash, which lets the test tell the tags of the two
    // views apart.
    app.ok("edit_asset_tag", "{\"id\":" + quoted(trashed.id) + R"(,"edit":{"kind":"add","tag":"Trip"}})");
    app.ok("move_to_trash", id_arg(trashed));
    app.events();
    // The ids go in as raw JSON so that empty, repeated and malformed lists can be sent.
    auto tags = [&](std::string ids, std::string tag, std::string action, bool trash = false) {
        return app.call("edit_asset_tags", "{\"ids\":" + ids + ",\"tag\":\"" + tag + "\",\"action\":\"" + action +
                                               "\",\"showingTrash\":" + (trash ? "true" : "false") + "}");
    };
    // Out of order and with b twice, so the answer shows that neither the order nor the repeats of
    // the request are kept.
    std::string both = "[" + quoted(b.id) + "," + quoted(a.id) + "," + quoted(b.id) + "]";
    auto added = tags(both, "WORK", "addExisting");
    ASSERT_TRUE(added->ok()) << added->body;
    EXPECT_EQ(added->body, "[{\"id\":" + quoted(a.id) + ",\"tags\":[\"Work\"]},{\"id\":" + quoted(b.id) +
                               ",\"tags\":[\"Work\"]}]") << "index order, one entry per item, the stored spelling";
    // Outside the trash view "Trip" does not count as existing, and in the next line the trashed
    // item itself is not found there either.
    EXPECT_EQ(tags(both, "Trip", "addExisting")->body, "This tag no longer exists.");
    EXPECT_EQ(tags("[" + quoted(a.id) + "," + quoted(trashed.id) + "]", "x", "add")->body, "asset not found");
    EXPECT_EQ(tags(both, "  ", "add")->body, "tag name is empty");
    // An empty selection answers with an empty list even with a blank tag, so it is settled before
    // the tag is checked.
    EXPECT_EQ(tags("[]", "", "add")->body, "[]");
    EXPECT_EQ(tags("[\"x\"]", "a", "add")->body, "invalid character: found `x` at 0");
    // Only the first of the six calls succeeded with a change; the refused ones and the empty
    // selection announced nothing.
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));

    std::string bytes = read_file(app.root() / "library.json");
    // Trimmed and compared without case, " work" is the tag both items already have. The file is
    // not rewritten, yet the change event is still sent.
    EXPECT_TRUE(tags(both, " work", "add")->ok());
    EXPECT_EQ(read_file(app.root() / "library.json"), bytes) << "nothing changed, nothing written";
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));
    // Over a selection the removal ignores case, while the single-item command needs the exact
    // spelling.
    EXPECT_EQ(tags(both, "wORK", "remove")->body,
              "[{\"id\":" + quoted(a.id) + ",\"tags\":[]},{\"id\":" + quoted(b.id) + ",\"tags\":[]}]");
    // With the trash view selected, both the item and its tag are found.
    EXPECT_TRUE(tags("[" + quoted(trashed.id) + "]", "Trip", "addExisting", true)->ok());
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, QueriesAndListing) {
    auto shot = app.add(kPng, AssetKind::Image, "PNG", std::string("Holiday beach"));
    auto clip = app.add("\0\0\0\x18" "ftypisom", AssetKind::Video, "mp4");
    auto history = app.add(kPng);
    {
        // The items are changed in place and written under the library's lock. The block ends
        // before the first command is sent, so the lock is not held while commands run.
        std::lock_guard lock(app.library().mutex);
        auto& items = app.library().handle.library->items;
        for (auto& i : items) {
            if (i.id == history.id) i.ocr_text = "recognised words", i.ocr_original_text = "secret original";
            if (i.id == clip.id) i.duration = 2.5;
            if (i.id == shot.id) i.created_at = 5e12;
        }
        // Writing the edited items keeps library.json in step with memory.
        ASSERT_TRUE(core::write_library_index(*app.library().handle.library, items).ok());
    }
    auto list = [&](std::string query, bool trash = false) {
        return app.ok("list_assets", "{\"query\":\"" + query + "\",\"showingTrash\":" + (trash ? "true" : "false") + "}");
    };
    auto ids_in = [&](const std::string& json) {
        std::vector<std::string> out;
        // Finds each "id":" marker, six characters long, and takes the 36 characters of the id
        // after it. This works on the text alone, so it keeps the order of the answer.
        for (std::size_t p = 0; (p = json.find("\"id\":\"", p)) != std::string::npos; p += 6) out.push_back(json.substr(p + 6, 36));
        return out;
    };
    // A query of blanks filters nothing, yet the item with recognised text is missing from the
    // result.
    EXPECT_EQ(ids_in(list("  ")), (std::vector<std::string>{shot.id.to_string(), clip.id.to_string()}));
    // Matches the file type whatever its case, and the next query matches the kind of item.
    EXPECT_EQ(ids_in(list("PNG")), (std::vector<std::string>{shot.id.to_string()}));
    EXPECT_EQ(ids_in(list("video")), (std::vector<std::string>{clip.id.to_string()}));
    EXPECT_EQ(ids_in(list("beach image")), (std::vector<std::string>{shot.id.to_string()})) << "spans two values";
    // The original recognised text is not searched.
    EXPECT_TRUE(ids_in(list("secret")).empty());
    EXPECT_TRUE(ids_in(list("recognised")).empty()) << "OCR history is not listed in the library view";
    // Once trashed, the same item is listed in the trash view and can be found by its recognised
    // text.
    app.ok("move_to_trash", id_arg(history));
    EXPECT_EQ(ids_in(list("recognised", true)), (std::vector<std::string>{history.id.to_string()}));
    // The size is that of the file on disk, here the eight signature bytes. With the file removed
    // the item is still listed, with a null size.
    EXPECT_NE(list("beach").find("\"fileSize\":8"), std::string::npos);
    fs::remove(app.assets() / shot.filename);
    EXPECT_NE(list("beach").find("\"fileSize\":null"), std::string::npos);

    std::string asset = app.ok("get_asset", id_arg(clip));
    EXPECT_NE(asset.find("\"gifEligible\":true"), std::string::npos) << asset;
    // The two commands word the same unknown id differently, so their texts are not
    // interchangeable.
    EXPECT_EQ(app.refused("get_asset", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"), "The capture could not be found.");
    EXPECT_EQ(app.refused("get_asset_availability", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"), "asset not found");
    EXPECT_EQ(app.ok("get_asset_availability", id_arg(shot)), R"({"status":"missing"})");
    // A folder under the file's name exists but is no readable file, so the status is unreadable
    // and not missing.
    fs::create_directory(app.assets() / shot.filename);
    EXPECT_EQ(app.ok("get_asset_availability", id_arg(shot)), R"({"status":"unreadable"})");
    EXPECT_EQ(app.ok("get_asset_availability", id_arg(clip)), R"({"status":"ready"})");
}

TEST_F(LibraryCommands, PermanentDeletionRemovesEveryFileOfTheItem) {
    auto a = app.add(kPng), b = app.add(kPng), c = app.add(kPng);
    std::string id = a.id.to_string();
    // Side files are named after the item's id, not after its file name, and all three have to go
    // with it.
    write_file(app.root() / "Thumbnails" / (id + ".jpg"), "t");
    write_file(app.root() / "Annotations" / (id + ".json"), "{}");
    write_file(app.root() / "Annotations" / (id + ".source.png"), "s");
    app.events();
    // The item was never in the trash; permanent deletion does not require that.
    app.ok("permanently_delete", id_arg(a));
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed", "notice"}));
    EXPECT_TRUE(fs::is_empty(app.root() / "Thumbnails"));
    EXPECT_TRUE(fs::is_empty(app.root() / "Annotations"));
    EXPECT_FALSE(fs::exists(app.assets() / a.filename));

    std::string unknown = "\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
    EXPECT_EQ(app.refused("batch_permanently_delete", "{\"ids\":[" + quoted(b.id) + "," + unknown + "]}"), "asset not found");
    // The batch with an unknown id removed nothing, so b and c are both left.
    EXPECT_EQ(app.items().size(), 2u);
    app.ok("empty_trash", "{}");  // nothing in the trash: still announced
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed", "notice"}));

    // A file that cannot be deleted: the item leaves the index and the count is reported.
    app.ok("move_to_trash", id_arg(b));
    // A folder with something in it cannot be removed as a file. Unlike withdrawn permissions,
    // this also holds when the tests run as root.
    fs::create_directory(app.root() / "Thumbnails" / (b.id.to_string() + ".jpg"));
    write_file(app.root() / "Thumbnails" / (b.id.to_string() + ".jpg") / "x", "x");
    app.events();
    // The command reports an error although the index has already changed, so the change event is
    // sent but the notice is not.
    EXPECT_EQ(app.refused("empty_trash", "{}"), "library index was updated, but 1 file(s) could not be removed");
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));
    EXPECT_EQ(app.items().size(), 1u);
    // The repeated id is removed once and does not count as unknown the second time.
    app.ok("batch_permanently_delete", ids_arg({&c, &c}));
    EXPECT_TRUE(app.items().empty());
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, RemovingAMissingItem) {
    auto a = app.add(kPng);
    // Refused as long as the file is there, so this command cannot be used to drop an intact item.
    EXPECT_EQ(app.refused("remove_missing_asset", id_arg(a)), "the asset file is still present");
    fs::remove(app.assets() / a.filename);
    app.ok("remove_missing_asset", id_arg(a));
    EXPECT_TRUE(app.items().empty());
}

TEST_F(LibraryCommands, Rename) {
    auto a = app.add(kPng), other = app.add(kPng);
    // Kept because an empty title brings the generated name back, as the last row expects.
    std::string default_name = a.filename;
    struct Case {
        std::string title, answer, file, stored_title;
    };
    const std::string bad = "Use a valid file name.";
    // Names are trimmed and the item's own extension is not doubled, whatever its case, though the
    // title keeps it as typed; a foreign one becomes part of the name, as in photo.jpg.png.
    // Reserved device names are refused in any case, with an ending and with a superscript digit,
    // but COM0 is not among them. A trailing period, a space before the extension and a bare
    // extension are refused too. With .png, 251 characters make 255 bytes and pass, while 252 make
    // 256 and fail.
    const Case cases[] = {
        {"  Holiday ", "null", "Holiday.png", "Holiday"},
        {"Holiday.PNG", "null", "Holiday.png", "Holiday.PNG"},
        {"photo.jpg", "null", "photo.jpg.png", "photo.jpg"},
        {"holiday", "null", "holiday.png", "holiday"},  // a change of letter case only
        {"con", bad, "", ""},
        {"Com1.notes", bad, "", ""},
        {"LPT\xc2\xb3", bad, "", ""},
        {"end.", bad, "", ""},
        {"space .png", bad, "", ""},
        {"a/b", bad, "", ""},
        {"a:b", bad, "", ""},
        {".png", bad, "", ""},
        {"COM0", "null", "COM0.png", "COM0"},
        {std::string(251, 'x'), "null", std::string(251, 'x') + ".png", std::string(251, 'x')},
        {std::string(252, 'x'), bad, "", ""},
        {"", "null", default_name, ""},
    };
    for (const auto& c : cases) {
        auto answer = app.call("rename_asset", "{\"id\":" + quoted(a.id) + ",\"title\":\"" + c.title + "\"}");
        EXPECT_EQ(answer->body, c.answer) << c.title;
        // An empty file name marks a refused row, where only the message is checked.
        if (c.file.empty()) continue;
        auto item = find(app.items(), a.id);
        EXPECT_EQ(item.filename, c.file) << c.title;
        EXPECT_EQ(item.title.value_or(""), c.stored_title) << c.title;
        EXPECT_EQ(read_file(app.assets() / c.file), kPng) << c.title;
        // One file for each of the two items; a third would mean that the rename left the old one
        // behind.
        std::size_t files = std::distance(fs::directory_iterator(app.assets()), fs::directory_iterator());
        EXPECT_EQ(files, 2u) << "the old name is gone after " << c.title;
    }
    // The same name again: only library.json is written, and the file need not be there.
    fs::rename(app.assets() / default_name, dir.path / "aside");
    app.ok("rename_asset", "{\"id\":" + quoted(a.id) + ",\"title\":\"\"}");
    fs::rename(dir.path / "aside", app.assets() / default_name);
    app.ok("rename_asset", "{\"id\":" + quoted(other.id) + ",\"title\":\"Taken\"}");
    // The clash is found without regard to case, so the rule does not depend on the file system.
    EXPECT_EQ(app.refused("rename_asset", "{\"id\":" + quoted(a.id) + ",\"title\":\"TAKEN\"}"), "A file with that name already exists.");
    // This file belongs to no item, so the clash can only be found by looking in the folder, not
    // in the index.
    write_file(app.assets() / "Stray.png", "x");
    EXPECT_EQ(app.refused("rename_asset", "{\"id\":" + quoted(a.id) + ",\"title\":\"stray\"}"), "A file with that name already exists.");
    {
        // An entry in the flags under the item's id is what marks a running conversion. The lock
        // is released at the end of the block, before the rename is sent.
        std::lock_guard lock(gif_job::gif_state(app.app()).mutex);
        gif_job::gif_state(app.app()).flags[a.id] = gif::new_cancel_flag();
    }
    EXPECT_EQ(app.refused("rename_asset", "{\"id\":" + quoted(a.id) + ",\"title\":\"x\"}"),
              "Wait for GIF conversion to finish before renaming.");
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, RestoringAMissingFileFromAPickedCopy) {
    TempDir picks;
    // A full picture of 4 by 3, because the replacement is compared with what the item recorded
    // and the signature alone would not do.
    std::string image = png_bytes(4, 3);
    auto a = app.add(image);
    EXPECT_EQ(app.refused("restore_missing_asset", id_arg(a)), "The capture file is not missing.");
    fs::remove(app.assets() / a.filename);

    // No value stands for a cancelled dialog. The command then succeeds with false, which differs
    // from a refusal.
    fw::queue_dialog_answer(app.app(), fw::DialogAnswer{std::nullopt});
    EXPECT_EQ(app.ok("restore_missing_asset", id_arg(a)), "false");

    struct Case {
        std::string name, bytes, answer;
    };
    // The good file comes last, since restoring it ends the missing state the others need. A
    // readable picture of another size gets its own message. Cutting 13 bytes takes the 12-byte
    // end chunk and one byte more. A name that is only ".png" and a .gif name around PNG bytes are
    // both refused, while the extension's case does not matter.
    const Case cases[] = {
        {"other.png", png_bytes(5, 3), "The selected file does not match this library item."},
        {"short.png", std::string("\x89PNG", 4), "the selected replacement does not match the asset type"},
        {"cut.png", image.substr(0, image.size() - 13), "the selected replacement does not match the asset type"},
        {".png", image, "the selected replacement does not match the asset type"},
        {"shot.gif", image, "the selected replacement does not match the asset type"},
        {"shot.PNG", image, "true"},
    };
    for (const auto& c : cases) {
        write_file(picks.path / c.name, c.bytes);
        fw::queue_dialog_answer(app.app(), fw::DialogAnswer{std::vector<std::string>{(picks.path / c.name).string()}});
        // Cleared in each round, so the check after the loop sees only the events of the
        // successful restore.
        app.events();
        EXPECT_EQ(app.call("restore_missing_asset", id_arg(a))->body, c.answer) << c.name;
    }
    EXPECT_EQ(app.events(), (std::vector<std::string>{"asset-content-changed", "library-changed"}));
    EXPECT_EQ(read_file(app.assets() / a.filename), image);
    auto restored = find(app.items(), a.id);
    // New content makes earlier recognised text stale, so the revision changes, while the item
    // keeps its own file name and not that of the picked file.
    EXPECT_NE(restored.ocr_revision, a.ocr_revision);
    EXPECT_EQ(restored.filename, a.filename);
    for (const auto& e : fs::directory_iterator(app.assets()))
        EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << "no temporary copy left";
    app.expect_index_matches_memory();
}

TEST_F(LibraryCommands, ImportingFiles) {
    TempDir src;
    // A real image, written by the same toolkit the program decodes with.
    GError* error = nullptr;
    // Seven by five with an alpha channel, so the width checked below is easy to tell from the
    // height.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 5);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (src.path / "Beach Day.jpg").c_str(), "jpeg", &error, nullptr));
    g_object_unref(pixbuf);
    write_file(src.path / "notes.png", "not an image");
    app.events();
    // One good path, one undecodable file and the good path again. A repeated path is imported a
    // second time, which gives two items and one failure.
    std::string paths = "{\"paths\":[\"" + (src.path / "Beach Day.jpg").string() + "\",\"" +
                        (src.path / "notes.png").string() + "\",\"" + (src.path / "Beach Day.jpg").string() + "\"]}";
    // The refusal comes before any import: the events read further down hold only the one change
    // from the accepted call.
    EXPECT_EQ(app.refused("import_media", paths, "overlay"), "This command is unavailable from this window.");
    std::string answer = app.ok("import_media", paths);
    // A failed file does not fail the command; it is counted in the answer and the others are
    // kept.
    EXPECT_NE(answer.find("\"failed\":1"), std::string::npos) << answer;
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));
    auto items = app.items();
    ASSERT_EQ(items.size(), 2u);
    // The title is the source file's name without its extension.
    EXPECT_EQ(items[0].title, std::optional<std::string>("Beach Day"));
    EXPECT_EQ(items[0].pixel_width, 7);
    // The JPEG is stored as a PNG, checked by both the extension and the signature.
    EXPECT_EQ(items[0].filename.substr(items[0].filename.size() - 4), ".png");
    EXPECT_EQ(read_file(app.assets() / items[0].filename).substr(0, 8), kPng);

    // An empty list imports nothing, and no dialog answer is queued for it. Leaving paths out
    // opens the dialog instead, and cancelling that gives the same answer.
    EXPECT_EQ(app.ok("import_media", R"({"paths":[]})"), R"({"ids":[],"failed":0,"reasons":[]})");
    fw::queue_dialog_answer(app.app(), fw::DialogAnswer{std::nullopt});
    EXPECT_EQ(app.ok("import_media", "{}"), R"({"ids":[],"failed":0,"reasons":[]})");
    EXPECT_TRUE(app.events().empty());
    std::string many = "{\"paths\":[";
    // Thirty-three entries, one over the limit. They need not exist, as the count is checked
    // before any file is opened.
    for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + "\"x\"";
    EXPECT_EQ(app.refused("import_media", many + "]}"), "Import at most 32 files at a time");
    // Arguments are decoded before the window is checked, so even the refused overlay gets the
    // argument error here.
    EXPECT_EQ(app.refused("import_media", R"({"paths":"x"})", "overlay").rfind("invalid args `paths`", 0), 0u);
}

TEST_F(LibraryCommands, PastingTheClipboardImage) {
    gchar* png = nullptr;
    gsize png_size = 0;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
    gdk_pixbuf_fill(pixbuf, 0x00ff00ff);
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    // The bytes are copied before g_free releases the toolkit's buffer.
    std::string image(png, png_size);
    g_free(png);

    // The library as it was when the paste began. The task compares this with the library's
    // present state before it adds anything.
    media_import::LibraryIdentity identity{app.library().handle.library_id, app.library().handle.generation, app.root()};
    // Calls the task directly with a reader that returns the given bytes, so no real clipboard is
    // needed and any size can be tried.
    auto paste = [&](std::string bytes, const media_import::LibraryIdentity& id) {
        return media_import::paste_clipboard_image_task(
            app.library(), id, [bytes] { return Result<std::string, std::string>(bytes); },
            [&] { events::emit_library_changed(app.app()); });
    };
    EXPECT_EQ(paste("", identity).error().message(), "Clipboard image is empty or too large");
    // The limit is 32 × 1024 × 1024 = 33554432 bytes and is itself allowed. The next line passes
    // the size check and fails later, since the bytes are no picture.
    EXPECT_EQ(paste(std::string(33554433, 'x'), identity).error().message(), "Clipboard image is empty or too large");
    EXPECT_NE(paste(std::string(33554432, 'x'), identity).error().message(), "Clipboard image is empty or too large");
    app.events();

    auto added = paste(image, identity);
    ASSERT_TRUE(added.ok()) << added.error().message();
    EXPECT_EQ(added.value().pixel_width, 6);
    EXPECT_EQ(app.events(), (std::vector<std::string>{"library-changed"}));

    auto moved = identity;
    // A new generation stands for a library replaced while the image was being read, and the image
    // must not land in the new one.
    moved.generation = records::random_uuid();
    EXPECT_EQ(paste(image, moved).error().message(), "Library changed during import.");
    {
        std::lock_guard lock(app.library().mutex);
        // The identity still matches here, so the refusal comes from the storage state alone.
        app.library().handle.availability = core::LibraryAvailability::Migrating;
    }
    EXPECT_EQ(paste(image, identity).error().message(), "library storage is being moved");
    // Only the one successful paste added an item, and the refused ones sent no event.
    EXPECT_EQ(app.items().size(), 1u);
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace vexo::test
